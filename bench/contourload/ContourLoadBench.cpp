// Time of loading the contour filters for a rate from the compiled-in table, on all cores: one type
// (what the first contour at that rate in the process pays for its selected type; -1: all nine, what
// a process pays that has used every type). Later contours at the rate share the loaded bank
// (loadFilters then only sets up the transforms).

#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "LoudnessParams/LoudnessParams.h"
#include "support/ProcessMemory.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <memory>

namespace
{
void buildFilterBank (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto type = static_cast<int> (state.range (1));
    int taps = 0;
    for (auto _ : state)
    {
        const auto bank = LoudnessContourFIR::buildFilterBank (rate, type);
        taps = bank->filterLength;
        benchmark::DoNotOptimize (taps);
    }
    state.counters["taps"] = taps;
}

// A contour's first prepare at a rate with the default parameters (minimum phase, the default type),
// as the engine's first prepare pays it: the bank, the type's filters and minimum-phase data, the
// transforms. Run it alone per rate (--benchmark_filter=contourFirstPrepare/96000) for the cold figure.
void contourFirstPrepare (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    for (auto _ : state)
    {
        state.PauseTiming();
        LoudnessParams params;
        params.resetToDefaults (true, true, false);
        auto fir = std::make_unique<LoudnessContourFIR>();
        fir->setParameters (&params);
        state.ResumeTiming();
        fir->configure (2, std::nullopt, nullptr, true, rate);
        benchmark::DoNotOptimize (fir->getFilterLength());
        state.PauseTiming();
        fir.reset();
        state.ResumeTiming();
    }
}

using qel_test::residentMiB;

// What one stereo contour holds resident with the default parameters after its prepare (the shared
// bank's type included), and after it has been prepared at 96, 44.1 and 48 kHz in turn.
void contourResident (benchmark::State& state)
{
    for (auto _ : state)
    {
        LoudnessParams params;
        params.resetToDefaults (true, true, false);
        const double bare = residentMiB();
        const double bareFile = residentMiB ("RssFile");
        LoudnessContourFIR fir;
        fir.setParameters (&params);
        fir.configure (2, std::nullopt, nullptr, true, 48000.0);
        const double prepared = residentMiB();
        malloc_trim (0);
        const double trimmed = residentMiB();
        const double trimmedFile = residentMiB ("RssFile");
        for (const double rate : { 96000.0, 44100.0, 48000.0 })
            fir.configure (2, std::nullopt, nullptr, true, rate);
        malloc_trim (0);
        const double moved = residentMiB();
        state.counters["prepared_MiB"] = prepared - bare;
        state.counters["prepared_trimmed_MiB"] = trimmed - bare;
        state.counters["of_which_code_MiB"] = trimmedFile - bareFile; // libraries' pages first used
        state.counters["after_96_44_48_MiB"] = moved - bare;
    }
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

BENCHMARK (buildFilterBank)
    ->ArgsProduct ({ { 48000, 96000, 44100, 88200 }, { 3, 7, -1 } })
    ->ArgNames ({ "rate", "type" })
    ->Unit (benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK (contourFirstPrepare)->Arg (48000)->Arg (96000)->Iterations (1)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (contourResident)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (loadFiltersShared)->Arg (48000)->Unit (benchmark::kMillisecond)->UseRealTime();
