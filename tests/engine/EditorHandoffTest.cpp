// What the editor's frame and the message thread hold never makes the audio thread wait: a snapshot
// switch that a host automates inside a block while the frame holds the snapshot mutex, and a
// host's reset while a block holds the processing mutex, both return at once and still take effect.

#include "EngineTestSupport.h"

#include "PluginBlockScope/PluginBlockScope.h"
#include "support/WaitLimit.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace handoff
{
constexpr double rate = 48000.0;

/** Runs fn on a thread of its own (inside a block when asked) and tells whether it returned. Only a
    hang reaches the limit of finishes(); the caller lets go of what it holds afterwards, so the
    thread ends either way, and the destructor joins it. */
class OtherThread
{
public:
    OtherThread (bool insideBlock, std::function<void()> fn)
        : thread ([this, insideBlock, fn] {
              if (insideBlock)
              {
                  const PluginBlockScope block;
                  fn();
              }
              else
              {
                  fn();
              }
              const std::lock_guard<std::mutex> lock (mutex);
              done = true;
              returned.notify_all();
          })
    {
    }
    ~OtherThread() { thread.join(); }

    bool finishes()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return returned.wait_for (lock, std::chrono::milliseconds (qel_test::hangLimitMs), [this] { return done; });
    }

private:
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::thread thread;
};

bool captureRequested (Loudness& engine, int type)
{
    const LoudnessSnapshots::ScopedAccess access (engine.snapshotMutex, engine.getSnapshots());
    return engine.getSnapshots().isCaptureRequested (type, 0);
}

std::vector<std::vector<float>> programme (int samples)
{
    return makeSine (2, samples, 997.0, rate, 0.25f);
}
} // namespace handoff

using handoff::OtherThread;

// Host automation of "Enable Source/Target/Output Snapshot" inside a block while the editor's frame
// holds the snapshot mutex for its raster pass: the block goes on at once, and the switch reaches
// the snapshots with the next holder of the mutex (the frame, or the message-thread timer when no
// editor draws).
TEST (EditorHandoff, ASnapshotSwitchInsideABlockNeverWaitsForTheEditorsFrame)
{
    juce::MessageManager::getInstance(); // this thread is the message thread
    {
        Loudness engine;
        engine.prepareToPlay (128, 2, 2, handoff::rate);

        const struct
        {
            PluginParamBool parameter;
            int type;
        } switches[] = { { PluginParamBool::snapshotEnableSrc, measurementSource },
                         { PluginParamBool::snapshotEnableTrg, measurementTarget },
                         { PluginParamBool::snapshotEnableOut, measurementOutput } };

        for (const auto& s : switches)
        {
            SCOPED_TRACE (testing::Message() << "snapshot type " << s.type);
            std::unique_lock<std::mutex> frame (engine.snapshotMutex);
            {
                OtherThread audio (true, [&] { engine.setBool ((int) s.parameter, true, false, nullptr); });
                EXPECT_TRUE (audio.finishes()) << "the block waited for the editor's frame";
                frame.unlock();
            }
            EXPECT_TRUE (handoff::captureRequested (engine, s.type)) << "the frame takes the switch in";

            // No frame draws: the timer's poll takes the switch off in.
            {
                OtherThread audio (true, [&] { engine.setBool ((int) s.parameter, false, false, nullptr); });
                EXPECT_TRUE (audio.finishes());
            }
            EXPECT_TRUE (engine.getSnapshots().hasRecordedCaptures());
            engine.handlePendingChanges();
            EXPECT_FALSE (engine.getSnapshots().hasRecordedCaptures());
            EXPECT_FALSE (engine.getSnapshots().isCaptureRequested (s.type, 0));
        }
    }
    juce::MessageManager::deleteInstance();
}

// Switches recorded while the mutex is held have the effect the same switches made under it would
// have had, in their order: an off among them drops the stored snapshot, the last one decides
// whether the channels capture.
TEST (EditorHandoff, RecordedSnapshotSwitchesActAsTheSameSwitchesMadeInOrder)
{
    const std::vector<std::vector<bool>> sequences = {
        { true },
        { false },
        { true, false },
        { false, true },
        { true, false, true },
        { false, true, false },
        { true, true },
    };
    const std::vector<float> spectrum (9, 0.5f);

    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (testing::Message() << "switches: " << sequence.size() << ", last " << sequence.back());
        LoudnessSnapshots direct, recorded;
        for (auto* s : { &direct, &recorded })
        {
            s->setChannelCount (2);
            s->setCapture (measurementTarget, true);
            s->store (measurementTarget, 0, (int) spectrum.size(), spectrum.data(), false, 1.0f); // captured
        }

        for (const bool on : sequence)
        {
            direct.setCapture (measurementTarget, on);
            recorded.recordCapture (measurementTarget, on);
        }
        recorded.takeRecordedCaptures();

        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_EQ (recorded.isCaptureRequested (measurementTarget, channel), direct.isCaptureRequested (measurementTarget, channel));
            EXPECT_EQ (recorded.getData (measurementTarget).stored.spectra[(size_t) channel] != nullptr,
                       direct.getData (measurementTarget).stored.spectra[(size_t) channel] != nullptr);
        }
        EXPECT_FALSE (recorded.hasRecordedCaptures());
    }
}

// The host's reset (VST3 setProcessing or setActive, on its message thread) while a block runs:
// the reset returns without waiting for the processing mutex, and the next block still starts
// afresh, bit for bit as after a prepare.
TEST (EditorHandoff, AResetFromTheMessageThreadNeverWaitsForARunningBlock)
{
    TestEngine engine;
    engine.prepareToPlay (512, 2, 2, handoff::rate);
    const auto input = handoff::programme ((int) handoff::rate);
    const auto first = runInRandomBlocks (engine, input, 512, 3);
    runInRandomBlocks (engine, handoff::programme ((int) handoff::rate / 3), 512, 4);

    std::unique_lock<std::mutex> block (engine.processingMutex);
    {
        OtherThread host (false, [&] { engine.resetProcessing(); });
        EXPECT_TRUE (host.finishes()) << "the reset waited for the running block";
        block.unlock();
    }
    EXPECT_EQ (runInRandomBlocks (engine, input, 512, 3), first) << "the next block starts afresh";
}
