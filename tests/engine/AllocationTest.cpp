#include "EngineTestSupport.h"

#include "PluginBlockScope/PluginBlockScope.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <thread>

#include "support/AllocationCounter.h"

QEL_DEFINE_ALLOCATION_COUNTER()

namespace
{
int countAllocations (const std::function<void()>& fn)
{
    const CountAllocations counter;
    fn();
    return counter.count();
}

// Runs the engine's other paths in this process before anything is counted, whichever test runs
// first or alone: prepares at two rates, every output mode, structural changes and resets made inside
// a block and handed to the message thread, and the message loop with messages of its own. A
// check that only passes in a fresh process (nothing grown, nothing cached, no queue used yet) cannot
// pass by test order.
void warmUpEnginePaths()
{
    juce::MessageManager::getInstance(); // this thread is the message thread
    TestEngine engine;                   // the product's FIR contour
    engine.setBool (PluginParamBool::adaptiveSPL, true, false, nullptr);
    engine.prepareToPlay (256, 2, 2, 44100.0);
    engine.prepareToPlay (512, 2, 2, 48000.0);
    const auto input = makeSine (2, 8192, 440.0, 48000.0, 0.3f);

    std::thread audio ([&] {
        for (const int mode : { 0, 1, 2 })
        {
            engine.setInt (PluginParamInt::outputType, mode, false, nullptr);
            engine.setFloat (PluginParamFloat::dryWet, false, nullptr, mode == 0 ? 40.0f : 100.0f);
            runInRandomBlocks (engine, input, 512, (unsigned) mode);
        }
        {
            const PluginBlockScope hostProcessCall;
            engine.setFloat (PluginParamFloat::historyLength, false, nullptr, 3000.0f);
            engine.setInt (PluginParamInt::fftWindowSize, 5, false, nullptr);
            engine.resetProcessing();
        }
        runInRandomBlocks (engine, input, 512, 7u);
    });
    audio.join();
    engine.handlePendingChanges();
    engine.resetProcessing();

    for (int i = 0; i < 8; ++i)
        juce::MessageManager::callAsync ([] {});
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    runInRandomBlocks (engine, input, 512, 9u);
}
} // namespace

// After prepare, blocks of any size up to the prepared maximum allocate nothing, in every output mode,
// from the very first block (when the meter windows fill and the first hops reach the filter).
TEST (EngineRealTime, ProcessingAllocatesNothingAfterPrepare)
{
#if ! QEL_ALLOCATION_COUNTER_AVAILABLE
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#endif
    warmUpEnginePaths();
    Loudness engine;
    engine.setBool (PluginParamBool::adaptiveSPL, true, false, nullptr);
    engine.prepareToPlay (512, 2, 2, 48000.0);

    const auto input = makeSine (2, 48000, 1000.0, 48000.0, 0.3f);
    // Sized through setSize, so that the block sizes below never make the test's own buffer reallocate.
    juce::AudioBuffer<float> buffer;
    buffer.setSize (2, 512, false, false, true);
    int pos = 0;
    auto run = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            const int n = 512 - (b % 5) * 97;
            buffer.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input[static_cast<std::size_t> (c)].data() + (pos % 40000), n);
            engine.processBlock (2, 2, buffer, pos, false);
            pos += n;
        }
    };

    EXPECT_EQ (countAllocations ([&] { run (20); }), 0) << "first blocks";
    engine.setPlaybackState (3); // playing: a full spectrum ring is run on the audio thread, not dropped
    for (const int mode : { 0, 2, 1 })
    {
        engine.setInt (PluginParamInt::outputType, mode, false, nullptr);
        engine.setFloat (PluginParamFloat::dryWet, false, nullptr, 50.0f);
        EXPECT_EQ (countAllocations ([&] { run (200); }), 0) << "output mode " << mode;
    }

    // A reset, and the blocks after it that refill the FIFOs and the meter windows.
    EXPECT_EQ (countAllocations ([&] {
                   engine.resetProcessing();
                   run (100);
               }),
               0)
        << "reset";
}

// A host that prepares again with a larger maximum block (same rate and channels, so nothing else is
// rebuilt) gets buffers for its new blocks: they allocate nothing either, in both precisions.
TEST (EngineRealTime, APrepareForLargerBlocksSizesTheBuffersForThem)
{
#if ! QEL_ALLOCATION_COUNTER_AVAILABLE
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#endif
    warmUpEnginePaths();
    Loudness engine;
    engine.prepareToPlay (256, 2, 2, 48000.0);
    engine.prepareToPlay (4096, 2, 2, 48000.0);

    const auto input = makeSine (2, 4096, 1000.0, 48000.0, 0.3f);
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::AudioBuffer<double> doubles (2, 4096);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
        {
            buffer.setSample (c, i, input[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)]);
            doubles.setSample (c, i, input[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)]);
        }
    EXPECT_EQ (countAllocations ([&] {
                   for (int b = 0; b < 8; ++b)
                   {
                       engine.processBlock (2, 2, buffer, -1, false);
                       engine.processBlock (2, 2, doubles, -1, false);
                   }
               }),
               0);
}

