/*
 * Checks how the engine answers calls that arrive around its audio blocks: suspending,
 * highlighting changed parameters, channel arrangements, parameter changes, prepares, resets and
 * copied state. The tests build a fresh engine, change settings on it and then read the result
 * back through getters, the bus, the history or a listener. Tables of cases hold inputs beside
 * expected results, and the failure message names the case. Time and export state are set directly
 * on the test engine, so no test has to sleep through a pulse or run an export. Where a change
 * must take effect at once, the test reads the result without preparing again.
 */
#include "EngineTestSupport.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include <chrono>
#include <future>
#include <thread>

namespace
{
// Counts the engine's events so that a test can tell how often something happened, not just that
// it did. It holds no lock and its counters are plain ints, so the tests read them on the thread
// that made the calls.
struct CountingListener : LoudnessListener
{
    int resetting = 0, reset = 0, sourceChanged = 0;
    void parametersResetting (bool, bool, bool) override { ++resetting; }
    void parametersReset (bool, bool, bool) override { ++reset; }
    void audioSourceChanged() override { ++sourceChanged; }
    int latencyEvents = 0;
    int preparedEvents = 0;
    int lastLatency = -1;
    void latencyChanged (int samples) override
    {
        ++latencyEvents;
        lastLatency = samples;
    }
    void processingPrepared (int, int, bool, double) override { ++preparedEvents; }
};
} // namespace

//==============================================================================
TEST (EngineSuspend, NestedSuspendDoesNotWaitAndCountNeverDropsBelowZero)
{
    TestEngine engine (true);
    engine.suspendProcessing();
    EXPECT_EQ (engine.getSuspendCount(), 1);

    // Another thread now holds the processing mutex as a running block would: a nested suspend must
    // not wait for it.
    std::promise<void> locked, release;
    // The holder keeps the mutex until it is told to let go. The first promise reports that the
    // lock is taken, the second ends the hold, so the order of the two threads does not depend on
    // timing.
    std::thread holder ([&] {
        const std::lock_guard<std::mutex> lock (engine.processingMutex);
        locked.set_value();
        release.get_future().wait();
    });
    // Without this wait the nested suspend could run before the mutex is taken, and the test would
    // pass without testing anything.
    locked.get_future().wait();

    // Runs on a thread of its own so that a suspend that does block shows up as a timeout below
    // instead of hanging the test.
    auto nested = std::async (std::launch::async, [&] { engine.suspendProcessing(); });
    const bool returned = nested.wait_for (std::chrono::milliseconds (qel_test::hangLimitMs)) == std::future_status::ready;
    // The mutex is released before anything is checked. If the nested suspend was blocked, it can
    // now finish, so both threads end and the failure is reported normally.
    release.set_value();
    holder.join();
    nested.wait();
    EXPECT_TRUE (returned);
    EXPECT_EQ (engine.getSuspendCount(), 2);

    // Two resumes balance the two suspends. The third has nothing to undo and must leave the count
    // at 0, since a count of -1 would make the next suspend look like no suspend at all.
    engine.resumeProcessing();
    engine.resumeProcessing();
    EXPECT_EQ (engine.getSuspendCount(), 0);
    engine.resumeProcessing();
    EXPECT_EQ (engine.getSuspendCount(), 0);
}

// The first suspend, unlike a nested one, has to wait: once it returns, the caller may change what
// a block uses. The flag is read straight after the call, so a suspend that returned early would
// find the block still unfinished.
TEST (EngineSuspend, FirstSuspendWaitsForTheBlockInProgress)
{
    TestEngine engine (true);
    {
        const BlockInProgress block (engine);
        engine.suspendProcessing();
        EXPECT_TRUE (block.ended.load());
    }
    engine.resumeProcessing();
}

//==============================================================================
TEST (EngineHighlight, IgnoredDuringTheFirstThreeSeconds)
{
    // Times lie 100 ms on either side of the three-second limit: at 2900 ms the change is ignored
    // and the id stays -1, at 3100 ms it is taken and the id is 29.
    struct Case
    {
        double sinceConstruction;
        int expected;
    };
    for (const auto c : { Case { 0.0, -1 }, Case { 2900.0, -1 }, Case { 3100.0, 29 } })
    {
        // Each case needs its own engine, because a highlight set in one case would still be there
        // in the next.
        TestEngine engine (true);
        engine.steadyOffsetMs = c.sinceConstruction;
        engine.setHighlight (1, 29);
        EXPECT_EQ (engine.getHighlightedId (1), c.expected) << c.sinceConstruction;
    }
}

