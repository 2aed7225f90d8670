#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "PluginBlockScope/PluginBlockScope.h"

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

namespace
{
// A program that moves at least one host parameter the host may automate (not latency-deferred),
// and the host index of such a parameter. Leaves the processor at its defaults.
std::pair<int, int> findProgramThatMovesAParameter (LoudnessAudioProcessor& p)
{
    auto& engine = p.getLoudness();
    const auto defaults = valuesOf (p);
    for (int program = 0; program < p.getNumPrograms(); ++program)
    {
        p.setCurrentProgram (program);
        const auto values = valuesOf (p);
        engine.resetParameters (true, true, true, nullptr);
        for (int i = 0; i < (int) values.size(); ++i)
        {
            const auto where = p.getStoreIndexOfHost (i);
            const bool deferred = (where.kind == (int) PluginParamKind::floatParam && engine.isLatencyDeferredParamFloat (where.index))
                                  || (where.kind == (int) PluginParamKind::intParam && engine.isLatencyDeferredParamInt (where.index))
                                  || (where.kind == (int) PluginParamKind::boolParam && engine.isLatencyDeferredParamBool (where.index));
            if (where.kind >= 0 && ! deferred && values[(size_t) i] != defaults[(size_t) i])
                return { program, i };
        }
    }
    return { -1, -1 };
}
} // namespace

TEST_F (ProgramsAndRanges, PresetsAreHostPrograms)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    const int programs = p.getNumPrograms();
    ASSERT_GT (programs, 1);
    for (int i = 0; i < programs; ++i)
        EXPECT_TRUE (p.getProgramName (i).isNotEmpty()) << i;
    EXPECT_TRUE (p.getProgramName (programs).isEmpty());

    const auto [chosen, moved] = findProgramThatMovesAParameter (p);
    ASSERT_GE (chosen, 0);
    p.changeProgramName (chosen, "Renamed");
    EXPECT_EQ (p.getProgramName (chosen), "Renamed");
}

// A host changes the program on a thread of its own and goes on from there: the preset is in when the
// call returns, so a value the host sets next is not overwritten by a program applied later. Only a
// program asked for inside a block (the host's process call, on the audio thread) waits for the
// message thread.
TEST_F (ProgramsAndRanges, ProgramsTakeEffectInTheOrderTheHostMadeThem)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    const auto defaults = valuesOf (p);
    const auto [chosen, moved] = findProgramThatMovesAParameter (p);
    ASSERT_GE (chosen, 0);
    auto* parameter = p.getParameters()[moved];

    std::thread host ([&, chosen = chosen] {
        p.setCurrentProgram (chosen);
        parameter->setValueNotifyingHost (defaults[(size_t) moved]);
    });
    host.join();
    EXPECT_EQ (p.getCurrentProgram(), chosen);
    const auto applied = valuesOf (p);
    EXPECT_NE (applied, defaults);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (valuesOf (p), applied) << "nothing of the program arrives later";
    EXPECT_EQ (parameter->getValue(), defaults[(size_t) moved]) << "the host's later value stands";

    p.getLoudness().resetParameters (true, true, true, nullptr);
    ASSERT_EQ (valuesOf (p), defaults);
    std::thread audio ([&, chosen = chosen] {
        juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), 64);
        buffer.clear();
        juce::MidiBuffer midi;
        p.prepareToPlay (48000.0, 64);
        p.processBlock (buffer, midi);
        const PluginBlockScope hostProcessCall;
        p.setCurrentProgram (chosen);
    });
    audio.join();
    EXPECT_EQ (valuesOf (p), defaults) << "not inside the block";
    p.handlePendingWork(); // what the message thread's timer runs
    EXPECT_NE (valuesOf (p), defaults);
    EXPECT_EQ (p.getCurrentProgram(), chosen);
}

