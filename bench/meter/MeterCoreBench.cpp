// Throughput of the meter core against libebur128 measured in the same run: stereo, 48 kHz, blocks of
// 512 frames, 10 minutes of noise per iteration. Frames per second are reported as items per second.
//
//   (a) momentary + short-term + integrated + loudness range
//   (b) the same plus true peak
//   (c) (b) with a momentary and short-term reading after every block, as a meter display does
// Both meters run in histogram mode, so integrated and range queries cost the same at any programme
// length; BM_CoreGlobalQueries shows that after 1 minute and after 24 hours of audio.

#include "Ebur128State/Ebur128State.h"

#include "BenchNoise.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace
{
constexpr unsigned channels = 2;
constexpr uint64_t rate = 48000;
constexpr uint64_t blockFrames = 512;
constexpr uint64_t programmeFrames = 10 * 60 * rate;

// 30 s of seeded noise, looped: large enough to defeat caches, small enough to build quickly.
const std::vector<float>& noise()
{
    static const std::vector<float> data = benchNoise ((std::size_t) (30 * rate * channels), 0x9E3779B97F4A7C15ull);
    return data;
}

template <typename Feed>
void feedProgramme (Feed&& feed)
{
    const auto& n = noise();
    const uint64_t loopFrames = n.size() / channels;
    uint64_t pos = 0;
    for (uint64_t done = 0; done < programmeFrames; done += blockFrames)
    {
        if (pos + blockFrames > loopFrames)
            pos = 0;
        feed (n.data() + pos * channels, blockFrames);
        pos += blockFrames;
    }
}

constexpr int coreLoudness = Ebur128::EBUR128_MODE_MOMENTARY | Ebur128::EBUR128_MODE_SHORT_TERM | Ebur128::EBUR128_MODE_INTEGRATED
                             | Ebur128::EBUR128_MODE_LOUDNESS_RANGE | Ebur128::EBUR128_MODE_HISTOGRAM;

void runCore (benchmark::State& state, int mode, bool queryEachBlock)
{
    for (auto _ : state)
    {
        Ebur128State* st = Ebur128State::create (channels, rate, mode, queryEachBlock ? (int) blockFrames : 0, 0);
        double m = 0.0, s = 0.0;
        feedProgramme ([&] (const float* x, uint64_t n) {
            Ebur128State::addFrames (st, x, n, 1.0);
            if (queryEachBlock)
            {
                Ebur128State::loudnessMomentary (st, &m);
                Ebur128State::loudnessShortTerm (st, &s);
            }
        });
        double i = 0.0, lra = 0.0;
        Ebur128State::loudnessGlobal (st, &i);
        Ebur128State::loudnessRange (st, &lra);
        benchmark::DoNotOptimize (m + s + i + lra);
        Ebur128State::destroy (&st);
    }
    state.SetItemsProcessed ((int64_t) (state.iterations() * programmeFrames));
}

void runLibebur128 (benchmark::State& state, bool truePeak, bool queryEachBlock)
{
    const int mode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM
                     | (truePeak ? (int) EBUR128_MODE_TRUE_PEAK : 0);
    for (auto _ : state)
    {
        ebur128_state* st = ebur128_init (channels, rate, mode);
        double m = 0.0, s = 0.0;
        feedProgramme ([&] (const float* x, uint64_t n) {
            ebur128_add_frames_float (st, x, n);
            if (queryEachBlock)
            {
                ebur128_loudness_momentary (st, &m);
                ebur128_loudness_shortterm (st, &s);
            }
        });
        double i = 0.0, lra = 0.0;
        ebur128_loudness_global (st, &i);
        ebur128_loudness_range (st, &lra);
        benchmark::DoNotOptimize (m + s + i + lra);
        ebur128_destroy (&st);
    }
    state.SetItemsProcessed ((int64_t) (state.iterations() * programmeFrames));
}

void BM_CoreLoudness (benchmark::State& s) { runCore (s, coreLoudness, false); }
void BM_Libebur128Loudness (benchmark::State& s) { runLibebur128 (s, false, false); }
void BM_CoreLoudnessTruePeak (benchmark::State& s) { runCore (s, coreLoudness | Ebur128::EBUR128_MODE_TRUE_PEAK, false); }
void BM_Libebur128LoudnessTruePeak (benchmark::State& s) { runLibebur128 (s, true, false); }
void BM_CoreLoudnessTruePeakReadEachBlock (benchmark::State& s) { runCore (s, coreLoudness | Ebur128::EBUR128_MODE_TRUE_PEAK, true); }
void BM_Libebur128LoudnessTruePeakReadEachBlock (benchmark::State& s) { runLibebur128 (s, true, true); }

// Integrated loudness and loudness range queried on a histogram-mode state after `minutes` of audio.
void BM_CoreGlobalQueries (benchmark::State& state)
{
    const auto minutes = (uint64_t) state.range (0);
    Ebur128State* st = Ebur128State::create (channels, rate, coreLoudness, 0, 0);
    const auto& n = noise();
    const uint64_t loopFrames = n.size() / channels;
    const uint64_t chunk = 48000;
    for (uint64_t done = 0; done < minutes * 60 * rate; done += chunk)
        Ebur128State::addFrames (st, n.data() + (done % (loopFrames - chunk)) * channels, chunk, 1.0);
    for (auto _ : state)
    {
        double i = 0.0, lra = 0.0;
        Ebur128State::loudnessGlobal (st, &i);
        Ebur128State::loudnessRange (st, &lra);
        benchmark::DoNotOptimize (i + lra);
    }
    Ebur128State::destroy (&st);
}
} // namespace

BENCHMARK (BM_CoreLoudness)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_Libebur128Loudness)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_CoreLoudnessTruePeak)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_Libebur128LoudnessTruePeak)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_CoreLoudnessTruePeakReadEachBlock)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_Libebur128LoudnessTruePeakReadEachBlock)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_CoreGlobalQueries)->Arg (1)->Arg (24 * 60)->Unit (benchmark::kMicrosecond);
