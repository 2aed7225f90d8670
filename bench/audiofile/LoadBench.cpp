// Loading and analysing a 10-minute stereo 48 kHz WAV through the processor's audio file, and the
// two halves of that job on their own: reading the samples in engine blocks, and the analysis.
// The counter "audio_x" is seconds of audio per second of wall time.

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <memory>
#include <random>

namespace juce
{
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 600.0;

// Loads run inline, as in the self-tests: no progress window to wait in.
const bool markedAsTestRun = [] {
    // The array is static because juce_argv keeps pointing at it after this lambda has returned.
    // As a namespace-scope initialiser, the lambda sets both globals before any benchmark case
    // runs.
    static const char* const arguments[] { "bench_audiofile", "--test" };
    juce::juce_argv = arguments;
    juce::juce_argc = 2;
    return true;
}();

// One fixture serves all three cases, so the file is written and the processor prepared once,
// outside the timed loops.
struct Fixture
{
    Fixture()
    {
        folder = juce::File::createTempFile ("qel-bench-load");
        folder.createDirectory();
        file = folder.getChildFile ("ten-minutes.wav");

        const int frames = (int) (seconds * rate);
        juce::AudioBuffer<float> chunk (2, 48000);
        // The fixed seed gives the same samples on every run, and peaks of 0.3 stay below full
        // scale, so the 24-bit conversion never clips.
        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        auto stream = file.createOutputStream();
        juce::WavAudioFormat wav;
        // release() hands the stream to the writer, which deletes it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), rate, 2, 24, {}, 0));
        // Whole chunks are written: 600 s * 48000 = 28,800,000 frames make exactly 600 chunks. A
        // length that is no multiple of 48000 frames would be rounded up to the next chunk.
        for (int written = 0; written < frames; written += chunk.getNumSamples())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < chunk.getNumSamples(); ++i)
                    chunk.setSample (c, i, noise (random));
            writer->writeFromAudioSampleBuffer (chunk, 0, chunk.getNumSamples());
        }
        // Destroying the writer completes the WAV header and closes the stream, which must happen
        // before a case opens the file.
        writer.reset();

        processor = std::make_unique<LoudnessAudioProcessor> ("QELBench");
        processor->setRateAndBufferSizeDetails (rate, 512);
        processor->prepareToPlay (rate, 512);
    }

    ~Fixture()
    {
        // The processor goes before the folder is deleted, and before the gui member, which is
        // destroyed after this body.
        processor.reset();
        folder.deleteRecursively();
    }

    // Declared first so that JUCE is initialised before the processor is built and shut down after
    // it is gone.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::File folder, file;
    std::unique_ptr<LoudnessAudioProcessor> processor;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void setAudioRate (benchmark::State& state)
{
    // kIsRate divides by the elapsed time: 3 iterations are 1800 s of audio, so 6 s of wall time
    // would give 300.
    state.counters["audio_x"] = benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void LoadAndAnalyse (benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
    {
        f.processor->openAudioFiles (juce::StringArray (f.file.getFullPathName()));
        if (! f.processor->getAudioFile().isFileLoaded())
            state.SkipWithError (f.processor->getAudioFile().getLastError().toRawUTF8());
        // Closing is left out of the time, yet lets every iteration start without a loaded file.
        state.PauseTiming();
        f.processor->closeAudioFile();
        state.ResumeTiming();
    }
    setAudioRate (state);
}

void ReadInEngineBlocks (benchmark::State& state)
{
    auto& f = fixture();
    const int block = f.processor->getLoudness().getBlocksize();
    state.SetLabel ("block " + std::to_string (block));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto _ : state)
    {
        // Reader and data are new in each iteration, so opening the file and parsing its header
        // count too.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f.file));
        PluginAudioFileData data;
        data.setReader (*reader);
        benchmark::DoNotOptimize (data.readAll (*reader, block, 0, [] (double) { return true; }));
    }
    setAudioRate (state);
}

void AnalyseOnly (benchmark::State& state)
{
    auto& f = fixture();
    auto& file = f.processor->getAudioFile();
    // Loaded once before the loop, so the iterations time the analysis of samples already in
    // memory.
    f.processor->openAudioFiles (juce::StringArray (f.file.getFullPathName()));
    auto& engine = f.processor->getLoudness();
    for (auto _ : state)
    {
        const auto result = engine.fastAnalyze (file.samples, [] (float) { return true; });
        engine.setOptimizationState (3);
        benchmark::DoNotOptimize (result.completed);
    }
    f.processor->closeAudioFile();
    setAudioRate (state);
}
} // namespace

// Real time makes audio_x a rate per wall second, whatever threads do the work.
BENCHMARK (LoadAndAnalyse)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (ReadInEngineBlocks)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (AnalyseOnly)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