// An offline render (a host's export, faster than real time) whose render thread changes the program
// between blocks, with no message loop running: the next block already has the program's values.
TEST_F (ProgramsAndRanges, AProgramChosenDuringAnOfflineRenderAppliesBeforeTheNextBlock)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    const auto defaults = valuesOf (p);
    const auto [chosen, moved] = findProgramThatMovesAParameter (p);
    ASSERT_GE (chosen, 0);
    p.setCurrentProgram (chosen);
    const auto programValues = valuesOf (p);
    p.getLoudness().resetParameters (true, true, true, nullptr);
    ASSERT_EQ (valuesOf (p), defaults);

    std::vector<float> afterNextBlock;
    std::thread render ([&, chosen = chosen] {
        juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), 64);
        buffer.clear();
        juce::MidiBuffer midi;
        p.setNonRealtime (true);
        p.prepareToPlay (48000.0, 64);
        p.processBlock (buffer, midi); // this thread renders
        p.setCurrentProgram (chosen);
        p.processBlock (buffer, midi);
        afterNextBlock = valuesOf (p);
    });
    render.join();
    EXPECT_EQ (afterNextBlock, programValues);
    EXPECT_EQ (p.getCurrentProgram(), chosen);
}

// The program that was current when the state was saved is current again after a restore, in the
// same processor and in a fresh one; a state saved without it names the preset its values match.
TEST_F (ProgramsAndRanges, TheCurrentProgramTravelsInTheState)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    const int last = p.getNumPrograms() - 1;
    ASSERT_GT (last, 0);
    p.setCurrentProgram (last);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    p.setCurrentProgram (0);
    ASSERT_EQ (p.getCurrentProgram(), 0);

    p.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (p.getCurrentProgram(), last);

    LoudnessAudioProcessor fresh (PluginAudioProcessor::defaultProductId);
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (fresh.getCurrentProgram(), last);

    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (xml->hasAttribute ("currentProgram"));
    xml->removeAttribute ("currentProgram");
    juce::MemoryBlock older;
    juce::AudioProcessor::copyXmlToBinary (*xml, older);
    LoudnessAudioProcessor another (PluginAudioProcessor::defaultProductId);
    another.setStateInformation (older.getData(), (int) older.getSize());
    EXPECT_EQ (another.getCurrentProgram(), last);
}

// Host changes of parameters that change the latency (block size, look-ahead budget, delay
// compensation) are ignored unless latency changes are allowed; a restore still sets them.
TEST_F (ProgramsAndRanges, HostChangesOfLatencyDeferredParametersNeedPermission)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.prepareToPlay (48000.0, 512);
    auto& engine = p.getLoudness();
    const int blockSize = static_cast<int> (PluginParamFloat::blockSize);
    const int units = static_cast<int> (PluginParamInt::blockSizeUnits);
    const int compensation = static_cast<int> (PluginParamBool::delayCompensation);
    auto* hostBlockSize = p.getHostFloatParameter (blockSize);
    auto* hostUnits = p.getHostIntParameter (units);
    auto* hostCompensation = p.getHostBoolParameter (compensation);
    auto* hostLevel = p.getHostFloatParameter (static_cast<int> (PluginParamFloat::referenceSPL));
    ASSERT_TRUE (hostBlockSize != nullptr && hostUnits != nullptr && hostCompensation != nullptr && hostLevel != nullptr);
    ASSERT_FALSE (p.allowLatencyChanges.load());

    const float size = engine.getFloat (blockSize);
    const int unit = engine.getInt (units);
    const bool compensated = engine.getBool (compensation);
    const float level = engine.getFloat (static_cast<int> (PluginParamFloat::referenceSPL));
    hostBlockSize->setValueNotifyingHost (hostBlockSize->convertTo0to1 (size == 512.0f ? 1024.0f : 512.0f));
    hostUnits->setValueNotifyingHost (hostUnits->convertTo0to1 ((float) (unit == 0 ? 2 : 0)));
    hostCompensation->setValueNotifyingHost (compensated ? 0.0f : 1.0f);
    hostLevel->setValueNotifyingHost (hostLevel->convertTo0to1 (level == 70.0f ? 75.0f : 70.0f));
    EXPECT_EQ (engine.getFloat (blockSize), size);
    EXPECT_EQ (engine.getInt (units), unit);
    EXPECT_EQ (engine.getBool (compensation), compensated);
    EXPECT_NE (engine.getFloat (static_cast<int> (PluginParamFloat::referenceSPL)), level) << "other parameters follow the host";

    p.allowLatencyChanges = true;
    hostBlockSize->setValueNotifyingHost (hostBlockSize->convertTo0to1 (700.0f));
    EXPECT_EQ (engine.getFloat (blockSize), 700.0f);
    p.allowLatencyChanges = false;

    // The editor's own apply sets them on the store; a saved state brings them back.
    engine.setFloat (blockSize, false, nullptr, 900.0f);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    engine.setFloat (blockSize, false, nullptr, 600.0f);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (engine.getFloat (blockSize), 900.0f);
}

