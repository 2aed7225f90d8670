// The audio thread beside the engine's other threads: 48 kHz stereo noise in 128-frame blocks, one every
// 2.67 ms as a real-time host calls them, while a second thread changes the history length, the
// spectrum's transform size and the loudness type 1,000 times (each change resizes or rebuilds the analysis
// history), and a third thread draws frames as the editor's render thread does (the due spectrum
// transforms and the peak hold, under the history mutex).
//
// The argument picks the changes: 0 all three in turn (the case that counts), 1 to 3 one kind alone, 4 the
// meter's window lengths (momentary, short-term and RMS in turn; each resizes the meter's histories).
// Counters over the whole run of changes: worst_us and p99_us (wall time of one processBlock call),
// worst_cpu_us (the largest CPU time of one call: a wall time far above it was spent waiting or
// preempted), budget_us (the block's own duration, 2,667 us), over_budget (calls whose wall time exceeded
// it) and waited (calls in which the audio thread went to sleep, that is waited for a lock: voluntary
// context switches of the thread during the call).

#include "Loudness/Loudness.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128;

double threadCpuMicroseconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e6 * static_cast<double> (t.tv_sec) + 1.0e-3 * static_cast<double> (t.tv_nsec);
}

long voluntarySwitches() noexcept
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

void blocksDuringRebuilds (benchmark::State& state)
{
    // 0: the three changes in turn; 1, 2, 3: only the history length, the transform size or the type;
    // 4: the window lengths.
    const int kinds = static_cast<int> (state.range (0));
    std::vector<double> times;
    times.reserve (1 << 20);
    double worstCpu = 0.0;
    std::int64_t waited = 0;

    for (auto _ : state)
    {
        Loudness engine;
        engine.prepareToPlay (block, 2, 2, rate);
        engine.setPlaybackState (3); // playing: the spectra are queued for the display

        juce::AudioBuffer<float> buffer (2, block);
        std::mt19937 generator (11);
        std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
        std::int64_t position = 0;
        auto fill = [&] {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, noise (generator));
        };
        auto feed = [&] {
            engine.processBlock (2, 2, buffer, position, false);
            position += block;
        };
        for (int i = 0; i < static_cast<int> (rate) / block; ++i) // one second to settle
        {
            fill();
            feed();
        }

        std::atomic<bool> done { false };
        std::thread changer ([&] {
            for (int i = 0; i < 1000; ++i)
            {
                if (kinds == 4)
                {
                    const float step = static_cast<float> (i % 5);
                    switch (i % 3)
                    {
                        case 0: engine.setFloat (PluginParamFloat::momentaryWindowMs, false, nullptr, 100.0f + 60.0f * step); break;
                        case 1: engine.setFloat (PluginParamFloat::shortTermWindowMs, false, nullptr, 1000.0f + 500.0f * step); break;
                        default: engine.setFloat (PluginParamFloat::rmsWindowMs, false, nullptr, 100.0f + 60.0f * step); break;
                    }
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                    continue;
                }
                switch (kinds == 0 ? i % 3 : kinds - 1)
                {
                    case 0: engine.setFloat (PluginParamFloat::historyLengthSecs, false, nullptr, 2.0f + static_cast<float> (i % 7)); break;
                    case 1: engine.setInt (PluginParamInt::fftWindowSize, 3 + i % 6, false, nullptr); break;
                    default: engine.setInt (PluginParamInt::loudnessTypeV2, i % 4, false, nullptr); break;
                }
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
            done = true;
        });
        std::thread renderer ([&] {
            while (! done)
            {
                {
                    const std::lock_guard<std::mutex> history (engine.historyMutex);
                    const std::lock_guard<std::mutex> snapshots (engine.snapshotMutex);
                    engine.getHistory().runDueSpectrumJobs (engine.getElapsedSamples());
                    auto& hold = engine.getHistory().peakExtremum;
                    for (std::uint64_t c = 0; c < hold.getChannelCount(); ++c)
                        benchmark::DoNotOptimize (hold.getChannel (c).entries.size());
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (block / rate));
        auto next = std::chrono::steady_clock::now();
        while (! done)
        {
            fill();
            const long switches = voluntarySwitches();
            const double cpu = threadCpuMicroseconds();
            const auto start = std::chrono::steady_clock::now();
            feed();
            times.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
            worstCpu = std::max (worstCpu, threadCpuMicroseconds() - cpu);
            waited += voluntarySwitches() != switches ? 1 : 0;
            // The next block is due one block's duration after this one was, as from an audio device.
            next += period;
            if (next > std::chrono::steady_clock::now())
                std::this_thread::sleep_until (next);
            else
                next = std::chrono::steady_clock::now();
        }
        changer.join();
        renderer.join();
    }

    std::sort (times.begin(), times.end());
    const double budget = 1.0e6 * block / rate;
    state.counters["blocks"] = static_cast<double> (times.size());
    state.counters["worst_us"] = times.empty() ? 0.0 : times.back();
    state.counters["p99_us"] = times.empty() ? 0.0 : times[times.size() * 99 / 100];
    state.counters["budget_us"] = budget;
    state.counters["over_budget"] = static_cast<double> (times.end() - std::upper_bound (times.begin(), times.end(), budget));
    state.counters["worst_cpu_us"] = worstCpu;
    state.counters["waited"] = static_cast<double> (waited);
}
} // namespace

BENCHMARK (blocksDuringRebuilds)->ArgName ("changes")->DenseRange (0, 4)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
