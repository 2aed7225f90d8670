#pragma once

#include "LoudnessFrameRenderer/LoudnessFrameRenderer.h"
#include "LoudnessInterfaces/LoudnessInterfaces.h"
#include "LoudnessShaderAttributes/LoudnessShaderAttributes.h"
#include "LoudnessShaderUniforms/LoudnessShaderUniforms.h"
#include "PluginComponentLayer/PluginComponentLayer.h"
#include "PluginOpenGLSupport/PluginOpenGLSupport.h"
#include "PluginQuadBatch/PluginQuadBatch.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <juce_opengl/juce_opengl.h>

/**
    The editor's OpenGL frame: everything the editor does as the renderer of its
    OpenGL context. The editor owns one, forwards the context's three renderer
    calls to it, and hands its renderers (the visual components) to it.

    One frame composes, in order: a feedback pass into one of two ping-pong
    targets (the decaying, displaced previous frame when the delta field is on,
    else a plain panel background); the raster pass, in which every renderer
    draws its traces and bars through raster batches; a copy to the window; the
    panel pass; the threshold pass (renderers prepare their frame data here);
    the renderers' software overlay, composited with premultiplied alpha. JUCE
    then draws the component tree on top. Float render depths ("renderBPP" 16
    or 32) and capture frames compose off screen in a third target first.

    The component tree is not painted by JUCE's context (which would paint it,
    and run the whole frame, while holding the message thread): the editor
    paints it on the message thread into a PluginComponentLayer, and every
    frame, also one that ends early, draws that layer last, where JUCE would
    draw its component cache. The render thread never takes the message thread.

    A context that cannot run the visualisation (see PluginOpenGLSupport) gets
    a plain clear in the theme background every frame and no program; the
    reason is kept for the visualisation to show.

    Threads:
    - The context's calls (newOpenGLContextCreated, renderOpenGL,
      openGLContextClosing) and the renderer services (drawRasterBatch, quads,
      HUD) run on the OpenGL render thread. A frame holds the editor's render
      mutex from start to end; the renderer-list mutex is taken separately by
      each pass that calls the renderers (lock order: render mutex, view
      settings, renderer list, then whatever the renderers take).
    - addRenderer, removeRenderer and setCaptureCaption take the renderer-list
      mutex on the caller's thread (normally the message thread).
    - The editor's size, the mouse position, the visualisation's centre and
      render rectangle, the support status and the canvas size cross threads
      as atomics; construction and destruction are on the message thread.
*/
class LoudnessOpenGLFrame : private juce::MouseListener,
                            private juce::ComponentListener
{
public:
    // Program slots.
    static constexpr int firstDeltaSlot = 0; // 0..5 by "deltaFieldType"
    static constexpr int deltaSlotCount = 6;
    static constexpr int noDeltaSlot = 6;
    static constexpr int nullSlot = 7;
    static constexpr int thresholdSlot = 8;
    static constexpr int overlaySlot = 9;
    static constexpr int panelSlot = 10;
    static constexpr int firstRasterSlot = 11; // 11 plain, 12 rotated, 13 flipped, 14 rotated and flipped
    static constexpr int programSlotCount = 15;

    // Render targets: the two ping-pong canvases the feedback pass alternates between (0 and 1),
    // and the target in which float depths and capture frames compose before their scaled copy to
    // the window.
    enum RenderTarget : int
    {
        windowTarget = -1, // the context's own framebuffer
        compositionTarget = 2,
        renderTargetCount = 3
    };

    static constexpr int sampleRowCount = 64;   // raster batches per frame
    static constexpr int sampleTexelBytes = 16; // RGBA32F

    /** The request of one raster draw; rectangles in canvas pixels with a bottom-left origin. */
    struct RasterBatch
    {
        juce::Rectangle<float> overscan; // what the quad covers; the frame of the bucket coordinates
        juce::Rectangle<float> inner;    // what is drawn along the main axis
        juce::Rectangle<float> outer;    // the whole split group; empty: the inner rectangle
        juce::uint32 colour = 0;         // ARGB
        float bucketCount = 0.0f;
        float bucketOffset = 0.0f;     // fraction of the overscan extent
        const float* texels = nullptr; // 4 floats per bucket: slot, upper, lower, presence
        bool rotated = false;          // buckets run along y
        bool flipped = false;
        bool noFill = false;
        bool upload = true; // upload the texels with this draw
        bool dotted = false;
        bool newestSampleDot = false;
        float lineWidth = 1.0f;                   // multiplies the stroke width
        float bandLower = 0.0f, bandUpper = 0.0f; // cross-axis pixels
        juce::uint32 bandColour = 0;
        bool bandEnabled = false;
    };

    /** What the frame needs of its editor. */
    struct Links
    {
        juce::Component& editor;                        // its size (logical pixels) and mouse events
        juce::OpenGLContext& context;                   // attached to the editor
        LoudnessInterfacesFull& interfaces;             // engine, look-and-feel manager, processor
        std::mutex& renderMutex;                        // held by the editor while it replaces the interface set
        std::function<void (bool rebuild)> postRefresh; // commands 1 (when rebuild) and 0, each once
        std::function<bool()> getZoom;                  // the main GUI's zoom flag; may be empty
    };

    /** Message thread; the editor must outlive the frame. */
    explicit LoudnessOpenGLFrame (Links links);
    ~LoudnessOpenGLFrame() override;

    LoudnessOpenGLFrame (const LoudnessOpenGLFrame&) = delete;
    LoudnessOpenGLFrame& operator= (const LoudnessOpenGLFrame&) = delete;

    /** Message thread, before the context is attached: the layer that holds the
        editor's component tree, drawn over every frame; null draws none. */
    void setComponentLayer (PluginComponentLayer* layer) noexcept { componentLayer = layer; }

    /** Message thread: copies the shader texts of the interface set's engine
        (its data set) for the next context. The constructor did so once; an
        owner whose engine arrives later calls it again. */
    void reloadShaderTexts();

    //==============================================================================
    // The context's renderer calls (render thread).

    void newOpenGLContextCreated();
    void renderOpenGL();
    void openGLContextClosing();

    //==============================================================================
    // Renderer registry (any thread).

    /** Appends the renderer; a renderer registers once, when it is constructed. */
    void addRenderer (LoudnessFrameRenderer* renderer);
    /** Removes every entry of the renderer; after it returns no pass calls it. */
    void removeRenderer (LoudnessFrameRenderer* renderer);
    std::int64_t getRendererCount();
    /** Every renderer's setCaption with a copy of the text, in list order. */
    void setCaptureCaption (const std::string& text);

    //==============================================================================
    // Services for renderers (render thread, inside a frame).

    /** Draws one raster batch into the bound target, taking the next sample row.
        At most 64 per frame; a batch that asks to upload without texels takes
        no row. More buckets than the canvas is wide are not uploaded beyond it. */
    void drawRasterBatch (const RasterBatch& batch);

    /** The HUD (canvas pixels, top-left origin) that the shaders frame: the
        visualisation's area. Stored only when it differs. */
    void setHud (float x, float y, float width, float height);
    /** The centre of the delta field (canvas pixels). Any thread. */
    void setCenter (float x, float y);

    void clearQuads (bool fullViewport);
    void addQuad (float x, float y, float width, float height, juce::uint32 colour, int row, float bucketCount,
                  float bucketOffset);
    void drawQuads (const LoudnessShaderAttributes* attributes);
    int getQuadVertexCount() const noexcept;
    int getQuadIndexCount() const noexcept;
    /** Uses the threshold (overlay) program, empties the quads, lets fill add
        quads and draws them. An empty function throws std::bad_function_call. */
    void drawThresholdQuads (const std::function<void()>& fill);
    void drawOverlayQuads (const std::function<void()>& fill);

    /** The common uniforms of the program in use for a draw of width x height pixels. */
    void setShaderUniforms (const LoudnessShaderUniforms* uniforms, int unitSource, int unitPanel, int unitMeter,
                            int width, int height, float a, float b, float c, bool noFill);

    bool getZoom() const;
    /** Any thread. */
    void postRefresh (bool rebuild = true);
    /** The interface scale; any thread. */
    static float getUiScale();

    //==============================================================================
    // State other threads read.

    bool isOpenGLSupported() const noexcept { return glSupported.load(); }
    /** The context's version x 10 (0 before the first context or without one). */
    float getOpenGLVersion() const noexcept { return glVersion.load(); }
    /** Why the visualisation is off; empty while supported or before a context was tested. */
    juce::String getSupportProblem() const;
    /** Whether a context has been tested yet. */
    bool hasCheckedSupport() const noexcept { return supportChecked.load(); }
    /** The render-target size in pixels (0 before the first frame). */
    juce::Point<int> getCanvasSize() const noexcept { return { canvasWidthShared.load(), canvasHeightShared.load() }; }
    /** The render depth in bits per channel (8, 16 or 32; 0 before the first frame). */
    int getRenderDepth() const noexcept { return depthShared.load(); }
    juce::Point<float> getCenter() const noexcept { return { centerX.load(), centerY.load() }; }

    /** The visualisation's rectangle in render pixels (top-left origin, as its
        layout places it): the HUD the shaders frame. Written only when it
        changed. Any thread. */
    void setRenderRect (juce::Rectangle<float> r);
    juce::Rectangle<float> getRenderRect() const noexcept;

    juce::OpenGLContext& getContext() noexcept { return context; }

    /** Set by the capture clock, cleared by the frame that composed the capture frame. */
    std::atomic<bool> captureRequested { false };
    /** Called on the render thread after a requested capture frame reached the
        window (window size in pixels), before captureRequested is cleared. */
    void setCaptureReadBack (std::function<void (int width, int height)> readBack);

    //==============================================================================
    // Read-back of composed frames.

    /** Render thread, with the context current: the pixels of a framebuffer
        (0: the window's) as an opaque ARGB image, top row first. Width and
        height in pixels; an empty image when either is below 1. */
    static juce::Image readFramebufferImage (unsigned int framebuffer, int width, int height);

    /** Any thread: the next frame that composes a picture calls done on the
        render thread with the window's pixels as the frame left them (the
        visualisation with its panel and overlay; JUCE draws the component tree
        over it afterwards). A second request before that frame replaces the
        first. Without a context that can run the visualisation no frame
        composes and done is not called. */
    void requestFrameImage (std::function<void (const juce::Image&)> done);

    //==============================================================================
    // For tests and benchmarks.

    /** Frames that ran render (also those that ended early). */
    std::int64_t getFrameCount() const noexcept { return frameCount.load(); }
    /** Whether a program slot holds a linked program (render thread, or after the context closed). */
    bool hasProgram (int slot) const noexcept;
    /** Render-target rebuilds so far, and those that ran while the render thread held the
        message thread (which a rebuild must never do: it costs many frames). */
    std::int64_t getTargetRebuildCount() const noexcept { return rebuildCount.load(); }
    std::int64_t getRebuildsHoldingMessageThread() const noexcept { return rebuildsHoldingMessageThread.load(); }
    /** The render targets' size in physical pixels (0 before the first rebuild). */
    juce::Rectangle<int> getCanvasBounds() const noexcept { return { canvasWidthShared.load(), canvasHeightShared.load() }; }
    /** Lowers the largest render-target size below GL_MAX_TEXTURE_SIZE (0: no limit). */
    void setMaxTextureSizeLimit (int limit) noexcept { maxTextureSizeLimit = limit; }
    int getSampleRowsUsed() const noexcept { return sampleRowsUsed; }
    /** The framebuffer name of a render target (0 .. renderTargetCount - 1); 0 when it does not exist. */
    unsigned int getTargetFramebuffer (int target) const noexcept;
    /** The ping-pong target the next frame draws into. */
    int getPingPong() const noexcept { return pingPong; }

    //==============================================================================
    /** What the common uniforms are made from. */
    struct UniformInputs
    {
        int width = 1, height = 1;          // the draw
        float a = 0.0f, b = 0.0f, c = 1.0f; // pass values (themeParam.zw, stroke width factor)
        bool noFill = false;
        int canvasWidth = 1, canvasHeight = 1;
        int editorWidth = 1, editorHeight = 1;
        double elapsedMs = 0.0;
        float fade = 0.0f;
        std::array<float, 4> hud {};
        std::array<float, 2> center {};
        float mouseX = 0.0f, mouseY = 0.0f; // editor logical pixels
        juce::Colour background, source, normal, target, output;
        float panelParam1 = 0.0f, panelParam2 = 0.0f, panelParam3 = 0.0f;
        float shaderParam1 = 0.0f, shaderParam2 = 0.0f, shaderParam3 = 0.0f;
        float deltaX = 0.0f, deltaY = 0.0f, deltaT = 0.0f;
        float gainReduction = 0.0f;
        float breathLevel = 0.0f;
        bool preferDark = false, deltaField = false, vibeCheck = false, breath = false, milkMode = false;
    };

    struct UniformValues
    {
        std::array<float, 4> resolution {}, hud {}, themeParam {}, background {}, foreground {};
        std::array<float, 2> center {};
        float deltaFieldWeight = 0.0f;
        std::array<float, 4> deltaFieldParam {}, shaderParam {}, panelParam {}, mousePos {};
    };

    /** The uniform formulas, without OpenGL. */
    static UniformValues computeUniforms (const UniformInputs& in);

    /** The row a raster batch takes, or -1 when it draws nothing; advances rowsUsed. */
    static int takeSampleRow (const RasterBatch& batch, int& rowsUsed) noexcept;

private:
    struct Textures
    {
        GLuint panel = 0, meter = 0, overlay = 0;
    };

    // The shader texts, copied on the message thread (the data set belongs to it).
    struct ShaderTexts
    {
        juce::String vertex;
        std::array<juce::String, programSlotCount> fragments;
    };

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void storeMouse (const juce::MouseEvent& e);
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    static ShaderTexts readShaderTexts (const LoudnessInterfacesFull& interfaces);
    juce::String prepareVertexShader (const juce::String& text) const;
    juce::String prepareFragmentShader (const juce::String& text) const;
    void loadShaders();
    void deletePrograms();

    struct TargetSize
    {
        int width = 0, height = 0, depth = 8;
    };
    TargetSize wantedTargetSize() const;
    struct WindowSize
    {
        int width = 0, height = 0;
    };
    // The editor's size in the context's pixels.
    WindowSize windowSize() const;
    bool targetsNeedRebuild (PluginLookAndFeelManager& manager, const TargetSize& wanted) const;
    bool prepareTargets (PluginLookAndFeelManager& manager);
    void queueTargetRebuild();
    void renderBackground();
    void rebuildTargets (int width, int height, int depth);
    void deleteTargets();
    void clearWindow (juce::Colour colour);
    void clearBound (juce::Colour colour);
    bool bindProgram (int slot, int width, int height);
    void drawFullViewport (int slot);
    void bindTarget (int target);
    void unbindTarget (int target);
    // A pass blended over its target (windowTarget: the window): binds the target and the textures of units
    // 0 to 2, blends the source scaled by sourceFactor over the target scaled by one minus the
    // source alpha, and sets the viewport. The end turns blending off and binds the window again.
    void beginBlendedPass (int target, int width, int height, const std::array<GLuint, 3>& units, GLenum sourceFactor);
    void endBlendedPass (int target);
    // What drawThresholdQuads and drawOverlayQuads do, with the program of the slot.
    void drawQuadsWith (int slot, const std::function<void()>& fill);

    void composeFrame (int windowWidth, int windowHeight);
    void drawComponentLayer (int windowWidth, int windowHeight);
    void renderRasterFX (int target, const Textures& textures);
    void feedbackPass (int target, int source, int deltaSlot, const Textures& textures);
    void copyTarget (int source, int width, int height, int destination);
    void panelPass (int width, int height, int target);
    void thresholdPass (int width, int height, int target, const Textures& textures);
    void paintOverlay();
    void overlayComposite (int width, int height, int target, const Textures& textures);
    void deliverFrameImage (int width, int height);

    PluginLookAndFeelManager* getLookAndFeelManager() const noexcept;
    juce::Colour getBackgroundColour() const;
    int windowFramebuffer() const;

    juce::Component& editor;
    juce::OpenGLContext& context;
    LoudnessInterfacesFull& interfaces;
    std::mutex& renderMutex;
    std::function<void (bool)> postRefreshFunction;
    std::function<bool()> getZoomFunction;

    std::mutex rendererListMutex;
    std::list<LoudnessFrameRenderer*> renderers; // rendererListMutex; registration order
    std::int64_t rendererCount = 0;              // rendererListMutex

    mutable std::mutex statusMutex;
    juce::String supportProblem; // statusMutex
    std::atomic<bool> glSupported { false };
    std::atomic<bool> supportChecked { false };
    std::atomic<float> glVersion { 0.0f };
    int maxTextureSize = 0;
    std::atomic<int> maxTextureSizeLimit { 0 };

    std::atomic<PluginComponentLayer*> componentLayer { nullptr };

    std::mutex shaderTextMutex;
    ShaderTexts shaderTexts; // shaderTextMutex

    // Render thread only from here on, unless marked.
    int canvasWidth = 0, canvasHeight = 0, depth = 0;
    std::atomic<int> canvasWidthShared { 0 }, canvasHeightShared { 0 }, depthShared { 0 };
    std::array<GLuint, renderTargetCount> targetTextures {}, targetFramebuffers {};
    GLuint sampleBuffer = 0, sampleTexture = 0;
    int sampleRowsUsed = 0;
    std::uint64_t sampleBufferGeneration = 0;
    GLuint vertexArray = 0, vertexBuffer = 0, indexBuffer = 0;
    std::size_t vertexCapacity = 0, indexCapacity = 0;
    PluginQuadBatch quads;
    juce::Image overlayImage;

    std::array<std::unique_ptr<juce::OpenGLShaderProgram>, programSlotCount> programs;
    std::array<std::unique_ptr<LoudnessShaderAttributes>, programSlotCount> attributes;
    std::array<std::unique_ptr<LoudnessShaderUniforms>, programSlotCount> uniforms;

    float fade = 0.0f;
    int pingPong = 0;
    std::atomic<std::int64_t> frameCount { 0 };
    std::atomic<std::int64_t> rebuildCount { 0 }, rebuildsHoldingMessageThread { 0 };
    std::atomic<bool> rebuildQueued { false };

    std::atomic<float> centerX { 0.0f }, centerY { 0.0f };
    std::atomic<float> hudX { 0.0f }, hudY { 0.0f }, hudWidth { 0.0f }, hudHeight { 0.0f }; // the render rectangle
    std::atomic<int> editorWidth { 0 }, editorHeight { 0 };
    std::atomic<float> mouseX, mouseY; // editor logical pixels; +inf while outside

    std::mutex captureMutex;
    std::function<void (int, int)> captureReadBack;             // captureMutex
    std::function<void (const juce::Image&)> frameImageRequest; // captureMutex
    std::atomic<bool> frameImageRequested { false };
};
