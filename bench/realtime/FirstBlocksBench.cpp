// The first seconds after a prepare, as a host plays them: a fresh processor prepared on this thread
// (stereo, default parameters but for the phase mode and "Adaptive Startup" of the case), then 8 s of
// stereo noise in host blocks at the pace of real time on an audio thread of its own (SCHED_FIFO where
// the system allows it), from the very first block on (no warm-up). Every block is timed, by the wall
// clock and by its thread's CPU time, and the page faults its thread took inside processBlock are
// counted (getrusage RUSAGE_THREAD): a first write to an untouched page is an allocation the block
// waits for. Each run starts from a fresh processor; --benchmark_repetitions=8 gives 8 runs.
//
// Counters: over_cpu (blocks whose thread CPU time exceeded their own duration, budget_us, over the
// 8 s: what the processor itself costs, whatever else the machine runs) and over_cpu_s1 .. over_cpu_s4
// (the same in each of the first four seconds), median_cpu_us_s1 (the median block's thread CPU time
// in the first second) and median_cpu_us_s8 (in the last: the steady cost), over_budget (by wall
// time over the 8 s), worst_cpu_us and worst_us, page_faults (over the 8 s), faulting_blocks,
// faults_first_second, first_block_us, prepare_ms (the prepare's wall time) and prepare_cpu_ms (the
// preparing thread's CPU time), prepared_MiB (resident after the prepare) and prepared_file_MiB (the
// part of it that is mapped from files: the program's code and constants). The mappings that grew
// while the blocks played are listed on stderr, so a fault can be traced to the structure of that
// size. With QEL_DUMP_BLOCKS=<file> each run writes its blocks to that file, one a line: the thread's
// CPU time and the wall time in microseconds, and the page faults.
//
// scripts/bench-side-by-side.sh builds this benchmark at other commits and runs them interleaved with
// this tree's, one fresh process per run, so that heads are compared on the same machine at the same
// time.
//
// Run one case alone (--benchmark_filter=...) for figures no earlier case has touched.
//
// The editor case (firstBlocksAfterPrepare/editorOpens, needs a display: run it under xvfb-run) plays
// in real time from the prepare on, as a host's audio thread does while its user works, and opens the
// editor in a host window after 3 s: faults_s1 .. faults_s4 and over_budget_s1 .. over_budget_s4 are
// the page faults and the blocks over their budget in each of the four seconds from the block in
// which the editor opened, worst_us the worst block of those seconds (worst_cpu_us the most thread
// CPU time a block took in them), faults_before the faults before it opened, editor_MiB what the
// process's resident memory grew by while the editor was open.

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "support/AudioThreadPages.h"
#include "support/HostEditorWindow.h"
#include "support/PacedAudioThread.h"
#include "support/ProcessMemory.h"
#include "support/ProcessorState.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

namespace
{
double threadCpuSeconds() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1e-9;
}

// The median thread CPU time of the records [from, to).
double medianCpu (std::vector<qel_test::StagedBlockRecord>::const_iterator from, std::vector<qel_test::StagedBlockRecord>::const_iterator to)
{
    std::vector<double> cpu;
    for (auto r = from; r < to; ++r)
        cpu.push_back (r->cpuSeconds);
    if (cpu.empty())
        return 0.0;
    const auto middle = cpu.begin() + static_cast<std::ptrdiff_t> (cpu.size() / 2);
    std::nth_element (cpu.begin(), middle, cpu.end());
    return *middle;
}

