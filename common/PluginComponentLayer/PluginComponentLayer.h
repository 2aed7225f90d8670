#pragma once

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

/**
    The component tree of an OpenGL view, painted in software on the message thread and drawn by the
    render thread over its frame.

    JUCE's own component painting (OpenGLContext::setComponentPaintingEnabled) paints the tree on
    the render thread while it holds the message thread, and holds it across the renderer's whole
    frame too: a host that resizes the view waits for every frame and for a repaint of the whole
    tree through OpenGL. With this layer the context paints no components and never takes the
    message thread: the tree is painted where components live, and the render thread only uploads
    the pixels that changed and draws them as JUCE draws its component cache.

    The layer is the cached image of one component (the view's full-size child that holds the
    tree): repaints of anything inside it stop here, and the invalid area is painted on the message
    thread soon after (an async update), into an image of physical pixels. The painted pixels are
    handed over under a mutex that each side holds only for a copy.

    Threads:
    - Message thread: the cached-image calls, paintInvalidArea, the async update, onPainted.
    - Render thread, with the context current: drawOver and releaseOpenGLResources.
*/
class PluginComponentLayer : public juce::CachedComponentImage,
                             private juce::AsyncUpdater
{
public:
    /** owner: the component whose tree the layer paints; it takes the layer as its cached image and
        must outlive it. onPainted runs on the message thread when new pixels are ready (the owner's
        view asks its context for a frame). */
    PluginComponentLayer (juce::Component& owner, std::function<void()> onPainted);
    ~PluginComponentLayer() override;

    //==============================================================================
    /** Paints the tree directly (snapshots of the view, or any software paint of its parent). */
    void paint (juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    /** Message thread: paints what is invalid now and hands it over. The async update calls it. */
    void paintInvalidArea();

    //==============================================================================
    /** Render thread, inside a frame with the context current and the window's framebuffer
        bound: uploads what was painted since the last call, then draws the tree over a window
        of width x height pixels (premultiplied alpha, as JUCE draws its component cache). */
    void drawOver (int width, int height);
    /** Render thread: the context is closing; its objects go with it. */
    void releaseOpenGLResources();

    /** Message-thread paints so far (for tests). */
    std::int64_t getPaintCount() const noexcept { return paintCount.load(); }

private:
    void handleAsyncUpdate() override;
    double physicalScale() const;

    juce::Component& owner;
    std::function<void()> onPainted;

    // Message thread.
    juce::RectangleList<int> invalid; // logical pixels of the owner
    juce::Image painted;              // physical pixels, premultiplied ARGB
    double paintedScale = 1.0;

    // Handed over: the message thread copies painted rectangles in, the render thread copies them out.
    std::mutex handOffMutex;
    juce::Image shared;                     // handOffMutex
    juce::RectangleList<int> pendingUpload; // handOffMutex; physical pixels

    // Render thread. The texture is the layer's own, written with glTexSubImage2D: JUCE's OpenGL
    // images write pixels by drawing them blended over what the texture held, so a pixel that turns
    // transparent (a control's plate that a new theme no longer draws) would keep its old colour.
    GLuint texture = 0;
    juce::Rectangle<int> textureBounds; // the size of `shared` it was made for
    juce::Image staging;                // software copy of the rectangles being uploaded
    GLuint vertexArray = 0;

    std::atomic<std::int64_t> paintCount { 0 };
};
