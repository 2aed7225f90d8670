#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessSpectrumQueue/LoudnessSpectrumQueue.h"
#include "LoudnessSpectrumStore/LoudnessSpectrumStore.h"
#include "PluginSampleWindows/PluginSampleWindows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
std::vector<float> counting (int from, int count)
{
    std::vector<float> v;
    for (int i = 0; i < count; ++i)
        v.push_back ((float) (from + i));
    return v;
}

// A source row of one channel: windows, store and queue wired as the engine's history wires them.
struct SpectrumFixture
{
    LoudnessParams params;
    PluginSampleWindows windows;
    LoudnessSpectrumStore store { &params };
    LoudnessSpectrumQueue queue { &store };

    SpectrumFixture (int slots, int capacity, int group)
    {
        windows.resize (128, 64, slots, 1);
        EXPECT_TRUE (store.prepare (1, capacity, group, 128, 0, 0.0));
        store.setWindows (0, &windows);
        queue.setInterval (64.0);
    }

    LoudnessSpectrumJob snapshotJob()
    {
        return { 0, windows.acquire (0, true), 0 };
    }
};
} // namespace

TEST (SampleWindows, PushKeepsTheNewestSamples)
{
    PluginSampleWindows w;
    w.resize (8, 4, 2, 1);
    const auto a = counting (1, 5);
    w.push (0, a.data(), 5);
    EXPECT_EQ (std::vector<float> (w.getWindowData (0), w.getWindowData (0) + 8),
               (std::vector<float> { 0, 0, 0, 1, 2, 3, 4, 5 }));
    const auto b = counting (100, 10);
    w.push (0, b.data(), 10);
    EXPECT_EQ (std::vector<float> (w.getWindowData (0), w.getWindowData (0) + 8), counting (102, 8));
    const std::vector<double> d { 0.5, 0.25 };
    w.pushDouble (0, d.data(), 2);
    EXPECT_EQ (w.getWindowData (0)[6], 0.5f);
    EXPECT_EQ (w.getWindowData (0)[7], 0.25f);
    w.push (0, nullptr, 3);
    EXPECT_EQ (std::vector<float> (w.getWindowData (0), w.getWindowData (0) + 8), std::vector<float> (8, 0.0f));
}

TEST (SampleWindows, SlotPoolHandsOutReleasedSlotsFirst)
{
    PluginSampleWindows w;
    w.resize (40, 8, 3, 1);
    EXPECT_EQ (w.getStride(), 64);
    const auto x = counting (1, 40);
    w.push (0, x.data(), 40);

    float* s1 = w.acquire (0, true);
    float* s2 = w.acquire (0, true);
    float* s3 = w.acquire (0, true);
    ASSERT_TRUE (s1 && s2 && s3);
    EXPECT_EQ (s1 - s2, 64); // highest offset first
    EXPECT_EQ (std::vector<float> (s3, s3 + 40), x);
    EXPECT_EQ (w.acquire (0, false), s3);

    EXPECT_EQ (w.acquire (0, true), nullptr);
    EXPECT_EQ (w.acquire (0, false), nullptr);

    w.release (0, s2);
    w.release (0, s2);     // a repeated release cannot hand one slot out twice
    w.release (0, s1 + 3); // not a slot
    EXPECT_EQ (w.getFreeSlotCount (0), 1);
    EXPECT_EQ (w.acquire (0, true), s2);

    w.resize (40, 8, 3, 1); // unchanged: every slot free, window zeroed, same block
    EXPECT_EQ (w.getFreeSlotCount (0), 3);
    EXPECT_EQ (w.getWindowData (0)[39], 0.0f);
    EXPECT_EQ (w.acquire (0, true), s1);
}

// A pool the audio thread snapshots into (the default) is in memory as a whole once built; one built
// with fewer slots in memory takes memory only for those (the ones handed out first), none when built
// with 0, and then only for the slots a snapshot fills.
TEST (SampleWindows, PoolPagesAreTakenOnlyAsSlotsAreWritten)
{
    constexpr int length = 8192, slots = 128; // 32 KiB slots: a 4 MiB mapped pool
    constexpr std::size_t slotBytes = length * sizeof (float);
    PluginSampleWindows whole, partly, lazy;
    whole.resize (length, 512, slots, 2);
    partly.resize (length, 512, slots, 2, 8);
    lazy.resize (length, 512, slots, 2, 0);
    EXPECT_EQ (whole.getResidentPoolBytes(), 2 * slots * slotBytes);
    EXPECT_EQ (partly.getResidentPoolBytes(), 2 * 8 * slotBytes);
    EXPECT_EQ (lazy.getResidentPoolBytes(), 0u);

    std::vector<float*> taken;
    for (int i = 0; i < 3; ++i)
        taken.push_back (lazy.acquire (1, true));
    EXPECT_EQ (lazy.getResidentPoolBytes(), 3 * slotBytes);
    // Given back and taken again, a slot costs nothing more.
    for (auto* slot : taken)
        lazy.release (1, slot);
    for (int i = 0; i < 3; ++i)
        lazy.acquire (1, true);
    EXPECT_EQ (lazy.getResidentPoolBytes(), 3 * slotBytes);

    // A small pool is ordinary heap memory: all of it counts.
    PluginSampleWindows small;
    small.resize (128, 64, 4, 1, 0);
    EXPECT_EQ (small.getResidentPoolBytes(), 4 * 128 * sizeof (float));
}

