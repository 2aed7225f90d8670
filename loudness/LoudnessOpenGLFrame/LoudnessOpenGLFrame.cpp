/*
 * Composes the plugin editor's OpenGL picture. Two canvas-sized targets take turns as source and
 * destination of a feedback shader, so a frame builds on the one before it. The registered
 * renderers add their raster batches, then the panel, threshold and overlay passes go on top of a
 * copy that ends up in the window. Programs are built when the context is created, while targets
 * and theme textures are checked again as frames begin. renderMutex covers context creation,
 * frames, queued rebuilds and closing; atomics and smaller locks carry mouse, size, HUD and
 * capture state across threads.
 */
#include "LoudnessOpenGLFrame/LoudnessOpenGLFrame.h"

#include "Loudness/Loudness.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginRunMode/PluginRunMode.h"
#include "PluginUiScale/PluginUiScale.h"
#include "PluginViewSettings/PluginViewSettings.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace juce::gl;

namespace
{
// Stands for "no mouse over the editor". Scaling and flipping keep it infinite, so computeUniforms
// can still recognise it and put a far away finite position in its place.
constexpr float outside = std::numeric_limits<float>::infinity();

// Names of the program slots, for the log.
constexpr const char* slotNames[LoudnessOpenGLFrame::programSlotCount] = {
    "deltaShaders[0]",
    "deltaShaders[1]",
    "deltaShaders[2]",
    "deltaShaders[3]",
    "deltaShaders[4]",
    "deltaShaders[5]",
    "nodeltaShader",
    "nullShader",
    "thresholdShader",
    "overlayShader",
    "panelShader",
    "rasterShaders[0]",
    "rasterShaders[1]",
    "rasterShaders[2]",
    "rasterShaders[3]",
};

// A failed program is logged once per slot and process: every editor that opens
// on the same driver would repeat the same message.
std::array<std::atomic<bool>, LoudnessOpenGLFrame::programSlotCount> failureLogged {};

// The order red, green, blue, alpha is the one in which set4 hands the values to a shader vector.
std::array<float, 4> toFloats (juce::Colour c)
{
    return { c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha() };
}

// Gives 0 for an image that has no OpenGL framebuffer behind it. composeFrame treats 0 as a
// missing texture and skips the frame.
GLuint textureOf (const juce::Image& image)
{
    if (auto* frameBuffer = juce::OpenGLImageType::getFrameBufferFrom (image))
        return frameBuffer->getTextureID();

    return 0;
}

// The unit stays active afterwards. The passes therefore bind unit 2, then 1, then 0, which leaves
// unit 0 as the one that later plain glBindTexture calls act on.
void bindTexture (GLenum unit, GLenum target, GLuint texture)
{
    glActiveTexture (unit);
    glBindTexture (target, texture);
}
} // namespace

LoudnessOpenGLFrame::LoudnessOpenGLFrame (Links links)
    : editor (links.editor),
      context (links.context),
      interfaces (links.interfaces),
      renderMutex (links.renderMutex),
      postRefreshFunction (std::move (links.postRefresh)),
      getZoomFunction (std::move (links.getZoom)),
      mouseX (outside),
      mouseY (outside)
{
    // Read here on the constructing thread, so that loadShaders on the GL thread only has to copy
    // strings and does not touch the engine's data.
    shaderTexts = readShaderTexts (interfaces);
    editorWidth = editor.getWidth();
    editorHeight = editor.getHeight();
    editor.addComponentListener (this);
    // The second argument also delivers the events of nested child components, which is why
    // storeMouse converts positions and mouseExit checks where its event came from.
    editor.addMouseListener (this, true);
}

LoudnessOpenGLFrame::~LoudnessOpenGLFrame()
{
    editor.removeMouseListener (this);
    editor.removeComponentListener (this);
}

//==============================================================================
void LoudnessOpenGLFrame::mouseMove (const juce::MouseEvent& e) { storeMouse (e); }
void LoudnessOpenGLFrame::mouseDrag (const juce::MouseEvent& e) { storeMouse (e); }
void LoudnessOpenGLFrame::mouseDown (const juce::MouseEvent& e) { storeMouse (e); }

void LoudnessOpenGLFrame::mouseExit (const juce::MouseEvent& e)
{
    // Exits from child components arrive here too, and there the mouse has often just moved on to
    // another part of the editor. Only leaving the editor component itself clears the position.
    if (e.eventComponent == &editor)
    {
        mouseX = outside;
        mouseY = outside;
    }
}

void LoudnessOpenGLFrame::storeMouse (const juce::MouseEvent& e)
{
    // The event may belong to a child component, so its position is converted to the editor's
    // coordinates before it is stored.
    const auto p = e.getEventRelativeTo (&editor).position;
    mouseX = p.x;
    mouseY = p.y;
}

void LoudnessOpenGLFrame::componentMovedOrResized (juce::Component& component, bool, bool)
{
    // The GL thread must not ask the component for its size, so it is copied into atomics here.
    // windowSize reads them on the next frame.
    editorWidth = component.getWidth();
    editorHeight = component.getHeight();
}

//==============================================================================
void LoudnessOpenGLFrame::addRenderer (LoudnessFrameRenderer* renderer)
{
    // The list keeps the plain pointer, and frames as well as context closing call through it
    // under this lock. A renderer has to be removed before it is destroyed.
    const std::lock_guard<std::mutex> lock (rendererListMutex);
    renderers.push_back (renderer);
    ++rendererCount;
}

void LoudnessOpenGLFrame::removeRenderer (LoudnessFrameRenderer* renderer)
{
    const std::lock_guard<std::mutex> lock (rendererListMutex);
    // remove() takes out each entry equal to the pointer, so the count falls by what really went:
    // 0 for an unknown renderer, 2 for one that was added twice.
    const auto before = renderers.size();
    renderers.remove (renderer);
    rendererCount -= (std::int64_t) (before - renderers.size());
}

std::int64_t LoudnessOpenGLFrame::getRendererCount()
{
    const std::lock_guard<std::mutex> lock (rendererListMutex);
    return rendererCount;
}

void LoudnessOpenGLFrame::setCaptureCaption (const std::string& text)
{
    // The caption reaches the renderers registered at this moment; one added later does not get it
    // from here.
    const std::lock_guard<std::mutex> lock (rendererListMutex);

    for (auto* renderer : renderers)
        renderer->setCaption (std::string (text));
}

void LoudnessOpenGLFrame::setCaptureReadBack (std::function<void (int, int)> readBack)
{
    // composeFrame holds this lock while it runs the callback. Once this method returns, the
    // previous callback is no longer running, and the callback itself must not call this method or
    // requestFrameImage, since the mutex is not recursive.
    const std::lock_guard<std::mutex> lock (captureMutex);
    captureReadBack = std::move (readBack);
}

void LoudnessOpenGLFrame::requestFrameImage (std::function<void (const juce::Image&)> done)
{
    const std::lock_guard<std::mutex> lock (captureMutex);
    // There is one pending request at most: a new one replaces an undelivered one, and a null
    // function withdraws it.
    frameImageRequest = std::move (done);
    // The atomic lets deliverFrameImage pass by without taking the lock in the many frames where
    // nobody asked for an image.
    frameImageRequested = frameImageRequest != nullptr;
}

