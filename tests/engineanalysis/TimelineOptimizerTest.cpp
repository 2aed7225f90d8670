/*
 * Checks the ranking of loudness values in a block timeline, with a fake engine as the optimizer's
 * host. fill() puts values in slot 0 of the cells, startOptimizing() ranks them per channel,
 * serially or in parallel, and writes the ranks to slot 1, where normal() reads them. A completed
 * run takes the engine through the states 3 (analysed), 4 (optimising) and 5 (optimised), and the
 * fake logs these changes. A cancelled or failed run leaves the ranks untouched. The last test
 * covers how the state object adopts ranges from a reference distribution.
 */
#include "LoudnessOptimizationState/LoudnessOptimizationState.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessTimelineOptimizer/LoudnessTimelineOptimizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

// Stands in for the engine: its parameters, its state with a listener log, and its statistics
// timeline behind the two mutexes in the engine's lock order.
struct FakeEngine : LoudnessOptimizationState, LoudnessTimelineOptimizer::Host
{
    LoudnessParams params;
    LoudnessTimeline statistics;
    // logMutex is separate because the state can change on the thread of a background run while
    // the test reads the log.
    std::mutex statisticsMutex, historyMutex, logMutex;
    std::vector<int> transitions;

    // Logs real changes only: exchangeState() hands back the previous value, and setting the same
    // state again adds no entry.
    void setState (int value) override
    {
        const int old = exchangeState (value);
        if (old != value)
        {
            const std::lock_guard<std::mutex> lock (logMutex);
            transitions.push_back (value);
        }
    }

    const LoudnessParams& getOptimizerParams() override { return params; }
    int getOptimizationState() override { return getState(); }
    // Goes through setState() so that changes made by the optimizer reach the log as well.
    void setOptimizationState (int value) override { setState (value); }

    // The callback runs with the mutex held and must not call back into either of these two
    // functions.
    void withStatistics (const std::function<void (LoudnessTimeline&)>& fn) override
    {
        const std::lock_guard<std::mutex> s (statisticsMutex);
        fn (statistics);
    }

    void withStatisticsAndHistory (const std::function<void (LoudnessTimeline&)>& fn) override
    {
        // Statistics first, history second. A thread that took them the other way round could
        // deadlock with this one.
        const std::lock_guard<std::mutex> s (statisticsMutex);
        const std::lock_guard<std::mutex> h (historyMutex);
        fn (statistics);
    }

    // Empties the log while reading it, so a check sees just the transitions since the previous
    // call.
    std::vector<int> takeTransitions()
    {
        const std::lock_guard<std::mutex> lock (logMutex);
        return std::exchange (transitions, {});
    }

    // Momentary (type 0) values of channel 0, one block each; "Normal" starts at a marker so
    // that an untouched cell can be told from a written one.
    void fill (const std::vector<float>& values, int channels = 1)
    {
        // A failed ASSERT in a helper leaves the helper and not the calling test.
        ASSERT_TRUE (statistics.initialize (channels, (int) values.size()));
        for (int c = 0; c < channels; ++c)
            for (int b = 0; b < (int) values.size(); ++b)
            {
                // Slot 0 is the value to rank, slot 1 receives the rank, and slot 3 is set to -inf
                // by a run. The 7 is a value that no expected rank has. The channels get the same
                // values.
                auto& cell = statistics.getCell (b, 0, c);
                cell[0] = values[(size_t) b];
                cell[1] = 7.0f;
                cell[3] = 7.0f;
            }
    }

    float normal (int block, int type = 0, int channel = 0) const { return statistics.readValue (block, type, channel, 1); }
};

class TimelineOptimizer : public ::testing::Test
{
protected:
    // Limits the run to type 0 and accepts values from -40 to 0 LUFS, unless a test sets another
    // range.
    void SetUp() override
    {
        engine.params.setBool (PluginParamBool::analyzeAll, false, false, nullptr);
        engine.params.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr);
        setSourceRange (-40.0f, 0.0f);
    }

    void setSourceRange (float lo, float hi)
    {
        engine.params.setFloat (PluginParamFloat::sourceMinLUFS, false, nullptr, lo);
        engine.params.setFloat (PluginParamFloat::sourceMaxLUFS, false, nullptr, hi);
        // Reads the bounds back, because a parameter that clamped or rounded them would shift the
        // expected ranks.
        ASSERT_EQ (engine.params.getFloat (PluginParamFloat::sourceMinLUFS), lo);
        ASSERT_EQ (engine.params.getFloat (PluginParamFloat::sourceMaxLUFS), hi);
    }

    // Declared before the optimizer, which is built on it and must be destroyed first.
    FakeEngine engine;
    LoudnessTimelineOptimizer optimizer { engine };
};
} // namespace

