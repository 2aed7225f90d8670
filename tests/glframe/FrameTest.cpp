// The editor's OpenGL frame in a window under the virtual display (Mesa llvmpipe).

#include "GlHarness.h"

#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginViewSettings/PluginViewSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace gl_test;

namespace
{
// Brightness of the panel texture (its look-and-feel slot) at a window pixel, as the shaders read it.
float panelBrightness (PluginLookAndFeelManager& manager, int x, int yFromTop)
{
    const auto image = manager.getCachedTexture (PluginLookAndFeelManager::panelTexture, false);
    const auto c = image.getPixelAt (x * image.getWidth() / 1024, yFromTop * image.getHeight() / 576);
    return (c.getFloatRed() + c.getFloatGreen() + c.getFloatBlue()) * 0.333f;
}

juce::Colour mix (juce::Colour a, juce::Colour b, float t)
{
    return a.interpolatedWith (b, t);
}

struct VersionOverride
{
    explicit VersionOverride (const char* text) { PluginOpenGLSupport::setVersionOverride (text); }
    ~VersionOverride() { PluginOpenGLSupport::setVersionOverride ({}); }
};

struct RenderDepth
{
    explicit RenderDepth (int bits)
    {
        PluginViewSettings::update ([bits] (PluginViewSettings::Values& v) { v.renderBPP = bits; });
    }
    ~RenderDepth()
    {
        PluginViewSettings::update ([] (PluginViewSettings::Values& v) { v.renderBPP = 8; });
    }
};
} // namespace

TEST (Frame, ThirtyFramesAtTheEditorSizeShowThePanelTextureAroundTheVisualisation)
{
    Loudness engine;
    auto& colours = *engine.getLookAndFeelManager();
    FrameHarness harness (engine, 1024, 576, true);
    ASSERT_TRUE (harness.waitForFrames (30));
    const auto window = harness.readWindow();
    ASSERT_EQ (window.width, 1024);

    const auto background = colours.getHighlightColour();
    const auto output = colours.getColour (ThemeSlot::output); // the panel tint with the default panel parameters

    // Far outside the visualisation the panel pass lays 75 % of the textured panel colour over the
    // background with alpha 0.75: background + 0.5625 x brightness x (output - background).
    for (const auto& [x, y] : { std::pair { 10, 10 }, std::pair { 1000, 300 }, std::pair { 500, 566 } })
    {
        const auto expected = mix (background, output, 0.5625f * panelBrightness (colours, x, y));
        EXPECT_LE (channelDistance (window.at (x, y), expected), 3)
            << x << "," << y << ": " << window.at (x, y).toDisplayString (false) << " expected " << expected.toDisplayString (false);
    }

    // Inside, the feedback pass: the panel colour 90 % of the way back to the background.
    for (const auto& [x, y] : { std::pair { 512, 288 }, std::pair { 200, 100 } })
    {
        const auto expected = mix (background, output, 0.1f * panelBrightness (colours, x, y));
        EXPECT_LE (channelDistance (window.at (x, y), expected), 3)
            << x << "," << y << ": " << window.at (x, y).toDisplayString (false) << " expected " << expected.toDisplayString (false);
    }

    int black = 0;
    for (int y = 0; y < 576; y += 16)
        for (int x = 0; x < 1024; x += 16)
            black += channelDistance (window.at (x, y), juce::Colours::black) < 8 ? 1 : 0;
    EXPECT_EQ (black, 0);
}

TEST (Frame, AContextForcedTo20ClearsToTheBackgroundBuildsNothingAndTheVisualisationSaysWhy)
{
    const VersionOverride forced ("2.0");
    Loudness engine;
    FrameHarness harness (engine, 640, 360, true);
    ASSERT_TRUE (harness.waitForFrames (5));

    EXPECT_FALSE (harness.frame.isOpenGLSupported());
    EXPECT_EQ (harness.frame.getOpenGLVersion(), 20.0f);
    EXPECT_TRUE (harness.frame.getSupportProblem().contains ("2.0")) << harness.frame.getSupportProblem();
    for (int slot = 0; slot < LoudnessOpenGLFrame::programSlotCount; ++slot)
        EXPECT_FALSE (harness.frame.hasProgram (slot)) << slot;
    EXPECT_EQ (harness.frame.getCanvasSize(), juce::Point<int> (0, 0)) << "no render target either";

    const auto window = harness.readWindow();
    const auto background = engine.getLookAndFeelManager()->getHighlightColour();
    for (const auto& [x, y] : { std::pair { 5, 5 }, std::pair { 320, 180 }, std::pair { 600, 350 } })
        EXPECT_LE (channelDistance (window.at (x, y), background), 1) << x << "," << y;

    // The component tree still paints: the visualisation shows the reason in red.
    ASSERT_TRUE (showsRedTextSoon (*harness.visualisation));
}

