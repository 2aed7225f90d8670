// The self-tests' recording of the block processing into the engine's statistics timeline: off
// unless turned on, one row per hop at the row of its host position, no allocation on the audio
// path, and a row without room dropped and counted instead of growing the timeline.

#include <gtest/gtest.h>

#include "LoudnessTest/LoudnessTest.h"

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

#include "support/AllocationCounter.h"

QEL_DEFINE_ALLOCATION_COUNTER()

namespace
{
constexpr int hop = 1024;

int countAllocations (const std::function<void()>& fn)
{
    const CountAllocations counter;
    fn();
    return counter.count();
}

template <typename Sample>
void play (LoudnessTest& engine, juce::AudioBuffer<Sample>& block, std::int64_t firstBlock, int blocks, double amplitude = 0.3)
{
    for (std::int64_t b = firstBlock; b < firstBlock + blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < hop; ++i)
                block.setSample (c, i, (Sample) (amplitude * std::sin (0.05 * (double) (b * hop + i))));
        engine.processBlock (2, 2, block, b * hop, false);
    }
}

LoudnessTimeline timelineOf (LoudnessTest& engine)
{
    const std::lock_guard<std::mutex> lock (engine.statisticsMutex);
    return engine.getStatisticsTimeline();
}

void prepare (LoudnessTest& engine)
{
    engine.setFloat (PluginParamFloat::blockSize, false, nullptr, (float) hop);
    engine.prepareToPlay (hop, 2, 2, 48000.0);
    engine.prepareProcessing (2, 2, false, 48000.0);
}
} // namespace

TEST (StatisticsRecording, IsOffUnlessTurnedOn)
{
    LoudnessTest engine (nullTestType);
    engine.setStatisticsRecording (false);
    prepare (engine);
    juce::AudioBuffer<float> block (2, hop);
    play (engine, block, 0, 20);
    EXPECT_FALSE (engine.isStatisticsRecording());
    EXPECT_EQ (timelineOf (engine).getBlockCount(), 0);
}

TEST (StatisticsRecording, WritesEveryHopAtItsPositionWithoutAllocating)
{
#if ! QEL_ALLOCATION_COUNTER_AVAILABLE
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#endif
    LoudnessTest engine (nullTestType); // the fixture turns the recording on
    ASSERT_TRUE (engine.isStatisticsRecording());
    prepare (engine);
    juce::AudioBuffer<float> block (2, hop);
    juce::AudioBuffer<double> blockDouble (2, hop);
    play (engine, block, 0, 2); // the first blocks fill what the engine fills once

    EXPECT_EQ (countAllocations ([&] { play (engine, block, 2, 100); }), 0);
    EXPECT_EQ (countAllocations ([&] { play (engine, blockDouble, 102, 20); }), 0);
    // A jump forward, 20 dB quieter, and a rewind: the rows follow the positions, and the run after
    // the jump is measured afresh, without the louder audio before it.
    EXPECT_EQ (countAllocations ([&] { play (engine, block, 300, 30, 0.03); }), 0);
    const auto afterJump = timelineOf (engine);
    EXPECT_EQ (countAllocations ([&] { play (engine, block, 0, 10); }), 0);

    EXPECT_EQ (afterJump.getBlockCount(), 330);
    EXPECT_EQ (engine.getDroppedStatisticsRows(), 0);
    const auto momentary = [&afterJump] (int row, int channel) { return afterJump.readValue (row, 0, channel, measurementSource); };
    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_TRUE (std::isfinite (momentary (50, channel)));
        EXPECT_NEAR (momentary (121, channel), momentary (50, channel), 0.05f) << "the double path measures alike";
        EXPECT_NEAR (momentary (300, channel), momentary (50, channel) - 20.0f, 0.5f) << "measured afresh after the jump";
        EXPECT_NEAR (momentary (325, channel), momentary (50, channel) - 20.0f, 0.05f);
    }
    EXPECT_EQ (momentary (200, 0), -std::numeric_limits<float>::infinity()) << "never played";

    // A reset of the optimisation frees the rows; the recording takes its room back off the
    // audio thread, so the next blocks allocate nothing either.
    engine.setOptimizationState (3);
    engine.resetOptimization();
    EXPECT_EQ (timelineOf (engine).getBlockCount(), 0);
    EXPECT_EQ (countAllocations ([&] { play (engine, block, 10, 10); }), 0);
    EXPECT_EQ (timelineOf (engine).getBlockCount(), 20);

    // A row beyond the prepared room is dropped and counted, never grown into.
    EXPECT_EQ (countAllocations ([&] { play (engine, block, 1 << 20, 1); }), 0);
    EXPECT_EQ (engine.getDroppedStatisticsRows(), 1);
    EXPECT_EQ (timelineOf (engine).getBlockCount(), 20);
}