TEST (EngineRealTime, DoublePrecisionProcessingAllocatesNothingAfterPrepare)
{
#if ! QEL_ALLOCATION_COUNTER_AVAILABLE
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#endif
    warmUpEnginePaths();
    Loudness engine;
    engine.setBool (PluginParamBool::adaptiveSPL, true, false, nullptr);
    engine.prepareToPlay (512, 2, 2, 48000.0);

    juce::AudioBuffer<double> buffer (2, 512);
    std::int64_t pos = 0;
    auto run = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b, pos += 512)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.3 * std::sin (0.05 * static_cast<double> (pos + i)));
            engine.processBlock (2, 2, buffer, pos, false);
        }
    };
    EXPECT_EQ (countAllocations ([&] { run (20); }), 0) << "first blocks";
    EXPECT_EQ (countAllocations ([&] { run (200); }), 0);
}

// A structural change that reaches the engine inside a block (the host's process call delivers its
// automation there) is only recorded there; the re-prepare happens afterwards on the message thread.
TEST (EngineRealTime, StructuralChangeOnTheAudioThreadIsDeferred)
{
#if ! QEL_ALLOCATION_COUNTER_AVAILABLE
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#endif
    warmUpEnginePaths();
    {
        TestEngine engine (true);
        engine.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
        engine.set (PluginParamFloat::blockSize, 512.0f);
        engine.prepareToPlay (512, 2, 2, 48000.0);

        int allocations = -1;
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            engine.processBlock (2, 2, buffer, 0, false);
            allocations = countAllocations ([&] {
                const PluginBlockScope hostProcessCall;
                engine.set (PluginParamFloat::blockSize, 1024.0f);
                engine.setFloat (PluginParamFloat::historyLength, false, nullptr, 5000.0f);
                engine.setInt (PluginParamInt::fftWindowSize, 4, false, nullptr);
                engine.resetProcessing();
                engine.processBlock (2, 2, buffer, 512, false); // carries the reset out
            });
        });
        audio.join();

        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (engine.getBus().inputFifo.hop, 512) << "nothing rebuilt inside the block";

        engine.handlePendingChanges(); // what the message loop runs
        EXPECT_EQ (engine.getBus().inputFifo.hop, 1024);
    }
    juce::MessageManager::deleteInstance();
}

// Without a message loop (offline tools) the same change on the processing thread applies at once.
TEST (EngineRealTime, StructuralChangeWithoutMessageLoopAppliesInPlace)
{
    TestEngine engine (true);
    engine.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
    engine.set (PluginParamFloat::blockSize, 512.0f);
    engine.prepareToPlay (512, 2, 2, 48000.0);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    engine.processBlock (2, 2, buffer, 0, false);
    engine.set (PluginParamFloat::blockSize, 1024.0f);
    EXPECT_EQ (engine.getBus().inputFifo.hop, 1024);
}

// A theme colour automated on the audio thread is only recorded there, without allocating; the
// colours change when the message thread applies the record.
TEST (EngineRealTime, ColourAutomationOnTheAudioThreadIsAppliedOnTheMessageThread)
{
#if ! QEL_ALLOCATION_COUNTER_AVAILABLE
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#endif
    warmUpEnginePaths();
    {
        TestEngine engine (true);
        engine.prepareToPlay (512, 2, 2, 48000.0);
        auto* manager = engine.getLookAndFeelManager();
        ASSERT_NE (manager, nullptr);
        const auto before = manager->getBaseColour (ThemeSlot::source);
        const float red = before.getFloatRed() > 0.5f ? 0.1f : 0.9f;

        int allocations = -1;
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            engine.processBlock (2, 2, buffer, 0, false);
            allocations = countAllocations ([&] { engine.set (PluginParamFloat::sourceR, red); });
        });
        audio.join();

        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (manager->getBaseColour (ThemeSlot::source), before) << "nothing applied on the audio thread";
        EXPECT_TRUE (manager->applyPendingColourChanges());
        EXPECT_NE (manager->getBaseColour (ThemeSlot::source), before);
    }
    juce::MessageManager::deleteInstance();
}