juce::Image LoudnessOpenGLFrame::readFramebufferImage (unsigned int framebuffer, int width, int height)
{
    // A window without area yields a null image, which the receiver has to expect.
    if (width < 1 || height < 1)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    std::vector<juce::uint8> rows ((size_t) width * (size_t) height * 4);

    glBindFramebuffer (GL_READ_FRAMEBUFFER, framebuffer);
    // A row is width times 4 bytes and so already a multiple of 4: this alignment adds no padding,
    // and the offsets computed below match what OpenGL writes.
    glPixelStorei (GL_PACK_ALIGNMENT, 4);
    glReadPixels (0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());

    // OpenGL's rows run from the bottom; the window shows them opaque.
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        const auto* source = rows.data() + (size_t) (height - 1 - y) * (size_t) width * 4;
        auto* destination = pixels.getLinePointer (y);

        for (int x = 0; x < width; ++x)
        {
            auto* d = destination + (size_t) x * (size_t) pixels.pixelStride;
            const auto* p = source + (size_t) x * 4;
            // The bytes arrive as blue, green, red, alpha, hence the reversed indices. PixelARGB
            // holds premultiplied colours, and with alpha forced to 255 premultiplied and plain
            // values are the same.
            reinterpret_cast<juce::PixelARGB*> (d)->setARGB (255, p[2], p[1], p[0]);
        }
    }

    return image;
}

void LoudnessOpenGLFrame::deliverFrameImage (int width, int height)
{
    // Reached only at the end of a fully composed frame; frames that composeFrame leaves early
    // keep the request pending. The image lacks the component layer, because renderOpenGL draws
    // that afterwards.
    if (! frameImageRequested.load())
        return;

    std::function<void (const juce::Image&)> done;
    {
        const std::lock_guard<std::mutex> lock (captureMutex);
        // The function is taken out under the lock but called after it is released, so that it can
        // ask for the next image itself without a deadlock.
        done = std::move (frameImageRequest);
        // A moved-from std::function has an unspecified value, so it is emptied explicitly.
        frameImageRequest = nullptr;
        frameImageRequested = false;
    }

    if (done != nullptr)
        done (readFramebufferImage ((unsigned int) windowFramebuffer(), width, height));

    // Reading may have changed the read binding, and the rest of the class expects the window's
    // framebuffer there between passes.
    glBindFramebuffer (GL_READ_FRAMEBUFFER, (GLuint) windowFramebuffer());
}

//==============================================================================
juce::String LoudnessOpenGLFrame::getSupportProblem() const
{
    // The string is copied under the lock because newOpenGLContextCreated assigns it on another
    // thread.
    const std::lock_guard<std::mutex> lock (statusMutex);
    return supportProblem;
}

void LoudnessOpenGLFrame::setRenderRect (juce::Rectangle<float> r)
{
    setHud (r.getX(), r.getY(), r.getWidth(), r.getHeight());
}

juce::Rectangle<float> LoudnessOpenGLFrame::getRenderRect() const noexcept
{
    return { hudX.load(), hudY.load(), hudWidth.load(), hudHeight.load() };
}

void LoudnessOpenGLFrame::setCenter (float x, float y)
{
    centerX = x;
    centerY = y;
}

void LoudnessOpenGLFrame::setHud (float x, float y, float width, float height)
{
    // An unchanged rectangle causes no writes. The values are in canvas pixels; computeUniforms
    // and panelPass scale them to the size of their pass.
    if (getRenderRect() == juce::Rectangle<float> (x, y, width, height))
        return;

    hudX = x;
    hudY = y;
    hudWidth = width;
    hudHeight = height;
}

bool LoudnessOpenGLFrame::getZoom() const
{
    return getZoomFunction != nullptr && getZoomFunction();
}

void LoudnessOpenGLFrame::postRefresh (bool rebuild)
{
    if (postRefreshFunction != nullptr)
        postRefreshFunction (rebuild);
}

float LoudnessOpenGLFrame::getUiScale()
{
    return PluginUiScale::getScale();
}

bool LoudnessOpenGLFrame::hasProgram (int slot) const noexcept
{
    // A slot is null when its program did not build, or while no context has loaded the programs.
    return slot >= 0 && slot < programSlotCount && programs[(size_t) slot] != nullptr;
}

unsigned int LoudnessOpenGLFrame::getTargetFramebuffer (int target) const noexcept
{
    // An index outside the targets, such as the negative one that stands for the window, gives 0,
    // and so does a valid index after deleteTargets.
    return target >= 0 && target < renderTargetCount ? targetFramebuffers[(size_t) target] : 0u;
}

PluginLookAndFeelManager* LoudnessOpenGLFrame::getLookAndFeelManager() const noexcept
{
    return interfaces.lookAndFeelManager;
}

juce::Colour LoudnessOpenGLFrame::getBackgroundColour() const
{
    auto* manager = getLookAndFeelManager();
    // composeFrame also asks for this colour when OpenGL support is missing, before it has checked
    // the manager, so a missing manager has to give a usable colour.
    return manager != nullptr ? manager->getHighlightColour() : juce::Colours::black;
}

int LoudnessOpenGLFrame::windowFramebuffer() const
{
    // JUCE may render the context into a framebuffer of its own, whose name is then not 0. Passes
    // restore this name rather than 0, or later drawing would miss the window.
    return (int) context.getFrameBufferID();
}

//==============================================================================
// Context creation and closing.

void LoudnessOpenGLFrame::newOpenGLContextCreated()
{
    const std::lock_guard<std::mutex> lock (renderMutex);

    // Everything that follows depends on this result: the version picks the shader translation,
    // and the texture size limits the targets.
    auto support = PluginOpenGLSupport::checkCurrentContext();
    glVersion = support.version;
    maxTextureSize = support.maxTextureSize;

    {
        const std::lock_guard<std::mutex> statusLock (statusMutex);
        supportProblem = support.problem;
    }

    glSupported = support.supported;
    supportChecked = true;

    if (! support.supported)
    {
        juce::Logger::writeToLog ("Visualisation off: " + support.problem);
        // No programs or targets exist after this return. composeFrame goes by glSupported and
        // merely clears the window in that case.
        return;
    }

    // Has to come after glVersion is set, since prepareVertexShader and prepareFragmentShader
    // choose their translation by it.
    loadShaders();

    // Builds the targets ahead of the first frame. renderBackground uses the manager without a
    // check, so its callers make sure of it.
    if (getLookAndFeelManager() != nullptr && interfaces.engine != nullptr)
        renderBackground();
}

void LoudnessOpenGLFrame::openGLContextClosing()
{
    // Locks are taken in the same order as in a frame, first renderMutex and then
    // rendererListMutex; the opposite order elsewhere could deadlock.
    const std::lock_guard<std::mutex> lock (renderMutex);

    if (auto* manager = getLookAndFeelManager())
        manager->invalidateTextures();

    if (auto* layer = componentLayer.load())
        layer->releaseOpenGLResources();

    const std::lock_guard<std::mutex> listLock (rendererListMutex);

    // Called while the context is still current, so renderers can still delete their own OpenGL
    // objects here.
    for (auto* renderer : renderers)
        renderer->contextClosing();

    // The image is backed by an OpenGL framebuffer and has to be let go before its context
    // disappears.
    overlayImage = {};

    // Without support neither targets nor programs were made, so there is nothing to delete.
    if (glSupported)
    {
        deleteTargets();
        deletePrograms();
    }

    // The names belonged to the closed context: a new one starts from scratch.
    canvasWidth = canvasHeight = depth = 0;
    canvasWidthShared = canvasHeightShared = depthShared = 0;
}

