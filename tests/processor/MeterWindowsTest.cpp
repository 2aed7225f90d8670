/*
 * Runs an engine on its own audio thread while the test thread changes three window lengths in
 * turn. After each change it waits for further blocks, then reads the window from the meter in
 * use. The audio thread reports back through atomics alone.
 */
#include "Loudness/Loudness.h"
#include "LoudnessMeter/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

// Window lengths changed while audio runs: each reaches the meter that measures the following blocks
// (built aside and swapped in), and the audio keeps coming out, finite, meanwhile.
TEST (MeterWindows, LengthsChangedWhileAudioRunsReachTheMeterOfTheNextBlocks)
{
    constexpr int block = 480;
    constexpr double rate = 48000.0;
    Loudness engine;
    engine.prepareToPlay (block, 2, 2, rate);

    std::atomic<bool> running { true }, finite { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, block);
        for (int n = 0; running; ++n)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, 0.25f * std::sin (0.03f * (float) (n * block + i)));
            engine.processBlock (2, 2, buffer, (std::int64_t) n * block, false);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        finite = false;
            ++blocks;
        }
    });

    const struct
    {
        PluginParamFloat parameter;
        float ms;
        // A pointer to the getter lets one loop check all three windows.
        int (LoudnessMeter::*window)() const noexcept;
    } cases[] = {
        { PluginParamFloat::momentaryWindowMs, 250.0f, &LoudnessMeter::getMomentaryWindow },
        { PluginParamFloat::shortTermWindowMs, 2000.0f, &LoudnessMeter::getShortTermWindow },
        { PluginParamFloat::rmsWindowMs, 300.0f, &LoudnessMeter::getRmsWindow },
    };
    for (const auto& c : cases)
    {
        engine.setFloat (c.parameter, false, nullptr, c.ms);
        // Read after the change. The first block to finish may have begun before it, but the
        // second began later.
        const int seen = blocks;
        while (blocks < seen + 2)
            std::this_thread::yield();
        // Held while the meter is read through the bus, and released at the end of each pass so
        // that audio can go on.
        const std::lock_guard<std::mutex> lock (engine.processingMutex);
        ASSERT_NE (engine.getBus().meter, nullptr);
        // In samples: 250 ms gives 12000, 2000 ms 96000 and 300 ms 14400.
        EXPECT_EQ (((*engine.getBus().meter).*c.window)(), (int) (c.ms / 1000.0 * rate)) << c.ms << " ms";
    }

    running = false;
    audio.join();
    EXPECT_TRUE (finite.load());
}
