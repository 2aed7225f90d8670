#include "Loudness/Loudness.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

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

// Stereo noise whose level swings by +-8 dB over 5 s, so the listening level never rests, through the
// whole engine at 48 kHz in blocks of 512: the cost of following a moving level. "ms_per_s" is CPU
// milliseconds per second of audio; "designs_per_s" the contour filters designed per second of audio.
static void BM_EngineSwing (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int seconds = 20;
    Loudness engine;
    engine.setInt (PluginParamInt::phaseMode, static_cast<int> (state.range (0)), false, nullptr);
    engine.prepareToPlay (block, 2, 2, rate);
    auto* fir = dynamic_cast<LoudnessContourFIR*> (engine.getBus().contour.get());

    const int samples = seconds * static_cast<int> (rate);
    juce::AudioBuffer<float> source (2, samples), buffer (2, block);
    juce::Random random (29);
    for (int i = 0; i < samples; ++i)
    {
        const double db = -8.0 + 8.0 * std::sin (2.0 * juce::MathConstants<double>::pi * i / (5.0 * rate));
        const auto gain = static_cast<float> (std::pow (10.0, db / 20.0));
        for (int c = 0; c < 2; ++c)
            source.setSample (c, i, gain * (random.nextFloat() - 0.5f));
    }

    std::int64_t pos = 0;
    auto feed = [&] {
        const int offset = static_cast<int> (pos % (samples - block));
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, offset, block);
        engine.processBlock (2, 2, buffer, pos, false);
        pos += block;
    };

    for (int i = 0; i < 200; ++i) // past the start-up
        feed();

    const auto designsAtStart = fir != nullptr ? fir->getDesignCount() : 0;
    const auto tableDesignsAtStart = fir != nullptr ? fir->getTableDesignCount() : 0;
    timespec start {}, end {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &start);
    for (auto _ : state)
        feed();
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &end);

    const double audioSeconds = static_cast<double> (state.iterations()) * block / rate;
    const double cpuSeconds = static_cast<double> (end.tv_sec - start.tv_sec) + 1e-9 * static_cast<double> (end.tv_nsec - start.tv_nsec);
    state.counters["ms_per_s"] = 1000.0 * cpuSeconds / audioSeconds;
    if (fir != nullptr)
    {
        state.counters["designs_per_s"] = static_cast<double> (fir->getDesignCount() - designsAtStart) / audioSeconds;
        state.counters["table_designs_per_s"] = static_cast<double> (fir->getTableDesignCount() - tableDesignsAtStart) / audioSeconds;
    }
}
BENCHMARK (BM_EngineSwing)->Arg (0)->Arg (1)->ArgName ("phaseMode")->Unit (benchmark::kMicrosecond)->MinTime (3.0);