TEST_F (TimelineOptimizer, RanksAmongAcceptedValues)
{
    struct Case
    {
        const char* what;
        float lo, hi;
        std::vector<float> values;
        std::vector<float> ranks;
    };

    // With N accepted values in sorted order, a rank is the number of accepted values below the
    // block's value, divided by N - 1. In the second case -30, -20 and -10 are accepted: -50 has
    // none below it and gets 0, while 5 has three and gets 3/2 = 1.5. With ties, -10 has three
    // below it and gets 3/3. A single accepted value must not divide by 0 and gives 0. In the last
    // case -200 counts although it is below -160, so -30 gets 1/2.
    const std::vector<Case> cases {
        { "three accepted values", -40, 0, { -30, -20, -10 }, { 0.0f, 0.5f, 1.0f } },
        { "outside the range: ranked among the accepted", -40, 0, { -30, -50, -20, 5, -10 }, { 0.0f, 0.0f, 0.5f, 1.5f, 1.0f } },
        { "ties take the rank of the first", -40, 0, { -20, -10, -20, -20 }, { 0.0f, 1.0f, 0.0f, 0.0f } },
        { "a single accepted block", -40, 0, { -25, -60 }, { 0.0f, 0.0f } },
        { "silence is not ranked", -160, 40, { -inf, -30, -200, 30 }, { -inf, 0.5f, 0.0f, 1.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setSourceRange (c.lo, c.hi);
        engine.fill (c.values);

        // The timeline is not refilled in between: the second run starts from the optimised state
        // and must find the slot 0 values unchanged.
        for (bool parallel : { false, true })
        {
            // The first argument makes the call wait for the end of the run, the second selects
            // parallel tasks. The callback is asked for progress, and returning true lets the run
            // go on.
            ASSERT_TRUE (optimizer.startOptimizing (true, parallel, [] (float) { return true; }));
            EXPECT_EQ (engine.getState(), LoudnessOptimizationState::stateOptimized);
            EXPECT_TRUE (optimizer.getLastError().isEmpty());
            for (size_t b = 0; b < c.ranks.size(); ++b)
            {
                EXPECT_EQ (engine.normal ((int) b), c.ranks[b]) << "block " << b;
                EXPECT_EQ (engine.statistics.readValue ((int) b, 0, 0, 3), -inf);
            }
        }
    }
}

TEST_F (TimelineOptimizer, NoAcceptedBlockGivesNegativeZero)
{
    // Both values are below -40, so nothing is accepted.
    engine.fill ({ -80, -70 });
    ASSERT_TRUE (optimizer.startOptimizing (true, false, {}));
    EXPECT_EQ (engine.normal (0), 0.0f);
    // -0.0 compares equal to 0.0, so the sign bit has to be checked as well. It is what 0 / (N -
    // 1) gives for N = 0.
    EXPECT_TRUE (std::signbit (engine.normal (0)));
}

TEST_F (TimelineOptimizer, OnlyTheActiveTypeIsWrittenAndEveryChannelRanked)
{
    engine.fill ({ -30, -20, -10 }, 2);
    // Puts the marker in a cell of another type, which the run must leave alone while type 0 is
    // active.
    engine.statistics.getCell (0, 1, 0)[1] = 7.0f; // a short-term cell

    ASSERT_TRUE (optimizer.startOptimizing (true, true, {}));
    EXPECT_EQ (engine.normal (2, 0, 1), 1.0f);
    EXPECT_EQ (engine.normal (0, 1, 0), 7.0f);
}

TEST_F (TimelineOptimizer, EmptyTimelineCompletes)
{
    engine.statistics.prepare (2);
    ASSERT_TRUE (optimizer.startOptimizing (true, true, {}));
    EXPECT_EQ (engine.getState(), LoudnessOptimizationState::stateOptimized);
    EXPECT_EQ (engine.statistics.getBlockCount(), 0);
    // Without blocks the run still passes through the full sequence of states.
    EXPECT_EQ (engine.takeTransitions(), (std::vector<int> { 3, 4, 5 }));
}

TEST_F (TimelineOptimizer, CancelKeepsTimelineAndState)
{
    engine.fill ({ -30, -20, -10 });
    // A slow task makes sure the polling loop asks for progress while the run is busy.
    optimizer.setTaskHook ([] (int, int) { std::this_thread::sleep_for (std::chrono::milliseconds (60)); });

    EXPECT_FALSE (optimizer.startOptimizing (true, true, [] (float) { return false; }));
    // A cancelled call returns false while the state still reads optimising. After
    // waitForOptimization() the run has ended and the state is back at analysed, with no rank
    // written.
    EXPECT_EQ (engine.getState(), LoudnessOptimizationState::stateOptimizing);
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ (engine.normal (b), 7.0f);

    optimizer.waitForOptimization();
    EXPECT_EQ (engine.getState(), LoudnessOptimizationState::stateAnalyzed);
}

TEST_F (TimelineOptimizer, ThrowingTaskFailsTheRun)
{
    engine.fill ({ -30, -20, -10 }, 2);

    for (bool parallel : { false, true })
    {
        SCOPED_TRACE (parallel ? "parallel" : "serial");
        // The fault is in channel 1 alone, and channel 0 could be ranked. That neither channel is
        // written shows that results go to the timeline only after the tasks have succeeded.
        optimizer.setTaskHook ([] (int, int channel) {
            if (channel == 1)
                throw std::runtime_error ("rank task failed");
        });
        // Drops the transitions of the previous pass.
        engine.takeTransitions();

        EXPECT_FALSE (optimizer.startOptimizing (true, parallel, {}));
        EXPECT_EQ (engine.getState(), LoudnessOptimizationState::stateAnalyzed);
        EXPECT_TRUE (optimizer.getLastError().contains ("rank task failed"));
        // The second pass begins at 5, left by the good run of the first, and still logs 3 first
        // because a run starts by going to analysed.
        EXPECT_EQ (engine.takeTransitions(), (std::vector<int> { 3, 4, 3 }));
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ (engine.normal (b, 0, c), 7.0f);

        // The next run without the fault completes and clears the error.
        optimizer.setTaskHook ({});
        EXPECT_TRUE (optimizer.startOptimizing (true, parallel, {}));
        EXPECT_TRUE (optimizer.getLastError().isEmpty());
        EXPECT_EQ (engine.normal (2, 0, 1), 1.0f);
        // The good run replaced the markers by ranks, so the next pass needs them back.
        engine.fill ({ -30, -20, -10 }, 2);
    }
}

TEST_F (TimelineOptimizer, NewRunWaitsForTheRunningOne)
{
    engine.fill ({ -30, -20, -10 });
    // The delay keeps the first run busy when the second is started.
    optimizer.setTaskHook ([] (int, int) { std::this_thread::sleep_for (std::chrono::milliseconds (50)); });

    // With false the call returns at once and the run goes on in the background.
    ASSERT_TRUE (optimizer.startOptimizing (false, true, {}));
    ASSERT_TRUE (optimizer.startOptimizing (true, true, {}));
    // The first run was waited for to its end (5) before the second passed through 3 to 4.
    EXPECT_EQ (engine.takeTransitions(), (std::vector<int> { 3, 4, 5, 3, 4, 5 }));
    EXPECT_EQ (engine.normal (1), 0.5f);
}

TEST_F (TimelineOptimizer, ResetEmptiesTheTimelineFromOptimised)
{
    engine.fill ({ -30, -20 });
    bool cleared = false;

    engine.setState (LoudnessOptimizationState::stateOne);
    engine.takeTransitions();
    // Outside the optimised state a reset leaves blocks and state alone, but the callback is still
    // called.
    optimizer.resetOptimization ([&] { cleared = true; });
    EXPECT_TRUE (cleared);
    EXPECT_EQ (engine.statistics.getBlockCount(), 2);
    EXPECT_EQ (engine.getState(), LoudnessOptimizationState::stateOne);

    ASSERT_TRUE (optimizer.startOptimizing (true, true, {}));
    engine.takeTransitions();
    // From the optimised state the timeline is emptied and the state goes by way of 3 to 0. An
    // empty callback is allowed.
    optimizer.resetOptimization ({});
    EXPECT_EQ (engine.statistics.getBlockCount(), 0);
    EXPECT_EQ (engine.takeTransitions(), (std::vector<int> { 3, 0 }));
}

#include "LoudnessReferenceDistribution/LoudnessReferenceDistribution.h"

TEST (OptimizationState, AdoptsReferenceRangesOnlyWhenAnalysedAndUnlocked)
{
    LoudnessReferenceDistribution reference;
    reference.getValuesForWriting (0) = { -30.0f, -20.0f, -10.0f };
    ASSERT_TRUE (reference.renormalise (false, 0, 0.0f, 1.0f));

    struct Case
    {
        const char* what;
        int state;
        bool locked;
        int type;
        bool adopted;
    };

    // Adoption takes state 3 or 4, type 0 or 13, and unlocked ranges. Each refused case breaks one
    // of these conditions.
    for (const auto& c : std::vector<Case> { { "analysed", 3, false, 13, true },
                                             { "optimising, type 0 asked", 4, false, 0, true },
                                             { "another type asked", 3, false, 1, false },
                                             { "optimised", 5, false, 13, false },
                                             { "nothing analysed", 0, false, 13, false },
                                             { "preset ranges locked", 3, true, 13, false } })
    {
        SCOPED_TRACE (c.what);
        LoudnessOptimizationState state;
        // The caches are sized for two channels before the call. Their defaults of -160 and 40 are
        // what a refused case must still show.
        state.distributionRangeCache.resize (2);
        state.distributionLoudnessCache.resize (2);
        state.setState (c.state);

        state.adoptReferenceRanges (c.type, reference, c.locked);

        // The one reference applies to both channels. Of its values -30, -20 and -10, the range
        // cache takes the lowest and the highest.
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (state.distributionRangeCache.getMin (0, ch), c.adopted ? -30.0f : -160.0f);
            EXPECT_EQ (state.distributionRangeCache.getMax (0, ch), c.adopted ? -10.0f : 40.0f);
            EXPECT_EQ (state.distributionLoudnessCache.getMin (0, ch), c.adopted ? -20.0f : -160.0f);
            EXPECT_EQ (state.distributionLoudnessCache.getMax (0, ch), c.adopted ? 20.0f : 40.0f);
        }
        // A type without a distribution keeps its defaults.
        EXPECT_EQ (state.distributionRangeCache.getMin (1, 0), -160.0f);
    }
}
