// Time of loading the contour filters for a rate from the compiled-in table (the 78 load and 10 install
// tasks on all cores), as the first contour at that rate in the process pays it; later contours at the
// rate share the loaded bank (loadFilters then only sets up the transforms).

#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include <benchmark/benchmark.h>

namespace
{
void buildFilterBank (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    int taps = 0;
    for (auto _ : state)
    {
        const auto bank = LoudnessContourFIR::buildFilterBank (rate);
        taps = bank->filterLength;
        benchmark::DoNotOptimize (taps);
    }
    state.counters["taps"] = taps;
}

void loadFiltersShared (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    LoudnessContourFIR fir;
    fir.configure (2, std::nullopt, nullptr, false, rate);

    for (auto _ : state)
    {
        fir.loadFilters();
        benchmark::DoNotOptimize (fir.getFilterLength());
    }
}
} // namespace

BENCHMARK (buildFilterBank)->Arg (48000)->Arg (96000)->Arg (44100)->Arg (88200)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (loadFiltersShared)->Arg (48000)->Unit (benchmark::kMillisecond)->UseRealTime();
