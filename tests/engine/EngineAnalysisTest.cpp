// The engine's states, its timeline optimiser and its offline analysis, seen through the engine.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

struct StateLog : LoudnessListener
{
    std::mutex mutex;
    std::vector<std::pair<int, int>> optimisation, playback;
    void optimizationStateChanged (int o, int n) override
    {
        const std::lock_guard<std::mutex> l (mutex);
        optimisation.push_back ({ o, n });
    }
    void playbackStateChanged (int o, int n) override
    {
        const std::lock_guard<std::mutex> l (mutex);
        playback.push_back ({ o, n });
    }
};

using Transitions = std::vector<std::pair<int, int>>;

// Momentary values of channel 0 in the engine's statistics timeline, one block each.
void fillMomentary (Loudness& engine, const std::vector<float>& values)
{
    engine.withStatisticsTimeline ([&] (LoudnessTimeline& t) {
        ASSERT_TRUE (t.initialize (1, (int) values.size()));
        for (int b = 0; b < (int) values.size(); ++b)
            t.getCell (b, 0, 0)[0] = values[(std::size_t) b];
    });
}
} // namespace

// The playback and the optimisation state carry operations of the same names; each setter must
// reach only its own state and its own event.
TEST (EngineStates, PlaybackAndOptimisationStatesAreSeparateAndReportOnlyChanges)
{
    TestEngine engine (true);
    StateLog log;
    engine.addLoudnessListener (&log);

    engine.setPlaybackState (3);
    engine.setPlaybackState (3);
    PluginPlaybackState& playback = engine;
    playback.setState (2); // through the framework base: still reported
    EXPECT_EQ (engine.getOptimizationState(), 0);

    engine.setOptimizationState (2);
    LoudnessOptimizationState& optimisation = engine;
    optimisation.setStateAnalyzed();
    EXPECT_EQ (engine.getPlaybackState(), 2);
    engine.removeLoudnessListener (&log);

    EXPECT_EQ (log.playback, (Transitions { { 0, 3 }, { 3, 2 } }));
    EXPECT_EQ (log.optimisation, (Transitions { { 0, 2 }, { 2, 3 } }));

    struct Case
    {
        int state;
        bool running, playing;
    };
    for (const Case c : { Case { 0, false, false }, { 1, false, false }, { 2, true, false }, { 3, true, true } })
    {
        engine.setPlaybackState (c.state);
        EXPECT_EQ (playback.isRunning(), c.running) << c.state;
        EXPECT_EQ (playback.isPlaying(), c.playing) << c.state;
    }
}

TEST (EngineOptimisation, RanksTheStatisticsTimelineAndResetEmptiesIt)
{
    TestEngine engine (true);
    engine.setBool (PluginParamBool::analyzeAll, false, false, nullptr);
    engine.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr);
    engine.setFloat (PluginParamFloat::sourceMinLUFS, false, nullptr, -40.0f);
    engine.setFloat (PluginParamFloat::sourceMaxLUFS, false, nullptr, 0.0f);
    fillMomentary (engine, { -30.0f, -20.0f, -inf, -10.0f });

    StateLog log;
    engine.addLoudnessListener (&log);
    ASSERT_TRUE (engine.startOptimizing (true, true, [] (float) { return true; }));
    EXPECT_TRUE (engine.getOptimizationError().isEmpty());
    EXPECT_EQ (engine.getOptimizationState(), 5);

    const auto& t = engine.getStatisticsTimeline();
    EXPECT_EQ (t.readValue (0, 0, 0, 1), 0.0f);
    EXPECT_EQ (t.readValue (1, 0, 0, 1), 0.5f);
    EXPECT_EQ (t.readValue (2, 0, 0, 1), -inf); // silence is not ranked
    EXPECT_EQ (t.readValue (3, 0, 0, 1), 1.0f);

    // A reset ends the optimised state through 3 and drops what was collected.
    engine.resetOptimization();
    EXPECT_EQ (engine.getOptimizationState(), 0);
    EXPECT_EQ (engine.getStatisticsTimeline().getBlockCount(), 0);
    engine.removeLoudnessListener (&log);

    EXPECT_EQ (log.optimisation, (Transitions { { 0, 3 }, { 3, 4 }, { 4, 5 }, { 5, 3 }, { 3, 0 } }));
}

// A prepared engine analyses a buffer into the history's "Source" row, for its own channels.
TEST (EngineOptimisation, FastAnalysisFillsTheSourceSpectrum)
{
    TestEngine engine (true);
    engine.setInt (PluginParamInt::fftWindowSize, 4, false, nullptr); // 2048 points
    engine.prepareToPlay (512, 2, 2, 48000.0);
    ASSERT_EQ (engine.getFftWindowSize(), 2048);

    const int samples = 5 * 48000;
    juce::AudioBuffer<float> buffer (2, samples);
    buffer.clear();
    for (int i = 0; i < samples; ++i) // 1500 Hz is bin 64 of 2048 points at 48 kHz
        buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1500.0 * i / 48000.0));

    const auto result = engine.fastAnalyze (buffer, nullptr, 2);
    ASSERT_TRUE (result.completed) << result.error;
    EXPECT_EQ (engine.getOptimizationState(), 2); // the caller ends the analysis

    const std::lock_guard<std::mutex> lock (engine.historyMutex);
    const auto& store = engine.getHistory().spectrumStore;
    EXPECT_GT (store.getCount (0, 0), 0.0f);
    EXPECT_EQ (store.getCount (1, 0), store.getCount (0, 0));

    const float* sine = store.getSum (0, 0);
    const float* silence = store.getSum (1, 0);
    ASSERT_NE (sine, nullptr);
    ASSERT_NE (silence, nullptr);
    int peak = 0;
    float silentMax = 0.0f;
    for (int k = 0; k < store.getBinCount(); ++k)
    {
        if (sine[k] > sine[peak])
            peak = k;
        silentMax = std::max (silentMax, silence[k]);
    }
    EXPECT_EQ (peak, 64);
    EXPECT_EQ (silentMax, 0.0f);
}
