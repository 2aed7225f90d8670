// The File Check against two independent tools, measured in the same run on the same file: a 10-minute
// stereo 48 kHz 24-bit WAV of seeded noise (QEL_BENCH_FILE_SECONDS changes the length).
//
//   BM_FileCheckMeasure     one file, the product's measurement (integrated, LRA, RMS, sample and true peak)
//   BM_FileCheckCommandLine the command-line function on that file, JSON report included
//   BM_Libebur128Loop       Debian's libebur128 (integrated, LRA, true peak) fed through the same reader
//   BM_FfmpegEbur128        Debian's ffmpeg: -af ebur128=peak=true, as a separate process
//   BM_FileCheckBatch/w     16 files measured with w workers: 1, 2, 4 and one per hardware thread
//
// Ratios are read from the times of one run; the batch's scaling is time(1 worker) / time(w workers).
// The file is written once per run into a scratch folder under the temporary directory.

#include "Ebur128FileLoop.h"
#include "SeededNoiseWav.h"

#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "LoudnessFileCheckCli/LoudnessFileCheckCli.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <time.h>

namespace
{
constexpr int batchFiles = 16;

struct BenchFile
{
    juce::File folder;
    juce::File file;
    std::vector<juce::File> batch;

    BenchFile()
    {
        const char* secondsText = std::getenv ("QEL_BENCH_FILE_SECONDS");
        const int seconds = secondsText != nullptr ? std::max (1, std::atoi (secondsText)) : 600;
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qel-filecheck-bench", "");
        folder.createDirectory();
        file = folder.getChildFile ("programme.wav");

        // Noise whose level moves slowly, so that gating and the loudness range have work to do.
        const auto levelOf = [] (int second) { return 0.05f + 0.2f * (float) ((second / 7) % 5) / 4.0f; };
        uint64_t noise = seededNoiseStart;
        writeSeededNoiseWav (file, seconds, levelOf, noise);

        for (int i = 0; i < batchFiles; ++i)
        {
            const auto link = folder.getChildFile ("copy" + juce::String (i) + ".wav");
            file.createSymbolicLink (link, true);
            batch.push_back (link);
        }
    }

    ~BenchFile() { folder.deleteRecursively(); }
};

const BenchFile& benchFile()
{
    static const BenchFile instance;
    return instance;
}

void BM_FileCheckMeasure (benchmark::State& state)
{
    const auto& f = benchFile();
    for (auto _ : state)
    {
        const auto result = LoudnessFileCheck::measure (f.file);
        if (result.state != LoudnessFileCheck::ScanState::Complete)
            state.SkipWithError (result.error.toRawUTF8());
        benchmark::DoNotOptimize (result.values);
    }
}
BENCHMARK (BM_FileCheckMeasure)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

void BM_FileCheckCommandLine (benchmark::State& state)
{
    const auto& f = benchFile();
    for (auto _ : state)
    {
        std::ostringstream out, err;
        const int code = LoudnessFileCheckCli::run (juce::ArgumentList ("qel-tonlane", juce::StringArray { "--check-file=" + f.file.getFullPathName() }), out, err);
        if (code != 0)
            state.SkipWithError ("the command line failed");
        benchmark::DoNotOptimize (out);
    }
}
BENCHMARK (BM_FileCheckCommandLine)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

void BM_Libebur128Loop (benchmark::State& state)
{
    const auto& f = benchFile();
    for (auto _ : state)
        benchmark::DoNotOptimize (measureFileWithLibebur128 (f.file));
}
BENCHMARK (BM_Libebur128Loop)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

void BM_FfmpegEbur128 (benchmark::State& state)
{
    const auto& f = benchFile();
    for (auto _ : state)
    {
        juce::ChildProcess ffmpeg;
        const juce::StringArray command { "ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", f.file.getFullPathName(),
                                          "-af", "ebur128=peak=true", "-f", "null", "-" };
        if (! ffmpeg.start (command, juce::ChildProcess::wantStdErr))
        {
            state.SkipWithError ("ffmpeg is not installed");
            break;
        }
        const auto log = ffmpeg.readAllProcessOutput();
        if (ffmpeg.getExitCode() != 0 || ! log.contains ("True peak"))
            state.SkipWithError ("ffmpeg failed");
        benchmark::DoNotOptimize (log);
    }
}
BENCHMARK (BM_FfmpegEbur128)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

void BM_FileCheckBatch (benchmark::State& state)
{
    const auto& f = benchFile();
    // The CPU time of all threads together: when it stays that of one worker, the workers share nothing
    // that makes them wait or spin, and the wall time shows how many cores the machine could give.
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state)
    {
        const auto results = LoudnessFileCheck::measureAll (f.batch, (unsigned) state.range (0));
        benchmark::DoNotOptimize (results.data());
    }
    state.counters["processCpuSeconds"] = (processCpuSeconds() - cpuBefore) / (double) state.iterations();
}
BENCHMARK (BM_FileCheckBatch)
    ->Arg (1)
    ->Arg (2)
    ->Arg (4)
    ->Arg ((int) std::max (1u, std::thread::hardware_concurrency()))
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations (1);
} // namespace
