#include "EngineTestSupport.h"

#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "PluginBlockScope/PluginBlockScope.h"
#include "support/AllocationCounter.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <new>
#include <thread>

namespace
{
// Whether the calling thread owns the mutex: glibc records the owner's thread id in the mutex.
// Read from inside the allocator, so it neither allocates nor locks.
std::mutex* watchedMutex = nullptr;
bool holdsWatchedMutex() noexcept
{
    return watchedMutex != nullptr && watchedMutex->native_handle()->__data.__owner == static_cast<int> (gettid());
}

/** Allocations the calling thread makes while it holds the mutex, during fn. */
int allocationsHolding (std::mutex& mutex, const std::function<void()>& fn)
{
    watchedMutex = &mutex;
    qel_test::countOnlyWhile = holdsWatchedMutex;
    int count = 0;
    {
        const CountAllocations counter;
        fn();
        count = counter.count();
    }
    qel_test::countOnlyWhile = nullptr;
    watchedMutex = nullptr;
    return count;
}

void play (Loudness& engine, int blocks, std::int64_t& position)
{
    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < blocks; ++b, position += 512)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.3f * (float) std::sin (0.04 * (double) (position + i) + c));
        engine.processBlock (2, 2, buffer, position, false);
    }
}

/** The largest output sample of a few blocks, or NaN when one was not finite. */
float playedPeak (Loudness& engine, std::int64_t& position)
{
    juce::AudioBuffer<float> buffer (2, 512);
    float peak = 0.0f;
    for (int b = 0; b < 40; ++b, position += 512)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.3f * (float) std::sin (0.04 * (double) (position + i) + c));
        engine.processBlock (2, 2, buffer, position, false);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                const float x = buffer.getSample (c, i);
                if (! std::isfinite (x))
                    return std::nanf ("");
                peak = std::max (peak, std::abs (x));
            }
    }
    return peak;
}

// The product's engine, whose configuration builds fail while `failBuilds` is set, as they do when
// memory runs out.
class FailingEngine : public TestEngine
{
public:
    bool failBuilds = false;
    std::unique_ptr<LoudnessContour> createContour() override
    {
        if (failBuilds)
            throw std::bad_alloc();
        return TestEngine::createContour();
    }
};
} // namespace

// The rebuilds that run beside the blocks (restarting the analysis for an opened or closed file,
// new meter windows, a new phase mode) build everything aside and only swap it in under the
// processing mutex, which every block waits for: they allocate nothing while they hold it.
TEST (EngineLocks, RebuildsAllocateNothingWhileHoldingTheProcessingMutex)
{
#if ! QEL_ALLOCATION_COUNTER_AVAILABLE
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#endif
    struct Rebuild
    {
        const char* name;
        std::function<void (Loudness&)> run;
    };
    const Rebuild rebuilds[] = {
        { "restart of the analysis", [] (Loudness& e) { e.rebuildAnalysisState(); } },
        { "meter windows", [] (Loudness& e) { e.setFloat (PluginParamFloat::momentaryWindowMs, false, nullptr, 300.0f); } },
        { "phase mode",
          [] (Loudness& e) { e.setInt (PluginParamInt::phaseMode, e.getInt (PluginParamInt::phaseMode) == 0 ? 1 : 0, false, nullptr); } },
    };
    for (const auto& rebuild : rebuilds)
    {
        SCOPED_TRACE (rebuild.name);
        Loudness engine;
        engine.setBool (PluginParamBool::adaptiveSPL, true, false, nullptr);
        engine.prepareToPlay (512, 2, 2, 48000.0);
        std::int64_t position = 0;
        play (engine, 50, position);

        EXPECT_EQ (allocationsHolding (engine.processingMutex, [&] { rebuild.run (engine); }), 0);
        EXPECT_GT (playedPeak (engine, position), 0.01f) << "the blocks play after the rebuild";
    }
}

