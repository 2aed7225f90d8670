#pragma once

#include "PluginCaptureFrameComposer/PluginCaptureFrameComposer.h"
#include "PluginCaptureFrameSource/PluginCaptureFrameSource.h"

#include <functional>

/** Capture frames from a software snapshot of the editor component (createComponentSnapshot),
    for an editor without an OpenGL frame of its own: the snapshot stands in for the frame's
    read-back and goes through the same composition into the layouts' images.

    Thread rules: the message thread (the capture's thread), which owns the component. */
class PluginCaptureSnapshotFrameSource : public PluginCaptureFrameSource
{
public:
    using ColourFunction = std::function<juce::Colour()>;

    /** The editor and the recorder must outlive the source; highlight gives the colour around
        the window in the layout frames. */
    PluginCaptureSnapshotFrameSource (juce::Component& editor, PluginCaptureRecorder& recorder, ColourFunction highlight);

    bool canRenderCaptureFrames() const override { return true; }
    void renderCaptureFrame() override;
    const juce::Image* getCaptureImage (int layout) const override { return composer.getCaptureImage (layout); }
    void setAutoPanZoom (bool on) override { composer.setAutoPanZoom (recorder, on); }
    void addCaptureFocus (const juce::String& name, juce::Point<float> position, juce::Point<float> size) override
    {
        composer.addFocus (recorder, name, position, size);
    }

    /** Draws a snapshot of the component at the scale into a capture image at the content origin:
        opaque like a frame read back from the screen (over black, or over the colour the frame
        clears to), or over what the image holds
        there (the component tree over a rendered frame, as the OpenGL context shows it). While an
        opaque snapshot is taken the snapshot stands in for a frame that was not rendered:
        isTakingStandInSnapshot() is true, so components whose content a renderer draws paint it
        themselves. */
    static void drawSnapshot (juce::Component& component, juce::Image& image, juce::Point<int> origin, float scale = 1.0f,
                              bool overBlack = true, juce::Colour background = juce::Colours::black);

    /** True on the calling thread while drawSnapshot() takes an opaque snapshot (see there). */
    static bool isTakingStandInSnapshot() noexcept;

    PluginCaptureFrameComposer& getComposer() noexcept { return composer; }
    /** Frames rendered so far. */
    int getFramesRendered() const noexcept { return framesRendered; }

private:
    juce::Component& editor;
    PluginCaptureRecorder& recorder;
    ColourFunction highlight;
    PluginCaptureFrameComposer composer;
    int framesRendered = 0;
};
