#include "PluginCaptureOpenGLFrameSource/PluginCaptureOpenGLFrameSource.h"

#include <gtest/gtest.h>

#include <atomic>

// The display comes from the environment registered in CaptureFramesTest.cpp.

namespace
{
bool near (juce::Colour a, juce::Colour b, int tolerance = 24)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// An editor with an OpenGL frame in a window on the display: it clears its top half to one colour
// and its bottom half to another and, when it is asked to, ends the frame as the capture's renderer.
struct GLEditor : juce::Component, juce::OpenGLRenderer
{
    // A control of the editor's component tree.
    struct Badge : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::lime); }
    };

    GLEditor()
    {
        addAndMakeVisible (badge);
        badge.setBounds (10, 10, 40, 20);
        setSize (241, 121); // odd on purpose
        window.setContentNonOwned (this, true);
        window.addToDesktop();
        window.setVisible (true);
        context.setRenderer (this);
        context.setComponentPaintingEnabled (false);
        context.setContinuousRepainting (false);
        context.attachTo (*this);
    }
    ~GLEditor() override { context.detach(); }

    void newOpenGLContextCreated() override {}
    void openGLContextClosing() override {}
    void renderOpenGL() override
    {
        using namespace juce::gl;
        const int width = physicalWidth.load();
        const int height = physicalHeight.load();
        glDisable (GL_SCISSOR_TEST);
        glClearColor (0.0f, 0.0f, 1.0f, 1.0f); // bottom: blue
        glClear (GL_COLOR_BUFFER_BIT);
        glEnable (GL_SCISSOR_TEST);
        glScissor (0, height / 2, width, height - height / 2); // window rows count from the bottom
        const auto top = topColour.load();
        glClearColor (top.getFloatRed(), top.getFloatGreen(), top.getFloatBlue(), 1.0f);
        glClear (GL_COLOR_BUFFER_BIT);
        glDisable (GL_SCISSOR_TEST);
        ++framesDrawn;
        if (skipFrames.load() > 0)
        {
            --skipFrames; // passed over, as a frame whose textures were not ready
            return;
        }
        if (auto* capture = source.load(); capture != nullptr && answer.load())
            capture->frameRendered (width, height);
    }
    void resized() override
    {
        physicalWidth = getWidth();
        physicalHeight = getHeight();
    }

    Badge badge;
    juce::DocumentWindow window { "Capture", juce::Colours::darkgrey, juce::DocumentWindow::closeButton, false };
    juce::OpenGLContext context;
    std::atomic<PluginCaptureOpenGLFrameSource*> source { nullptr };
    std::atomic<juce::Colour> topColour { juce::Colours::red };
    std::atomic<bool> answer { true };
    std::atomic<int> skipFrames { 0 };
    std::atomic<int> physicalWidth { 0 }, physicalHeight { 0 }, framesDrawn { 0 };
};
} // namespace

TEST (CaptureOpenGLFrame, TheRenderedFrameIsReadBackUprightInsideTheWindowFrame)
{
    juce::ScopedJuceInitialiser_GUI gui;
    GLEditor editor;
    PluginCaptureRecorder recorder;
    recorder.layouts[0] = true;
    recorder.layouts[1] = true;
    recorder.videoWrite = true;
    PluginCaptureOpenGLFrameSource source (editor, editor.context, recorder, [] { return juce::Colours::yellow; });
    editor.source = &source;
    source.renderCaptureFrame();
    ASSERT_FALSE (source.isRenderingFailed()) << "the renderer never answered (no OpenGL on this display?)";
    EXPECT_EQ (source.getSnapshotFrames(), 0);
    ASSERT_NE (source.getCaptureImage (0), nullptr);
    ASSERT_NE (source.getCaptureImage (1), nullptr);

    const auto& window = *source.getCaptureImage (0);
    const auto border = editor.window.getContentComponentBorder();
    EXPECT_EQ (window.getWidth(), border.getLeftAndRight() + 241);
    EXPECT_EQ (window.getHeight(), border.getTopAndBottom() + 121);
    // Upright: the rendered frame's top half is at the top of the content, opaque.
    const int left = border.getLeft();
    const int top = border.getTop();
    EXPECT_TRUE (near (window.getPixelAt (left + 3, top + 3), juce::Colours::red));
    EXPECT_TRUE (near (window.getPixelAt (left + 237, top + 117), juce::Colours::blue));
    EXPECT_EQ (window.getPixelAt (left + 120, top + 110).getAlpha(), 255);
    // The title bar is the window's own painting, not the frame's.
    const auto titleBar = window.getPixelAt (left + 20, top / 2); // beside the title text
    EXPECT_FALSE (near (titleBar, juce::Colours::red) || near (titleBar, juce::Colours::blue));
    EXPECT_TRUE (near (titleBar, editor.window.createComponentSnapshot ({ left + 20, top / 2, 1, 1 }).getPixelAt (0, 0), 8));

    // The 720p frame: the window at the centre of its fixed size on the highlight colour.
    const auto& layout = *source.getCaptureImage (1);
    EXPECT_EQ (layout.getWidth(), 1280);
    EXPECT_EQ (layout.getHeight(), 720);
    EXPECT_TRUE (near (layout.getPixelAt (5, 5), juce::Colours::yellow));
    EXPECT_TRUE (near (layout.getPixelAt (640, 360 - 30), juce::Colours::red));
    EXPECT_TRUE (near (layout.getPixelAt (640, 360 + 30), juce::Colours::blue));
}