TEST (EngineHighlight, PulseFadesInHoldsAndFadesOut)
{
    TestEngine engine (true);
    // The pulse starts at the time the clock shows when the highlight is set, so the times in the
    // table below are counted from 1000 ms.
    engine.elapsedMs = 1000.0;
    engine.setHighlight (1, 30);

    struct Case
    {
        double after;
        float alpha;
    };
    // The expected values fit straight ramps: half lit at 50 ms and full at 100 ms, still full at
    // 2600 ms, half at 2800 ms and dark at 3000 ms. The case at 2600 ms pins the end of the hold,
    // the one at 3000 ms the end of the pulse.
    for (const auto c : { Case { 50.0, 0.5f }, Case { 100.0, 1.0f }, Case { 2600.0, 1.0f }, Case { 2800.0, 0.5f }, Case { 3000.0, 0.0f } })
    {
        engine.elapsedMs = 1000.0 + c.after;
        EXPECT_NEAR (engine.getHighlightAlpha(), c.alpha, 1.0e-6f) << c.after;
    }
    EXPECT_EQ (engine.getHighlightedId (1), -1) << "the pulse has ended";

    // A second change of the same kind keeps the pulse lit and moves its fade-out.
    engine.elapsedMs = 10000.0;
    engine.setHighlight (1, 30);
    engine.elapsedMs = 12000.0;
    // At 14500 ms the first change is 4500 ms old and its pulse would have ended at 13000 ms. The
    // second is 2500 ms old, still within the hold, so full brightness proves that the end was
    // moved. The id follows the newer change, and the other kind stays unlit.
    engine.setHighlight (1, 31);
    engine.elapsedMs = 14500.0;
    EXPECT_EQ (engine.getHighlightAlpha(), 1.0f);
    EXPECT_EQ (engine.getHighlightedId (1), 31);
    EXPECT_EQ (engine.getHighlightedId (2), -1);
}

TEST (EngineHighlight, ParameterChangeHighlightsUnlessItIsTheProgramsOwn)
{
    TestEngine engine (true);
    // The second argument marks the change as the program's own. The value does change, so the
    // missing highlight comes from that mark and not from an unchanged value.
    engine.setFloat (PluginParamFloat::sourceMaxLUFS, true, nullptr, engine.getFloat (PluginParamFloat::sourceMaxLUFS) + 1.0f);
    EXPECT_EQ (engine.getHighlightedId (1), -1);
    engine.set (PluginParamFloat::sourceMaxLUFS, engine.getFloat (PluginParamFloat::sourceMaxLUFS) + 1.0f);
    EXPECT_EQ (engine.getHighlightedId (1), 30);
}

