// The engine as a real-time host sees it: 48 kHz stereo noise through the whole engine with its default
// parameters (the FIR contour at a listening level that follows the programme, so the filter is redesigned as
// the measured loudness moves), in host blocks of 32 to 1024 frames; at 64 frames also at 96 kHz, and with
// a level that swings (swing:1), so that the filter changes on most hops (mostly
// interpolated between filters designed at fixed levels, which are designed as the level reaches them).
//
// hostBlocks: the time of every single processBlock call over 20 s of audio, rendered three times from a
// fresh engine. Counters: worst_us and p99_us (wall clock), worst_cpu_us (the thread's CPU time, which a
// busy machine's preemption does not inflate), budget_us (the block's own duration) and over_budget (calls
// per pass whose wall time exceeded it; the CPU-time count beside it). The own_ counters take each block's
// least CPU time over the three passes, which filters out most of what other processes on a shared machine
// add: own_worst_us, own_p99_us, own_over_budget, and hop_median_us (the median block that ran a hop).
//
// engineCost: the whole engine's cost as a share of real time at 512-frame blocks, with a noise input.
//
// leanPeer: a lean stereo FFT convolver at the same filter length (4097 taps at 48 kHz) as a yardstick: single
// precision, one 8192-point transform pair per 4096 samples, its spectrum re-interpolated between two stored
// ones whenever the level moves. engineCost / leanPeer is the engine's cost relative to such a filter.

#include "Loudness/Loudness.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "PluginFFTPlanner/PluginFFTPlanner.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> makeNoise (int channels, int samples, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> dist (-0.25f, 0.25f);
    juce::AudioBuffer<float> noise (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            noise.setSample (c, i, dist (generator));
    return noise;
}

double threadCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1e-9 * static_cast<double> (t.tv_nsec);
}

// Feeds a looping stereo noise source to the engine in host blocks.
struct EngineRun
{
    Loudness engine;
    juce::AudioBuffer<float> source = makeNoise (2, 10 * 48000, 17);
    juce::AudioBuffer<float> buffer;
    int block;
    std::int64_t position = 0;

    // swing: the noise's level swings by +-8 dB over 5 s, so the listening level never rests and the
    // filter changes on most hops.
    EngineRun (int hostBlock, int phaseMode, double sampleRate = rate, bool swing = false) : buffer (2, hostBlock), block (hostBlock)
    {
        if (swing)
            for (int i = 0; i < source.getNumSamples(); ++i)
            {
                const double db = 8.0 * std::sin (2.0 * juce::MathConstants<double>::pi * i / (5.0 * sampleRate));
                for (int c = 0; c < 2; ++c)
                    source.setSample (c, i, source.getSample (c, i) * static_cast<float> (std::pow (10.0, db / 20.0)));
            }
        engine.setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
        engine.prepareToPlay (block, 2, 2, sampleRate);
    }

    void feed()
    {
        const int offset = static_cast<int> (position % (source.getNumSamples() - block));
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, offset, block);
        engine.processBlock (2, 2, buffer, position, false);
        position += block;
    }

    std::int64_t designs()
    {
        auto* fir = dynamic_cast<LoudnessContourFIR*> (engine.getBus().contour.get());
        return fir != nullptr ? fir->getDesignCount() : 0;
    }
};

const char* phaseName (int phaseMode)
{
    return phaseMode == LoudnessContourFIR::phaseMinimum ? "minimum phase" : "linear phase";
}