void firstBlocksAfterPrepare (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const double rate = static_cast<double> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    const int phaseMode = static_cast<int> (state.range (2));
    const bool adaptiveStartup = state.range (3) != 0;
    const double budget = block / rate;
    const auto noise = qel_test::stereoNoise (static_cast<int> (rate));
    constexpr int seconds = 8;
    constexpr int countedSeconds = 4;

    for (auto _ : state)
    {
        auto processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId);
        auto& engine = processor->getLoudness();
        engine.setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
        engine.setBool (PluginParamBool::adaptiveStartup, adaptiveStartup, false, nullptr);
        const auto start = std::chrono::steady_clock::now();
        const auto startCpu = threadCpuSeconds();
        prepareAsHost (*processor, rate, block);
        state.counters["prepare_cpu_ms"] = (threadCpuSeconds() - startCpu) * 1e3;
        const auto prepared = std::chrono::steady_clock::now();
        state.counters["prepare_ms"] = std::chrono::duration<double, std::milli> (prepared - start).count();
        state.counters["prepared_MiB"] = qel_test::residentMiB();
        state.counters["prepared_file_MiB"] = qel_test::residentMiB ("RssFile");

        const auto before = qel_test::mappings();
        std::vector<qel_test::StagedBlockRecord> records;
        {
            qel_test::PacedAudioThread audio (*processor, noise, rate, block, seconds);
            audio.playFor (seconds);
            records = audio.stop();
        }
        qel_test::listGrowth ((std::to_string (static_cast<int> (rate)) + " Hz, " + std::to_string (block) + " frames").c_str(), before,
                              qel_test::mappings(), 8);

        double faults = 0.0, faultingBlocks = 0.0, firstSecond = 0.0, overBudget = 0.0, overCpu = 0.0, worst = 0.0, worstCpu = 0.0;
        std::vector<double> overByCpu (countedSeconds);
        const auto blocksPerSecond = static_cast<std::size_t> (rate / block);
        for (std::size_t i = 0; i < records.size(); ++i)
        {
            const auto& r = records[i];
            faults += static_cast<double> (r.faults);
            faultingBlocks += r.faults > 0 ? 1.0 : 0.0;
            firstSecond += i < blocksPerSecond ? static_cast<double> (r.faults) : 0.0;
            overBudget += r.seconds > budget ? 1.0 : 0.0;
            overCpu += r.cpuSeconds > budget ? 1.0 : 0.0;
            if (const auto second = i / blocksPerSecond; second < overByCpu.size())
                overByCpu[second] += r.cpuSeconds > budget ? 1.0 : 0.0;
            worst = std::max (worst, r.seconds);
            worstCpu = std::max (worstCpu, r.cpuSeconds);
        }
        const auto firstSecondEnd = records.begin() + static_cast<std::ptrdiff_t> (std::min (blocksPerSecond, records.size()));
        const auto lastSecondBegin = records.end() - static_cast<std::ptrdiff_t> (std::min (blocksPerSecond, records.size()));
        if (const char* dumpPath = std::getenv ("QEL_DUMP_BLOCKS"))
            if (FILE* f = std::fopen (dumpPath, "w"))
            {
                for (const auto& r : records)
                    std::fprintf (f, "%.3f %.3f %lld\n", r.cpuSeconds * 1e6, r.seconds * 1e6, (long long) r.faults);
                std::fclose (f);
            }
        state.counters["page_faults"] = faults;
        state.counters["faulting_blocks"] = faultingBlocks;
        state.counters["faults_first_second"] = firstSecond;
        state.counters["over_budget"] = overBudget;
        state.counters["over_cpu"] = overCpu;
        for (int k = 0; k < countedSeconds; ++k)
            state.counters["over_cpu_s" + std::to_string (k + 1)] = overByCpu[(std::size_t) k];
        state.counters["median_cpu_us_s1"] = medianCpu (records.begin(), firstSecondEnd) * 1e6;
        state.counters["median_cpu_us_s" + std::to_string (seconds)] = medianCpu (lastSecondBegin, records.end()) * 1e6;
        state.counters["budget_us"] = budget * 1e6;
        state.counters["worst_us"] = worst * 1e6;
        state.counters["worst_cpu_us"] = worstCpu * 1e6;
        state.counters["first_block_us"] = records.empty() ? 0.0 : records.front().seconds * 1e6;
        processor.reset();
    }
}

void firstBlocksWithTheEditorOpening (benchmark::State& state)
{
    if (! qel_test::readyForWindows())
    {
        state.SkipWithError ("the editor needs a display: run under xvfb-run");
        return;
    }
    const juce::ScopedJuceInitialiser_GUI gui;
    const double rate = static_cast<double> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    const double budget = block / rate;
    const auto noise = qel_test::stereoNoise (static_cast<int> (rate));
    constexpr double beforeOpening = 3.0;
    constexpr int secondsAfter = 4;

    for (auto _ : state)
    {
        auto processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId);
        prepareAsHost (*processor, rate, block);
        std::unique_ptr<qel_test::HostEditorWindow> editor;
        std::vector<qel_test::StagedBlockRecord> records;
        {
            qel_test::PacedAudioThread audio (*processor, noise, rate, block, beforeOpening + secondsAfter + 30.0);
            audio.playFor (beforeOpening);
            const double closedMiB = qel_test::residentMiB();
            audio.enterStage (1);
            editor = std::make_unique<qel_test::HostEditorWindow> (*processor);
            audio.playFor (secondsAfter);
            state.counters["editor_MiB"] = qel_test::residentMiB() - closedMiB;
            records = audio.stop();
        }
        editor.reset();

        const auto opened = std::find_if (records.begin(), records.end(), [] (const auto& r) { return r.stage == 1; });
        const auto blocksPerSecond = static_cast<std::ptrdiff_t> (rate / block);
        double before = 0.0, worst = 0.0, worstCpu = 0.0;
        std::vector<double> faults (secondsAfter), over (secondsAfter);
        for (auto r = records.begin(); r != records.end(); ++r)
        {
            if (r < opened)
            {
                before += static_cast<double> (r->faults);
                continue;
            }
            const auto second = (r - opened) / blocksPerSecond;
            if (second >= secondsAfter)
                break;
            faults[(std::size_t) second] += static_cast<double> (r->faults);
            over[(std::size_t) second] += r->seconds > budget ? 1.0 : 0.0;
            worst = std::max (worst, r->seconds);
            worstCpu = std::max (worstCpu, r->cpuSeconds);
        }
        for (int k = 0; k < secondsAfter; ++k)
        {
            state.counters["faults_s" + std::to_string (k + 1)] = faults[(std::size_t) k];
            state.counters["over_budget_s" + std::to_string (k + 1)] = over[(std::size_t) k];
        }
        state.counters["faults_before"] = before;
        state.counters["budget_us"] = budget * 1e6;
        state.counters["worst_us"] = worst * 1e6;
        state.counters["worst_cpu_us"] = worstCpu * 1e6;
        processor.reset();
    }
}
} // namespace

BENCHMARK (firstBlocksWithTheEditorOpening)
    ->Name ("firstBlocksAfterPrepare/editorOpens")
    ->ArgNames ({ "rate", "block" })
    ->Args ({ 96000, 64 })
    ->Args ({ 48000, 128 })
    ->Iterations (1)
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond);

BENCHMARK (firstBlocksAfterPrepare)
    ->ArgNames ({ "rate", "block", "phase", "adaptiveStartup" })
    ->ArgsProduct ({ { 48000, 96000 }, { 32, 64, 128 }, { 0, 1 }, { 1, 0 } })
    ->Iterations (1)
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond);
