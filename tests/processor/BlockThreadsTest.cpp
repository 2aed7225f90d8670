#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "PluginBlockScope/PluginBlockScope.h"
#include "support/AllocationCounter.h"
#include "support/ProcessingThread.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Hosts with a pool of processing threads (Ardour among them) run consecutive blocks of one plug-in
// on different threads, and deliver the host's automation and program changes inside the block
// (the VST3 wrapper's process call applies them before the processor's block). Such a change is
// inside a block on whatever thread it arrives: it is recorded for the message thread, never
// carried out there.

namespace
{
using Worker = qel_test::ProcessingThread;

/** A host that runs each block on one of two processing threads in turn. A block is what the VST3
    wrapper's process call does: the host's changes for the block, then the processor's block, all
    inside the block's scope. Allocations are counted on the block's thread for the whole block. */
class TwoThreadHost
{
public:
    explicit TwoThreadHost (LoudnessAudioProcessor& processor)
        : p (processor), buffer (processor.getTotalNumInputChannels(), 512)
    {
    }

    /** One block on the next worker; returns the allocations the block made on its thread. */
    int block (const std::function<void()>& hostChanges = {})
    {
        int allocations = -1;
        workers[(size_t) (next++ % 2)].runAndWait ([&] {
            fill();
            const CountAllocations counter;
            {
                const PluginBlockScope process;
                if (hostChanges)
                    hostChanges();
                p.processBlock (buffer, midi);
            }
            allocations = counter.count();
        });
        return allocations;
    }

private:
    void fill()
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, 0.25f * std::sin (0.03f * (float) (position + i) + (float) c));
        position += buffer.getNumSamples();
    }

    LoudnessAudioProcessor& p;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::int64_t position = 0;
    int next = 0;
    std::array<Worker, 2> workers;
};

class BlockThreads : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

/** The normalised host value of an int parameter's choice. */
float hostValueOf (juce::AudioParameterInt& parameter, int value)
{
    return parameter.convertTo0to1 ((float) value);
}
} // namespace

// Phase Mode, Loudness Contour Type and Kaiser beta changed by the host's automation, and a program
// the host chose, each delivered inside a block on the other thread than the last block: the block
// allocates no more than a plain block, and the change takes effect once the message thread's
// timers have run.
TEST_F (BlockThreads, ChangesInsideABlockOnAnotherThreadAreDeferred)
{
#if ! QEL_ALLOCATION_COUNTER_AVAILABLE
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#endif
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    auto& engine = p.getLoudness();
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    auto* phaseMode = p.getHostIntParameter (static_cast<int> (PluginParamInt::phaseMode));
    auto* contourType = p.getHostIntParameter (static_cast<int> (PluginParamInt::loudnessContourType));
    auto* kaiserBeta = p.getHostFloatParameter (static_cast<int> (PluginParamFloat::kaiserBeta));
    ASSERT_NE (phaseMode, nullptr);
    ASSERT_NE (contourType, nullptr);
    ASSERT_NE (kaiserBeta, nullptr);
    // What the host automates here reaches the engine (none of them changes the latency budget).
    ASSERT_FALSE (engine.isLatencyDeferredParamInt (static_cast<int> (PluginParamInt::phaseMode)));

    TwoThreadHost host (p);
    for (int i = 0; i < 40; ++i) // both threads have run blocks; the meter windows and FIFOs are full
        host.block();
    const int plain = std::max (host.block(), host.block());

    const int otherPhase = engine.getInt (PluginParamInt::phaseMode) == 0 ? 1 : 0;
    const int otherType = engine.getInt (PluginParamInt::loudnessContourType) == 3 ? 2 : 3;
    const float otherBeta = engine.getFloat (PluginParamFloat::kaiserBeta) < 10.0f ? 12.0f : 6.0f;
    const int program = p.getCurrentProgram() == 1 ? 2 : 1;

    struct Change
    {
        const char* name;
        std::function<void()> host;
        std::function<bool()> applied;
    };
    const Change changes[] = {
        { "Phase Mode", [&] { phaseMode->setValueNotifyingHost (hostValueOf (*phaseMode, otherPhase)); },
          [&, contour = engine.getBus().contour.get()] {
              return engine.getInt (PluginParamInt::phaseMode) == otherPhase && engine.getBus().contour.get() != contour;
          } },
        { "Loudness Contour Type", [&] { contourType->setValueNotifyingHost (hostValueOf (*contourType, otherType)); },
          [&] { return engine.getInt (PluginParamInt::loudnessContourType) == otherType; } },
        { "Kaiser beta", [&] { kaiserBeta->setValueNotifyingHost (kaiserBeta->convertTo0to1 (otherBeta)); },
          [&] { return std::abs (engine.getFloat (PluginParamFloat::kaiserBeta) - otherBeta) < 0.01f; } },
        { "program", [&] { p.setCurrentProgram (program); }, [&] { return p.getCurrentProgram() == program; } },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        const auto* contour = engine.getBus().contour.get();
        EXPECT_LE (host.block (change.host), plain) << "the change was carried out inside the block";
        EXPECT_EQ (engine.getBus().contour.get(), contour) << "nothing rebuilt inside the block";
        // What the message thread's timers run.
        engine.handlePendingChanges();
        p.handlePendingWork();
        engine.handlePendingChanges();
        EXPECT_TRUE (change.applied());
        // The next blocks, on either thread, play the new settings as plain blocks again.
        host.block();
        EXPECT_LE (std::max (host.block(), host.block()), plain);
    }
}