//==============================================================================
TEST (EngineArrangement, ProcessedAndAudiblePerChannel)
{
    using S = Loudness::ChannelState;
    // The first flag says whether the channel is processed, the second whether it is heard. So a
    // dry channel is heard but bypasses the processing, and a silent one is processed but not
    // heard.
    const S both { true, true }, none { false, false }, dry { false, true }, silent { true, false };

    struct Case
    {
        const char* name;
        juce::AudioChannelSet layout;
        std::optional<ChannelRows> override;
        std::vector<S> expected;
    };

    // Rows count from 0, so this solos the second channel. A solo anywhere takes the other
    // channels out of both the processing and the output.
    ChannelRows solo51 (6);
    solo51[1].solo = true;
    ChannelRows soloDisabled (6);
    // Solo and enable act separately: the solo keeps this channel audible while the disabled row
    // keeps it unprocessed, which gives dry. The other five still fall silent because of the solo.
    soloDisabled[2].solo = true;
    soloDisabled[2].enabled = false;
    ChannelRows muted (2);
    muted[0].mute = true;
    // The row fields after the first are enabled, solo and mute. The first row is enabled and
    // muted, hence silent, and the second is disabled, hence dry. Channels 3 to 6 have no row and
    // come out dry as well, as does every channel under an empty override.
    ChannelRows twoOf51 { { 0, true, false, true }, { 0, false, false, false } };

    const std::vector<Case> cases {
        { "stereo, no override", juce::AudioChannelSet::stereo(), std::nullopt, { both, both } },
        { "solo on channel 2 of 5.1", juce::AudioChannelSet::create5point1(), solo51, { none, both, none, none, none, none } },
        { "solo on a disabled channel", juce::AudioChannelSet::create5point1(), soloDisabled, { none, none, dry, none, none, none } },
        { "mute without solo", juce::AudioChannelSet::stereo(), muted, { silent, both } },
        { "override of two on 5.1", juce::AudioChannelSet::create5point1(), twoOf51, { silent, dry, dry, dry, dry, dry } },
        { "empty override", juce::AudioChannelSet::stereo(), ChannelRows {}, { dry, dry } },
    };

    for (const auto& c : cases)
    {
        TestEngine engine (true);
        engine.setChannelSet (c.layout);
        LoudnessChannelArrangements& arrangements = engine; // the editor's manager holds the base
        if (c.override.has_value())
            arrangements.setArrangementChannels (*c.override);
        EXPECT_EQ (arrangements.getChannelStates(), c.expected) << c.name;
    }
}

TEST (EngineArrangement, LayoutTypesAndClearedLayoutFallBackToTheBus)
{
    TestEngine engine (true);
    engine.setChannelSet (juce::AudioChannelSet::create5point1());
    ASSERT_EQ (engine.getChannelTypes().size(), 6);
    EXPECT_TRUE (engine.getChannelTypes().contains (juce::AudioChannelSet::LFE));

    // Prepares four channels while the layout still names six, so that the count read after
    // clearing the layout shows where it comes from: four means the bus, six would be the old
    // layout. With no layout to name them, the channels have type 0.
    engine.prepareToPlay (256, 4, 4, 48000.0);
    engine.setChannelSet (std::nullopt);
    ASSERT_EQ (engine.getEffectiveChannels().size(), 4u);
    for (const auto& e : engine.getEffectiveChannels())
        EXPECT_EQ (e.type, 0);
}

// An unprocessed channel carries the latency-aligned dry signal, an inaudible one silence.
TEST (EngineArrangement, BlockOutputFollowsTheArrangement)
{
    TestEngine engine (true);
    // The input gain is set explicitly so that the dry channel can be compared with the input
    // sample by sample, with no level difference to allow for.
    engine.setFloat (PluginParamFloat::inputGainV2, false, nullptr, 0.0f);
    engine.setChannelSet (juce::AudioChannelSet::stereo());
    engine.prepareToPlay (512, 2, 2, 48000.0);
    // Changed on a running engine, through the arrangement base.
    ChannelRows rows (2);
    rows[0].mute = true;
    rows[1].enabled = false;
    static_cast<LoudnessChannelArrangements&> (engine).setArrangementChannels (rows);

    const auto input = makeSine (2, 8192, 300.0, 48000.0, 0.5f);
    juce::AudioBuffer<float> buffer (2, 512);
    std::vector<float> right;
    for (int pos = 0; pos < 8192; pos += 512)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input[static_cast<std::size_t> (c)].data() + pos, 512);
        // The block is processed in place, so the buffer is filled again from the input before
        // each call and read as output after it.
        engine.processBlock (2, 2, buffer, pos, false);
        EXPECT_EQ (buffer.getMagnitude (0, 0, 512), 0.0f);
        right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + 512);
    }
    // The tolerance is exactly zero: the unprocessed channel may be delayed by the engine's
    // latency but not altered in a single bit of its value.
    EXPECT_EQ (maxDelayedError (right, input[1], engine.getProcessingLatency()), 0.0f);
}

