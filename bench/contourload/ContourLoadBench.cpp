// Time of a contour prepare's filter loading: the 78 load and 10 install tasks on all cores.

#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include <benchmark/benchmark.h>

namespace
{
void loadFilters (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    LoudnessContourFIR fir;
    fir.configure (2, std::nullopt, nullptr, false, rate);

    for (auto _ : state)
    {
        fir.loadFilters();
        benchmark::DoNotOptimize (fir.getFilterLength());
    }

    state.counters["taps"] = fir.getFilterLength();
}
} // namespace

BENCHMARK (loadFilters)->Arg (48000)->Arg (96000)->Arg (44100)->Arg (88200)->Unit (benchmark::kMillisecond)->UseRealTime();