void LoudnessOpenGLFrame::deleteTargets()
{
    for (size_t i = 0; i < (size_t) renderTargetCount; ++i)
    {
        if (targetTextures[i] != 0)
        {
            glDeleteTextures (1, &targetTextures[i]);
            glDeleteFramebuffers (1, &targetFramebuffers[i]);
        }

        // Zero means "not made". rebuildTargets tests for it and would otherwise delete names that
        // may by then belong to something else.
        targetTextures[i] = targetFramebuffers[i] = 0;
    }

    if (sampleBuffer != 0)
        glDeleteBuffers (1, &sampleBuffer);

    if (sampleTexture != 0)
        glDeleteTextures (1, &sampleTexture);

    sampleBuffer = sampleTexture = 0;

    if (vertexArray != 0)
        glDeleteVertexArrays (1, &vertexArray);

    // The vertex and index buffers are made and deleted as a pair, so one test answers for both.
    if (vertexBuffer != 0)
    {
        glDeleteBuffers (1, &vertexBuffer);
        glDeleteBuffers (1, &indexBuffer);
    }

    vertexArray = vertexBuffer = indexBuffer = 0;
    // The capacities describe the storage of the buffers just deleted, so they go back to zero
    // together with the names.
    vertexCapacity = indexCapacity = 0;
}

void LoudnessOpenGLFrame::deletePrograms()
{
    for (size_t i = 0; i < (size_t) programSlotCount; ++i)
    {
        // The attribute and uniform sets were built from the program and are dropped before it.
        attributes[i].reset();
        uniforms[i].reset();
        programs[i].reset();
    }
}

//==============================================================================
// Shader programs.

void LoudnessOpenGLFrame::reloadShaderTexts()
{
    // Reading and possibly parsing happen before the lock is taken, so loadShaders is held up for
    // no longer than a move. Programs already built stay in use until loadShaders runs again.
    auto texts = readShaderTexts (interfaces);
    const std::lock_guard<std::mutex> lock (shaderTextMutex);
    shaderTexts = std::move (texts);
}

LoudnessOpenGLFrame::ShaderTexts LoudnessOpenGLFrame::readShaderTexts (const LoudnessInterfacesFull& interfaces)
{
    ShaderTexts texts;

    if (interfaces.engine == nullptr)
        return texts;

    auto set = interfaces.engine->getData().shaders["shaders"];

    // An engine whose settings were never read has no data set yet: the built-in texts then.
    if (! set.isObject())
        set = juce::JSON::parse (interfaces.engine->getData().shadersText)["shaders"];

    // A key missing from the set gives a void value and hence an empty text; loadShaders then
    // leaves that slot without a program.
    texts.vertex = set["vertexShader"].toString();

    for (int i = 0; i < deltaSlotCount; ++i)
        texts.fragments[(size_t) (firstDeltaSlot + i)] = set["deltaShaders"][i].toString();

    for (int n = 0; n < 4; ++n)
        texts.fragments[(size_t) (firstRasterSlot + n)] = set["rasterShaders"][n].toString();

    texts.fragments[noDeltaSlot] = set["nodeltaShader"].toString();
    texts.fragments[nullSlot] = set["nullShader"].toString();
    texts.fragments[thresholdSlot] = set["thresholdShader"].toString();
    texts.fragments[overlaySlot] = set["overlayShader"].toString();
    texts.fragments[panelSlot] = set["panelShader"].toString();
    return texts;
}

juce::String LoudnessOpenGLFrame::prepareVertexShader (const juce::String& text) const
{
    // For contexts from version 3.0 JUCE rewrites older GLSL words such as attribute and varying
    // into their newer forms; older contexts get the text as it is.
    return glVersion >= 30.0f ? juce::OpenGLHelpers::translateVertexShaderToV3 (text) : text;
}

juce::String LoudnessOpenGLFrame::prepareFragmentShader (const juce::String& text) const
{
    return glVersion >= 30.0f ? juce::OpenGLHelpers::translateFragmentShaderToV3 (text) : text;
}

void LoudnessOpenGLFrame::loadShaders()
{
    ShaderTexts texts;
    {
        const std::lock_guard<std::mutex> lock (shaderTextMutex);
        // Works on a copy, so that compiling, which can take long, does not block
        // reloadShaderTexts.
        texts = shaderTexts;
    }

    // The programs share one vertex shader, so it is translated once, ahead of the loop.
    const auto vertex = prepareVertexShader (texts.vertex);

    for (size_t slot = 0; slot < (size_t) programSlotCount; ++slot)
    {
        // These refer to the old program, which the assignment two lines below destroys.
        attributes[slot].reset();
        uniforms[slot].reset();
        programs[slot] = std::make_unique<juce::OpenGLShaderProgram> (context);
        auto& program = *programs[slot];

        // An empty text (a key missing from the data set) fails to compile like any other error.
        const bool built = texts.vertex.isNotEmpty() && texts.fragments[slot].isNotEmpty()
                           && program.addVertexShader (vertex)
                           && program.addFragmentShader (prepareFragmentShader (texts.fragments[slot]))
                           && program.link();

        if (! built)
        {
            // exchange returns the earlier value, so the first failure of a slot gets through to
            // the log and repeats stay silent, even with several editors on different threads.
            if (! failureLogged[slot].exchange (true))
                juce::Logger::writeToLog ("Visualisation: the shader program " + juce::String (slotNames[slot])
                                          + " did not build and stays empty"
                                          + (program.getLastError().isNotEmpty() ? ": " + program.getLastError().trim()
                                                                                 : juce::String()));
            // A null program marks the slot as unusable. bindProgram, drawRasterBatch and
            // drawQuadsWith test for it and skip their drawing, while the other passes go on.
            programs[slot].reset();
            continue;
        }

        // Locations exist only once a program has linked, so these are made last. For a slot with
        // a program both are set, which drawFullViewport relies on.
        attributes[slot] = std::make_unique<LoudnessShaderAttributes> (program);
        uniforms[slot] = std::make_unique<LoudnessShaderUniforms> (program);
    }
}

//==============================================================================
// Render targets.

LoudnessOpenGLFrame::TargetSize LoudnessOpenGLFrame::wantedTargetSize() const
{
    const auto view = PluginViewSettings::read();
    const auto [windowWidth, windowHeight] = windowSize();

    // A value of 0 or less sets no limit. With a texture size of 16384 and a limit of 4096 the cap
    // is 4096, and a 5000 by 1000 window gets a 4096 by 1000 canvas; width and height are capped
    // separately.
    int cap = maxTextureSize;
    if (const int limit = maxTextureSizeLimit.load(); limit > 0)
        cap = cap > 0 ? std::min (cap, limit) : limit;

    TargetSize wanted;
    // An editor without area would ask for empty textures, which could not form a complete
    // framebuffer, so a side is at least 1.
    wanted.width = std::max (1, cap > 0 ? std::min (windowWidth, cap) : windowWidth);
    wanted.height = std::max (1, cap > 0 ? std::min (windowHeight, cap) : windowHeight);
    // Settings other than 16 and 32 fall back to 8 bits per channel.
    wanted.depth = view.renderBPP == 16 || view.renderBPP == 32 ? view.renderBPP : 8;
    return wanted;
}

bool LoudnessOpenGLFrame::targetsNeedRebuild (PluginLookAndFeelManager& manager, const TargetSize& wanted) const
{
    // Lost theme textures count as well as a changed size or depth. That is how composeFrame gets
    // everything rebuilt: it invalidates the textures and leaves the rest to the next frame.
    return ! manager.hasTexturesForCurrentContext() || wanted.width != canvasWidth || wanted.height != canvasHeight
           || wanted.depth != depth;
}

void LoudnessOpenGLFrame::renderBackground()
{
    auto* manager = getLookAndFeelManager();
    const auto view = PluginViewSettings::read();
    const auto wanted = wantedTargetSize();

    // The rebuild has to come before loadTextures, because rebuildTargets invalidates the theme
    // textures and they are loaded again right after it.
    if (targetsNeedRebuild (*manager, wanted))
        rebuildTargets (wanted.width, wanted.height, wanted.depth);

    // Runs each time the targets are prepared, so listeners are told to refresh only when
    // loadTextures reports true.
    if (LoudnessFrameRenderer::loadTextures (*manager, view))
        postRefresh (true);
}

