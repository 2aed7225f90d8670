// What the audio thread fills is in memory once it is built: its first writes take no page fault
// (a fault there is an allocation the block waits for). Each structure is built as a prepare builds
// it, then filled as the blocks fill it, and the faults this thread took while filling are counted.

#include "LoudnessRunningMaximum/LoudnessRunningMaximum.h"
#include "LoudnessSampleFifo/LoudnessSampleFifo.h"
#include "LoudnessSpectrumQueue/LoudnessSpectrumQueue.h"
#include "LoudnessTimeline/LoudnessTimeline.h"
#include "LoudnessWindowRequest/LoudnessWindowRequest.h"
#include "PluginResidentPages/PluginResidentPages.h"
#include "PluginRunningExtremum/PluginRunningExtremum.h"
#include "PluginRunningStatistics/PluginRunningStatistics.h"
#include "PluginSampleWindows/PluginSampleWindows.h"

#include "support/ThreadPageFaults.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{
struct Filling
{
    const char* what;
    std::function<std::function<void()>()> build; // builds, and returns what fills it
};
} // namespace

TEST (ResidentPages, StructuresTheAudioThreadFillsTakeNoPageFaultWhenFilled)
{
    // Large blocks come from the system as fresh pages, as in a host that has run a while (a test
    // process that freed large blocks earlier would otherwise recycle pages that are in memory).
    mallopt (M_MMAP_THRESHOLD, 128 * 1024);
    // This program's code is mapped as a prepare maps the plug-in's: what is counted is the data.
    PluginResidentPages::bringModuleIntoMemory();

    constexpr int threeSeconds = 144000; // at 48 kHz
    const std::vector<float> samples (threeSeconds, 0.25f);
    const Filling cases[] = {
        { "the meter's running sums over 3 s",
          [] {
              auto statistics = std::make_shared<PluginRunningStatistics>();
              statistics->reset (threeSeconds, 2);
              return std::function<void()> ([statistics] {
                  for (int i = 0; i < threeSeconds; ++i)
                      for (std::uint64_t c = 0; c < 2; ++c)
                          statistics->pushRaw (c, 0.5);
              });
          } },
        { "a sample FIFO of 3 s",
          [&samples] {
              auto fifo = std::make_shared<LoudnessSampleFifo<float>>();
              fifo->resize (2, 512, threeSeconds);
              return std::function<void()> ([fifo, &samples] {
                  for (int j = 0; j < 2; ++j)
                      fifo->appendScaled (j, samples.data(), -1, threeSeconds, 0.5f);
              });
          } },
        { "a spectrum queue filled to capacity",
          [] {
              auto queue = std::make_shared<LoudnessSpectrumQueue>();
              return std::function<void()> ([queue] {
                  for (int i = 0; i < LoudnessSpectrumQueue::capacity; ++i)
                      queue->push ({ 0, nullptr, 0 }, false, 0.0);
              });
          } },
        { "the timeline's ring rows",
          [] {
              auto timeline = std::make_shared<LoudnessTimeline>();
              timeline->prepare (2);
              timeline->bringRowsIntoMemory (2000);
              return std::function<void()> ([timeline] {
                  for (int row = 0; row < 2000; ++row)
                      for (int c = 0; c < 2; ++c)
                          timeline->getCell (row, 0, c)[0] = -20.0f;
              });
          } },
        { "a snapshot pool every slot of which is taken",
          [] {
              auto windows = std::make_shared<PluginSampleWindows>();
              windows->resize (8192, 512, 128, 2);
              return std::function<void()> ([windows] {
                  for (int c = 0; c < 2; ++c)
                      while (windows->acquire (c, true) != nullptr)
                      {
                      }
              });
          } },
        // Rings and lists that are given room when they are built and that the blocks fill: a
        // steadily falling level keeps every value in a peak hold's queue, so it fills its ring.
        { "the display's peak hold over a long history",
          [] {
              auto hold = std::make_shared<PluginRunningMaximum> (20000, 2);
              return std::function<void()> ([hold] {
                  for (int i = 0; i < 20000; ++i)
                      for (std::uint64_t c = 0; c < 2; ++c)
                          hold->push (c, -0.001f * (float) i);
              });
          } },
        { "the display's peak hold after its history grew",
          [] {
              auto hold = std::make_shared<PluginRunningMaximum> (100, 2);
              for (int i = 0; i < 100; ++i)
                  hold->push (0, -0.001f * (float) i);
              hold->setLength (20000);
              return std::function<void()> ([hold] {
                  for (int i = 100; i < 20000; ++i)
                      hold->push (0, -0.001f * (float) i);
              });
          } },
        { "a meter's peak hold over 3 s in 32-sample blocks",
          [] {
              auto hold = std::make_shared<LoudnessRunningMaximum>();
              hold->setWindow (3 * 192000);
              hold->reserveForBlockSize (32);
              return std::function<void()> ([hold] {
                  for (int i = 0; i < 3 * 192000 / 32; ++i)
                      hold->push (32, -0.001f * (float) i);
              });
          } },
        { "the look-ahead window's value list",
          [] {
              auto request = std::make_shared<LoudnessWindowRequest>();
              request->reserve (60000);
              return std::function<void()> ([request] {
                  for (int i = 0; i < 60000; ++i)
                      request->scratch.push_back ((float) i);
              });
          } },
    };

    for (const auto& c : cases)
    {
        const auto fill = c.build();
        const auto before = qel_test::threadPageFaults();
        fill();
        EXPECT_EQ (qel_test::threadPageFaults() - before, 0) << c.what;
    }
}

