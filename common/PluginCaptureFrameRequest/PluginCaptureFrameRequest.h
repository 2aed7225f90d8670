#pragma once

#include <atomic>
#include <functional>

/** The hand-over of one capture frame between the capture's thread and the thread that renders
    the editor (the OpenGL render thread): the capture sets the request, triggers a repaint and
    waits; the renderer draws the frame, fills the capture images and clears the request.

    On the message thread the wait runs the message loop 1 ms at a time, so a renderer that needs
    the message-manager lock (to paint the window frame) gets it; elsewhere it sleeps 1 ms at a
    time. A renderer that never answers (its context went away) ends the wait after the time-out
    instead of hanging the capture.

    Thread rules: request on the capture's thread; isRequested and clear from the renderer. */
class PluginCaptureFrameRequest
{
public:
    static constexpr int defaultTimeoutMs = 10000;

    /** Sets the request, calls trigger and waits until the renderer cleared it; false (and the
        request withdrawn) after timeoutMs. With retriggerMs, trigger is called again each time
        that long passed without an answer (for a renderer that may pass over a frame). */
    bool requestAndWait (const std::function<void()>& trigger, int timeoutMs = defaultTimeoutMs, int retriggerMs = 0);

    bool isRequested() const noexcept { return requested.load (std::memory_order_acquire); }
    /** The renderer has drawn the frame and filled the images. */
    void clear() noexcept { requested.store (false, std::memory_order_release); }

private:
    std::atomic<bool> requested { false };
};