namespace
{
// A plain 60 Hz timer beside the visualisation's: what this machine's message
// loop delivers to any such timer at the moment.
struct ReferenceTimer : juce::Timer
{
    ReferenceTimer() { startTimerHz (60); }
    ~ReferenceTimer() override { stopTimer(); }
    void timerCallback() override { ++ticks; }
    std::int64_t ticks = 0;
};
} // namespace

TEST (Frame, TheVisualisationTimerDrawsAtLeastFiftyFramesASecond)
{
    Loudness engine;
    FrameHarness harness (engine, 1024, 576, true);
    ASSERT_TRUE (harness.waitForFrames (10));
    ReferenceTimer reference;

    // One second at a time, at most three: a machine busy with other work can
    // starve a second of timer callbacks; a broken timer fails all three.
    bool reached = false;

    for (int attempt = 0; attempt < 3 && ! reached; ++attempt)
    {
        const auto framesBefore = harness.frame.getFrameCount();
        const auto requestsBefore = harness.visualisation->getFrameRequestCount();
        const auto ticksBefore = reference.ticks;
        const double msBefore = harness.totalFrameMs.load();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (1);
        pumpUntil ([&] { return std::chrono::steady_clock::now() >= end; });
        const auto frames = harness.frame.getFrameCount() - framesBefore;
        const auto requests = harness.visualisation->getFrameRequestCount() - requestsBefore;
        const auto ticks = reference.ticks - ticksBefore;
        const double busyMs = harness.totalFrameMs.load() - msBefore;

        std::printf ("in one second: %lld frames asked for, %lld drawn (%.2f ms each in the frame); %lld ticks of a "
                     "plain 60 Hz timer\n",
                     (long long) requests, (long long) frames, busyMs / (double) std::max<std::int64_t> (1, frames),
                     (long long) ticks);

        // The visualisation asks for a frame at every tick of its 60 Hz timer:
        // at least 50 a second wherever a 60 Hz timer gets 52 callbacks, and
        // never fewer than such a timer gets. Only the timer asks for frames
        // here, and the frames it asks for are drawn: all of them, but for the
        // requests that arrive while a frame is drawn (they are one request),
        // unless the render thread spends most of the second drawing (software
        // rendering on a busy machine).
        const bool keepsPace = requests >= std::min<std::int64_t> (50, ticks - 2);
        const bool drawn = (double) frames >= 0.8 * (double) requests || busyMs >= 500.0;
        reached = keepsPace && drawn;
    }

    EXPECT_TRUE (reached);
}

TEST (Frame, ResizingRebuildsTheTargetsClearedToTheBackground)
{
    Loudness engine;
    FrameHarness harness (engine, 400, 300, false);
    BarRenderer bars (harness.frame);
    ASSERT_TRUE (harness.waitForFrames (3));
    const auto background = engine.getLookAndFeelManager()->getHighlightColour();

    // The last frame's target holds the bar.
    juce::Colour drawn;
    harness.afterNextFrame ([&] {
        juce::gl::glBindFramebuffer (juce::gl::GL_READ_FRAMEBUFFER, harness.frame.getTargetFramebuffer (1 - harness.frame.getPingPong()));
        drawn = Pixels::read (400, 300).at (200, 200);
    });
    EXPECT_GT (drawn.getRed() - background.getRed(), 40) << drawn.toDisplayString (false);

    const int refreshesBefore = harness.refreshRequests.load();
    harness.setSize (360, 240);

    // A rebuild that would run while the render thread holds the message thread waits for the
    // start of the next frame. After the first frame at the new size, the target that frame did
    // not draw is the cleared one.
    juce::Point<int> canvas;
    juce::Colour cleared;
    for (int frame = 0; frame < 5 && canvas != juce::Point<int> (360, 240); ++frame)
        harness.afterNextFrame ([&] {
            canvas = harness.frame.getCanvasSize();
            juce::gl::glBindFramebuffer (juce::gl::GL_READ_FRAMEBUFFER, harness.frame.getTargetFramebuffer (harness.frame.getPingPong()));
            cleared = Pixels::read (canvas.x, canvas.y).at (180, 200);
        });
    EXPECT_EQ (canvas, juce::Point<int> (360, 240));
    EXPECT_LE (channelDistance (cleared, background), 1) << cleared.toDisplayString (false);
    EXPECT_GT (harness.refreshRequests.load(), refreshesBefore) << "views are rebuilt for the new targets";
}