namespace
{
bool allZero (const unsigned char* p, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i] != 0)
            return false;
    return true;
}
} // namespace

// Large storage comes from blocks kept in memory: every piece zeroed and on 64 bytes, no two pieces
// sharing a byte, and the room a rebuild gave back serves the next one without a fresh page, in
// pieces of other sizes and in whatever order they were given back.
TEST (ResidentPages, LargeStorageIsZeroedSeparateAndReusedWithoutFreshPages)
{
    PluginResidentPages::trim();
    const std::vector<std::size_t> sizes = { PluginResidentPages::largeBytes, 1000 * 1000 + 8, std::size_t (3) << 20,
                                             std::size_t (9) << 20, 100 * 1024 + 1, std::size_t (5) << 20 };
    const std::vector<std::size_t> reversed (sizes.rbegin(), sizes.rend());
    const std::vector<std::vector<std::size_t>> rounds = { sizes, sizes, reversed };
    for (std::size_t round = 0; round < rounds.size(); ++round)
    {
        SCOPED_TRACE (testing::Message() << "round " << round);
        const auto before = qel_test::threadPageFaults();
        std::vector<unsigned char*> pieces;
        for (std::size_t i = 0; i < rounds[round].size(); ++i)
        {
            auto* p = static_cast<unsigned char*> (PluginResidentPages::allocate (rounds[round][i]));
            ASSERT_NE (p, nullptr);
            EXPECT_EQ (reinterpret_cast<std::uintptr_t> (p) % 64, 0u);
            EXPECT_TRUE (allZero (p, rounds[round][i])) << rounds[round][i] << " bytes";
            std::memset (p, static_cast<int> (i + 1), rounds[round][i]);
            pieces.push_back (p);
        }
        // The pieces' pages were in memory; only the pool's small bookkeeping on the heap may fault.
        if (round > 0)
        {
            EXPECT_LT (qel_test::threadPageFaults() - before, 8) << "the pieces given back were in memory";
        }
        for (std::size_t i = 0; i < pieces.size(); ++i)
        {
            const auto* p = pieces[i];
            EXPECT_TRUE (std::all_of (p, p + rounds[round][i], [i] (unsigned char b) { return b == i + 1; })) << "piece " << i;
        }
        // Given back out of order: the rooms between them join again.
        for (const std::size_t i : { 1, 4, 0, 5, 2, 3 })
            PluginResidentPages::release (pieces[i], rounds[round][i]);
    }
}

// Storage given back stays in memory for the next prepare until it is trimmed; then the system has
// it back, whether its block still holds other pieces or not, and a piece carved there later is zeroed
// and in memory again.
TEST (ResidentPages, TrimmingGivesBackTheRoomNothingHolds)
{
    const auto resident = [] (const void* p) {
        unsigned char pages = 0;
        const auto page = reinterpret_cast<std::uintptr_t> (p) & ~std::uintptr_t (4095);
        return ::mincore (reinterpret_cast<void*> (page), 1, &pages) == 0 && (pages & 1) != 0;
    };
    PluginResidentPages::trim();
    constexpr std::size_t bytes = (std::size_t (5) << 20) + 4096;
    auto* given = static_cast<unsigned char*> (PluginResidentPages::allocate (bytes));
    auto* held = static_cast<unsigned char*> (PluginResidentPages::allocate (PluginResidentPages::largeBytes));
    ASSERT_NE (given, nullptr);
    ASSERT_NE (held, nullptr);
    std::memset (given, 7, bytes);
    PluginResidentPages::release (given, bytes);
    EXPECT_TRUE (resident (given + bytes / 2)) << "kept for the next prepare";
    PluginResidentPages::trim();
    EXPECT_FALSE (resident (given + bytes / 2)) << "trimmed";
    EXPECT_TRUE (resident (held)) << "still held";
    EXPECT_TRUE (allZero (held, PluginResidentPages::largeBytes));

    auto* again = static_cast<unsigned char*> (PluginResidentPages::allocate (bytes));
    ASSERT_NE (again, nullptr);
    EXPECT_TRUE (allZero (again, bytes));
    for (std::size_t at = 0; at < bytes; at += 4096)
    {
        ASSERT_TRUE (resident (again + at)) << "byte " << at << " of a piece taken after trimming";
    }
    PluginResidentPages::release (again, bytes);
    PluginResidentPages::release (held, PluginResidentPages::largeBytes);
}