TEST (CaptureOpenGLFrame, AFrameNobodyWantsIsNotReadAndAContextThatCannotRenderGivesSnapshots)
{
    juce::ScopedJuceInitialiser_GUI gui;
    GLEditor editor;
    PluginCaptureRecorder recorder;
    recorder.layouts[0] = true;
    recorder.videoWrite = false;
    recorder.screenshotPending = true;
    PluginCaptureOpenGLFrameSource source (editor, editor.context, recorder, [] { return juce::Colours::yellow; });
    editor.source = &source;

    source.renderCaptureFrame();
    ASSERT_FALSE (source.isRenderingFailed());
    const auto border = editor.window.getContentComponentBorder();
    const auto content = [&] { return source.getCaptureImage (0)->getPixelAt (border.getLeft() + 3, border.getTop() + 3); };
    ASSERT_TRUE (near (content(), juce::Colours::red));

    // No video and no screenshot: the frame is drawn and answered, the images stay as they were.
    recorder.screenshotPending = false;
    editor.topColour = juce::Colours::green;
    const int drawn = editor.framesDrawn.load();
    source.renderCaptureFrame();
    EXPECT_FALSE (source.isRenderingFailed());
    EXPECT_GT (editor.framesDrawn.load(), drawn);
    EXPECT_TRUE (near (content(), juce::Colours::red));

    // A renderer that passes over the frames asked for: asked again, it answers a later one.
    recorder.screenshotPending = true;
    editor.topColour = juce::Colours::green;
    editor.skipFrames = 2;
    source.setTimeout (3000);
    source.renderCaptureFrame();
    EXPECT_FALSE (source.isRenderingFailed());
    EXPECT_EQ (editor.skipFrames.load(), 0);
    EXPECT_TRUE (near (content(), juce::Colours::green));

    // A renderer that draws but never ends the capture frame: after one wait the frames are
    // snapshots of the editor; where it paints nothing they show the colour the frame clears to.
    recorder.screenshotPending = true;
    editor.answer = false;
    source.setTimeout (200);
    source.renderCaptureFrame();
    EXPECT_TRUE (source.isRenderingFailed());
    EXPECT_FALSE (source.isFrameRequested());
    EXPECT_EQ (source.getSnapshotFrames(), 1);
    EXPECT_TRUE (near (content(), juce::Colours::yellow));

    // It stays with snapshots without waiting again, even once the renderer would answer.
    editor.answer = true;
    source.setTimeout (5000);
    const auto start = juce::Time::getMillisecondCounter();
    source.renderCaptureFrame();
    EXPECT_EQ (source.getSnapshotFrames(), 2);
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2500u);

    // A context attached to no component, and a renderer that says it draws no frames, are not
    // waited for.
    juce::OpenGLContext detached;
    PluginCaptureOpenGLFrameSource unattached (editor, detached, recorder, {});
    PluginCaptureOpenGLFrameSource unsupported (editor, editor.context, recorder, {}, { {}, [] { return false; }, false });
    for (auto* other : { &unattached, &unsupported })
    {
        const auto before = juce::Time::getMillisecondCounter();
        other->renderCaptureFrame();
        EXPECT_LT (juce::Time::getMillisecondCounter() - before, 2500u); // far below the 10 s wait
        EXPECT_EQ (other->getSnapshotFrames(), 1);
        EXPECT_NE (other->getCaptureImage (0), nullptr);
    }
}

TEST (CaptureOpenGLFrame, TheComponentTreeIsPaintedOverTheFrameWhenTheContextPaintsIt)
{
    juce::ScopedJuceInitialiser_GUI gui;
    GLEditor editor;
    PluginCaptureRecorder recorder;
    recorder.layouts[0] = true;
    const auto border = editor.window.getContentComponentBorder();
    const auto pixel = [&] (const PluginCaptureOpenGLFrameSource& source, int x, int y) {
        return source.getCaptureImage (0)->getPixelAt (border.getLeft() + x, border.getTop() + y);
    };

    for (const bool componentsOver : { false, true })
    {
        PluginCaptureOpenGLFrameSource source (editor, editor.context, recorder, {}, { {}, {}, componentsOver });
        editor.source = &source;
        source.renderCaptureFrame();
        editor.source = nullptr;
        ASSERT_FALSE (source.isRenderingFailed());
        EXPECT_TRUE (near (pixel (source, 30, 20), componentsOver ? juce::Colours::lime : juce::Colours::red)) << componentsOver;
        EXPECT_TRUE (near (pixel (source, 120, 20), juce::Colours::red)) << "the frame around the control";
        EXPECT_TRUE (near (pixel (source, 120, 100), juce::Colours::blue));
    }
}