void hostBlocks (benchmark::State& state)
{
    const int phaseMode = static_cast<int> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    const double sampleRate = state.range (2) > 0 ? static_cast<double> (state.range (2)) : rate;
    const bool swing = state.range (3) != 0;
    const int blocks = static_cast<int> (20.0 * sampleRate) / block;
    const double budget = block / sampleRate;

    // Every pass renders the same audio from a fresh engine, so block i does the same work in each: the
    // least CPU time block i took over the passes is its own cost with the noise of other processes on a
    // shared machine (cache pollution, hypervisor steal) mostly filtered out.
    constexpr int passes = 3;
    std::vector<double> wall, cpu;
    std::vector<double> floor (static_cast<std::size_t> (blocks), std::numeric_limits<double>::infinity());
    std::vector<bool> hopBlock (static_cast<std::size_t> (blocks), false);
    wall.reserve (static_cast<std::size_t> (blocks * passes));
    cpu.reserve (static_cast<std::size_t> (blocks * passes));
    std::int64_t designs = 0, hops = 0;

    for (auto _ : state)
    {
        for (int pass = 0; pass < passes; ++pass)
        {
            EngineRun run (block, phaseMode, sampleRate, swing);
            for (int i = 0; i < static_cast<int> (2.0 * sampleRate) / block; ++i) // past the start-up
                run.feed();

            const auto designsBefore = run.designs();
            const auto hopsBefore = run.engine.getBus().hopsProcessed;
            for (int i = 0; i < blocks; ++i)
            {
                const auto hopsAtStart = run.engine.getBus().hopsProcessed;
                const double c0 = threadCpuSeconds();
                const auto t0 = std::chrono::steady_clock::now();
                run.feed();
                const auto t1 = std::chrono::steady_clock::now();
                const double c1 = threadCpuSeconds();
                wall.push_back (std::chrono::duration<double> (t1 - t0).count());
                cpu.push_back (c1 - c0);
                const auto index = static_cast<std::size_t> (i);
                floor[index] = std::min (floor[index], c1 - c0);
                hopBlock[index] = run.engine.getBus().hopsProcessed != hopsAtStart;
            }
            designs += run.designs() - designsBefore;
            hops += run.engine.getBus().hopsProcessed - hopsBefore;
        }
    }

    const auto overBudget = [budget] (const std::vector<double>& times) {
        return static_cast<double> (std::count_if (times.begin(), times.end(), [budget] (double t) { return t > budget; }));
    };
    const auto percentile99 = [] (std::vector<double> times) {
        std::sort (times.begin(), times.end());
        return times[times.size() * 99 / 100];
    };
    std::vector<double> hopFloor;
    for (std::size_t i = 0; i < floor.size(); ++i)
        if (hopBlock[i])
            hopFloor.push_back (floor[i]);

    state.counters["budget_us"] = budget * 1e6;
    // Raw figures over all passes, as a host would have seen them on this machine.
    state.counters["over_budget"] = overBudget (wall) / passes;
    state.counters["over_budget_cpu"] = overBudget (cpu) / passes;
    state.counters["worst_us"] = *std::max_element (wall.begin(), wall.end()) * 1e6;
    state.counters["worst_cpu_us"] = *std::max_element (cpu.begin(), cpu.end()) * 1e6;
    state.counters["p99_us"] = percentile99 (wall) * 1e6;
    // The engine's own cost per block (least over the passes): worst block, 99th percentile, and the
    // worst and median of the blocks in which a hop ran.
    state.counters["own_worst_us"] = *std::max_element (floor.begin(), floor.end()) * 1e6;
    state.counters["own_p99_us"] = percentile99 (floor) * 1e6;
    state.counters["own_over_budget"] = overBudget (floor);
    if (! hopFloor.empty())
    {
        std::sort (hopFloor.begin(), hopFloor.end());
        state.counters["hop_median_us"] = hopFloor[hopFloor.size() / 2] * 1e6;
    }
    state.counters["designs_per_hop"] = hops > 0 ? static_cast<double> (designs) / static_cast<double> (hops) : 0.0;
    state.SetLabel (phaseName (phaseMode));
}

