#include <benchmark/benchmark.h>

#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"
#include "PluginMinimumPhase/PluginMinimumPhase.h"
#include "PluginOverlapAddConvolver/PluginOverlapAddConvolver.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
template <typename T>
std::vector<T> noise (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<T> x (n);
    for (auto& v : x)
        v = (T) dist (rng);
    return x;
}

// A 4097-tap linear-phase filter shaped like a contour filter (centred, smooth, no exact zeros).
std::vector<double> contourLikeFilter (int n)
{
    std::vector<double> h ((size_t) n, 0.0);
    const int c = n / 2;
    for (int k = 0; k < n; ++k)
    {
        const double t = k - c;
        const double sinc = t == 0 ? 0.02 : std::sin (2.0 * juce::MathConstants<double>::pi * 0.01 * t) / (juce::MathConstants<double>::pi * t);
        h[(size_t) k] = 0.5 * sinc * (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * k / (n - 1)));
    }
    h[(size_t) c] += 1.0;
    return h;
}
} // namespace

// Forward plus inverse real transform at 16384 points: the project's FFTW engine (double) against
// juce::dsp::FFT (single precision, JUCE's built-in engine) in the same run.
static void BM_FFTForwardInverse_FFTW_Double (benchmark::State& state)
{
    const int n = (int) state.range (0);
    PluginFFTAnalyzer fft;
    fft.prepare (n, PluginFFTAnalyzer::windowRect);
    auto x = noise<double> ((size_t) n, 1);
    std::vector<double> spectrum ((size_t) n);
    for (auto _ : state)
    {
        fft.transformForward (x.data(), spectrum.data());
        fft.transformInverse (spectrum.data(), x.data());
        benchmark::DoNotOptimize (x.data());
        x[0] *= 1.0 / n; // keep the values bounded
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_FFTForwardInverse_FFTW_Double)->Arg (16384);

static void BM_FFTForwardInverse_JuceFFT_Float (benchmark::State& state)
{
    const int n = (int) state.range (0);
    juce::dsp::FFT fft ((int) std::lround (std::log2 (n)));
    auto source = noise<float> ((size_t) n, 1);
    std::vector<float> data ((size_t) (2 * n));
    std::copy (source.begin(), source.end(), data.begin());
    for (auto _ : state)
    {
        fft.performRealOnlyForwardTransform (data.data(), true);
        fft.performRealOnlyInverseTransform (data.data());
        benchmark::DoNotOptimize (data.data());
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_FFTForwardInverse_JuceFFT_Float)->Arg (16384);

// One spectrum analysis (window, transform, magnitudes) at the display sizes.
static void BM_FFTAnalyze_Hann (benchmark::State& state)
{
    const int n = (int) state.range (0);
    PluginFFTAnalyzer fft;
    fft.prepare (n, PluginFFTAnalyzer::windowHann);
    auto x = noise<float> ((size_t) n, 2);
    std::vector<float> mags ((size_t) fft.getBinCount());
    for (auto _ : state)
    {
        fft.analyze (x.data(), mags.data());
        benchmark::DoNotOptimize (mags.data());
    }
}
BENCHMARK (BM_FFTAnalyze_Hann)->Arg (2048)->Arg (16384)->Arg (65536);

// Cost of one channel-second of 48 kHz audio through the 4097-tap filter (16384-point FFT),
// delivered in blocks of the given size. Each iteration is one second of audio, so the reported
// time per iteration is the cost per channel-second (10 ms would be 1 % of one core per channel).
static void BM_ConvolveChannelSecond48k_4097Taps (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const int rate = 48000;
    PluginOverlapAddConvolver conv;
    conv.prepare (4097);
    PluginOverlapAddConvolver::ConvolverSlot slot;
    conv.prepareSlot (slot);
    const auto h = contourLikeFilter (4097);
    conv.setFilter (slot, h.data(), 4097);
    auto in = noise<float> ((size_t) rate, 3);
    std::vector<float> out ((size_t) rate);
    for (auto _ : state)
    {
        for (int pos = 0; pos < rate; pos += block)
            conv.convolve (slot, in.data() + pos, out.data() + pos, std::min (block, rate - pos));
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (BM_ConvolveChannelSecond48k_4097Taps)->Arg (64)->Arg (512)->Arg (2048)->Arg (12288)->Unit (benchmark::kMillisecond);

// A minimum-phase redesign of the 48 kHz filter (happens on a key change in minimum-phase mode).
static void BM_MinimumPhaseDesign_4097Taps (benchmark::State& state)
{
    PluginMinimumPhase mp;
    mp.prepare (4097);
    const auto h = contourLikeFilter (4097);
    std::vector<double> taps;
    for (auto _ : state)
    {
        taps = h;
        mp.design (taps.data(), 4097, 48000.0, 1000.0);
        benchmark::DoNotOptimize (taps.data());
    }
}
BENCHMARK (BM_MinimumPhaseDesign_4097Taps)->Unit (benchmark::kMillisecond);

// Set-up cost a prepare pays: plans (under the planner lock) and buffers for the 48 kHz filter.
static void BM_PrepareConvolverAndMinimumPhase_4097Taps (benchmark::State& state)
{
    for (auto _ : state)
    {
        PluginOverlapAddConvolver conv;
        PluginMinimumPhase mp;
        benchmark::DoNotOptimize (conv.prepare (4097));
        benchmark::DoNotOptimize (mp.prepare (4097));
    }
}
BENCHMARK (BM_PrepareConvolverAndMinimumPhase_4097Taps)->Unit (benchmark::kMillisecond);
