#include "Loudness/Loudness.h"

#include <benchmark/benchmark.h>

#include <cmath>

// The host's reset (transport stopped) and the block after it, which starts the audio path again:
// 48 kHz, stereo, 512 samples, the default level-dependent contour. The reset puts the FIFOs, meter,
// contour and adaptive level back to their prepared state in place, so this is what a host pays on
// the thread it resets on and in the first block after it.
static void BM_EngineResetAndFirstBlock (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    Loudness engine;
    engine.setInt (PluginParamInt::phaseMode, static_cast<int> (state.range (0)), false, nullptr);
    engine.prepareToPlay (block, 2, 2, rate);

    juce::AudioBuffer<float> buffer (2, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            buffer.setSample (c, i, 0.25f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)));
    for (int i = 0; i < 50; ++i)
        engine.processBlock (2, 2, buffer, -1, false);

    for (auto _ : state)
    {
        engine.resetProcessing();
        engine.processBlock (2, 2, buffer, -1, false);
    }
}
BENCHMARK (BM_EngineResetAndFirstBlock)->Arg (0)->Arg (1)->ArgName ("phaseMode")->Unit (benchmark::kMicrosecond);
