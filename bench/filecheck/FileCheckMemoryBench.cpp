// The File Check batch's peak memory: it must not grow with the number of files, and wide files must
// not multiply it by the worker count.
//
//   BM_FileCheckBatchMemory/n      n one-second stereo 48 kHz files (100, 1,600, 4,000), one worker per
//                                  hardware thread; the peaks should lie within 10 % of each other
//   BM_FileCheckWideBatchMemory    8 one-second files of 64 channels on 8 workers; the peak should stay
//                                  under 2 GB
//
// Each batch runs in a child process of its own, so that the peak is that batch's alone: the counter
// peakMB is the child's largest resident set (getrusage), baseMB what it shared with this process when
// it started. The files are links to one file written once into a scratch folder.

#include "SeededNoiseWav.h"

#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "PluginParallelTasks/PluginParallelTasks.h"

#include "support/ProcessMemory.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct MemoryBenchFiles
{
    juce::File folder;
    juce::File stereo, wide;

    MemoryBenchFiles()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qel-filecheck-memory", "");
        folder.createDirectory();
        stereo = folder.getChildFile ("stereo.wav");
        uint64_t noise = seededNoiseStart;
        writeSeededNoiseWav (
            stereo, 1, [] (int) { return 0.2f; }, noise);

        wide = folder.getChildFile ("wide.wav");
        constexpr int channels = 64, rate = 48000;
        auto stream = std::make_unique<juce::FileOutputStream> (wide);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, channels, 16, {}, 0));
        if (writer != nullptr)
        {
            stream.release();
            juce::AudioBuffer<float> buffer (channels, rate);
            juce::Random random (64);
            for (int c = 0; c < channels; ++c)
                for (int n = 0; n < rate; ++n)
                    buffer.setSample (c, n, 0.1f * (2.0f * random.nextFloat() - 1.0f));
            writer->writeFromAudioSampleBuffer (buffer, 0, rate);
        }
    }

    ~MemoryBenchFiles() { folder.deleteRecursively(); }

    // count links to the file, made once per count.
    std::vector<juce::File> linksTo (const juce::File& file, int count) const
    {
        const auto links = folder.getChildFile (file.getFileNameWithoutExtension() + juce::String (count));
        links.createDirectory();
        std::vector<juce::File> files;
        for (int i = 0; i < count; ++i)
        {
            const auto link = links.getChildFile (juce::String (i) + ".wav");
            if (! link.existsAsFile())
                file.createSymbolicLink (link, true);
            files.push_back (link);
        }
        return files;
    }
};

const MemoryBenchFiles& memoryBenchFiles()
{
    static const MemoryBenchFiles instance;
    return instance;
}

// Measures the files in a child process; its peak resident set in MiB, or a negative number when the
// child failed (a file not measured completely, or the child did not end normally).
double batchPeakMiB (const std::vector<juce::File>& files, unsigned workers)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        const auto results = LoudnessFileCheck::measureAll (files, workers);
        bool complete = results.size() == files.size();
        for (const auto& result : results)
            complete = complete && result.state == LoudnessFileCheck::ScanState::Complete;
        ::_exit (complete ? 0 : 1);
    }
    if (child < 0)
        return -1.0;
    int status = 0;
    rusage usage {};
    if (::wait4 (child, &status, 0, &usage) != child || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return -1.0;
    return (double) usage.ru_maxrss / 1024.0;
}

void runBatch (benchmark::State& state, const std::vector<juce::File>& files, unsigned workers)
{
    double peak = 0.0;
    const double base = qel_test::residentMiB();
    for (auto _ : state)
    {
        peak = batchPeakMiB (files, workers);
        if (peak < 0.0)
            state.SkipWithError ("the batch was not measured completely");
    }
    state.counters["peakMB"] = peak * 1.048576;
    state.counters["baseMB"] = base * 1.048576;
    state.counters["workers"] = workers;
}

void BM_FileCheckBatchMemory (benchmark::State& state)
{
    const auto& f = memoryBenchFiles();
    runBatch (state, f.linksTo (f.stereo, (int) state.range (0)), PluginParallelTasks::getDefaultWorkerCount());
}
BENCHMARK (BM_FileCheckBatchMemory)->Arg (100)->Arg (1600)->Arg (4000)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

void BM_FileCheckWideBatchMemory (benchmark::State& state)
{
    const auto& f = memoryBenchFiles();
    runBatch (state, f.linksTo (f.wide, 8), 8);
}
BENCHMARK (BM_FileCheckWideBatchMemory)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
} // namespace
