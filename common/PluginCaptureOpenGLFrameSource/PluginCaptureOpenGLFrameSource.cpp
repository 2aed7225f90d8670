/*
 * Each capture frame reaches the composer by one of two paths. Normally renderCaptureFrame raises
 * the request and blocks while the render thread calls frameRendered, which reads the framebuffer
 * into the pixel buffer, composes the images and lowers the request. When the renderer cannot or
 * does not answer, renderSnapshot composes the images on the calling thread instead. The request
 * flag joins the two threads: the images are ready to read only once it is down.
 */
#include "PluginCaptureOpenGLFrameSource/PluginCaptureOpenGLFrameSource.h"

PluginCaptureOpenGLFrameSource::PluginCaptureOpenGLFrameSource (juce::Component& e, juce::OpenGLContext& c, PluginCaptureRecorder& r,
                                                                ColourFunction h, Renderer rendererHooks)
    : editor (e), context (c), recorder (r), highlight (std::move (h)), renderer (std::move (rendererHooks))
{
}

PluginCaptureOpenGLFrameSource::PluginCaptureOpenGLFrameSource (juce::Component& e, juce::OpenGLContext& c, PluginCaptureRecorder& r,
                                                                ColourFunction h)
    : PluginCaptureOpenGLFrameSource (e, c, r, std::move (h), Renderer {})
{
}

void PluginCaptureOpenGLFrameSource::renderCaptureFrame()
{
    // Asked anew for each frame: a false answer gives a snapshot for this frame without setting
    // renderingFailed, while an empty hook counts as yes.
    const bool renders = ! renderer.rendersFrames || renderer.rendersFrames();
    if (! renderingFailed && renders && context.getTargetComponent() != nullptr)
    {
        const bool answered = request.requestAndWait (
            [this] {
                if (renderer.requestFrame)
                    renderer.requestFrame();
                else
                    context.triggerRepaint();
            },
            timeoutMs, retriggerMs);
        if (answered)
            return;
        // Waiting for every frame would stall the capture for as long again each time.
        renderingFailed = true;
    }
    renderSnapshot();
}

void PluginCaptureOpenGLFrameSource::renderSnapshot()
{
    ++snapshotFrames;
    if (editor.getWidth() <= 0 || editor.getHeight() <= 0)
        return;
    const float scale = static_cast<float> (context.getRenderingScale());
    const juce::Colour around = highlight ? highlight() : juce::Colours::grey;
    // Where no component paints, the frame would show the colour it clears to.
    composer.renderFrame (editor, recorder, scale, around, [this, scale, around] (juce::Image& image, juce::Point<int> origin) {
        PluginCaptureSnapshotFrameSource::drawSnapshot (editor, image, origin, scale, true, around);
    });
}

void PluginCaptureOpenGLFrameSource::frameRendered (int width, int height)
{
    if (! request.isRequested())
        return;
    if ((recorder.videoWrite || recorder.screenshotPending) && width > 0 && height > 0)
        readBack (width, height);
    // Lowered last, since the waiting thread goes on to the images as soon as the flag falls. It
    // also falls when nothing was read, or the capture would wait for its time-out.
    request.clear();
}

void PluginCaptureOpenGLFrameSource::readBack (int width, int height)
{
    using namespace juce::gl;

    // Read before anything else changes the framebuffer: the window's, bottom row first, BGRA.
    GLint readFramebuffer = 0;
    GLint program = 0;
    GLint alignment = 4;
    glGetIntegerv (GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glGetIntegerv (GL_CURRENT_PROGRAM, &program);
    glGetIntegerv (GL_PACK_ALIGNMENT, &alignment);

    // Four bytes a pixel, so 1280 x 720 needs 3,686,400 bytes. Widening before the multiplication
    // keeps the product from overflowing an int.
    pixels.resize (static_cast<std::size_t> (width) * static_cast<std::size_t> (height) * 4);
    glBindFramebuffer (GL_READ_FRAMEBUFFER, 0);
    glUseProgram (0);
    glPixelStorei (GL_PACK_ALIGNMENT, 4);
    glReadPixels (0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());

    // Puts back the state found above, since the renderer shares this context and may rely on it.
    glPixelStorei (GL_PACK_ALIGNMENT, alignment);
    glUseProgram (static_cast<GLuint> (program));
    glBindFramebuffer (GL_READ_FRAMEBUFFER, static_cast<GLuint> (readFramebuffer));

    // The window frame is painted by its components, which belong to the message thread.
    // A capture that gave up waiting meanwhile reads the images again: they stay as they are.
    const juce::MessageManagerLock lock;
    if (! request.isRequested())
        return;
    const float scale = static_cast<float> (context.getRenderingScale());
    const juce::Colour around = highlight ? highlight() : juce::Colours::grey;
    composer.renderFrame (editor, recorder, scale, around, [this, width, height, scale] (juce::Image& image, juce::Point<int> origin) {
        PluginCaptureFrameComposer::copyReadBack (image, origin, pixels.data(), width, height);
        // The read-back is opaque, so the component tree has to be painted after it or it would be
        // covered.
        if (renderer.componentsOverFrame)
            PluginCaptureSnapshotFrameSource::drawSnapshot (editor, image, origin, scale, false);
    });
}
