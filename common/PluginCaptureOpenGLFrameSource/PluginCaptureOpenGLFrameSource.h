#pragma once

#include "PluginCaptureFrameComposer/PluginCaptureFrameComposer.h"
#include "PluginCaptureFrameRequest/PluginCaptureFrameRequest.h"
#include "PluginCaptureFrameSource/PluginCaptureFrameSource.h"
#include "PluginCaptureSnapshotFrameSource/PluginCaptureSnapshotFrameSource.h"

#include <juce_opengl/juce_opengl.h>

#include <cstdint>
#include <functional>
#include <vector>

/** Capture frames from an editor's own OpenGL frame: the capture asks the renderer for a frame
    and waits; the renderer draws it into the window's framebuffer and calls frameRendered, which
    reads the pixels back and composes the layouts' images around them (the window frame painted
    in software, the rendered content inside it).

    A context that cannot render (no OpenGL on the display, a renderer that never answers) costs
    one wait: that frame and every later one are software snapshots of the editor instead, as for
    an editor without a frame of its own.

    The editor wires it to its renderer: isFrameRequested tells the renderer that the next frame
    is a capture frame, and frameRendered ends every such frame, read back or not. How a frame is
    asked for is the editor's (requestFrame; by default the context's triggerRepaint).

    Thread rules: renderCaptureFrame, the images and the pan-and-zoom calls on the capture's thread
    (the message thread); frameRendered on the render thread with the context active, while the
    capture's thread waits. The window frame is painted under the message-manager lock, which the
    waiting message thread grants while it runs its loop. */
class PluginCaptureOpenGLFrameSource : public PluginCaptureFrameSource
{
public:
    using ColourFunction = std::function<juce::Colour()>;

    /** How the editor's renderer takes part. */
    struct Renderer
    {
        /** Makes the renderer draw the next frame as a capture frame; the context's
            triggerRepaint when empty. Called again while a frame is awaited, since a renderer
            may pass over a frame (its textures were not ready). */
        std::function<void()> requestFrame;
        /** False when the renderer will not draw frames on this context (no usable OpenGL):
            the frames are snapshots without a wait. Empty: it will. */
        std::function<bool()> rendersFrames;
        /** The context paints the editor's component tree over the frame (component painting
            on), after the renderer is done: the capture paints the tree over the read-back, as
            the screen shows it. */
        bool componentsOverFrame = false;
    };

    static constexpr int retriggerMs = 100;

    /** The editor, its context and the recorder must outlive the source; highlight gives the
        colour around the window in the layout frames. */
    PluginCaptureOpenGLFrameSource (juce::Component& editor, juce::OpenGLContext& context, PluginCaptureRecorder& recorder,
                                    ColourFunction highlight, Renderer renderer);
    /** A renderer that answers the context's own triggerRepaint. */
    PluginCaptureOpenGLFrameSource (juce::Component& editor, juce::OpenGLContext& context, PluginCaptureRecorder& recorder,
                                    ColourFunction highlight);

    /** Always: a snapshot stands in for a frame the context cannot render. */
    bool canRenderCaptureFrames() const override { return true; }
    /** Asks the renderer for a frame and waits for it. Once the renderer did not answer within
        timeoutMs, while it renders no frames or while the context is attached to no component,
        the frame is a snapshot. */
    void renderCaptureFrame() override;
    const juce::Image* getCaptureImage (int layout) const override { return composer.getCaptureImage (layout); }
    void setAutoPanZoom (bool on) override { composer.setAutoPanZoom (recorder, on); }
    void addCaptureFocus (const juce::String& name, juce::Point<float> position, juce::Point<float> size) override
    {
        composer.addFocus (recorder, name, position, size);
    }

    /** The renderer's side: the frame being drawn is a capture frame. */
    bool isFrameRequested() const noexcept { return request.isRequested(); }

    /** The renderer's side, on the render thread with the context active, once the requested
        frame is in the window's framebuffer (width x height physical pixels): reads it back and
        builds the images when the recorder writes video or waits for a screenshot, then ends the
        request. Nothing without a request. */
    void frameRendered (int width, int height);

    void setTimeout (int milliseconds) noexcept { timeoutMs = milliseconds; }
    /** The renderer did not answer in time: frames are snapshots from now on. */
    bool isRenderingFailed() const noexcept { return renderingFailed; }
    /** Frames made from snapshots. */
    int getSnapshotFrames() const noexcept { return snapshotFrames; }
    PluginCaptureFrameComposer& getComposer() noexcept { return composer; }

private:
    void readBack (int width, int height);
    void renderSnapshot();

    juce::Component& editor;
    juce::OpenGLContext& context;
    PluginCaptureRecorder& recorder;
    ColourFunction highlight;
    Renderer renderer;
    PluginCaptureFrameRequest request;
    PluginCaptureFrameComposer composer;
    std::vector<std::uint8_t> pixels; // the read-back, bottom row first; render thread only
    int timeoutMs = PluginCaptureFrameRequest::defaultTimeoutMs;
    bool renderingFailed = false;
    int snapshotFrames = 0;
};