TEST (SpectrumQueue, StampsAreSpacedByTheInterval)
{
    SpectrumFixture f (16, 4, 1);
    // A block of three hops arriving at once at clock 1000: one stamp per hop, two channels' jobs
    // of a hop would share it.
    for (int hop = 0; hop < 3; ++hop)
    {
        f.queue.push ({ 0, nullptr, 0 }, false, 1000.0);
        f.queue.push ({ 0, nullptr, 0 }, false, 1000.0);
        f.queue.advance();
    }
    ASSERT_EQ (f.queue.size(), 6);
    const double expected[] = { 1000, 1000, 1064, 1064, 1128, 1128 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (f.queue.getEntry (i).stamp, expected[i]) << i;

    // Processing fell behind: the next stamp snaps to the clock.
    f.queue.push ({ 0, nullptr, 0 }, false, 5000.0);
    EXPECT_EQ (f.queue.getEntry (6).stamp, 5000.0);

    // Only due jobs run, oldest first.
    EXPECT_EQ (f.queue.runDue (1064.0), 4);
    EXPECT_EQ (f.queue.size(), 3);
    EXPECT_EQ (f.queue.getEntry (0).stamp, 1128.0);
}

TEST (SpectrumQueue, OverflowWhileStoppedDropsAndReturnsEverySlot)
{
    const int n = LoudnessSpectrumQueue::capacity;
    SpectrumFixture f (n + 1, 8, 1);
    for (int i = 0; i < n; ++i)
        f.queue.push (f.snapshotJob(), false, 0.0);
    EXPECT_EQ (f.windows.getFreeSlotCount (0), 1);

    f.queue.push (f.snapshotJob(), false, 10.0);
    EXPECT_EQ (f.queue.size(), 1);
    EXPECT_EQ (f.store.getPushes (0, 0), 0);       // nothing analysed
    EXPECT_EQ (f.windows.getFreeSlotCount (0), n); // all dropped slots are back
    EXPECT_EQ (f.queue.getLastStamp(), 10.0);

    // Dropping by a reset returns the remaining slot too.
    f.queue.flush (false, 20.0);
    EXPECT_EQ (f.windows.getFreeSlotCount (0), n + 1);
}

TEST (SpectrumQueue, OverflowWhilePlayingRunsTheQueuedJobs)
{
    const int n = LoudnessSpectrumQueue::capacity;
    const int capacity = 8;
    SpectrumFixture f (n + 1, capacity, 1);
    for (int i = 0; i < n; ++i)
        f.queue.push (f.snapshotJob(), true, 0.0);
    f.queue.push (f.snapshotJob(), true, 10.0);

    EXPECT_EQ (f.queue.size(), 1);
    EXPECT_EQ (f.store.getPushes (0, 0), n);
    EXPECT_EQ (f.store.getCount (0, 0), (float) capacity);
    // The ring keeps the last C spectra; the new job holds one slot; the rest are back.
    EXPECT_EQ (f.windows.getFreeSlotCount (0), n + 1 - capacity - 1);
}

TEST (SpectrumStore, GroupsOfFourEnterTheSumTogether)
{
    SpectrumFixture f (16, 8, 4);
    const int bins = f.store.getBinCount();
    std::vector<float*> slots;
    for (int i = 0; i < 4; ++i)
    {
        float* s = f.windows.acquire (0, true);
        std::fill (s, s + bins, (float) (i + 1));
        slots.push_back (s);
    }
    for (int i = 0; i < 3; ++i)
    {
        f.store.addSpectrum (0, 0, slots[(std::size_t) i], false);
        EXPECT_EQ (f.store.getSum (0, 0)[5], 0.0f) << i;
        EXPECT_EQ (f.store.getCount (0, 0), 0.0f);
    }
    f.store.addSpectrum (0, 0, slots[3], false);
    EXPECT_EQ (f.store.getSum (0, 0)[5], 10.0f);
    EXPECT_EQ (f.store.getCount (0, 0), 4.0f);
    // The group's first slot stays in the ring; the three added into it are free again.
    EXPECT_EQ (f.windows.getFreeSlotCount (0), 16 - 1);
}

TEST (SpectrumStore, CountStaysWithinTheRingUnlessHeld)
{
    for (bool hold : { false, true })
    {
        SpectrumFixture f (64, 8, 2);
        f.params.setBool (PluginParamBool::histogramHold, hold, false, nullptr);
        f.params.setBool (PluginParamBool::showSpectrumPeak, false, false, nullptr);
        for (int i = 0; i < 30; ++i)
        {
            float* s = f.windows.acquire (0, true);
            ASSERT_NE (s, nullptr);
            std::fill (s, s + f.store.getBinCount(), 1.0f);
            f.store.addSpectrum (0, 0, s, false);
            if (! hold)
            {
                EXPECT_LE (f.store.getCount (0, 0), 8.0f);
            }
        }
        EXPECT_EQ (f.store.getCount (0, 0), hold ? 30.0f : 8.0f);
        EXPECT_EQ (f.windows.getFreeSlotCount (0), 64 - 4);   // the ring keeps four groups' slots
        EXPECT_TRUE (std::isinf (f.store.getPeak (0, 0)[0])); // peaks off: never changed
    }
}

TEST (SpectrumStore, JobsAnalyseTheirSnapshot)
{
    SpectrumFixture f (4, 8, 1);
    f.params.setBool (PluginParamBool::showSpectrumPeak, true, false, nullptr);
    std::vector<float> dc (128, 0.5f);
    f.windows.push (0, dc.data(), 128);
    f.queue.push (f.snapshotJob(), false, 0.0);
    EXPECT_EQ (f.queue.runDue (0.0), 1);
    EXPECT_NEAR (f.store.getSum (0, 0)[0], 0.5f, 1e-6f); // a constant reads its value at DC
    EXPECT_NEAR (f.store.getPeak (0, 0)[0], 0.5f, 1e-6f);
    f.store.resetPeaks (0, -1);
    EXPECT_TRUE (std::isinf (f.store.getPeak (0, 0)[0]));
}

// A new history length keeps what was collected: a shorter one drops only the oldest spectra (out of
// the sum unless held, their slots back to the windows), a longer one loses nothing.
TEST (SpectrumStore, NewHistoryLengthTrimsOnlyTheOldestSpectra)
{
    for (const bool hold : { false, true })
    {
        SCOPED_TRACE (hold ? "held" : "not held");
        SpectrumFixture f (32, 8, 1);
        f.params.setBool (PluginParamBool::histogramHold, hold, false, nullptr);
        f.params.setBool (PluginParamBool::showSpectrumPeak, false, false, nullptr);
        const int bins = f.store.getBinCount();
        for (int i = 1; i <= 8; ++i) // spectra of value 1 .. 8, oldest first
        {
            float* s = f.windows.acquire (0, true);
            std::fill (s, s + bins, (float) i);
            f.store.addSpectrum (0, 0, s, false);
        }
        ASSERT_EQ (f.store.getSum (0, 0)[3], 36.0f);
        ASSERT_EQ (f.windows.getFreeSlotCount (0), 32 - 8);

        // Longer: every spectrum stays, in the same sum.
        f.store.setCapacity (12, 1);
        EXPECT_EQ (f.store.getCapacity(), 12);
        EXPECT_EQ (f.store.getSum (0, 0)[3], 36.0f);
        EXPECT_EQ (f.store.getCount (0, 0), 8.0f);
        EXPECT_EQ (f.windows.getFreeSlotCount (0), 32 - 8);

        // Shorter: the newest three stay with room for the next; 1 .. 5 leave (the sum keeps them when held).
        f.store.setCapacity (4, 1);
        EXPECT_EQ (f.store.getSum (0, 0)[3], hold ? 36.0f : 6.0f + 7.0f + 8.0f);
        EXPECT_EQ (f.store.getCount (0, 0), hold ? 8.0f : 3.0f);
        EXPECT_EQ (f.windows.getFreeSlotCount (0), 32 - 3);

        // The ring goes on at its new length.
        for (int i = 9; i <= 12; ++i)
        {
            float* s = f.windows.acquire (0, true);
            std::fill (s, s + bins, (float) i);
            f.store.addSpectrum (0, 0, s, false);
        }
        EXPECT_EQ (f.store.getSum (0, 0)[3], hold ? 36.0f + 42.0f : 42.0f);
        EXPECT_EQ (f.windows.getFreeSlotCount (0), 32 - 4);
    }
}