void engineCost (benchmark::State& state)
{
    const int phaseMode = static_cast<int> (state.range (0));
    constexpr int block = 512;
    EngineRun run (block, phaseMode);
    for (int i = 0; i < 200; ++i)
        run.feed();

    for (auto _ : state)
        run.feed();

    state.counters["rt_share"] = benchmark::Counter (static_cast<double> (block) / rate,
                                                     benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel (phaseName (phaseMode));
}

// The yardstick: per channel, exact overlap-add convolution with a 4097-tap filter in single precision,
// 8192-point transforms, hop 4096, host blocks of 512 buffered through (4096 samples of latency).
class LeanPeer
{
public:
    static constexpr int taps = 4097;
    static constexpr int size = 8192;
    static constexpr int hop = size - taps + 1;
    static constexpr int bins = size / 2 + 1;

    LeanPeer()
    {
        time = fftwf_alloc_real (size);
        spectrum = fftwf_alloc_complex (bins);
        {
            PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
            forward = fftwf_plan_dft_r2c_1d (size, time, spectrum, FFTW_ESTIMATE);
            inverse = fftwf_plan_dft_c2r_1d (size, spectrum, time, FFTW_ESTIMATE);
        }

        // Two stored filter spectra (smooth low-pass-ish shapes) to interpolate between.
        for (int k = 0; k < 2; ++k)
        {
            stored[k].resize (2 * bins);
            std::fill (time, time + size, 0.0f);
            for (int i = 0; i < taps; ++i)
            {
                const double t = i - taps / 2;
                const double window = 0.5 - 0.5 * std::cos (2.0 * 3.14159265358979 * i / (taps - 1));
                const double cutoff = 0.01 * (k + 1);
                const double sinc = t == 0 ? 2.0 * cutoff : std::sin (2.0 * 3.14159265358979 * cutoff * t) / (3.14159265358979 * t);
                time[i] = static_cast<float> (window * sinc + (i == taps / 2 ? 0.5 : 0.0));
            }
            fftwf_execute (forward);
            for (int b = 0; b < bins; ++b)
            {
                stored[k][2 * static_cast<std::size_t> (b)] = spectrum[b][0] / size;
                stored[k][2 * static_cast<std::size_t> (b) + 1] = spectrum[b][1] / size;
            }
        }
        filter.resize (2 * bins);
        for (auto& c : channels)
        {
            c.input.assign (hop, 0.0f);
            c.overlap.assign (size, 0.0f);
            c.output.assign (hop, 0.0f);
        }
    }

    ~LeanPeer()
    {
        PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (inverse);
        fftwf_free (time);
        fftwf_free (spectrum);
    }

    void setLevel (float mix)
    {
        if (mix == level)
            return;
        level = mix;
        for (std::size_t i = 0; i < filter.size(); ++i)
            filter[i] = (1.0f - mix) * stored[0][i] + mix * stored[1][i];
    }

    void process (int channel, const float* in, float* out, int count)
    {
        auto& c = channels[static_cast<std::size_t> (channel)];
        for (int i = 0; i < count; ++i)
        {
            c.input[static_cast<std::size_t> (c.fill)] = in[i];
            out[i] = c.output[static_cast<std::size_t> (c.fill)];
            if (++c.fill == hop)
            {
                convolve (c);
                c.fill = 0;
            }
        }
    }

private:
    struct Channel
    {
        std::vector<float> input, overlap, output;
        int fill = 0;
    };

    void convolve (Channel& c)
    {
        std::copy (c.input.begin(), c.input.end(), time);
        std::fill (time + hop, time + size, 0.0f);
        fftwf_execute (forward);
        for (int b = 0; b < bins; ++b)
        {
            const float re = spectrum[b][0], im = spectrum[b][1];
            const float fr = filter[2 * static_cast<std::size_t> (b)], fi = filter[2 * static_cast<std::size_t> (b) + 1];
            spectrum[b][0] = re * fr - im * fi;
            spectrum[b][1] = re * fi + im * fr;
        }
        fftwf_execute (inverse);
        for (int i = 0; i < size; ++i)
            c.overlap[static_cast<std::size_t> (i)] += time[i];
        std::copy (c.overlap.begin(), c.overlap.begin() + hop, c.output.begin());
        std::copy (c.overlap.begin() + hop, c.overlap.end(), c.overlap.begin());
        std::fill (c.overlap.end() - hop, c.overlap.end(), 0.0f);
    }

    float* time = nullptr;
    fftwf_complex* spectrum = nullptr;
    fftwf_plan forward = nullptr, inverse = nullptr;
    std::vector<float> stored[2], filter;
    std::array<Channel, 2> channels;
    float level = -1.0f;
};

void leanPeer (benchmark::State& state)
{
    constexpr int block = 512;
    LeanPeer peer;
    const auto source = makeNoise (2, 10 * 48000, 17);
    std::vector<float> out (block);
    std::int64_t position = 0;

    for (auto _ : state)
    {
        const int offset = static_cast<int> (position % (source.getNumSamples() - block));
        peer.setLevel (static_cast<float> ((position / block) % 100) * 0.01f); // the level moves every block
        for (int c = 0; c < 2; ++c)
            peer.process (c, source.getReadPointer (c) + offset, out.data(), block);
        benchmark::DoNotOptimize (out.data());
        position += block;
    }

    state.counters["rt_share"] = benchmark::Counter (static_cast<double> (block) / rate,
                                                     benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (hostBlocks)
    ->ArgsProduct ({ { LoudnessContourFIR::phaseMinimum, LoudnessContourFIR::phaseLinear }, { 32, 64, 128, 512, 1024 }, { 48000 }, { 0 } })
    ->ArgsProduct ({ { LoudnessContourFIR::phaseMinimum, LoudnessContourFIR::phaseLinear }, { 64, 128 }, { 48000, 96000 }, { 1 } })
    ->Args ({ LoudnessContourFIR::phaseMinimum, 64, 96000, 0 })
    ->Args ({ LoudnessContourFIR::phaseLinear, 64, 96000, 0 })
    ->ArgNames ({ "phaseMode", "block", "rate", "swing" })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (engineCost)->Arg (LoudnessContourFIR::phaseMinimum)->Arg (LoudnessContourFIR::phaseLinear)->ArgName ("phaseMode")->Unit (benchmark::kMicrosecond);
BENCHMARK (leanPeer)->Unit (benchmark::kMicrosecond);
