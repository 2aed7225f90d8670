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