bool LoudnessOpenGLFrame::prepareTargets (PluginLookAndFeelManager& manager)
{
    // The editor's frames never hold the message thread (the component tree is a layer painted on
    // the message thread), but a context that paints components itself runs the whole frame under
    // that lock, and a host that resizes the editor waits on it. A rebuild (new targets, the
    // textures made again) costs many frames, so under that lock it becomes a job that JUCE runs
    // on this thread at the start of the next frame, before it takes the message thread again;
    // this frame draws with the targets it has, scaled to the window.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    const bool holdsMessageThread = messageManager != nullptr && messageManager->currentThreadHasLockedMessageManager();

    if (holdsMessageThread && targetsNeedRebuild (manager, wantedTargetSize()))
    {
        queueTargetRebuild();
        // The old targets serve for this frame if there are some and the textures still belong to
        // this context. Otherwise false makes composeFrame clear the window and stop.
        return canvasWidth > 0 && manager.hasTexturesForCurrentContext();
    }

    renderBackground();
    return true;
}

void LoudnessOpenGLFrame::queueTargetRebuild()
{
    // Several frames may pass before the job runs; the flag keeps them from queueing more than
    // one.
    if (rebuildQueued.exchange (true))
        return;

    // The final false means "do not wait". The calling frame holds renderMutex and the job takes
    // it too, so waiting here could never end.
    context.executeOnGLThread (
        [this] (juce::OpenGLContext&) {
            const std::lock_guard<std::mutex> lock (renderMutex);
            // Cleared whether or not the rebuild below goes ahead, so a later frame can queue
            // another one.
            rebuildQueued = false;

            // The context may have been replaced since the job was queued, so the conditions are
            // tested again. renderBackground also reads the wanted size anew and builds for the
            // newest window size.
            if (glSupported && getLookAndFeelManager() != nullptr && interfaces.engine != nullptr)
                renderBackground();
        },
        false);
}

// Replaces the vertex objects, the render targets, the sample buffer and the overlay image in one
// go. It needs the context to be current and renderMutex held, and the old picture is lost, so
// feedback starts over from the theme colour.
void LoudnessOpenGLFrame::rebuildTargets (int width, int height, int wantedDepth)
{
    auto* manager = getLookAndFeelManager();
    const auto clearColour = manager->getHighlightColour();

    ++rebuildCount;
    // Counts rebuilds during which another thread had locked the message manager, that is, those
    // that kept the message thread waiting.
    if (const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && messageManager->currentThreadHasLockedMessageManager()
        && ! messageManager->isThisTheMessageThread())
        ++rebuildsHoldingMessageThread;

    if (vertexArray != 0)
        glDeleteVertexArrays (1, &vertexArray);

    glGenVertexArrays (1, &vertexArray);
    // The index buffer binding is stored in the bound vertex array, so the array is bound before
    // the buffers are set up.
    glBindVertexArray (vertexArray);

    if (vertexBuffer != 0)
    {
        glDeleteBuffers (1, &vertexBuffer);
        glDeleteBuffers (1, &indexBuffer);
    }

    vertexCapacity = indexCapacity = 0;
    glGenBuffers (1, &vertexBuffer);
    glGenBuffers (1, &indexBuffer);
    quads.reset (false);
    glBindBuffer (GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData (GL_ARRAY_BUFFER, 0, nullptr, GL_STREAM_DRAW);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glBufferData (GL_ELEMENT_ARRAY_BUFFER, 0, nullptr, GL_STREAM_DRAW);

    canvasWidth = width;
    canvasHeight = height;
    depth = wantedDepth;
    // Quads are normally measured in canvas pixels. panelPass changes this size for its own
    // drawing and puts it back.
    quads.width = width;
    quads.height = height;

    // The float depths are asked for as RGB; a driver that cannot render into
    // RGB float targets gets RGBA float ones rather than a black editor.
    const auto byDepth = [wantedDepth] (GLenum eight, GLenum sixteen, GLenum thirtyTwo) { return wantedDepth == 16 ? sixteen : wantedDepth == 32 ? thirtyTwo
                                                                                                                                                 : eight; };
    // Depth 16, for example, tries RGB16F first and RGBA16F next, both with float pixels; depth 8
    // tries RGB and then RGBA8 with bytes.
    const GLenum wantedFormat = byDepth (GL_RGB, GL_RGB16F, GL_RGB32F);
    const GLenum fallbackFormat = byDepth (GL_RGBA8, GL_RGBA16F, GL_RGBA32F);
    const GLenum pixelType = byDepth (GL_UNSIGNED_BYTE, GL_FLOAT, GL_FLOAT);

    for (size_t i = 0; i < (size_t) renderTargetCount; ++i)
    {
        if (targetTextures[i] != 0)
        {
            glDeleteTextures (1, &targetTextures[i]);
            glDeleteFramebuffers (1, &targetFramebuffers[i]);
        }

        // Runs a second time only if the first format gives an incomplete framebuffer; the failed
        // pair is deleted before the fallback is made.
        for (const GLenum format : { wantedFormat, fallbackFormat })
        {
            glGenTextures (1, &targetTextures[i]);
            glBindTexture (GL_TEXTURE_2D, targetTextures[i]);
            glTexImage2D (GL_TEXTURE_2D, 0, (GLint) format, width, height, 0, format == fallbackFormat ? GL_RGBA : GL_RGB,
                          pixelType, nullptr);
            // A feedback shader can sample past the border. Clamping repeats the edge pixels
            // there, where wrapping would bring in the opposite side.
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glGenFramebuffers (1, &targetFramebuffers[i]);
            glBindFramebuffer (GL_FRAMEBUFFER, targetFramebuffers[i]);
            glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targetTextures[i], 0);

            // The fallback is the last choice, so it is kept whatever its status is.
            if (glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE || format == fallbackFormat)
                break;

            // Deleting a bound framebuffer makes OpenGL bind 0, which need not be the window, so
            // the window is bound first.
            glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) windowFramebuffer());
            glDeleteTextures (1, &targetTextures[i]);
            glDeleteFramebuffers (1, &targetFramebuffers[i]);
        }

        // New textures have undefined contents, and the first feedback pass already reads one of
        // them.
        clearBound (clearColour);
        glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) windowFramebuffer());
    }

    glBindTexture (GL_TEXTURE_2D, 0);

    // The sample buffer: 64 rows of canvas-width RGBA32F texels. Texture
    // buffers need OpenGL 3.1; without them the raster programs cannot build
    // either, and raster batches draw nothing.
    if (sampleBuffer != 0)
        glDeleteBuffers (1, &sampleBuffer);

    if (sampleTexture != 0)
        glDeleteTextures (1, &sampleTexture);

    sampleBuffer = sampleTexture = 0;

    if (glTexBuffer != nullptr)
    {
        glGenBuffers (1, &sampleBuffer);
        glBindBuffer (GL_TEXTURE_BUFFER, sampleBuffer);
        // A canvas 1000 texels wide takes 1000 * 64 * 16 = 1,024,000 bytes. The cast comes first
        // so that the product is computed in the wider type.
        glBufferData (GL_TEXTURE_BUFFER, (GLsizeiptr) width * sampleRowCount * sampleTexelBytes, nullptr, GL_STREAM_DRAW);
        // The new buffer holds none of the earlier rows. A batch drawn with upload off needs its
        // data uploaded again first, and this number tells one buffer from the next.
        ++sampleBufferGeneration;
        glGenTextures (1, &sampleTexture);
        glBindTexture (GL_TEXTURE_BUFFER, sampleTexture);
        glTexBuffer (GL_TEXTURE_BUFFER, GL_RGBA32F, sampleBuffer);
        glBindTexture (GL_TEXTURE_BUFFER, 0);
    }

    // Capture images of a capture run are made by the capture's read-back.

    overlayImage = juce::Image (juce::Image::ARGB, std::max (1, editorWidth.load()), std::max (1, editorHeight.load()),
                                true, juce::OpenGLImageType());

    // Leaves the manager without textures until renderBackground goes on to loadTextures, so this
    // method is not enough on its own.
    manager->invalidateTextures();

    canvasWidthShared = width;
    canvasHeightShared = height;
    depthShared = wantedDepth;

    postRefresh (true);
}

