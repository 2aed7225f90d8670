#include "Loudness/Loudness.h"

#include <benchmark/benchmark.h>

#include <cmath>

// One host block through the whole engine: 48 kHz, stereo, 512 samples, default parameters, a steady
// sine. The "rt_share" counter is the processing time as a share of the block's real-time duration.
static void BM_EngineBlock (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    Loudness engine;
    engine.setInt (PluginParamInt::phaseMode, static_cast<int> (state.range (0)), false, nullptr);
    engine.prepareToPlay (block, 2, 2, rate);

    juce::AudioBuffer<float> source (2, 48000), buffer (2, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            source.setSample (c, i, 0.25f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)));

    std::int64_t pos = 0;
    auto feed = [&] {
        const int offset = static_cast<int> (pos % (48000 - block));
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, offset, block);
        engine.processBlock (2, 2, buffer, pos, false);
        pos += block;
    };

    for (int i = 0; i < 200; ++i) // past the start-up, at a steady level
        feed();

    for (auto _ : state)
        feed();

    state.SetItemsProcessed (state.iterations() * block);
    state.counters["rt_share"] = benchmark::Counter (static_cast<double> (block) / rate,
                                                     benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_EngineBlock)->Arg (0)->Arg (1)->ArgName ("phaseMode")->Unit (benchmark::kMicrosecond);