TEST (Frame, The65thRasterBatchOfAFrameDrawsNothing)
{
    Loudness engine;
    FrameHarness harness (engine, 800, 200, false);
    BarRenderer bars (harness.frame, 65);
    ASSERT_TRUE (harness.waitForFrames (2));
    const auto window = harness.readWindow();
    const auto background = engine.getLookAndFeelManager()->getHighlightColour();

    EXPECT_EQ (bars.rowsUsedAfterPass.load(), 65);
    const int y = 150; // inside the bars' fill
    for (const int column : { 0, 31, 63 })
    {
        const auto c = window.at (column * BarRenderer::columnWidth + 5, y);
        EXPECT_GT (c.getRed() - background.getRed(), 40) << "batch " << column + 1 << ": " << c.toDisplayString (false);
    }
    const auto c = window.at (64 * BarRenderer::columnWidth + 5, y);
    EXPECT_LE (channelDistance (c, background), 8) << "the 65th batch: " << c.toDisplayString (false);
}

TEST (Frame, FloatRenderDepthsComposeOffScreenToTheSamePicture)
{
    Loudness engine;
    gl_test::Pixels eightBit, sixteenBit;
    {
        FrameHarness harness (engine, 320, 200, false);
        BarRenderer bars (harness.frame);
        ASSERT_TRUE (harness.waitForFrames (3));
        eightBit = harness.readWindow();
        EXPECT_EQ (harness.frame.getRenderDepth(), 8);
    }
    {
        const RenderDepth depth (16);
        FrameHarness harness (engine, 320, 200, false);
        BarRenderer bars (harness.frame);
        ASSERT_TRUE (harness.waitForFrames (3));
        sixteenBit = harness.readWindow();
        EXPECT_EQ (harness.frame.getRenderDepth(), 16);
    }

    int worst = 0;
    for (int y = 2; y < 200; y += 7)
        for (int x = 2; x < 320; x += 7)
            worst = std::max (worst, channelDistance (eightBit.at (x, y), sixteenBit.at (x, y)));
    EXPECT_LE (worst, 3);
}

TEST (Frame, ARemovedRendererIsNeverCalledAgainAndOneRemovalTakesEveryEntry)
{
    Loudness engine;
    FrameHarness harness (engine, 200, 120, false);
    BarRenderer bars (harness.frame);
    harness.frame.addRenderer (&bars); // registered twice
    EXPECT_EQ (harness.frame.getRendererCount(), 2);

    ASSERT_TRUE (harness.waitForFrames (2));
    harness.readWindow();
    EXPECT_GT (bars.rasterCalls.load(), 0);
    EXPECT_EQ (bars.rasterCalls.load() % 2, 0) << "both entries are called";
    EXPECT_EQ (bars.prepareCalls.load(), bars.rasterCalls.load());
    EXPECT_EQ (bars.overlayCalls.load(), bars.rasterCalls.load());

    harness.frame.removeRenderer (&bars);
    EXPECT_EQ (harness.frame.getRendererCount(), 0);
    const int calls = bars.rasterCalls.load();
    const auto frames = harness.frame.getFrameCount();
    ASSERT_TRUE (harness.waitForFrames (frames + 3));
    EXPECT_EQ (bars.rasterCalls.load(), calls);
    EXPECT_EQ (bars.prepareCalls.load(), calls);
}

TEST (Frame, ARequestedFrameImageIsTheComposedWindowTopRowFirst)
{
    Loudness engine;
    FrameHarness harness (engine, 1024, 576, true);
    ASSERT_TRUE (harness.waitForFrames (3));

    std::atomic<int> replacedCalls { 0 };
    std::atomic<bool> delivered { false };
    juce::Image image;
    harness.frame.requestFrameImage ([&] (const juce::Image&) { ++replacedCalls; });
    harness.frame.requestFrameImage ([&] (const juce::Image& composed) {
        image = composed;
        delivered = true;
    });
    ASSERT_TRUE (pumpUntil ([&] { return delivered.load(); }));
    EXPECT_EQ (replacedCalls.load(), 0) << "a second request replaces the first";

    ASSERT_EQ (image.getWidth(), 1024);
    ASSERT_EQ (image.getHeight(), 576);

    // Nothing moves in this picture: a later frame read the tests' own way matches it.
    const auto window = harness.readWindow();
    int worst = 0;
    for (int y = 1; y < 576; y += 23)
        for (int x = 1; x < 1024; x += 23)
        {
            EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 255);
            worst = std::max (worst, channelDistance (image.getPixelAt (x, y), window.at (x, y)));
        }
    EXPECT_LE (worst, 1);

    // The HUD's edge band sits where the layout put it, counted from the top.
    const auto background = engine.getLookAndFeelManager()->getHighlightColour();
    EXPECT_LE (channelDistance (image.getPixelAt (512, FrameHarness::inset), background), 2);

    if (const auto folder = juce::SystemStats::getEnvironmentVariable ("QEL_SCREENSHOT_DIR", {}); folder.isNotEmpty())
    {
        const juce::File file = juce::File (folder).getChildFile ("gl-frame-1024x576.png");
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (stream.openedOk() && png.writeImageToStream (image, stream));
    }
}
