// The File Check reports of a batch, over 100, 400 and 1,600 files:
//
//   BM_FileCheckReportJson/n, BM_FileCheckReportCsv/n, BM_FileCheckReportHtml/n
//                              the text of one report of n results
//   BM_FileCheckReportWrite/n  the three reports of n results built and written to files
//   BM_FileCheckBatchToFile/n, BM_FileCheckBatchToStream/n
//                              the command line on n short WAV files (1 s, stereo, 48 kHz; links to
//                              eight files of different noise), its JSON report to a file or to a stream
//
// Linear means that the time per file (the counter perFile) and the throughput stay the same from 100
// to 1,600 files; a batch written to a file should take no more than 1.5 times the same batch written
// to a stream. The reports are built from synthetic results, so only the report code is timed there.

#include "SeededNoiseWav.h"

#include "support/ScratchFolder.h"

#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "LoudnessFileCheckCli/LoudnessFileCheckCli.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>

namespace
{
using FC = LoudnessFileCheck;

FC::Profile chapterProfile()
{
    FC::Profile profile;
    profile.id = "chapter";
    profile.name = "Audiobook chapter";
    profile.note = "Whole-file RMS between -23 and -18 dBFS and sample peaks at most -3 dBFS, any channel count.";
    profile.limits = { { FC::Rms, -23.0, -18.0 }, { FC::SamplePeak, -std::numeric_limits<double>::infinity(), -3.0 } };
    return profile;
}

std::vector<FC::Result> syntheticResults (int64_t count)
{
    std::vector<FC::Result> results ((size_t) count);
    for (int64_t i = 0; i < count; ++i)
    {
        auto& r = results[(size_t) i];
        r.file = juce::File ("/srv/audio/delivery/2024 season/Chapter " + juce::String (i).paddedLeft ('0', 4) + " - Opening take.wav");
        r.state = FC::ScanState::Complete;
        r.measuredAt = 1700000000000 + i * 1234;
        r.frames = 48000 * (60 + i % 600);
        r.sampleRate = 48000.0;
        r.channels = 2;
        r.layout = "Stereo";
        const double level = -20.0 - (double) (i % 97) * 0.0731;
        r.values = { level - 0.4, level, 3.0 + (double) (i % 13) * 0.5, level + 14.1, level + 14.6 };
    }
    return results;
}

void setCounters (benchmark::State& state, size_t bytes)
{
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes);
    state.counters["perFile"] = benchmark::Counter ((double) state.range (0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["reportBytes"] = (double) bytes;
}

template <juce::String (*build) (const std::vector<FC::Result>&, const FC::Profile&)>
void BM_Report (benchmark::State& state)
{
    const auto results = syntheticResults (state.range (0));
    const auto profile = chapterProfile();
    size_t bytes = 0;
    for (auto _ : state)
    {
        const auto text = build (results, profile);
        bytes = std::strlen (text.toRawUTF8());
        benchmark::DoNotOptimize (text.toRawUTF8());
    }
    setCounters (state, bytes);
}

void BM_FileCheckReportJson (benchmark::State& state) { BM_Report<&FC::jsonText> (state); }
void BM_FileCheckReportCsv (benchmark::State& state) { BM_Report<&FC::csv> (state); }
void BM_FileCheckReportHtml (benchmark::State& state) { BM_Report<&FC::html> (state); }
BENCHMARK (BM_FileCheckReportJson)->Arg (100)->Arg (400)->Arg (1600)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FileCheckReportCsv)->Arg (100)->Arg (400)->Arg (1600)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FileCheckReportHtml)->Arg (100)->Arg (400)->Arg (1600)->Unit (benchmark::kMillisecond);

void BM_FileCheckReportWrite (benchmark::State& state)
{
    const auto results = syntheticResults (state.range (0));
    const auto profile = chapterProfile();
    const auto folder = qel_test::makeScratchFolder ("qel-filecheck-reports");
    size_t bytes = 0;
    for (auto _ : state)
    {
        bytes = 0;
        for (const auto& [name, text] : { std::pair { "report.json", FC::jsonText (results, profile) },
                                          std::pair { "report.csv", FC::csv (results, profile) },
                                          std::pair { "report.html", FC::html (results, profile) } })
        {
            if (const auto error = FC::writeReport (folder.getChildFile (name), text); error.isNotEmpty())
                state.SkipWithError (error.toRawUTF8());
            bytes += std::strlen (text.toRawUTF8());
        }
    }
    setCounters (state, bytes);
    folder.deleteRecursively();
}
BENCHMARK (BM_FileCheckReportWrite)->Arg (100)->Arg (400)->Arg (1600)->Unit (benchmark::kMillisecond)->UseRealTime();

//==============================================================================
constexpr int batchSources = 8;
constexpr int largestBatch = 1600;

struct BatchFiles
{
    juce::File folder = qel_test::makeScratchFolder ("qel-filecheck-batch");
    std::vector<juce::File> files;

    BatchFiles()
    {
        uint64_t noise = seededNoiseStart;
        for (int source = 0; source < batchSources; ++source)
        {
            const auto levelOf = [source] (int) { return 0.05f + 0.03f * (float) source; };
            writeSeededNoiseWav (folder.getChildFile ("source" + juce::String (source) + ".wav"), 1, levelOf, noise);
        }
        for (int i = 0; i < largestBatch; ++i)
        {
            const auto link = folder.getChildFile ("take" + juce::String (i).paddedLeft ('0', 4) + ".wav");
            folder.getChildFile ("source" + juce::String (i % batchSources) + ".wav").createSymbolicLink (link, true);
            files.push_back (link);
        }
    }

    ~BatchFiles() { folder.deleteRecursively(); }

    juce::StringArray arguments (int64_t count) const
    {
        juce::StringArray args;
        for (int64_t i = 0; i < count; ++i)
            args.add ("--check-file=" + files[(size_t) i].getFullPathName());
        return args;
    }
};

const BatchFiles& batchFiles()
{
    static const BatchFiles instance;
    return instance;
}

void runBatch (benchmark::State& state, bool toFile)
{
    const auto& batch = batchFiles();
    {
        // Untimed: the first run of a process also pays for the workers' first memory and the cold files.
        std::ostringstream out, err;
        LoudnessFileCheckCli::run (juce::ArgumentList ("qel-tonlane", batch.arguments (2 * batchSources)), out, err);
    }
    auto args = batch.arguments (state.range (0));
    const auto report = batch.folder.getChildFile ("report.json");
    if (toFile)
        args.add ("--check-json=" + report.getFullPathName());
    size_t bytes = 0;
    for (auto _ : state)
    {
        std::ostringstream out, err;
        if (LoudnessFileCheckCli::run (juce::ArgumentList ("qel-tonlane", args), out, err) == 2)
            state.SkipWithError (err.str().c_str());
        bytes = toFile ? (size_t) report.getSize() : out.str().size();
    }
    setCounters (state, bytes);
}

void BM_FileCheckBatchToFile (benchmark::State& state) { runBatch (state, true); }
void BM_FileCheckBatchToStream (benchmark::State& state) { runBatch (state, false); }
BENCHMARK (BM_FileCheckBatchToFile)->Arg (100)->Arg (400)->Arg (1600)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (BM_FileCheckBatchToStream)->Arg (100)->Arg (400)->Arg (1600)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
} // namespace