//==============================================================================
TEST (EngineHistory, SizesFromHopHistoryGuardAndTransformChoice)
{
    struct Case
    {
        int hop, history, guard;
        int fftChoice;
        int blocks, guardBlocks, drawStep, fft;
    };
    // Block counts are lengths divided by the hop, rounded down but at least 1: 480000 / 512 =
    // 937.5 gives 937, 100 / 512 gives 1, and a guard of 48000 gives 93. Transform choices 0 to 9
    // double from 128, so choice 3 is 128 * 8 = 1024 and choice 9 is 65536. Choices outside that
    // range, here -1 and 10, give 2048.
    const Case cases[] {
        { 512, 480000, 0, 3, 937, 1, 2, 1024 },     // ten seconds at 48 kHz
        { 512, 100, 48000, 0, 1, 93, 1, 128 },      // history shorter than one hop
        { 512, 480000, 4800, 10, 937, 9, 2, 2048 }, // choice 10 and above: 2048
        { 64, 480000, 4800, 9, 7500, 75, 9, 65536 },
        { 512, 2048, 0, -1, 4, 1, 1, 2048 }, // draw step limited to a quarter of the history
    };
    for (const auto& c : cases)
    {
        const auto s = computeLoudnessHistorySizes (c.hop, c.history, c.guard, 48000.0, c.fftChoice);
        EXPECT_EQ (s.historyBlocks, c.blocks) << c.hop << " " << c.history;
        EXPECT_EQ (s.guardBlocks, c.guardBlocks) << c.guard;
        EXPECT_EQ (s.drawStep, c.drawStep) << c.hop << " " << c.history;
        EXPECT_EQ (s.fftSize, c.fft) << c.fftChoice;
    }
}

//==============================================================================
TEST (EngineReactions, EverySupersededParameterPassesItsValueOnToItsSuccessor)
{
    using F = PluginParamFloat;
    using I = PluginParamInt;
    TestEngine engine (true);

    struct FloatCase
    {
        F old, successor;
        float value, expected;
    };
    // The ratio parameters are passed on as percentages, so 0.25 arrives as 25. The others keep
    // their value, and two generations of the true gain lead to the same newest parameter.
    for (const auto c : { FloatCase { F::attackLookaheadRatio, F::attackLookaheadPercent, 0.25f, 25.0f },
                          FloatCase { F::releaseLookaheadRatio, F::releaseLookaheadPercent, 0.5f, 50.0f },
                          FloatCase { F::attackHoldLookaheadRatio, F::attackHoldLookaheadPercent, 0.75f, 75.0f },
                          FloatCase { F::releaseHoldLookaheadRatio, F::releaseHoldLookaheadPercent, 0.125f, 12.5f },
                          FloatCase { F::lookaheadMs, F::lookaheadMsV2, 12.5f, 12.5f },
                          FloatCase { F::inputGain, F::inputGainV2, -1.5f, -1.5f },
                          FloatCase { F::outputGain, F::outputGainV2, 2.5f, 2.5f },
                          FloatCase { F::trueGain, F::trueGainV3, 1.5f, 1.5f },
                          FloatCase { F::trueGainV2, F::trueGainV3, -2.5f, -2.5f },
                          FloatCase { F::targetLoudness, F::targetLoudnessV2, -20.0f, -20.0f } })
    {
        engine.set (c.old, c.value);
        EXPECT_FLOAT_EQ (engine.getFloat (c.successor), c.expected) << static_cast<int> (c.old);
    }

    // The program's own changes carry the change source and pass nothing on.
    engine.setFloat (F::lookaheadMs, true, nullptr, 20.0f);
    // The 12.5 is left over from the table above, where the same old parameter was set as a user
    // change. The 20 set here must not replace it.
    EXPECT_EQ (engine.getFloat (F::lookaheadMsV2), 12.5f);

    struct IntCase
    {
        I old, successor;
        int value, expected;
    };
    // Where the successor numbers its choices differently, the value is translated and not copied:
    // history units 2 becomes 3, and timing modes 2 and 6 both become 3. Zero is tested separately
    // for several parameters because it stays 0 in some of them, while the second timing mode
    // turns 0 into 1.
    for (const auto c : { IntCase { I::historyLengthUnits, I::historyLengthUnitsV2, 1, 1 },
                          IntCase { I::historyLengthUnits, I::historyLengthUnitsV2, 2, 3 },
                          IntCase { I::historyLengthUnits, I::historyLengthUnitsV2, 0, 0 },
                          IntCase { I::lookaheadMode, I::lookaheadModeV2, 3, 3 },
                          IntCase { I::loudnessType, I::loudnessTypeV2, 4, 4 },
                          IntCase { I::meterType, I::meterTypeV2, 2, 2 },
                          IntCase { I::lowLevelType, I::lowLevelTypeV3, 1, 2 },
                          IntCase { I::lowLevelTypeV2, I::lowLevelTypeV3, 2, 3 },
                          IntCase { I::lowLevelTypeV2, I::lowLevelTypeV3, 0, 0 },
                          IntCase { I::IIRContourType, I::IIRContourTypeV2, 2, 3 },
                          IntCase { I::IIRContourType, I::IIRContourTypeV2, 0, 0 },
                          IntCase { I::calibrationSignalType, I::calibrationSignalTypeV2, 2, 2 },
                          IntCase { I::trueGainMode, I::trueGainModeV2, 1, 1 },
                          IntCase { I::sidechainMode, I::sidechainModeV2, 3, 3 },
                          IntCase { I::timingMode, I::timingModeV3, 5, 2 },
                          IntCase { I::timingMode, I::timingModeV3, 3, 4 },
                          IntCase { I::timingMode, I::timingModeV3, 2, 3 },
                          IntCase { I::timingMode, I::timingModeV3, 6, 3 },
                          IntCase { I::timingMode, I::timingModeV3, 9, 1 },
                          IntCase { I::timingModeV2, I::timingModeV3, 2, 3 },
                          IntCase { I::timingModeV2, I::timingModeV3, 0, 1 },
                          IntCase { I::fftScaleType, I::fftScaleTypeV2, 2, 2 } })
    {
        // Moves the parameter to a different value first, so that the next line is a real change
        // even if the parameter already held the value under test. A case of 0 goes by way of 1,
        // the others by way of 0.
        engine.set (c.old, c.value == 0 ? 1 : 0);
        engine.set (c.old, c.value);
        EXPECT_EQ (engine.getInt (c.successor), c.expected) << static_cast<int> (c.old) << "=" << c.value;
    }

    // The legacy timing mode also says whether the timing runs at low latency.
    engine.set (I::timingMode, 6);
    EXPECT_TRUE (engine.getBool (PluginParamBool::timingLowLatency));
    engine.set (I::timingMode, 9);
    // Follows the mode that switched the flag on, so this also shows that a later mode clears it
    // again.
    EXPECT_FALSE (engine.getBool (PluginParamBool::timingLowLatency));

    // "applyGain" chooses the true-gain mode.
    for (const bool applyGain : { false, true })
    {
        // The opposite value is set first so that both passes make a real change, including the
        // one that matches the default.
        engine.set (PluginParamBool::applyGain, ! applyGain);
        engine.set (PluginParamBool::applyGain, applyGain);
        EXPECT_EQ (engine.getInt (I::trueGainModeV2), applyGain ? 0 : 2);
    }
}

