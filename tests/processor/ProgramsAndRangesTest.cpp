#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{
class ProgramsAndRanges : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

std::vector<float> valuesOf (juce::AudioProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}
} // namespace

TEST_F (ProgramsAndRanges, PresetsAreHostProgramsAppliedOnTheMessageThread)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    const int programs = p.getNumPrograms();
    ASSERT_GT (programs, 1);
    for (int i = 0; i < programs; ++i)
        EXPECT_TRUE (p.getProgramName (i).isNotEmpty()) << i;
    EXPECT_TRUE (p.getProgramName (programs).isEmpty());

    // Find a program that changes at least one host parameter.
    const auto defaults = valuesOf (p);
    int chosen = -1;
    for (int i = 0; i < programs && chosen < 0; ++i)
    {
        p.setCurrentProgram (i);
        if (valuesOf (p) != defaults)
            chosen = i;
        p.getLoudness().resetParameters (true, true, true, nullptr);
    }
    ASSERT_GE (chosen, 0);
    ASSERT_EQ (valuesOf (p), defaults);

    // Asked from another thread (the VST3 wrapper does so inside the audio callback), the preset
    // waits for the message thread.
    std::thread audio ([&] { p.setCurrentProgram (chosen); });
    audio.join();
    EXPECT_EQ (valuesOf (p), defaults);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_NE (valuesOf (p), defaults);
    EXPECT_EQ (p.getCurrentProgram(), chosen);

    p.changeProgramName (chosen, "Renamed");
    EXPECT_EQ (p.getProgramName (chosen), "Renamed");
}

TEST_F (ProgramsAndRanges, LookaheadRangesFollowTheBudget)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.prepareToPlay (48000.0, 512);
    auto& engine = p.getLoudness();
    auto* lookahead = p.getHostFloatParameter (static_cast<int> (PluginParamFloat::lookaheadMsV2));
    ASSERT_NE (lookahead, nullptr);
    const float step = lookahead->range.interval;

    engine.setInt (static_cast<int> (PluginParamInt::lookaheadBudgetUnits), 1, false, nullptr); // milliseconds
    engine.setFloat (static_cast<int> (PluginParamFloat::lookaheadBudgetMs), false, nullptr, 250.0f);
    EXPECT_NEAR (lookahead->range.end, 250.0f, 0.05f);
    engine.setFloat (static_cast<int> (PluginParamFloat::lookaheadMsV2), false, nullptr, 200.0f);
    EXPECT_NEAR (lookahead->get(), 200.0f, 0.01f);

    // No budget: one step of range, the value clamped into it.
    engine.setFloat (static_cast<int> (PluginParamFloat::lookaheadBudgetMs), false, nullptr, 0.0f);
    EXPECT_EQ (lookahead->range.start, 0.0f);
    EXPECT_NEAR (lookahead->range.end, step, 1.0e-6f);
    EXPECT_LE (engine.getFloat (static_cast<int> (PluginParamFloat::lookaheadMsV2)), step);
    EXPECT_LE (lookahead->get(), step);

    // A wider budget widens the range again; the earlier value is not brought back.
    engine.setFloat (static_cast<int> (PluginParamFloat::lookaheadBudgetMs), false, nullptr, 100.0f);
    EXPECT_NEAR (lookahead->range.end, 100.0f, 0.05f);
    EXPECT_LE (lookahead->get(), step);
}