namespace
{
/** A stereo signal of hops whole hops that gets louder and quieter, so every row differs. */
juce::AudioBuffer<float> swellingSine (int hops)
{
    juce::AudioBuffer<float> signal (2, hops * hop);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (c, i, (float) ((0.05 + 0.4 * std::abs (std::sin (i * 1.0e-4 + c))) * std::sin (0.03 * i * (c + 1))));
    return signal;
}

/** Plays signal from position 0 in host blocks of blockSize (the last one padded with silence). */
void playInBlocks (LoudnessTest& engine, const juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::AudioBuffer<float> block (2, blockSize);
    for (int position = 0; position < signal.getNumSamples(); position += blockSize)
    {
        block.clear();
        const int n = std::min (blockSize, signal.getNumSamples() - position);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, signal, c, position, n);
        engine.processBlock (2, 2, block, position, false);
    }
}
} // namespace

// A player that jumps back to the start leaves a partial hop behind when the host's blocks do not
// divide the hop. The run after the jump starts afresh with the next block, so it records the
// rows of the first run at every host block size; without the restart the first hop mixes the end
// of the old run into the new one and every row after it is shifted.
TEST (StatisticsRecording, ARestartedRunRecordsTheSameRowsAtEveryHostBlockSize)
{
    LoudnessTest engine (nullTestType);
    prepare (engine);
    const auto signal = swellingSine (40);

    playInBlocks (engine, signal, hop);
    const auto first = timelineOf (engine);
    ASSERT_EQ (first.getBlockCount(), 40);
    ASSERT_TRUE (std::isfinite (first.readValue (10, 0, 0, measurementSource)));

    for (const int blockSize : { 16, 480, 1000, 1024, 2048 })
    {
        engine.restartWithNextBlock();
        playInBlocks (engine, signal, blockSize);
        auto again = timelineOf (engine);
        ASSERT_GE (again.getBlockCount(), first.getBlockCount()) << blockSize;
        again.removeBlocks (first.getBlockCount(), again.getBlockCount() - first.getBlockCount());
        EXPECT_TRUE (again == first) << "host blocks of " << blockSize;
    }
}

// The offline analysis of a whole buffer records what the block processing of the same buffer
// records: every loudness type with "analyzeAll" on, the current type alone with it off.
TEST (StatisticsRecording, TheOfflineAnalysisRecordsTheRowsOfTheBlockProcessing)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    LoudnessTest engine (nullTestType);
    engine.setInt (PluginParamInt::loudnessTypeV2, 1, false, nullptr); // short-term
    prepare (engine);
    const auto signal = swellingSine (60);

    engine.resetOptimization();
    playInBlocks (engine, signal, hop);
    const auto played = timelineOf (engine);
    ASSERT_EQ (played.getBlockCount(), 60);

    for (const bool analyzeAll : { true, false })
    {
        engine.setBool (PluginParamBool::analyzeAll, analyzeAll, false, nullptr);
        engine.setOptimizationState (3);
        engine.resetOptimization();
        ASSERT_EQ (timelineOf (engine).getBlockCount(), 0);
        ASSERT_TRUE (engine.fastAnalyze (signal).completed);
        const auto analysed = timelineOf (engine);
        ASSERT_EQ (analysed.getBlockCount(), 60) << analyzeAll;
        EXPECT_TRUE (analysed.equal (played, 1, LOUDNESS_INC, true)) << analyzeAll;
        EXPECT_TRUE (std::isfinite (analysed.readValue (30, 1, 0, measurementSource)));
        if (analyzeAll)
        {
            EXPECT_TRUE (analysed.equal (played, LOUDNESS_TYPE_AUTO, LOUDNESS_INC, true));
        }
        else
        {
            EXPECT_FALSE (analysed.equal (played, LOUDNESS_TYPE_AUTO, LOUDNESS_INC, true));
            EXPECT_EQ (analysed.readValue (30, 0, 0, measurementSource), -std::numeric_limits<float>::infinity())
                << "momentary is not analysed";
        }
    }
}
