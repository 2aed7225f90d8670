#include "PagesFixture.h"

#include "LoudnessStatisticsOverlay/LoudnessStatisticsOverlay.h"

#include <cmath>
#include <future>
#include <thread>

using namespace pages_test;

namespace
{
juce::Label* findOverlay (juce::Component& gui)
{
    for (auto* child : gui.getChildren())
        if (child->getName() == LoudnessStatisticsOverlay::labelName)
            return dynamic_cast<juce::Label*> (child);
    return nullptr;
}

juce::StringArray overlayLines (Pages& p)
{
    p.gui.buildStatisticsOverlay();
    auto* label = findOverlay (p.gui);
    return label != nullptr ? juce::StringArray::fromLines (label->getText()) : juce::StringArray();
}
} // namespace

// The overlay's text for a known programme: a 1 kHz sine of peak 0.5 (-6.02 dBFS, reached in every block) measured as linked
// sample peak. What the engine's meter keeps of the type is printed; the rest in the dash form.
TEST (StatisticsOverlayText, ShowsTheMeterFiguresOfTheActiveTypeAndDashesForTheRest)
{
    Pages p;
    auto& engine = p.engine();
    engine.setInt (PluginParamInt::loudnessContourType, 3, false, nullptr); // level-dependent: the meter runs
    engine.setBool (PluginParamBool::adaptiveSPL, true, false, nullptr);
    engine.setInt (PluginParamInt::loudnessTypeV2, 9, false, nullptr); // Peak (Linked)
    engine.setInt (PluginParamInt::meterTypeV2, 10, false, nullptr);   // Crest listed of the ratios

    // Nothing measured yet: every figure is missing, and the line form stays aligned.
    const juce::StringArray empty = overlayLines (p);
    ASSERT_EQ (empty.size(), 10);
    EXPECT_EQ (empty[7], "Source:               -    dBFS");
    EXPECT_EQ (empty[8], "Crest:                -    dB");
    EXPECT_EQ (empty[9], "LRA:                  -    LU");

    engine.prepareToPlay (512, 2, 2, 48000.0);
    juce::AudioBuffer<float> buffer (2, 512);
    std::int64_t position = 0;
    for (int block = 0; block < 48000 * 2 / 512; ++block)
    {
        for (int i = 0; i < 512; ++i)
        {
            const float v = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) (position + i) / 48000.0);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        engine.processBlock (2, 2, buffer, position, false);
        position += 512;
    }

    const juce::StringArray lines = overlayLines (p);
    ASSERT_EQ (lines.size(), 10) << lines.joinIntoString ("|");
    EXPECT_EQ (lines[0], "Integrated (LUFS):    -    LUFS");
    EXPECT_EQ (lines[3], "History Min:          -    dBFS");
    EXPECT_EQ (lines[4], "Global Average:     -6.02  dBFS");
    EXPECT_EQ (lines[5], "Global Peak:        -6.02  dBFS");
    EXPECT_EQ (lines[7], "Source:             -6.02  dBFS");
    EXPECT_EQ (lines[8], "Crest:                -    dB");
    EXPECT_EQ (lines[9], "LRA:                  -    LU");

    // While a block holds the engine, the text stays as it was and the call does not wait.
    engine.setInt (PluginParamInt::meterTypeV2, 8, false, nullptr);
    std::promise<void> held, release;
    auto releaseSignal = release.get_future().share();
    std::thread block ([&] {
        const std::lock_guard<std::mutex> lock (engine.processingMutex);
        held.set_value();
        releaseSignal.wait();
    });
    held.get_future().wait();
    EXPECT_EQ (overlayLines (p), lines);
    release.set_value();
    block.join();
    EXPECT_EQ (overlayLines (p)[8], "PSR:                  -    dB");
}