// An offline render whose host chooses a program inside a block: the render thread applies it
// there, where the host chose it, so that what the block brings after it comes after it. The
// message thread's timer, which may run at any moment of the render, has nothing left to apply, so
// the render does not depend on when the timer fired.
TEST_F (BlockThreads, AProgramChosenInsideAnOfflineRenderIsAppliedByTheRenderThreadAlone)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    const auto valuesOf = [&p] {
        std::vector<float> values;
        for (auto* parameter : p.getParameters())
            values.push_back (parameter->getValue());
        return values;
    };
    const auto defaults = valuesOf();
    // A program whose values differ from the defaults.
    int program = 0;
    std::vector<float> programValues = defaults;
    while (programValues == defaults && ++program < p.getNumPrograms())
    {
        p.setCurrentProgram (program);
        programValues = valuesOf();
        p.getLoudness().resetParameters (true, true, true, nullptr);
    }
    ASSERT_NE (programValues, defaults);
    ASSERT_EQ (valuesOf(), defaults);

    p.setNonRealtime (true);
    p.setRateAndBufferSizeDetails (48000.0, 64);
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), 64);
    buffer.clear();
    juce::MidiBuffer midi;
    Worker render;
    std::vector<float> atTheChoice;
    render.runAndWait ([&] {
        p.processBlock (buffer, midi);
        // The host's process call that delivers the program without audio (a parameter flush).
        const PluginBlockScope process;
        p.setCurrentProgram (program);
        atTheChoice = valuesOf();
    });
    EXPECT_EQ (atTheChoice, programValues) << "the program waits inside the offline block";

    // A later write of the render (here every value back to its default) is newer than the
    // program: neither the timer, firing while the render runs, nor the next block applies the
    // program again.
    p.getLoudness().resetParameters (true, true, true, nullptr);
    p.handlePendingWork();
    EXPECT_EQ (valuesOf(), defaults) << "the timer applied the render's program again";
    std::vector<float> afterNextBlock;
    render.runAndWait ([&] {
        p.processBlock (buffer, midi);
        afterNextBlock = valuesOf();
    });
    EXPECT_EQ (afterNextBlock, defaults) << "the next block applied the render's program again";
    EXPECT_EQ (p.getCurrentProgram(), program);

    // After the render a program left by a real-time block is the timer's again.
    p.setNonRealtime (false);
    p.getLoudness().resetParameters (true, true, true, nullptr);
    render.runAndWait ([&] {
        const PluginBlockScope process;
        p.setCurrentProgram (program);
    });
    EXPECT_EQ (valuesOf(), defaults);
    p.handlePendingWork();
    EXPECT_EQ (valuesOf(), programValues);
}

