// The visualisation drawn by the OpenGL frame: an engine fed a 1 kHz sine, its spectrum read back
// from the window. (The processor's path to the engine is the headless end-to-end test's.)

#include "GlHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
void feedSine (Loudness& engine, double seconds)
{
    juce::AudioBuffer<float> buffer (2, 512);
    double phase = 0.0;
    for (int block = 0; block < (int) (seconds * 48000.0 / 512.0); ++block)
    {
        buffer.clear();
        for (int i = 0; i < 512; ++i)
        {
            const float v = 0.5f * (float) std::sin (phase);
            phase += 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        engine.processBlock (2, 2, buffer, (std::int64_t) block * 512, false);
    }
}
} // namespace

TEST (VisualisationFrame, SineDrawsItsStrongestBarInTheOneKilohertzBucket)
{
    Loudness engine;
    engine.setInt (PluginParamInt::fftWindowSize, 4, false, nullptr);
    engine.setInt (PluginParamInt::rasterType, 1, false, nullptr);
    engine.setInt (PluginParamInt::layoutSourceMode, 2, false, nullptr);
    engine.setInt (PluginParamInt::layoutTargetMode, 0, false, nullptr);
    engine.setInt (PluginParamInt::layoutOutputMode, 0, false, nullptr);
    engine.setInt (PluginParamInt::fftScaleTypeV2, 1, false, nullptr);
    engine.setInt (PluginParamInt::dynamicsType, 0, false, nullptr);
    engine.setBool (PluginParamBool::showTransfer, false, false, nullptr);
    engine.setBool (PluginParamBool::showAxis, true, false, nullptr);
    engine.setBool (PluginParamBool::showAltAxis, true, false, nullptr);
    engine.setBool (PluginParamBool::showPeakMeter, true, false, nullptr);
    engine.setFloat (PluginParamFloat::bucketSize, false, nullptr, 8.0f);
    engine.prepareToPlay (512, 2, 2, 48000.0);
    feedSine (engine, 2.0);

    gl_test::FrameHarness harness (engine, 900, 500, true, true);
    ASSERT_TRUE (harness.waitForFrames (60));
    if (! harness.frame.isOpenGLSupported())
        GTEST_SKIP() << harness.frame.getSupportProblem();

    const auto pixels = harness.readWindow();
    const auto& pass = harness.visualisation->getRasterPass();
    const auto& levels = pass.getLevels (0);
    ASSERT_FALSE (levels.empty());

    // The level the pass computed peaks in the bucket that holds 1 kHz...
    const int strongest = (int) (std::max_element (levels.begin(), levels.end()) - levels.begin());
    const auto range = getSpectrumFrequencyRange (48000.0f);
    const int n = (int) levels.size();
    EXPECT_LE (mapFrequencyRange (range, 1, (float) strongest / (float) n), 1024.0f);
    EXPECT_GE (mapFrequencyRange (range, 1, (float) (strongest + 1) / (float) n), 976.0f);

    // ...and the drawn bars agree: the bar that reaches highest in the panel is that bucket's.
    const auto panel = pass.panelRects[0].toNearestInt();
    ASSERT_FALSE (panel.isEmpty());
    const auto background = pixels.at (panel.getX() + 2, panel.getY() + 2);
    const float pitch = (float) panel.getWidth() / (float) n;
    int best = -1, bestTop = panel.getBottom();
    for (int i = 0; i < n; ++i)
    {
        const int x = panel.getX() + (int) ((float) i * pitch + pitch / 2);
        for (int y = panel.getY() + 4; y < panel.getBottom(); ++y)
            if (gl_test::channelDistance (pixels.at (x, y), background) > 40)
            {
                if (y < bestTop)
                    best = i, bestTop = y;
                break;
            }
    }
    EXPECT_NEAR (best, strongest, 1);

    // The axes: the level strip at the right carries labels.
    EXPECT_FALSE (pass.axisRecords.empty());

    // The meter takes its strip at the right of the area, beside the panels.
    const auto* meter = harness.visualisation->getPeakMeter();
    ASSERT_NE (meter, nullptr);
    EXPECT_TRUE (meter->isVisible());
    EXPECT_EQ (meter->getWidth(), LoudnessVisualizationComponent::peakMeterWidth);
    EXPECT_GE ((float) meter->getX(), pass.panelRects[0].getRight());

    if (const auto folder = juce::SystemStats::getEnvironmentVariable ("QEL_SCREENSHOT_DIR", {}); folder.isNotEmpty())
    {
        juce::Image image (juce::Image::ARGB, pixels.width, pixels.height, false);
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                image.setPixelAt (x, y, pixels.at (x, y).withAlpha ((juce::uint8) 255));
        const juce::File file = juce::File (folder).getChildFile ("gl-visualisation-sine.png");
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (stream.openedOk() && png.writeImageToStream (image, stream));
    }
}

namespace
{
bool publishedInList (const LoudnessVisualizationComponent& visualisation, size_t list, const juce::String& line)
{
    const auto lists = visualisation.getPublishedLabels().lists;
    const auto& lines = lists[list];
    return std::find (lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

TEST (VisualisationFrame, TheStatusLinesSayBypassedOnlyWhileBypassed)
{
    for (const bool bypassed : { true, false })
    {
        Loudness engine;
        engine.setBool (PluginParamBool::bypass, bypassed, false, nullptr);
        engine.prepareToPlay (512, 2, 2, 48000.0);
        feedSine (engine, 0.5);

        gl_test::FrameHarness harness (engine, 900, 500, true, true);
        ASSERT_TRUE (harness.waitForFrames (10));
        if (! harness.frame.isOpenGLSupported())
            GTEST_SKIP() << harness.frame.getSupportProblem();

        EXPECT_EQ (publishedInList (*harness.visualisation, 1, "bypassed"), bypassed) << "bypassed: " << bypassed;
        EXPECT_FALSE (publishedInList (*harness.visualisation, 1, "delta"));
    }
}