TEST (EngineReactions, DistributionRangeWithAutomaticTypeRewritesEveryType)
{
    TestEngine engine (true);
    engine.prepareToPlay (256, 2, 2, 48000.0);
    // Selects the automatic type, the condition under which a new range is written for all
    // loudness types and not just for one.
    engine.setInt (PluginParamInt::loudnessTypeV2, 13, false, nullptr);
    engine.set (PluginParamFloat::distributionLoudness, -20.0f);
    engine.set (PluginParamFloat::distributionRange, 10.0f);
    ASSERT_EQ (engine.distributionRangeCache.getChannelCount(), 2);
    for (int ch = 0; ch < 2; ++ch)
        for (const int t : loudnessTypeOrder)
        {
            // The range is centred on the distribution loudness: -20 with a width of 10 runs from
            // -25 to -15.
            EXPECT_EQ (engine.distributionRangeCache.getMin (t, ch), -25.0f) << t;
            EXPECT_EQ (engine.distributionRangeCache.getMax (t, ch), -15.0f) << t;
            // This second cache uses the same pair of slots for other things: the minimum holds
            // the centre, -20, and the maximum holds the width, 10.
            EXPECT_EQ (engine.distributionLoudnessCache.getMin (t, ch), -20.0f) << t;
            EXPECT_EQ (engine.distributionLoudnessCache.getMax (t, ch), 10.0f) << t;
        }
}

