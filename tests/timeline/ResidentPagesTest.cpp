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
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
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

// The fields of the /proc/self/smaps entry of the mapping that holds p ("AnonHugePages" -> "0 kB",
// "VmFlags" -> "rd wr mr mw me ac nh", ...); empty when no mapping holds it.
std::map<std::string, std::string> mappingHolding (const void* p)
{
    const auto at = reinterpret_cast<std::uintptr_t> (p);
    std::ifstream smaps ("/proc/self/smaps");
    std::map<std::string, std::string> fields;
    bool inside = false;
    std::string line;
    while (std::getline (smaps, line))
    {
        const auto colon = line.find (':');
        const auto space = line.find (' ');
        if (colon == std::string::npos || space < colon) // "start-end perms ...": a new mapping
        {
            if (inside)
                break;
            const auto dash = line.find ('-');
            const auto start = std::stoull (line.substr (0, dash), nullptr, 16);
            const auto end = std::stoull (line.substr (dash + 1, space - dash - 1), nullptr, 16);
            inside = at >= start && at < end;
            if (inside)
                fields["Address"] = line.substr (0, space);
        }
        else if (inside)
        {
            const auto value = line.find_first_not_of (' ', colon + 1);
            fields[line.substr (0, colon)] = value == std::string::npos ? "" : line.substr (value);
        }
    }
    return fields;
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
    PluginResidentPages::trim();
    EXPECT_FALSE (resident (held)) << "trimmed once nothing is held";
}

// Large storage is on small pages only, whether the system hands out large ones when asked or on its
// own: an audio thread whose storage lay on large pages took two to four times as many blocks over
// their budget on the virtual machines measured, and a large page the system must first assemble by
// compacting memory makes the prepare slower, not faster.
TEST (ResidentPages, LargeStorageIsOnSmallPages)
{
    PluginResidentPages::trim();
    const std::vector<std::size_t> sizes = { PluginResidentPages::largeBytes, std::size_t (3) << 20, std::size_t (9) << 20 };
    std::vector<void*> pieces;
    for (const auto bytes : sizes)
    {
        SCOPED_TRACE (testing::Message() << bytes << " bytes");
        auto* p = PluginResidentPages::allocate (bytes);
        ASSERT_NE (p, nullptr);
        pieces.push_back (p);
        const auto fields = mappingHolding (p);
        ASSERT_FALSE (fields.empty()) << "no mapping holds the piece";
        std::istringstream flags (fields.at ("VmFlags"));
        const std::vector<std::string> words { std::istream_iterator<std::string> (flags), {} };
        const auto has = [&words] (const char* flag) { return std::find (words.begin(), words.end(), flag) != words.end(); };
        EXPECT_TRUE (has ("nh") && ! has ("hg")) << "VmFlags: " << fields.at ("VmFlags");
        EXPECT_EQ (fields.at ("AnonHugePages"), "0 kB");
    }
    for (std::size_t i = 0; i < pieces.size(); ++i)
        PluginResidentPages::release (pieces[i], sizes[i]);
}

// Large storage takes little more memory than its pieces: pages come into memory as pieces reach
// them, not a block at a time, so no room that no later piece fits is kept resident. The pieces are a
// stereo meter's windows at 96 kHz, in the order a prepare asks for them; a pool of 4 MiB blocks
// held 28 MiB for their 24.4 MiB.
TEST (ResidentPages, LargeStorageTakesLittleMoreMemoryThanItsPieces)
{
    PluginResidentPages::trim();
    const std::vector<std::size_t> sizes = { 2304000, 1190400, 2304000, 1190400, 2304000, 1190400,
                                             2304000, 1190400, 4608000, 1190400, 4608000, 1190400 };
    std::vector<void*> pieces;
    std::map<std::string, std::size_t> residentKiB; // of every mapping that holds a piece
    for (const auto bytes : sizes)
    {
        auto* p = PluginResidentPages::allocate (bytes);
        ASSERT_NE (p, nullptr);
        pieces.push_back (p);
    }
    for (auto* p : pieces)
    {
        const auto fields = mappingHolding (p);
        ASSERT_FALSE (fields.empty());
        residentKiB[fields.at ("Address")] = std::stoull (fields.at ("Rss"));
    }
    std::size_t resident = 0;
    for (const auto& [address, kiB] : residentKiB)
        resident += kiB * 1024;
    const auto held = std::accumulate (sizes.begin(), sizes.end(), std::size_t (0));
    EXPECT_LE (resident, held + (std::size_t (2) << 20)) << residentKiB.size() << " mappings";
    for (std::size_t i = 0; i < pieces.size(); ++i)
        PluginResidentPages::release (pieces[i], sizes[i]);
}
