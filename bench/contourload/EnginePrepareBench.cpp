// Time of a whole engine's prepareToPlay (its construction not counted) at 48 kHz stereo, as a host calls it: the first prepare in the
// process (filters loaded from the table), a re-prepare of the same engine at another block size, and a
// second engine at the same rate (another instance of the plug-in).

#include "Loudness/Loudness.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
void firstPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = std::make_unique<Loudness>();
        state.ResumeTiming();
        engine->prepareToPlay (512, 2, 2, 44100.0);
        benchmark::DoNotOptimize (engine->getLatencySamples());
    }
}

void prepareAgain (benchmark::State& state)
{
    Loudness engine;
    engine.prepareToPlay (512, 2, 2, 48000.0);
    int block = 512;
    for (auto _ : state)
    {
        block = block == 512 ? 1024 : 512;
        engine.prepareToPlay (block, 2, 2, 48000.0);
    }
}

void anotherInstance (benchmark::State& state)
{
    Loudness first;
    first.prepareToPlay (512, 2, 2, 48000.0);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = std::make_unique<Loudness>();
        state.ResumeTiming();
        engine->prepareToPlay (512, 2, 2, 48000.0);
        benchmark::DoNotOptimize (engine->getLatencySamples());
    }
}
} // namespace

BENCHMARK (firstPrepare)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (prepareAgain)->Iterations (10)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (anotherInstance)->Iterations (10)->Unit (benchmark::kMillisecond)->UseRealTime();
