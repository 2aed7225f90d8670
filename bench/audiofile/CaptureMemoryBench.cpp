// Memory of a capture's audio (PluginCaptureAudioFile): a stereo 48 kHz input of 10, 60 and 300 s run
// through a processor that passes its input on, in blocks of 512, the output written to a file
// ("file") or streamed to /dev/null, a character device, as into a pipe ("stream"). The counter
// "grownMiB" is the anonymous resident memory the capture added by its last block: it stays near zero
// whatever the length when the input is read as the blocks need it and the output goes out as it is
// processed (holding both as float grew 0.78 MiB a second).

#include "PluginCaptureAudioFile/PluginCaptureAudioFile.h"
#include "support/BareProcessor.h"
#include "support/ProcessMemory.h"

#include <benchmark/benchmark.h>

namespace
{
struct PassOn : qel_test::BareProcessor
{
    PassOn()
        : qel_test::BareProcessor (BusesProperties()
                                       .withInput ("Input", juce::AudioChannelSet::stereo())
                                       .withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        return layout.getMainInputChannelSet() == layout.getMainOutputChannelSet();
    }
};

// A 16-bit stereo WAV of the given length: noise at -20 dBFS.
juce::File writeInput (int seconds)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("capture-memory", ".wav");
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
    juce::AudioBuffer<float> block (2, 48000);
    juce::Random random (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, 0.1f * (2.0f * random.nextFloat() - 1.0f));
    for (int s = 0; s < seconds; ++s)
        writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    return file;
}

void captureMemory (benchmark::State& state, bool streamed)
{
    const auto seconds = (int) state.range (0);
    const auto input = writeInput (seconds);
    const auto output = streamed ? juce::File ("/dev/null")
                                 : juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("capture-out", ".wav");
    for (auto _ : state)
    {
        PassOn processor;
        PluginCaptureAudioFile audio;
        const double before = qel_test::residentMiB ("RssAnon");
        double grown = 0.0;
        if (! audio.openInputs (input.getFullPathName(), {}, 1) || ! audio.openOutput (output.getFullPathName()))
        {
            state.SkipWithError (audio.getLastError().toRawUTF8());
            break;
        }
        const auto total = audio.getMainInfo().length;
        const bool processed = audio.process (
            processor, [] (const auto&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 0, 512 }); }, {},
            [&] (const PluginCaptureAudioFile::BlockInfo& block) {
                if (block.position + 512 >= total)
                    grown = qel_test::residentMiB ("RssAnon") - before;
            },
            {});
        if (! processed)
        {
            state.SkipWithError (audio.getLastError().toRawUTF8());
            break;
        }
        state.counters["grownMiB"] = grown;
    }
    state.counters["inputAsFloatMiB"] = (double) seconds * 48000.0 * 2 * sizeof (float) / 1048576.0;
    input.deleteFile();
    if (! streamed)
        output.deleteFile();
}

void file (benchmark::State& state)
{
    captureMemory (state, false);
}

void stream (benchmark::State& state)
{
    captureMemory (state, true);
}
} // namespace

BENCHMARK (file)->Name ("captureMemory/file")->Arg (10)->Arg (60)->Arg (300)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (stream)->Name ("captureMemory/stream")->Arg (10)->Arg (60)->Arg (300)->Unit (benchmark::kMillisecond)->Iterations (1);