// Parameters that pick one of a few items are stepped for the host; continuous ones are not.
TEST_F (ProgramsAndRanges, ItemParametersAreSteppedForTheHost)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    struct Case
    {
        PluginParamInt index;
        int steps;
    };
    for (const auto c : { Case { PluginParamInt::historyLengthUnitsV2, 4 }, Case { PluginParamInt::loudnessTypeV2, 12 },
                          Case { PluginParamInt::fftWindowSize, 10 } })
    {
        auto* parameter = p.getHostIntParameter (static_cast<int> (c.index));
        ASSERT_NE (parameter, nullptr);
        EXPECT_TRUE (parameter->isDiscrete()) << parameter->getName (64);
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (parameter)->getNumSteps(), c.steps) << parameter->getName (64);
    }
    EXPECT_FALSE (p.getHostFloatParameter (static_cast<int> (PluginParamFloat::referenceSPL))->isDiscrete());
}

TEST_F (ProgramsAndRanges, LookaheadRangesFollowTheBudget)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.prepareToPlay (48000.0, 512);
    auto& engine = p.getLoudness();
    auto* lookahead = p.getHostFloatParameter (static_cast<int> (PluginParamFloat::lookaheadMsV2));
    ASSERT_NE (lookahead, nullptr);
    const float step = lookahead->getNormalisableRange().interval;

    engine.setInt (static_cast<int> (PluginParamInt::lookaheadBudgetUnits), 1, false, nullptr); // milliseconds
    engine.setFloat (static_cast<int> (PluginParamFloat::lookaheadBudgetMs), false, nullptr, 250.0f);
    EXPECT_NEAR (lookahead->getNormalisableRange().end, 250.0f, 0.05f);
    engine.setFloat (static_cast<int> (PluginParamFloat::lookaheadMsV2), false, nullptr, 200.0f);
    EXPECT_NEAR (lookahead->get(), 200.0f, 0.01f);

    // No budget: one step of range, the value clamped into it.
    engine.setFloat (static_cast<int> (PluginParamFloat::lookaheadBudgetMs), false, nullptr, 0.0f);
    EXPECT_EQ (lookahead->getNormalisableRange().start, 0.0f);
    EXPECT_NEAR (lookahead->getNormalisableRange().end, step, 1.0e-6f);
    EXPECT_LE (engine.getFloat (static_cast<int> (PluginParamFloat::lookaheadMsV2)), step);
    EXPECT_LE (lookahead->get(), step);

    // A wider budget widens the range again; the earlier value is not brought back.
    engine.setFloat (static_cast<int> (PluginParamFloat::lookaheadBudgetMs), false, nullptr, 100.0f);
    EXPECT_NEAR (lookahead->getNormalisableRange().end, 100.0f, 0.05f);
    EXPECT_LE (lookahead->get(), step);
}

// The editor matches the values against the presets on every change while it is open, and shows
// the match (none after an edit): no choice of the host's. The program stays the one the host
// chose, for the host and in the saved state, as it does with the editor closed; a preset chosen in
// the editor's own list is the program from then on.
TEST_F (ProgramsAndRanges, TheEditorsMatchOfThePresetsLeavesTheProgramTheHostChose)
{
    for (const bool editorMatches : { false, true })
    {
        SCOPED_TRACE (editorMatches ? "the editor matches after the edit" : "no editor");
        LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
        const int program = 10;
        ASSERT_GT (p.getNumPrograms(), program);
        p.setCurrentProgram (program);
        ASSERT_EQ (p.getCurrentProgram(), program);

        auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (p.getLoudness());
        const float weight = p.getLoudness().getFloat (PluginParamFloat::contourWeight);
        p.getLoudness().setFloat (PluginParamFloat::contourWeight, false, nullptr, weight > 0.0f ? weight - 17.0f : weight + 17.0f);
        if (editorMatches)
            ASSERT_EQ (presets.findMatchingPreset(), 0) << "the edited values match a preset";

        EXPECT_EQ (p.getCurrentProgram(), program);
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getIntAttribute ("currentProgram", -1), program);

        LoudnessAudioProcessor reopened (PluginAudioProcessor::defaultProductId);
        reopened.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (reopened.getCurrentProgram(), program);

        p.presetChosenInEditor (5);
        EXPECT_EQ (p.getCurrentProgram(), 5);
    }
}