// Acts on whichever framebuffer is bound for drawing, and on the whole of it, since glClear
// ignores the viewport.
void LoudnessOpenGLFrame::clearBound (juce::Colour colour)
{
    glClearColor (colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), colour.getFloatAlpha());
    glClear (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void LoudnessOpenGLFrame::clearWindow (juce::Colour colour)
{
    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) windowFramebuffer());
    clearBound (colour);
}

//==============================================================================
// One frame.

void LoudnessOpenGLFrame::renderOpenGL()
{
    const juce::ScopedNoDenormals noDenormals;
    // Held for the whole frame, so that closing the context or a queued rebuild cannot take the
    // OpenGL objects away in the middle of it.
    const std::lock_guard<std::mutex> lock (renderMutex);
    ++frameCount;
    // Read once: the frame and the layer over it are drawn at the same size, also when the editor
    // is resized meanwhile.
    const auto window = windowSize();
    composeFrame (window.width, window.height);
    // Drawn after the frame and so on top of it, also when composeFrame returned early and the
    // window holds nothing but a clear colour.
    drawComponentLayer (window.width, window.height);
}

LoudnessOpenGLFrame::WindowSize LoudnessOpenGLFrame::windowSize() const
{
    // Turns the editor's logical size into physical pixels and cuts off the fraction: 801 at a
    // scale of 1.25 gives 1001.
    const double scale = context.getRenderingScale();
    return { (int) (editorWidth.load() * scale), (int) (editorHeight.load() * scale) };
}

void LoudnessOpenGLFrame::drawComponentLayer (int windowWidth, int windowHeight)
{
    // Loaded once, so the pointer that is tested is also the one that is used.
    auto* layer = componentLayer.load();

    if (layer == nullptr)
        return;

    glBindFramebuffer (GL_FRAMEBUFFER, (GLuint) windowFramebuffer());
    layer->drawOver (windowWidth, windowHeight);
}

// Data goes from the previous target through the feedback and raster passes into the current one,
// and from there through the copy and the blended passes to the window. An early return leaves
// pingPong alone, so the next frame still starts from the last finished picture.
void LoudnessOpenGLFrame::composeFrame (int windowWidth, int windowHeight)
{
    auto* manager = getLookAndFeelManager();
    auto* engine = interfaces.engine;

    if (! glSupported)
    {
        clearWindow (getBackgroundColour());
        return;
    }

    if (manager == nullptr || engine == nullptr)
    {
        clearWindow (juce::Colours::black);
        return;
    }

    const auto highlight = manager->getHighlightColour();

    if (! prepareTargets (*manager))
    {
        clearWindow (highlight);
        return;
    }

    glBindVertexArray (vertexArray);
    glDisable (GL_DEPTH_TEST);

    // Each way out below calls this, so that code drawing after the frame cannot alter this
    // class's vertex array.
    const auto finish = [this] {
        glBindBuffer (GL_ARRAY_BUFFER, 0);
        glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, 0);
        glBindVertexArray (0);
    };

    // The value picks a slot from the delta shaders, so a parameter out of range is limited to the
    // existing ones.
    const int deltaType = juce::jlimit (0, deltaSlotCount - 1, engine->getInt (PluginParamInt::deltaFieldType));
    const bool deltaActive = engine->getBool (PluginParamBool::deltaField) || engine->getBool (PluginParamBool::vibeCheck);
    const bool milkMode = engine->getBool (PluginParamBool::milkMode);
    const bool panelShown = engine->getFloat (PluginParamFloat::panelParam1) > 0.0f;
    const bool captureMode = PluginRunMode::isCaptureMode();

    const auto panelImage = manager->getCachedTexture (PluginLookAndFeelManager::panelTexture, true);
    const auto meterImage = manager->getCachedTexture (PluginLookAndFeelManager::meterTexture, true);
    Textures textures;

    // If one image is missing the three names stay 0, and the test below ends the frame.
    if (panelImage.isValid() && meterImage.isValid() && overlayImage.isValid())
        textures = { textureOf (panelImage), textureOf (meterImage), textureOf (overlayImage) };

    if (textures.panel == 0 || textures.meter == 0 || textures.overlay == 0)
    {
        // Stale or missing images: the next frame's set-up rebuilds and reloads them.
        manager->invalidateTextures();
        clearWindow (highlight);
        finish();
        return;
    }

    clearWindow (highlight);

    if (captureMode)
    {
        // Captured frames show the effects at full strength, however recently the editor was
        // opened.
        fade = 1.0f;

        if (! captureRequested.load())
        {
            // Between capture frames the window keeps showing the last composed one.
            copyTarget (compositionTarget, windowWidth, windowHeight, windowTarget);
            finish();
            return;
        }
    }

    // Target p is written in this frame and 1 - p holds the picture of the previous one.
    const int p = pingPong;

    // In this mode the batches go into the previous picture before the feedback shader reads it,
    // so they are distorted at once. Otherwise they are drawn sharp over the feedback result and
    // enter the feedback one frame later.
    if (milkMode)
        renderRasterFX (1 - p, textures);

    feedbackPass (p, 1 - p, deltaActive ? firstDeltaSlot + deltaType : noDeltaSlot, textures);

    if (! milkMode)
        renderRasterFX (p, textures);

    // Passes can go straight to the window if it is no smaller than the canvas and the canvas has
    // 8 bits. A canvas capped to 4096 under a 5000 pixel window still gets its panel and overlay
    // at 5000. A requested capture needs the composition target, because later frames show that
    // copy again.
    const bool direct = windowWidth >= canvasWidth && windowHeight >= canvasHeight && depth == 8
                        && ! (captureMode && captureRequested.load());

    // The passes after the raster pass, into the window itself or into the composition target.
    const auto composeInto = [&] (int target, int width, int height) {
        // Comes first because the copy overwrites the destination, while the passes after it blend
        // on top.
        copyTarget (p, width, height, target);

        if (panelShown)
            panelPass (width, height, target);

        // This pass also runs the renderers' prepareFrame, so it precedes paintOverlay, which
        // calls the same renderers again.
        thresholdPass (width, height, target, textures);
        paintOverlay();
        overlayComposite (width, height, target, textures);
    };

    if (direct)
    {
        composeInto (windowTarget, windowWidth, windowHeight);
    }
    else
    {
        composeInto (compositionTarget, canvasWidth, canvasHeight);
        copyTarget (compositionTarget, windowWidth, windowHeight, windowTarget);

        if (captureMode)
        {
            {
                const std::lock_guard<std::mutex> captureLock (captureMutex);
                if (captureReadBack != nullptr)
                    captureReadBack (windowWidth, windowHeight);
            }

            // Dropped only after the read-back, if one is set, has returned; a cleared flag
            // therefore means that the captured frame is done.
            captureRequested.exchange (false);
        }
    }

    deliverFrameImage (windowWidth, windowHeight);
    pingPong = 1 - pingPong;
    // Starting from 0, the effects reach full strength after about 20 composed frames.
    fade = std::min (fade + 0.05f, 1.0f);
    finish();
}

