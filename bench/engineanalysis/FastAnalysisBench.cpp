#include "LoudnessFastAnalyzer/LoudnessFastAnalyzer.h"
#include "LoudnessHistory/LoudnessHistory.h"
#include "LoudnessOptimizationState/LoudnessOptimizationState.h"
#include "LoudnessParams/LoudnessParams.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <random>

namespace
{
struct BenchEngine : LoudnessOptimizationState, LoudnessFastAnalyzer::Host
{
    LoudnessParams params;
    LoudnessHistory history { &params };
    std::mutex statisticsMutex, historyMutex;

    BenchEngine()
    {
        params.setSampleRate (48000.0f);
        params.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
        params.setFloat (PluginParamFloat::blockSize, false, nullptr, 480.0f);
        params.setInt (PluginParamInt::fftWindowSize, 4, false, nullptr);
        history.rebuild (2, 64, 1, params.getFftWindowSize(), 1, 0.0, params.getBlocksize());
    }

    LoudnessParams& getAnalysisParams() override { return params; }
    int getAnalysisChannelCount() override { return 2; }
    int getOptimizationState() override { return getState(); }
    void setOptimizationState (int value) override { setState (value); }

    void withSpectrumStore (const std::function<void (LoudnessSpectrumStore&)>& fn) override
    {
        const std::lock_guard<std::mutex> s (statisticsMutex);
        const std::lock_guard<std::mutex> h (historyMutex);
        fn (history.spectrumStore);
    }
};

const juce::AudioBuffer<float>& tenMinutesOfStereo()
{
    static const juce::AudioBuffer<float> buffer = [] {
        juce::AudioBuffer<float> b (2, 10 * 60 * 48000);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, noise (random));
        return b;
    }();
    return buffer;
}
} // namespace

// Ten minutes of stereo at 48 kHz, hop 480, 2048-point spectra. Goal: at least 5x the one-worker
// rate with 8 workers on 8 free cores (the ranges are 30 s, so 20 of them keep 8 workers busy).
static void BM_FastAnalysis (benchmark::State& state)
{
    const auto& buffer = tenMinutesOfStereo();
    const auto workers = (unsigned) state.range (0);

    for (auto _ : state)
    {
        state.PauseTiming();
        BenchEngine engine;
        state.ResumeTiming();
        const auto result = LoudnessFastAnalyzer::analyze (engine, buffer, {}, workers);
        benchmark::DoNotOptimize (result.completed);
    }

    state.SetItemsProcessed (state.iterations() * buffer.getNumSamples());
    state.counters["frames/s"] = benchmark::Counter ((double) state.iterations() * buffer.getNumSamples(),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK (BM_FastAnalysis)->Arg (1)->Arg (2)->Arg (8)->Unit (benchmark::kMillisecond)->UseRealTime();