// A host that was refused a rate (a prepare for a rate the contour has no filters for keeps the
// last set-up) and then restores a state that asks for a new configuration: the restore throws
// nothing, the restored parameters stand and the running configuration keeps processing; the host's
// next prepare at a rate it can serve builds the restored configuration.
TEST_F (BlockThreads, ARestoreThatCannotBeBuiltThrowsNothing)
{
    LoudnessAudioProcessor source (PluginAudioProcessor::defaultProductId);
    const int otherPhase = source.getLoudness().getInt (PluginParamInt::phaseMode) == 0 ? 1 : 0;
    source.getLoudness().setInt (PluginParamInt::phaseMode, otherPhase, false, nullptr);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    p.setRateAndBufferSizeDetails (1.0e9, 512); // as the wrapper does before it prepares
    ASSERT_NO_THROW (p.prepareToPlay (1.0e9, 512));
    ASSERT_EQ (p.getLoudness().getSampleRate(), 48000.0f);

    EXPECT_NO_THROW (p.setStateInformation (state.getData(), (int) state.getSize()));
    EXPECT_EQ (p.getLoudness().getInt (PluginParamInt::phaseMode), otherPhase);
    EXPECT_EQ (p.getLoudness().getSampleRate(), 48000.0f);

    juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.25f * std::sin (0.03f * (float) (b * 512 + i)));
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
                peak = std::max (peak, std::abs (buffer.getSample (c, i)));
            }
    }
    EXPECT_GT (peak, 0.01f) << "the running configuration keeps playing";

    const int runningLatency = p.getLoudness().getBus().contourLatency;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    EXPECT_NE (p.getLoudness().getBus().contourLatency, runningLatency) << "the restored phase mode plays";
}

// A host that restores a state on one thread while its automation arrives inside a block on another:
// the automation never lands in the middle of the restore (the store would keep one value while the
// host parameter, which the host and the saved state read, keeps another). The block neither waits
// nor allocates for it; the change waits until the restore is over and reaches the store before the
// next block plays, unless the restore wrote the host parameter after it.
TEST_F (BlockThreads, AHostChangeInsideABlockNeverLandsInTheMiddleOfARestore)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    auto& engine = p.getLoudness();
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    const int weightIndex = static_cast<int> (PluginParamFloat::contourWeight);
    auto* weight = p.getHostFloatParameter (weightIndex);
    ASSERT_NE (weight, nullptr);

    TwoThreadHost host (p);
    for (int i = 0; i < 40; ++i)
        host.block();
    [[maybe_unused]] const int plain = std::max (host.block(), host.block());
    const auto automate = [&] (float value) {
        return host.block ([&] { weight->setValueNotifyingHost (weight->convertTo0to1 (value)); });
    };
    // What a restore writes: the store, then the host parameter.
    const auto restoreWrites = [&] (float value) {
        engine.setFloat (weightIndex, true, nullptr, value);
        p.setHostFloat (weightIndex, value, true);
    };

    struct Case
    {
        const char* name;
        bool automationAfterTheRestoreWrote;
        float restored, automated;
    };
    for (const Case c : { Case { "automation after the restore wrote the value", true, 60.0f, -40.0f },
                          Case { "automation before the restore wrote the value", false, 20.0f, 10.0f } })
    {
        SCOPED_TRACE (c.name);
        [[maybe_unused]] int allocations = 0;
        {
            const std::lock_guard<std::recursive_mutex> restoring (p.getStateLock());
            if (c.automationAfterTheRestoreWrote)
                restoreWrites (c.restored);
            const float held = engine.getFloat (weightIndex);
            allocations = automate (c.automated);
            EXPECT_EQ (engine.getFloat (weightIndex), held) << "the host change landed inside the restore";
            if (! c.automationAfterTheRestoreWrote)
                restoreWrites (c.restored);
        }
#if QEL_ALLOCATION_COUNTER_AVAILABLE
        EXPECT_LE (allocations, plain);
#endif
        host.block();
        const float last = c.automationAfterTheRestoreWrote ? c.automated : c.restored;
        EXPECT_EQ (engine.getFloat (weightIndex), last) << "the store";
        EXPECT_EQ (weight->get(), last) << "the host parameter";
    }
}

// A program the host chose inside a block and a state it restored after that block, before the
// message thread ran: they take effect in the order the host made them, so the restored state
// stands (the program does not land on top of it later).
TEST_F (BlockThreads, AProgramChosenInsideABlockDoesNotLandOnAStateRestoredAfterIt)
{
    LoudnessAudioProcessor source (PluginAudioProcessor::defaultProductId);
    source.getLoudness().setFloat (PluginParamFloat::contourWeight, false, nullptr, -12.0f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    const int program = p.getCurrentProgram() == 10 ? 11 : 10; // a program with another contour weight
    Worker block;
    block.runAndWait ([&] {
        const PluginBlockScope process;
        p.setCurrentProgram (program);
    });
    p.setStateInformation (state.getData(), (int) state.getSize());
    p.handlePendingWork(); // the message thread's timer

    EXPECT_EQ (p.getLoudness().getFloat (PluginParamFloat::contourWeight), -12.0f);
    EXPECT_NE (p.getCurrentProgram(), program);
}