//==============================================================================
TEST (EnginePrepare, DelaysFollowTheBudget)
{
    struct Case
    {
        float budget;
        int required, prefill;
    };
    // With hops of 512 samples and no budget, no input has to gather and one hop of output is
    // prefilled. A budget of 1000 gives 1536 for both, which is 1000 rounded up to two hops, 1024,
    // plus one more hop.
    for (const auto c : { Case { 0.0f, 0, 512 }, Case { 1000.0f, 1536, 1536 } })
    {
        TestEngine engine (true);
        engine.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
        engine.set (PluginParamFloat::blockSize, 512.0f);
        // Unit 0 makes the budget a plain number of samples, so the assertion below can compare it
        // directly with what the engine holds.
        engine.set (PluginParamInt::lookaheadBudgetUnits, 0);
        engine.set (PluginParamFloat::lookaheadBudget, c.budget);
        engine.prepareToPlay (512, 2, 2, 48000.0);
        // The budget is kept in two parts, look-ahead and attack, so the sum is compared. This and
        // the hop are asserted because the expected fills mean nothing if either differs.
        ASSERT_EQ (engine.getLookaheadBudget() + engine.getAttackBudget(), static_cast<int> (c.budget));
        ASSERT_EQ (engine.getBus().inputFifo.hop, 512);
        EXPECT_EQ (engine.getBus().requiredInputFill, c.required);
        EXPECT_EQ (engine.getBus().outputPrefill, c.prefill);
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ (engine.getBus().outputFifo.getUnread (j), c.prefill);
    }
}

// A rate without contour filters is refused before anything changes: the engine keeps its rate,
// is not left half-way in a rebuild, and its output stays the delayed input.
TEST (EnginePrepare, UnsupportedRateIsRefusedWithoutChangingTheEngine)
{
    TestEngine engine; // the product's FIR contour
    engine.setFloat (PluginParamFloat::inputGainV2, false, nullptr, 0.0f);
    engine.setInt (PluginParamInt::loudnessContourType, 0, false, nullptr);
    engine.prepareToPlay (512, 2, 2, 48000.0);
    const int latency = engine.getProcessingLatency();

    // Covers zero, a rate too low, one too high and one that is not finite. All go to the same
    // engine in turn, so damage left by one refusal would also show in the cases after it.
    for (const double rate : { 0.0, 500.0, 2.0e6, std::numeric_limits<double>::infinity() })
    {
        EXPECT_THROW (engine.prepareToPlay (512, 2, 2, rate), std::invalid_argument) << rate;
        EXPECT_THROW (engine.prepareProcessing (2, 2, true, rate), std::invalid_argument) << rate;
        EXPECT_EQ (engine.getSampleRate(), 48000.0f) << rate;
        EXPECT_FALSE (engine.reconfiguring.load()) << rate;
    }

    // The playback comes after all the refusals and compares with the latency measured before
    // them, so a changed delay would show up as an error here as well.
    const auto input = makeSine (2, 8192, 440.0, 48000.0, 0.5f);
    const auto out = runInRandomBlocks (engine, input, 700, 5);
    EXPECT_LT (maxDelayedError (out, input[0], latency), 1.0e-4f);
}

// An unchanged set-up, with or without a look-ahead budget, does not rebuild; every prepare is reported.
TEST (EnginePrepare, UnchangedSetupDoesNotRebuild)
{
    for (const float budget : { 0.0f, 1000.0f })
    {
        TestEngine engine (true);
        engine.set (PluginParamInt::lookaheadBudgetUnits, 0);
        engine.set (PluginParamFloat::lookaheadBudget, budget);
        CountingListener listener;
        engine.addLoudnessListener (&listener);

        // Only the first of these two calls has anything to build. A rebuild reports the latency
        // once, so one latency event beside two prepared events shows that the second call was
        // reported but built nothing.
        engine.prepareProcessing (2, 2, false, 48000.0);
        engine.prepareProcessing (2, 2, false, 48000.0);
        EXPECT_EQ (listener.latencyEvents, 1) << budget;
        EXPECT_EQ (listener.preparedEvents, 2) << budget;

        // The third argument forces a rebuild although the set-up is the same, which brings the
        // second latency event.
        engine.prepareProcessing (2, 2, true, 48000.0);
        EXPECT_EQ (listener.latencyEvents, 2) << budget;
        // The listener is declared after the engine and so is destroyed before it. Removing it
        // keeps the engine from holding a pointer to an object that is gone.
        engine.removeLoudnessListener (&listener);
    }
}

