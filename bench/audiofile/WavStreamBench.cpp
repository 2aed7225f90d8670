// Memory of a WAV written to a stream (here /dev/null, a character device, as a pipe or standard
// output would be): the program's 32-bit float WAV writer fed stereo 48 kHz audio of 10, 60 and
// 300 s in blocks of 4096. The counter "grownMiB" is the anonymous resident memory the write added
// by its end, before the output is closed: it stays near zero whatever the length when the audio
// goes out as it is written (a writer that holds the WAV to patch its header grows by 0.37 MiB a
// second).

#include "PluginOutputFile/PluginOutputFile.h"
#include "PluginWavOutput/PluginWavOutput.h"
#include "support/ProcessMemory.h"

#include <benchmark/benchmark.h>

namespace
{
void streamedWav (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int channels = 2, block = 4096;
    const auto seconds = state.range (0);
    juce::AudioBuffer<float> audio (channels, block);
    juce::Random random (3);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < block; ++i)
            audio.setSample (c, i, 0.1f * (random.nextFloat() - 0.5f));

    for (auto _ : state)
    {
        const double before = qel_test::residentMiB ("RssAnon");
        PluginOutputFile output (juce::File ("/dev/null"));
        if (output.open().failed())
        {
            state.SkipWithError ("/dev/null cannot be opened");
            return;
        }
        auto writer = PluginWavOutput::createWriter (output, rate, channels);
        for (std::int64_t written = 0; written < (std::int64_t) (seconds * rate); written += block)
            writer->writeFromAudioSampleBuffer (audio, 0, block);
        writer->flush();
        state.counters["grownMiB"] = qel_test::residentMiB ("RssAnon") - before;
        writer.reset();
        if (output.commit().failed())
            state.SkipWithError ("the write failed");
    }
    state.counters["audioMiB"] = (double) seconds * rate * channels * sizeof (float) / 1048576.0;
}
} // namespace

BENCHMARK (streamedWav)->Arg (10)->Arg (60)->Arg (300)->Unit (benchmark::kMillisecond)->Iterations (1);