void LoudnessOpenGLFrame::bindTarget (int target)
{
    // A negative target means the window, which the passes expect to be bound already;
    // unbindTarget restores that state for the next pass.
    if (target >= 0)
        glBindFramebuffer (GL_DRAW_FRAMEBUFFER, targetFramebuffers[(size_t) target]);
}

void LoudnessOpenGLFrame::unbindTarget (int target)
{
    if (target >= 0)
        glBindFramebuffer (GL_DRAW_FRAMEBUFFER, (GLuint) windowFramebuffer());
}

bool LoudnessOpenGLFrame::bindProgram (int slot, int width, int height)
{
    auto& program = programs[(size_t) slot];

    if (program == nullptr)
        return false;

    program->use();
    // Units 0, 1 and 2 carry source, panel and meter textures by convention, and the passes bind
    // them accordingly. The factor 1.0 leaves shaderParam3 unchanged in computeUniforms.
    setShaderUniforms (uniforms[(size_t) slot].get(), 0, 1, 2, width, height, 0.0f, 0.0f, 1.0f, false);
    return true;
}

void LoudnessOpenGLFrame::drawFullViewport (int slot)
{
    // Needs a slot whose program was built, since the attribute set is used without a test;
    // callers get here only after bindProgram returned true.
    quads.reset (true);
    quads.draw (vertexBuffer, indexBuffer, vertexCapacity, indexCapacity, attributes[(size_t) slot]->getLocations());
}

void LoudnessOpenGLFrame::feedbackPass (int target, int source, int slot, const Textures& textures)
{
    // Target and source have to differ, because OpenGL leaves it undefined to sample a texture
    // that is being drawn into.
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, targetFramebuffers[(size_t) target]);
    bindTexture (GL_TEXTURE2, GL_TEXTURE_2D, textures.meter);
    bindTexture (GL_TEXTURE1, GL_TEXTURE_2D, textures.panel);
    bindTexture (GL_TEXTURE0, GL_TEXTURE_2D, targetTextures[(size_t) source]);
    // The shader result replaces the old pixels; with blending on, the picture from two frames ago
    // would shine through.
    glDisable (GL_BLEND);
    glViewport (0, 0, canvasWidth, canvasHeight);

    if (bindProgram (slot, canvasWidth, canvasHeight))
        drawFullViewport (slot);

    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, (GLuint) windowFramebuffer());
}

void LoudnessOpenGLFrame::renderRasterFX (int target, const Textures& textures)
{
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, targetFramebuffers[(size_t) target]);
    bindTexture (GL_TEXTURE2, GL_TEXTURE_2D, textures.meter);
    bindTexture (GL_TEXTURE1, GL_TEXTURE_2D, textures.panel);
    bindTexture (GL_TEXTURE0, GL_TEXTURE_BUFFER, sampleTexture);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable (GL_BLEND);
    glViewport (0, 0, canvasWidth, canvasHeight);
    // Rows are handed out anew in each raster pass, in the order in which batches are drawn. A
    // batch with upload off shows whatever its row number holds, so it depends on that order
    // staying the same.
    sampleRowsUsed = 0;

    {
        // The renderers call back into drawRasterBatch while this lock is held. They must not add,
        // remove or count renderers from there, as the mutex is not recursive.
        const std::lock_guard<std::mutex> lock (rendererListMutex);

        for (auto* renderer : renderers)
            renderer->drawRasterFX ((int) textures.meter, (int) sampleTexture);
    }

    glDisable (GL_BLEND);
    glBindTexture (GL_TEXTURE_BUFFER, 0);
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, (GLuint) windowFramebuffer());
}

