#pragma once

#include <juce_graphics/juce_graphics.h>

/** Whatever gives the capture its frames: renders the editor once per capture frame and hands out
    the image of each capture layout. The capture clock (PluginCaptureRecorder::processFrames)
    calls renderCaptureFrame and then reads the images, on the capture's thread.

    The editor's OpenGL frame implements it by reading back its finished frame; until an editor
    does, a software snapshot of the editor component does (PluginCaptureSnapshotFrameSource).

    It also carries the automatic pan and zoom of the captured layouts, which the capture's
    commands and the editor's parameter changes steer. */
class PluginCaptureFrameSource
{
public:
    virtual ~PluginCaptureFrameSource() = default;

    /** Frames can be rendered now (an OpenGL source: its context is attached). */
    virtual bool canRenderCaptureFrames() const = 0;
    /** Renders one frame; returns once the layouts' images hold it. */
    virtual void renderCaptureFrame() = 0;
    /** The image of a capture layout, or null when that layout has none. */
    virtual const juce::Image* getCaptureImage (int layout) const = 0;

    /** Switches the automatic pan and zoom of every captured layout. */
    virtual void setAutoPanZoom (bool on) = 0;
    /** Adds (or refreshes) a focus rectangle, in the editor's coordinates, to the captured layouts. */
    virtual void addCaptureFocus (const juce::String& name, juce::Point<float> position, juce::Point<float> size) = 0;
};
