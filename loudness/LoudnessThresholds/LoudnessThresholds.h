#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

/** One threshold that can be hit and dragged: a value range or a single value drawn over a
    panel, with the float parameters that hold its values. */
struct LoudnessThresholdTarget
{
    int type = 0;  // 0 none; 3 .. 13 the kinds of the default-label table
    int panel = 1; // MeasurementType of its panel; 1 none
    int drawId = -1;
    juce::String label; // empty: the type's default label
    juce::String unit;  // empty: "%" for types 8 and 9, else the loudness type's unit
    float rangeMin = 0.0f, rangeMax = 0.0f;
    juce::Rectangle<float> area; // the panel, visualisation pixels
    int kind = 0;                // 0 band, 1 single upper value, 2 single lower value
    float low = 0.0f, high = 0.0f;
    int parameterIndex = -1, secondParameterIndex = -1;

    bool hasValidRange() const noexcept;
};

/**
    The threshold interaction: the targets the drawing registered (double-buffered, front and
    back), the hit test that finds the edge under a point, and the drag state with its rules for
    moving edges (a 0.1 grid, Ctrl freezing the axis, Ctrl or Shift widening a band, symmetric
    bands, Alt for a quarter of the travel, a minimum gap), the highlight of the dragged band and
    the preview label.

    Edges: 0 none, 1 the low edge, 2 the whole band, 3 the high edge. A vertical value axis grows
    upwards from the area's bottom, a horizontal one to the right.

    Threads: the render thread fills the back list and exchanges the lists under the mutex; the
    hit test reads the front list under it; the drag runs on the message thread.
*/
class LoudnessThresholds
{
public:
    struct Entry
    {
        LoudnessThresholdTarget target;
        juce::Rectangle<float> drawn;
    };

    struct Hit
    {
        LoudnessThresholdTarget target;
        int edge = 0;
    };

    static const char* getDefaultLabel (int type) noexcept;

    static float valueToPixel (const LoudnessThresholdTarget& target, float value, bool vertical) noexcept;
    static float pixelToValue (const LoudnessThresholdTarget& target, juce::Point<float> point, bool vertical) noexcept;

    /** The hit test over entries, from the last registered to the first: within the drawn
        rectangle grown by 2, an edge within 6 pixels (the nearer, the low edge on a tie), else the
        whole band. */
    static std::optional<Hit> findTargetIn (const std::vector<Entry>& entries, juce::Point<float> point, bool vertical);

    /** The same over the front list, under the mutex. */
    std::optional<Hit> findTargetAt (juce::Point<float> point, bool vertical) const;

    /** The render thread's list; fill it during a frame, then publish(). */
    std::vector<Entry>& getBackList() noexcept { return back; }
    void publish();

    /** Starts dragging the hit's edge from the mouse position. */
    void beginDrag (const Hit& hit, juce::Point<float> mouse, bool vertical);
    bool isDragging() const noexcept { return dragging; }
    const LoudnessThresholdTarget& getTarget() const noexcept { return target; }
    int getEdge() const noexcept { return edge; }

    /** The values a drag step to position asks for, given the modifier keys (JUCE's flags: shift
        1, ctrl 2, alt 4); nothing without a target, area or valid range, or on no edge. */
    std::optional<std::pair<float, float>> computeDraggedValues (juce::Point<float> position, int modifiers);

    /** The dragged band across the whole area, at least 6 pixels along the axis, cut to the area. */
    juce::Rectangle<float> getHighlightBounds (float a, float b) const;

    /** "label lo U to hi U (range: d U)" (type 4: and "\ntarget average: m U"); a single value
        "label v U". loudnessUnit is the unit of the current loudness type. */
    juce::String getLabelText (float a, float b, const juce::String& loudnessUnit) const;
    static juce::String formatLabel (const LoudnessThresholdTarget& target, float a, float b,
                                     const juce::String& loudnessUnit);

    /** Back to idle: no target, no edge, vertical, zero start values. */
    void endDrag();

private:
    bool dragging = false;
    bool snapHeld = false;
    LoudnessThresholdTarget target;
    int edge = 0;
    bool vertical = true;
    juce::Point<float> snapPosition;
    float grabValue = 0.0f;
    float lowAtStart = 0.0f, highAtStart = 0.0f;

    mutable std::mutex listMutex;
    std::vector<Entry> front; // listMutex
    std::vector<Entry> back;  // render thread
};