TEST (EnginePrepare, LatencyIsReportedOnlyWithDelayCompensation)
{
    TestEngine engine (true);
    engine.setBool (PluginParamBool::delayCompensation, false, false, nullptr);
    engine.prepareToPlay (512, 2, 2, 48000.0);
    EXPECT_EQ (engine.getLatencySamples(), 0);
    EXPECT_GT (engine.getProcessingLatency(), 0);
    // The setting acts on the prepared engine at once: the delay itself was there all along, and
    // only the figure reported to the host changes.
    engine.setBool (PluginParamBool::delayCompensation, true, false, nullptr);
    EXPECT_EQ (engine.getLatencySamples(), engine.getProcessingLatency());
}

TEST (EnginePrepare, BlockSizeChangeReprepares)
{
    TestEngine engine (true);
    engine.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
    engine.set (PluginParamFloat::blockSize, 512.0f);
    engine.prepareToPlay (512, 2, 2, 48000.0);
    ASSERT_EQ (engine.getBus().inputFifo.hop, 512);
    // No prepare follows this line, so the new hop can come only from the engine reacting to the
    // parameter.
    engine.set (PluginParamFloat::blockSize, 1024.0f);
    EXPECT_EQ (engine.getBus().inputFifo.hop, 1024);
}

// A reset is framed by the two events and re-prepares inside it when a size returns to its default.
TEST (EngineReset, ResetRestoresDefaultsBetweenItsEventsAndReprepares)
{
    Loudness engine;
    engine.prepareToPlay (512, 2, 2, 48000.0);
    // The default hop is read from the engine, not written down here, so the test holds if the
    // default changes. The size set below is then picked to differ from it.
    const int defaultHop = engine.getBus().inputFifo.hop;
    engine.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
    engine.set (PluginParamFloat::blockSize, defaultHop == 1024 ? 512.0f : 1024.0f);
    ASSERT_NE (engine.getBus().inputFifo.hop, defaultHop);

    CountingListener listener;
    engine.addLoudnessListener (&listener);
    // The listener is added after the size change above, so the events it counts belong to the
    // reset.
    engine.resetParameters (true, true, false, nullptr);
    engine.removeLoudnessListener (&listener);

    EXPECT_EQ (listener.resetting, 1);
    EXPECT_EQ (listener.reset, 1);
    // At least one latency event is asked for, not exactly one, because more than one reset
    // parameter may cause a prepare. The hop below shows that the last of them used the default.
    EXPECT_GE (listener.latencyEvents, 1);
    EXPECT_EQ (engine.getBus().inputFifo.hop, defaultHop);
    EXPECT_EQ (engine.getSuspendCount(), 0);
}

TEST (EngineStates, ActivityModeFromExportOptimisationAndTransport)
{
    struct Case
    {
        bool exporting;
        int optimisation, playback, expected;
    };
    // An export gives 0 whatever the other states are. Otherwise optimisation 2 follows the
    // transport, with 1 for playback states 2 and 3 and 0 for state 1, while optimisation 5 gives
    // 2 and optimisation 3 gives 0 even in playback state 3.
    const Case cases[] {
        { false, 2, 3, 1 },
        { false, 2, 2, 1 },
        { false, 2, 1, 0 },
        { false, 5, 3, 2 },
        { false, 3, 3, 0 },
        { true, 2, 3, 0 },
        { true, 5, 2, 0 },
    };
    for (const auto& c : cases)
    {
        TestEngine engine (true);
        engine.exporting = c.exporting;
        engine.setOptimizationState (c.optimisation);
        engine.setPlaybackState (c.playback);
        EXPECT_EQ (engine.getActivityMode (-1), c.expected) << c.exporting << " " << c.optimisation << " " << c.playback;
    }
}

