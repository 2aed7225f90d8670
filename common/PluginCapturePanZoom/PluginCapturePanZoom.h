#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** The automatic pan and zoom of one capture layout: while it is enabled, focus rectangles (the
    controls whose parameters changed) are held for a few seconds, and the view moves along a
    damped spring towards their union, grown by a margin, kept within a zoom limit and fitted to
    the layout's aspect ratio. Without focus the view returns to the whole editor.

    Coordinates are the editor's logical ones. Thread rules: addFocus runs on the thread that
    changes parameters (the capture's thread) and update in the frame rendering while the capture's
    thread waits for that frame, so the two never run at once and no lock is taken. */
class PluginCapturePanZoom
{
public:
    using Rect = juce::Rectangle<float>;

    bool enabled = false;
    double holdTime = 2.0; // seconds a focus stays after its last refresh
    float focusMargin = 20.0f;
    float boundsMargin = 0.0f;
    float minWidth = 256.0f;
    float maxZoom = 2.0f;   // the target is at least the editor's size divided by this
    float frequency = 1.0f; // Hz, natural frequency of the spring
    float damping = 0.9f;   // damping ratio of the spring

    struct Focus
    {
        juce::String name;
        Rect area;
        double remaining = 0.0;
    };

    /** Adds or refreshes the focus of that name; ignored while disabled, and for a negative
        position or an empty size. */
    void addFocus (const juce::String& name, juce::Point<float> position, juce::Point<float> size);

    /** Advances one frame of dt seconds within the editor's bounds and returns the new view. */
    Rect update (double dt, juce::Point<float> boundsPosition, juce::Point<float> boundsSize, float aspect);

    /** Sets the view, stops it and forgets every focus. */
    void reset (Rect view);

    /** The view the spring moves to, before the aspect fit. */
    Rect targetRect (juce::Point<float> boundsPosition, juce::Point<float> boundsSize) const;

    /** One semi-implicit step of the spring from view to target; stores the new velocity. */
    Rect step (Rect view, Rect target, double dt);

    /** The target grown in one dimension to the aspect ratio (width / height), centre kept. */
    static Rect fitAspect (Rect target, float aspect);

    Rect getView() const noexcept { return view; }
    const std::vector<Focus>& getFoci() const noexcept { return foci; }

private:
    Rect view;
    float velocity[4] {}; // x, y, width, height per second
    std::vector<Focus> foci;
};