// A rebuild that throws, wherever it runs (a host's parameter call off the blocks, the message
// thread's timer after a change inside a block, an offline block before it processes), is logged:
// nothing reaches the caller, the running configuration keeps playing, and the host's next prepare,
// with its set-up unchanged, builds what was asked for.
TEST (EngineLocks, ARebuildThatThrowsLeavesTheRunningConfiguration)
{
    juce::MessageManager::getInstance(); // this thread is the message thread
    {
        struct Path
        {
            const char* name;
            std::function<void (FailingEngine&, std::int64_t&)> changePhaseMode;
        };
        const auto otherPhase = [] (Loudness& e) { return e.getInt (PluginParamInt::phaseMode) == 0 ? 1 : 0; };
        const Path paths[] = {
            { "a host's parameter call", [&] (FailingEngine& e, std::int64_t&) { e.setInt (PluginParamInt::phaseMode, otherPhase (e), false, nullptr); } },
            { "the message thread's timer",
              [&] (FailingEngine& e, std::int64_t&) {
                  {
                      const PluginBlockScope block;
                      e.setInt (PluginParamInt::phaseMode, otherPhase (e), false, nullptr);
                  }
                  e.handlePendingChanges();
              } },
            { "an offline block",
              [&] (FailingEngine& e, std::int64_t& position) {
                  e.setOfflineRendering (true);
                  {
                      const PluginBlockScope block;
                      e.setInt (PluginParamInt::phaseMode, otherPhase (e), false, nullptr);
                  }
                  play (e, 1, position);
              } },
        };

        for (const auto& path : paths)
        {
            SCOPED_TRACE (path.name);
            FailingEngine engine;
            engine.prepareToPlay (512, 2, 2, 48000.0);
            std::int64_t position = 0;
            play (engine, 20, position);
            const auto* running = engine.getBus().contour.get();

            engine.failBuilds = true;
            EXPECT_NO_THROW (path.changePhaseMode (engine, position));
            EXPECT_EQ (engine.getBus().contour.get(), running) << "the running configuration stays";
            EXPECT_FALSE (engine.reconfiguring.load());
            EXPECT_GT (playedPeak (engine, position), 0.01f) << "and plays";

            engine.failBuilds = false;
            engine.prepareToPlay (512, 2, 2, 48000.0);
            EXPECT_NE (engine.getBus().contour.get(), running) << "the next prepare builds what was asked for";
            const bool minimum = engine.getInt (PluginParamInt::phaseMode) == LoudnessContourFIR::phaseMinimum;
            EXPECT_EQ (engine.getBus().contourLatency == 0, minimum) << "the contour plays the phase mode asked for";
            EXPECT_GT (playedPeak (engine, position), 0.01f);
        }
    }
    juce::MessageManager::deleteInstance();
}

namespace
{
/** The stamp of the oldest spectrum job the display still has to show, -1 when none is queued. */
double oldestQueuedStamp (Loudness& engine)
{
    const auto& queue = engine.getHistory().sourceQueue;
    return queue.isEmpty() ? -1.0 : queue.getEntry (0).stamp;
}

/** Plays, jumps to another position with the history held by the display (or not), and plays on.
    Returns the oldest queued job's stamp before the jump and after the block that follows it. */
std::pair<double, double> oldestAroundAJump (bool historyBusyAtTheJump)
{
    TestEngine engine (true);
    engine.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
    engine.set (PluginParamFloat::blockSize, 512.0f); // one hop per host block
    engine.prepareToPlay (512, 2, 2, 48000.0);
    engine.setPlaybackState (PluginPlaybackState::statePlaying); // jobs are queued for the display
    std::int64_t position = 0;
    play (engine, 40, position);
    const double before = oldestQueuedStamp (engine);

    position += 10 * 48000; // the host jumps
    {
        std::unique_lock<std::mutex> display (engine.historyMutex, std::defer_lock);
        if (historyBusyAtTheJump)
            display.lock();
        std::thread audio ([&] { play (engine, 1, position); });
        audio.join();
    }
    play (engine, 1, position);
    EXPECT_EQ (engine.getDiscontinuityCount(), 2) << "the start and the jump";
    return { before, oldestQueuedStamp (engine) };
}
} // namespace

// A jump in the host position resets the display's spectrum queues: what was queued before the jump
// must not be shown as if it followed it. A block that finds the history busy at the jump cannot
// do that; the next block that holds the history does it first, so nothing queued before the jump
// is left.
TEST (EngineLocks, AJumpWhileTheHistoryIsBusyStillResetsTheSpectrumQueues)
{
    const auto [beforeFree, afterFree] = oldestAroundAJump (false);
    const auto [beforeBusy, afterBusy] = oldestAroundAJump (true);
    ASSERT_GE (beforeFree, 0.0) << "jobs are queued while playing";
    ASSERT_GT (afterFree, beforeFree) << "the jump dropped the jobs queued before it";
    ASSERT_GE (beforeBusy, 0.0);
    EXPECT_GT (afterBusy, beforeBusy) << "jobs from before the jump are still queued";
}