TEST (EngineStates, CopyStateTakesArrangementAndStates)
{
    TestEngine source (true), target (true);
    source.setChannelSet (juce::AudioChannelSet::stereo());
    // The first row is soloed, so the second channel must be neither processed nor heard. The
    // target can show that pair of states only if the solo was copied along with the layout.
    source.setArrangementChannels ({ { 0, true, true, false }, { 0, true, false, false } });
    source.setPlaybackState (3);

    CountingListener listener;
    target.addLoudnessListener (&listener);
    target.copyStateFrom (&source, false);
    target.removeLoudnessListener (&listener);

    ASSERT_TRUE (target.getChannelSet().has_value());
    EXPECT_EQ (target.getChannelStates(), (std::vector<Loudness::ChannelState> { { true, true }, { false, false } }));
    EXPECT_EQ (target.getPlaybackState(), 3);
    EXPECT_EQ (listener.sourceChanged, 1);
}

// Which changes light up the display and which mark the meter settings for the next block.
TEST (EngineReactions, HighlightAndMeterSettingsByParameter)
{
    // The kind tells which family of parameters the index belongs to: 1 for floats, 2 for ints and
    // 3 for bools. The same numbers select the highlight slot that is read below.
    struct Case
    {
        int kind;
        int index;
        bool highlighted;
        bool meterDirty;
    };
    const Case cases[] {
        { 3, 74, true, false },  // equaliser band enable: highlight only
        { 3, 68, true, true },   // detector-EQ enable: highlight and meter settings
        { 3, 36, false, true },  // adaptive edges
        { 1, 97, false, true },  // adaptive threshold
        { 1, 105, false, true }, // momentary window
        { 1, 30, true, false },
        { 2, 55, true, false },
        { 2, 24, false, true },  // adaptive type
        { 2, 16, false, false }, // output type: read every block, nothing to mark
    };
    for (const auto& c : cases)
    {
        TestEngine engine (true);
        engine.prepareToPlay (256, 2, 2, 48000.0);
        // Preparing may mark the settings too, so the flag is cleared after it. What is read below
        // then comes from the single change that follows.
        engine.meterSettingsDirty = false;
        // Each branch moves the parameter away from its current value, since setting the same
        // value again would not test the reaction to a change.
        if (c.kind == 1)
            engine.setFloat (c.index, false, nullptr, engine.getFloat (c.index) + 1.0f);
        else if (c.kind == 2)
            engine.setInt (c.index, engine.getInt (c.index) == 0 ? 1 : 0, false, nullptr);
        else
            engine.setBool (c.index, ! engine.getBool (c.index), false, nullptr);
        EXPECT_EQ (engine.getHighlightedId (c.kind) == c.index, c.highlighted) << c.kind << "/" << c.index;
        EXPECT_EQ (engine.meterSettingsDirty.load(), c.meterDirty) << c.kind << "/" << c.index;
    }
}

// A new history length reaches the history's rings and the peak hold.
TEST (EngineHistory, HistoryLengthChangeResizesTheHistory)
{
    TestEngine engine (true);
    engine.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
    engine.set (PluginParamFloat::blockSize, 512.0f);
    // Unit 0 counts the length in samples, so 512 * 100 is 51200 samples and, at a hop of 512,
    // exactly 100 blocks.
    engine.setInt (PluginParamInt::historyLengthUnitsV2, 0, false, nullptr);
    engine.setFloat (PluginParamFloat::historyLength, false, nullptr, 512.0f * 100.0f);
    engine.prepareToPlay (512, 2, 2, 48000.0);
    ASSERT_EQ (engine.getHistoryLength(), 51200);
    EXPECT_EQ (engine.getHistory().getHistoryBlocks(), 100);
    EXPECT_EQ (engine.getHistory().peakExtremum.getLength(), 100);

    // Shortens the history on the prepared engine: 20480 / 512 = 40 blocks. The computed sizes,
    // the history and its peak hold are checked separately because they must agree, and a peak
    // hold left at 100 would cover more blocks than the history keeps.
    engine.setFloat (PluginParamFloat::historyLength, false, nullptr, 512.0f * 40.0f);
    EXPECT_EQ (engine.getHistorySizes().historyBlocks, 40);
    EXPECT_EQ (engine.getHistory().getHistoryBlocks(), 40);
    EXPECT_EQ (engine.getHistory().peakExtremum.getLength(), 40);
}