void LoudnessOpenGLFrame::copyTarget (int source, int width, int height, int destination)
{
    glBindFramebuffer (GL_READ_FRAMEBUFFER, targetFramebuffers[(size_t) source]);
    bindTarget (destination);
    // Scales the entire canvas to the given size, so targets that do not match the window still
    // fill it. A blit takes no notice of the viewport.
    glBlitFramebuffer (0, 0, canvasWidth, canvasHeight, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    unbindTarget (destination);
    glBindFramebuffer (GL_READ_FRAMEBUFFER, (GLuint) windowFramebuffer());
}

void LoudnessOpenGLFrame::panelPass (int width, int height, int target)
{
    bindTarget (target);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable (GL_BLEND);
    glViewport (0, 0, width, height);

    if (bindProgram (panelSlot, width, height))
    {
        // The panel program leaves the HUD's inside (beyond its edge band)
        // fully transparent: only the frame around it is drawn, which spares
        // the fill rate of most of the window.
        const float sx = (float) width / (float) std::max (1, canvasWidth);
        const float sy = (float) height / (float) std::max (1, canvasHeight);
        const juce::Rectangle<float> window (0.0f, 0.0f, (float) width, (float) height);
        const auto hud = getRenderRect();
        // The margin kept around the HUD grows with the pass: 1024 pixels of width give 3, 2048
        // give 5. The extra pixel makes up for rounding.
        const float edgeX = 2.0f * (float) width / 1024.0f + 1.0f;
        const float edgeY = 2.0f * (float) height / 576.0f + 1.0f;
        // The quads count the vertical axis the other way round from the HUD. In a pass 1000 high
        // at scale 1, a HUD from 100 to 400 begins at 1000 - 400 = 600.
        const auto inside = juce::Rectangle<float> (hud.getX() * sx, (float) height - hud.getBottom() * sy,
                                                    hud.getWidth() * sx, hud.getHeight() * sy)
                                .reduced (edgeX, edgeY);

        // Without a HUD, or with one smaller than its margins, there is no inner area to leave
        // out, so the whole viewport is drawn.
        if (hud.isEmpty() || inside.isEmpty())
        {
            drawFullViewport (panelSlot);
        }
        else
        {
            // Subtracting leaves rectangles that do not overlap. That matters under blending,
            // where a pixel covered twice would come out too strong.
            juce::RectangleList<float> frameArea (window);
            frameArea.subtract (inside);
            quads.reset (false);
            quads.width = width;
            quads.height = height;

            for (const auto& r : frameArea)
                quads.addRectangle (r, juce::Colours::white, 0, 0.0f, 0.0f);

            quads.draw (vertexBuffer, indexBuffer, vertexCapacity, indexCapacity,
                        attributes[(size_t) panelSlot]->getLocations());
            // Back to canvas pixels, the unit in which the quads of the threshold pass are added.
            quads.width = canvasWidth;
            quads.height = canvasHeight;
        }
    }

    endBlendedPass (target);
}

// The position in units is the texture unit. endBlendedPass has to follow, or blending stays on
// and the target stays bound for the next pass.
void LoudnessOpenGLFrame::beginBlendedPass (int target, int width, int height, const std::array<GLuint, 3>& units,
                                            GLenum sourceFactor)
{
    bindTarget (target);
    bindTexture (GL_TEXTURE2, GL_TEXTURE_2D, units[2]);
    bindTexture (GL_TEXTURE1, GL_TEXTURE_2D, units[1]);
    bindTexture (GL_TEXTURE0, GL_TEXTURE_2D, units[0]);
    glBlendFunc (sourceFactor, GL_ONE_MINUS_SRC_ALPHA);
    glEnable (GL_BLEND);
    glViewport (0, 0, width, height);
}

void LoudnessOpenGLFrame::endBlendedPass (int target)
{
    glDisable (GL_BLEND);
    unbindTarget (target);
}

void LoudnessOpenGLFrame::thresholdPass (int width, int height, int target, const Textures& textures)
{
    beginBlendedPass (target, width, height, { textures.meter, textures.panel, textures.meter }, GL_SRC_ALPHA);
    const bool drawable = bindProgram (thresholdSlot, width, height);
    // Empties the list that drew the previous pass, so that only quads added during prepareFrame
    // are drawn below.
    quads.reset (false);

    {
        // The renderers publish their frame data here, whether or not the quads can be drawn.
        const std::lock_guard<std::mutex> lock (rendererListMutex);

        for (auto* renderer : renderers)
            renderer->prepareFrame();
    }

    if (drawable)
        quads.draw (vertexBuffer, indexBuffer, vertexCapacity, indexCapacity,
                    attributes[(size_t) thresholdSlot]->getLocations());

    endBlendedPass (target);
}

void LoudnessOpenGLFrame::paintOverlay()
{
    // The image is reused from frame to frame, so the last frame's drawing has to be wiped first.
    overlayImage.clear (overlayImage.getBounds());

    {
        // The Graphics object ends with this block, which makes JUCE finish its queued drawing
        // before the vertex array is bound again and the image is sampled.
        juce::Graphics g (overlayImage);
        const std::lock_guard<std::mutex> lock (rendererListMutex);

        for (auto* renderer : renderers)
            renderer->paintOverlay (g);
    }

    // JUCE's OpenGL graphics context leaves its own vertex state behind.
    glBindVertexArray (vertexArray);
}

// Half transparent white is stored as 0.5. The source factor GL_ONE adds it as it is, while
// GL_SRC_ALPHA would multiply by alpha a second time and give 0.25.
void LoudnessOpenGLFrame::overlayComposite (int width, int height, int target, const Textures& textures)
{
    // The overlay image holds premultiplied colours.
    beginBlendedPass (target, width, height, { textures.overlay, textures.overlay, textures.overlay }, GL_ONE);

    if (bindProgram (overlaySlot, width, height))
        drawFullViewport (overlaySlot);

    endBlendedPass (target);
}

//==============================================================================
// Renderer services.

int LoudnessOpenGLFrame::takeSampleRow (const RasterBatch& batch, int& rowsUsed) noexcept
{
    // A batch that wants an upload but brings no data is refused without using up a row.
    if (batch.upload && batch.texels == nullptr)
        return -1;

    // Once the rows are used up the counter keeps rising, so further batches in this pass get -1
    // and are not drawn.
    const int row = rowsUsed++;
    return row < sampleRowCount ? row : -1;
}

void LoudnessOpenGLFrame::drawRasterBatch (const RasterBatch& batch)
{
    const int row = takeSampleRow (batch, sampleRowsUsed);

    if (row < 0 || sampleBuffer == 0)
        return;

    // A row holds canvas-width texels: more buckets would run into the next rows.
    const float bucketCount = std::min (batch.bucketCount, (float) canvasWidth);

    // A count below one leaves nothing to upload.
    if (batch.upload && bucketCount >= 1.0f)
    {
        glBindBuffer (GL_TEXTURE_BUFFER, sampleBuffer);
        // With a canvas of 1000 texels, row 3 starts at 3 * 1000 * 16 = 48,000 bytes. Only the
        // filled part of the row is replaced.
        glBufferSubData (GL_TEXTURE_BUFFER, (GLintptr) row * canvasWidth * sampleTexelBytes,
                         (GLsizeiptr) ((int) bucketCount * sampleTexelBytes), batch.texels);
    }

    // The four programs cover two switches: rotated adds 1 and not flipped adds 2. A flipped,
    // unrotated batch uses the first, a rotated, unflipped one the fourth.
    const int slot = firstRasterSlot + (batch.rotated ? 1 : 0) + (batch.flipped ? 0 : 2);
    auto& program = programs[(size_t) slot];

    // The row stays taken without a program too, so the batches after this one keep their row
    // numbers.
    if (program == nullptr)
        return;

    program->use();
    const auto* u = uniforms[(size_t) slot].get();
    auto* engine = interfaces.engine;
    const float barMode = engine != nullptr && engine->getBool (PluginParamBool::barMode) ? 1.0f : 0.0f;
    // barMode and dotted reach the shader as the last two values of themeParam, lineWidth scales
    // shaderParam3, and noFill sets shaderParam2 to zero.
    setShaderUniforms (u, 0, 1, 2, canvasWidth, canvasHeight, barMode, batch.dotted ? 1.0f : 0.0f, batch.lineWidth,
                       batch.noFill);

    const auto setRect = [u] (LoudnessShaderUniforms::Slot s, juce::Rectangle<float> r) { u->set (s, r.getX(), r.getY(), r.getWidth(), r.getHeight()); };
    setRect (LoudnessShaderUniforms::rectOverscan, batch.overscan);
    setRect (LoudnessShaderUniforms::rectInner, batch.inner);
    // An outer rectangle without area is replaced by the inner one.
    setRect (LoudnessShaderUniforms::rectOuter,
             batch.outer.getWidth() > 0.0f && batch.outer.getHeight() > 0.0f ? batch.outer : batch.inner);
    u->set (LoudnessShaderUniforms::bandBounds, batch.bandLower, batch.bandUpper, batch.bandEnabled ? 1.0f : 0.0f, 0.0f);
    u->set (LoudnessShaderUniforms::bandColor,
            batch.bandEnabled ? juce::Colour (batch.bandColour) : juce::Colours::transparentBlack);
    u->set (LoudnessShaderUniforms::traceParam, batch.newestSampleDot ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);

    quads.reset (false);
    quads.addRectangle (batch.overscan, juce::Colour (batch.colour), row, bucketCount, batch.bucketOffset);
    quads.draw (vertexBuffer, indexBuffer, vertexCapacity, indexCapacity, attributes[(size_t) slot]->getLocations());
}

void LoudnessOpenGLFrame::clearQuads (bool fullViewport)
{
    // Renderers share this list with the passes. Clearing it during prepareFrame also drops what
    // other renderers have added for the threshold pass.
    quads.reset (fullViewport);
}

void LoudnessOpenGLFrame::addQuad (float x, float y, float width, float height, juce::uint32 colour, int row,
                                   float bucketCount, float bucketOffset)
{
    quads.addRectangle ({ x, y, width, height }, juce::Colour (colour), row, bucketCount, bucketOffset);
}

void LoudnessOpenGLFrame::drawQuads (const LoudnessShaderAttributes* attributeSet)
{
    // The program that this attribute set belongs to has to be in use already, because nothing
    // here switches to it.
    if (attributeSet != nullptr)
        quads.draw (vertexBuffer, indexBuffer, vertexCapacity, indexCapacity, attributeSet->getLocations());
}

int LoudnessOpenGLFrame::getQuadVertexCount() const noexcept
{
    return (int) quads.vertices.size();
}

int LoudnessOpenGLFrame::getQuadIndexCount() const noexcept
{
    return (int) quads.indices.size();
}

void LoudnessOpenGLFrame::drawThresholdQuads (const std::function<void()>& fill)
{
    drawQuadsWith (thresholdSlot, fill);
}

void LoudnessOpenGLFrame::drawOverlayQuads (const std::function<void()>& fill)
{
    drawQuadsWith (overlaySlot, fill);
}

void LoudnessOpenGLFrame::drawQuadsWith (int slot, const std::function<void()>& fill)
{
    const bool drawable = programs[(size_t) slot] != nullptr;

    // Only switches the program. OpenGL keeps uniform values per program, so those set by the last
    // bindProgram for this slot still hold.
    if (drawable)
        programs[(size_t) slot]->use();

    quads.reset (false);
    // Runs without a program too, so whatever else the function does still happens and the quad
    // counts can be read afterwards.
    fill();

    if (drawable)
        drawQuads (attributes[(size_t) slot].get());
}

//==============================================================================
// Uniforms.

LoudnessOpenGLFrame::UniformValues LoudnessOpenGLFrame::computeUniforms (const UniformInputs& in)
{
    // Works from its inputs alone and makes no OpenGL calls, so the values can be computed without
    // a context.
    UniformValues v;
    // Sizes are raised to at least 1, because several of them are divisors further down.
    const auto w = (float) std::max (1, in.width);
    const auto h = (float) std::max (1, in.height);
    const auto cw = (float) std::max (1, in.canvasWidth);
    const auto ch = (float) std::max (1, in.canvasHeight);
    const auto ew = (float) std::max (1, in.editorWidth);
    const auto eh = (float) std::max (1, in.editorHeight);
    const double t = in.elapsedMs / 1000.0;
    const auto sinT = (float) std::sin (t);

    // The third value swings slowly, once in about 19 seconds. The fourth takes the sine of the
    // milliseconds, so it jumps from frame to frame between 0 and 1.
    v.resolution = { w, h, (float) std::sin (t / 3.0), 0.5f + 0.5f * (float) std::sin (in.elapsedMs) };
    // Converts canvas pixels to pixels of the current pass: x = 100 on a canvas 1000 wide becomes
    // 200 in a pass 2000 wide.
    v.hud = { in.hud[0] * w / cw, in.hud[1] * h / ch, in.hud[2] * w / cw, in.hud[3] * h / ch };
    v.center = in.center;
    v.themeParam = { 1024.0f, 576.0f, in.a, in.b };
    v.background = toFloats (in.background.withAlpha (1.0f));

    // The parameter is mirrored without preferDark: 0.3 stays 0.3 with it and becomes 0.7 without
    // it.
    const float amount = in.preferDark ? in.panelParam3 : 1.0f - in.panelParam3;
    // Quarters of panelParam2 choose the colour to mix in: 0.3 picks source, 0.6 picks target.
    // From 0.75 on it is output itself, and the mix changes nothing.
    const auto partner = in.panelParam2 < 0.25f   ? in.normal
                         : in.panelParam2 < 0.5f  ? in.source
                         : in.panelParam2 < 0.75f ? in.target
                                                  : in.output;
    v.foreground = toFloats (in.output.interpolatedWith (partner, amount).withAlpha (1.0f));

    const bool deltaOn = in.deltaField || in.vibeCheck;
    v.deltaFieldWeight = deltaOn ? in.fade : 0.0f;

    float breath = 1.0f;
    // vibeCheck goes before breath. A gain reduction of 4 gives 1, the same value as with both
    // switched off.
    if (in.vibeCheck)
        breath = 0.25f * in.gainReduction;
    else if (in.breath)
        breath = 10.0f * in.breathLevel;

    // The offsets swing by a quarter around their setting, so a deltaX of 2 moves between 1.5 and
    // 2.5. Sine for x and cosine for y keep the two out of step.
    v.deltaFieldParam = { in.deltaX * (1.0f + 0.25f * sinT), in.deltaY * (1.0f + 0.25f * (float) std::cos (t)),
                          (cw / w) * in.deltaT * (1.0f + 0.25f * sinT), breath };
    v.shaderParam = { in.shaderParam1 * in.fade, in.noFill ? 0.0f : in.shaderParam2, in.shaderParam3 * in.c,
                      in.milkMode ? 1.0f : 0.0f };
    v.panelParam = { in.panelParam1, in.panelParam2, amount, in.milkMode ? 1.0f : 0.0f };

    // Outside the editor the mouse sits far away rather than at infinity.
    const auto finiteOr = [] (float value) { return std::isfinite (value) ? value : -1.0e6f; };
    // Scales from editor to canvas units and flips the vertical axis: with an editor 500 high and
    // a canvas 1000 high, a mouse at 100 gives 1000 - 200 = 800.
    v.mousePos = { finiteOr (in.mouseX * cw / ew), finiteOr (ch - in.mouseY * ch / eh), 0.0f, 0.0f };
    return v;
}

void LoudnessOpenGLFrame::setShaderUniforms (const LoudnessShaderUniforms* u, int unitSource, int unitPanel,
                                             int unitMeter, int width, int height, float a, float b, float c, bool noFill)
{
    auto* engine = interfaces.engine;
    auto* manager = getLookAndFeelManager();

    // The program has to be in use before this call. Without engine or manager the uniforms keep
    // their previous values.
    if (u == nullptr || engine == nullptr || manager == nullptr)
        return;

    UniformInputs in;
    in.width = width;
    in.height = height;
    in.a = a;
    in.b = b;
    in.c = c;
    in.noFill = noFill;
    in.canvasWidth = canvasWidth;
    in.canvasHeight = canvasHeight;
    in.editorWidth = editorWidth.load();
    in.editorHeight = editorHeight.load();
    // Time and parameters are read afresh for each program and batch, so they can move on slightly
    // within one frame.
    in.elapsedMs = engine->getElapsedMs();
    in.fade = fade;
    in.hud = { hudX.load(), hudY.load(), hudWidth.load(), hudHeight.load() };
    in.center = { centerX.load(), centerY.load() };
    in.mouseX = mouseX.load();
    in.mouseY = mouseY.load();
    in.background = manager->getHighlightColour();
    in.source = manager->getColour (ThemeSlot::source);
    in.normal = manager->getColour (ThemeSlot::normal);
    in.target = manager->getColour (ThemeSlot::target);
    in.output = manager->getColour (ThemeSlot::output);
    in.panelParam1 = engine->getFloat (PluginParamFloat::panelParam1);
    in.panelParam2 = engine->getFloat (PluginParamFloat::panelParam2);
    in.panelParam3 = engine->getFloat (PluginParamFloat::panelParam3);
    in.shaderParam1 = engine->getFloat (PluginParamFloat::shaderParam1);
    in.shaderParam2 = engine->getFloat (PluginParamFloat::shaderParam2);
    in.shaderParam3 = engine->getFloat (PluginParamFloat::shaderParam3);
    in.deltaX = engine->getFloat (PluginParamFloat::deltaX);
    in.deltaY = engine->getFloat (PluginParamFloat::deltaY);
    in.deltaT = engine->getFloat (PluginParamFloat::deltaT);
    in.gainReduction = engine->getFloat (PluginParamFloat::gainReduction);
    // With breath on and vibeCheck off, the breath value therefore becomes 10 * 0 = 0 instead of
    // the neutral 1.
    in.breathLevel = 0.0f; // this product measures no breath level
    in.preferDark = engine->getBool (PluginParamBool::preferDark);
    in.deltaField = engine->getBool (PluginParamBool::deltaField);
    in.vibeCheck = engine->getBool (PluginParamBool::vibeCheck);
    in.breath = engine->getBool (PluginParamBool::breath);
    in.milkMode = engine->getBool (PluginParamBool::milkMode);

    const auto v = computeUniforms (in);
    using U = LoudnessShaderUniforms;
    const auto set4 = [u] (U::Slot s, const std::array<float, 4>& x) { u->set (s, x[0], x[1], x[2], x[3]); };
    set4 (U::resolution, v.resolution);
    set4 (U::hud, v.hud);
    u->set (U::center, v.center[0], v.center[1]);
    set4 (U::themeParam, v.themeParam);
    set4 (U::background, v.background);
    set4 (U::foreground, v.foreground);
    // Samplers take the number of a texture unit, not the name of a texture.
    u->setInt (U::sourceTexture, unitSource);
    u->setInt (U::panelTexture, unitPanel);
    u->setInt (U::meterTexture, unitMeter);
    u->set (U::deltaFieldWeight, v.deltaFieldWeight);
    set4 (U::deltaFieldParam, v.deltaFieldParam);
    set4 (U::shaderParam, v.shaderParam);
    set4 (U::panelParam, v.panelParam);
    set4 (U::mousePos, v.mousePos);
}
