#include "EngineTestSupport.h"

#include "LoudnessHistory/LoudnessHistory.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <limits>
#include <mutex>

namespace
{
constexpr double slotsRate = 48000.0;
constexpr int slotsBlock = 512;

// Plays seconds of noise in blocks of 512, continuing where the last call stopped; with drain, the
// display takes every queued spectrum after each block, as a display keeping pace with the audio does.
struct NoisePlayer
{
    juce::AudioBuffer<float> buffer { 2, slotsBlock };
    juce::Random random { 5 };
    std::int64_t position = 0;

    void play (Loudness& engine, double seconds, bool drain)
    {
        for (int b = 0; b < (int) (seconds * slotsRate) / slotsBlock; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < slotsBlock; ++i)
                    buffer.setSample (c, i, 0.2f * (random.nextFloat() * 2.0f - 1.0f));
            engine.processBlock (2, 2, buffer, position, false);
            position += slotsBlock;
            if (drain)
            {
                const std::lock_guard<std::mutex> lock (engine.historyMutex);
                engine.getHistory().runDueSpectrumJobs (std::numeric_limits<double>::max());
            }
        }
    }
};
} // namespace

// A display that takes the queued spectra after every block gets one per hop and channel.
TEST (EngineSpectrumSlots, ADrainedQueueLosesNoSpectrum)
{
    juce::MessageManager::getInstance();
    Loudness engine;
    engine.prepareToPlay (slotsBlock, 2, 2, slotsRate);
    NoisePlayer player;
    player.play (engine, 2.0, true);

    const std::lock_guard<std::mutex> lock (engine.historyMutex);
    auto& history = engine.getHistory();
    const int hop = (int) history.sourceQueue.getInterval();
    ASSERT_GT (hop, 0);
    // Every hop the engine has taken from its input FIFO (the latency's hops not yet among them).
    const auto hops = engine.processedSamples.load() / hop;
    for (int row : { 0, 3 })
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_GE (history.spectrumStore.getPushes (c, row), (std::int64_t) hops - 2) << "row " << row << ", channel " << c;
            EXPECT_LE (history.spectrumStore.getPushes (c, row), (std::int64_t) hops) << "row " << row << ", channel " << c;
        }
}
