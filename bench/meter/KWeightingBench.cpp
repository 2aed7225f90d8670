// Throughput of the meter's K-weighting filter against a plain loop of the filter's two biquads (the
// high shelf and the high-pass, direct form II, one sample of each channel after the other), in the same
// harness: stereo 48 kHz float input, double output, blocks of 512 frames, 10 s of noise per iteration.
// Frames per second are reported as items per second.

#include "BenchNoise.h"
#include "LoudnessKWeightingFilter/LoudnessKWeightingFilter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr int channels = 2;
constexpr double rate = 48000.0;
constexpr int blockFrames = 512;
constexpr int programmeFrames = 10 * 48000 / blockFrames * blockFrames;

const std::vector<float>& input()
{
    static const std::vector<float> data = benchNoise ((size_t) programmeFrames * channels, 0x2545F4914F6CDD1Dull);
    return data;
}

void BM_KWeightingFilter (benchmark::State& state)
{
    LoudnessKWeightingFilter k;
    k.prepare (channels, 0, rate);
    const auto& in = input();
    std::vector<double> out ((size_t) blockFrames * channels);
    for (auto _ : state)
    {
        for (int pos = 0; pos < programmeFrames; pos += blockFrames)
        {
            k.processInterleaved (in.data() + (size_t) pos * channels, out.data(), blockFrames, 1.0);
            benchmark::DoNotOptimize (out.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * programmeFrames);
}

// The BS.1770 stages as two direct-form-II biquads per channel.
struct Biquad
{
    double b0, b1, b2, a1, a2;
};

struct TwoStages
{
    Biquad shelf, highPass;
};

TwoStages bs1770Stages (double fs)
{
    const double K = std::tan (5284.078578647628 / fs);
    const double Q = 0.7071752369554196;
    const double Vh = 1.5848647011308556;
    const double Vb = 1.2587209302325617;
    const double d = 1.0 + K / Q + K * K;
    const Biquad shelf { (Vh + Vb * K / Q + K * K) / d, 2.0 * (K * K - Vh) / d, (Vh - Vb * K / Q + K * K) / d,
                         2.0 * (K * K - 1.0) / d, (1.0 - K / Q + K * K) / d };
    const double Kr = std::tan (119.8061151453059 / fs);
    const double Qr = 0.5003270373238773;
    const double dr = 1.0 + Kr / Qr + Kr * Kr;
    const Biquad highPass { 1.0, -2.0, 1.0, 2.0 * (Kr * Kr - 1.0) / dr, (1.0 - Kr / Qr + Kr * Kr) / dr };
    return { shelf, highPass };
}

// The states are copied into locals for the block, so that they live in registers as in any plain filter.
void plainTwoBiquads (const TwoStages& f, double (*z)[2][2], const float* in, double* out, int frames)
{
    double state[channels][2][2];
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                state[c][s][k] = z[c][s][k];
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            double x = (double) in[i * channels + c];
            for (int s = 0; s < 2; ++s)
            {
                const Biquad& q = s == 0 ? f.shelf : f.highPass;
                double* zs = state[c][s];
                const double w = x - q.a1 * zs[0] - q.a2 * zs[1];
                x = q.b0 * w + q.b1 * zs[0] + q.b2 * zs[1];
                zs[1] = zs[0];
                zs[0] = w;
            }
            out[i * channels + c] = x;
        }
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                z[c][s][k] = state[c][s][k];
}

void BM_PlainTwoBiquadLoop (benchmark::State& state)
{
    const TwoStages f = bs1770Stages (rate);
    double z[channels][2][2] {};
    const auto& in = input();
    std::vector<double> out ((size_t) blockFrames * channels);
    for (auto _ : state)
    {
        for (int pos = 0; pos < programmeFrames; pos += blockFrames)
        {
            plainTwoBiquads (f, z, in.data() + (size_t) pos * channels, out.data(), blockFrames);
            benchmark::DoNotOptimize (out.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * programmeFrames);
}
} // namespace

BENCHMARK (BM_KWeightingFilter)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (BM_PlainTwoBiquadLoop)->Unit (benchmark::kMillisecond)->MinTime (1.0);
