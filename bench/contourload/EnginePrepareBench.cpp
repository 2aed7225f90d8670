// What preparing costs the process, as a host sees it: the processor's first prepareToPlay at 48 and
// 96 kHz (process CPU time: the filter loading runs on several threads), a prepare of the same processor
// again, a state restore (one that keeps the running configuration, and one that changes the phase mode
// and so rebuilds it), the first restore into an instance just prepared, the time from a host's change
// of the phase mode to the new latency it reads, the bus meter a prepare builds, and the resident memory
// after loading and preparing and after the host has moved through three rates (and after ten seconds
// of playing). The engine alone (construction not counted) for comparison.
//
// The host-facing cases count, per operation, the process's CPU time in the kernel (sys_ms) and its
// page faults (minor_faults): bringing the memory the audio thread writes into the process's page
// tables is the part of a prepare that shows there.
//
// Google Benchmark runs the cases in this order in one process. "First" is only first for what the process
// has not loaded yet: run one case alone (--benchmark_filter=hostFirstPrepare/96000) for the cold figure of
// each rate. The memory case comes first so that it sees the process as a host's fresh load does.

#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "LoudnessMeter/LoudnessMeter.h"
#include "support/ProcessMemory.h"
#include "support/ProcessorState.h"

#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace
{
using qel_test::residentMiB;

void residentMemory (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    for (auto _ : state)
    {
        const double bare = residentMiB();
        auto processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId);
        const double constructed = residentMiB();
        prepareAsHost (*processor, 48000.0, 512);
        const double prepared = residentMiB();
        double peak = prepared;
        for (const double rate : { 96000.0, 44100.0, 48000.0 })
        {
            prepareAsHost (*processor, rate, 512);
            peak = std::max (peak, residentMiB());
        }
        const double moved = residentMiB();

        // What playing adds: ten seconds of noise, as the host's blocks bring it.
        juce::AudioBuffer<float> buffer (std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        juce::Random random (7);
        for (int b = 0; b < 10 * 48000 / 512; ++b)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, 0.2f * (random.nextFloat() * 2.0f - 1.0f));
            processor->processBlock (buffer, midi);
        }
        const double played = residentMiB();
        processor.reset();

        state.counters["bare_MiB"] = bare;
        state.counters["constructed_MiB"] = constructed;
        state.counters["prepared_MiB"] = prepared;
        state.counters["after_96_44_48_MiB"] = moved;
        state.counters["peak_MiB"] = peak;
        state.counters["played_10s_MiB"] = played;
    }
}

// The process's kernel CPU time and page faults over the timed operations of a case, per operation.
class KernelShare
{
public:
    void start() noexcept { from = now(); }
    void stop() noexcept
    {
        const auto to = now();
        sysMs += to.sysMs - from.sysMs;
        faults += to.faults - from.faults;
    }
    void report (benchmark::State& state) const
    {
        const auto n = static_cast<double> (std::max<benchmark::IterationCount> (state.iterations(), 1));
        state.counters["sys_ms"] = sysMs / n;
        state.counters["minor_faults"] = faults / n;
    }

private:
    struct Reading
    {
        double sysMs = 0.0, faults = 0.0;
    };
    static Reading now() noexcept
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return { 1.0e3 * static_cast<double> (usage.ru_stime.tv_sec) + 1.0e-3 * static_cast<double> (usage.ru_stime.tv_usec),
                 static_cast<double> (usage.ru_minflt) };
    }
    Reading from;
    double sysMs = 0.0, faults = 0.0;
};

// Each iteration times `operation` on a fresh instance that `setUp` made ready, untimed.
template <typename SetUp, typename Operation>
void timeOnFreshInstances (benchmark::State& state, SetUp&& setUp, Operation&& operation)
{
    KernelShare kernel;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId);
        setUp (*processor);
        state.ResumeTiming();
        kernel.start();
        operation (*processor);
        kernel.stop();
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
    kernel.report (state);
}

void hostFirstPrepare (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto rate = static_cast<double> (state.range (0));
    timeOnFreshInstances (
        state, [] (LoudnessAudioProcessor&) {}, [rate] (LoudnessAudioProcessor& processor) { prepareAsHost (processor, rate, 512); });
}

void hostPrepareAgain (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioProcessor processor (PluginAudioProcessor::defaultProductId);
    prepareAsHost (processor, 48000.0, 512);
    int block = 512;
    KernelShare kernel;
    for (auto _ : state)
    {
        block = block == 512 ? 1024 : 512;
        kernel.start();
        prepareAsHost (processor, 48000.0, block);
        kernel.stop();
    }
    kernel.report (state);
}

// Restores the two states in turn into an instance prepared at 48 kHz, one per iteration.
void restoreInTurn (benchmark::State& state, const juce::MemoryBlock& first, const juce::MemoryBlock& second)
{
    LoudnessAudioProcessor processor (PluginAudioProcessor::defaultProductId);
    prepareAsHost (processor, 48000.0, 512);
    bool flip = false;
    for (auto _ : state)
    {
        const auto& block = (flip = ! flip) ? first : second;
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }
}

// A host restoring a session into a prepared instance: another instance's state with other settings.
void hostSetState (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioProcessor source (PluginAudioProcessor::defaultProductId);
    source.getLoudness().setFloat (PluginParamFloat::referenceSPL, false, nullptr, 70.0f);
    const auto saved = stateOf (source);
    LoudnessAudioProcessor fresh (PluginAudioProcessor::defaultProductId);
    const auto defaults = stateOf (fresh);

    restoreInTurn (state, saved, defaults);
}

// The same, with states that differ in the phase mode: every restore builds a new configuration.
void hostSetStateRebuilding (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioProcessor linear (PluginAudioProcessor::defaultProductId);
    linear.getLoudness().setInt (PluginParamInt::phaseMode, LoudnessContourFIR::phaseLinear, false, nullptr);
    const auto linearState = stateOf (linear);
    LoudnessAudioProcessor minimum (PluginAudioProcessor::defaultProductId);
    minimum.getLoudness().setInt (PluginParamInt::phaseMode, LoudnessContourFIR::phaseMinimum, false, nullptr);
    const auto minimumState = stateOf (minimum);

    restoreInTurn (state, linearState, minimumState);
}

// A host opening a session: a fresh instance prepared at the rate, then its first restore, of a state
// with other levels that keeps the phase mode (argument 0) or changes it and so rebuilds (1).
void hostFirstSetState (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto rate = static_cast<double> (state.range (0));
    LoudnessAudioProcessor source (PluginAudioProcessor::defaultProductId);
    source.getLoudness().setFloat (PluginParamFloat::referenceSPL, false, nullptr, 70.0f);
    if (state.range (1) != 0)
        source.getLoudness().setInt (PluginParamInt::phaseMode, LoudnessContourFIR::phaseMinimum, false, nullptr);
    const auto saved = stateOf (source);
    timeOnFreshInstances (
        state, [rate] (LoudnessAudioProcessor& processor) { prepareAsHost (processor, rate, 512); },
        [&saved] (LoudnessAudioProcessor& processor) { processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize())); });
}

// A host changing the phase mode of a prepared instance through its parameter, as automation or its
// generic editor does, on the message thread, until the latency it reads from the processor changes
// (the message loop runs meanwhile, for whatever the change leaves to it). Linear and minimum phase in
// turn; the first change is the first to minimum phase.
void hostPhaseModeToLatency (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioProcessor processor (PluginAudioProcessor::defaultProductId);
    prepareAsHost (processor, static_cast<double> (state.range (0)), 512);
    juce::AudioProcessorParameter* phaseMode = nullptr;
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (64) == "Phase Mode")
            phaseMode = parameter;
    if (phaseMode == nullptr)
    {
        state.SkipWithError ("no host parameter \"Phase Mode\"");
        return;
    }
    KernelShare kernel;
    double first = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        kernel.start();
        const int before = processor.getLatencySamples();
        phaseMode->beginChangeGesture();
        phaseMode->setValueNotifyingHost (phaseMode->getValue() < 0.5f ? 1.0f : 0.0f);
        phaseMode->endChangeGesture();
        while (processor.getLatencySamples() == before && std::chrono::steady_clock::now() - start < std::chrono::seconds (30))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        kernel.stop();
        if (first == 0.0)
            first = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        if (processor.getLatencySamples() == before)
            state.SkipWithError ("the latency did not change within 30 s");
    }
    state.counters["first_ms"] = first;
    kernel.report (state);
}

// What a prepare's bus meter costs on its own: a stereo meter as the engine configures it.
void busMeterConfigure (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    for (auto _ : state)
    {
        LoudnessMeter meter;
        meter.configure (2, 0, 512, true, std::nullopt, rate, nullptr);
        benchmark::DoNotOptimize (meter.getNumChannels());
    }
}

void engineFirstPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = std::make_unique<Loudness>();
        state.ResumeTiming();
        engine->prepareToPlay (512, 2, 2, 44100.0);
        benchmark::DoNotOptimize (engine->getLatencySamples());
    }
}

void enginePrepareAgain (benchmark::State& state)
{
    Loudness engine;
    engine.prepareToPlay (512, 2, 2, 48000.0);
    int block = 512;
    for (auto _ : state)
    {
        block = block == 512 ? 1024 : 512;
        engine.prepareToPlay (block, 2, 2, 48000.0);
    }
}

void engineAnotherInstance (benchmark::State& state)
{
    Loudness first;
    first.prepareToPlay (512, 2, 2, 48000.0);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = std::make_unique<Loudness>();
        state.ResumeTiming();
        engine->prepareToPlay (512, 2, 2, 48000.0);
        benchmark::DoNotOptimize (engine->getLatencySamples());
    }
}
} // namespace

BENCHMARK (residentMemory)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (hostFirstPrepare)->Arg (48000)->Arg (96000)->Iterations (1)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (hostPrepareAgain)->Iterations (10)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (hostSetState)->Iterations (10)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (hostSetStateRebuilding)->Iterations (10)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (hostFirstSetState)
    ->ArgNames ({ "rate", "rebuilds" })
    ->ArgsProduct ({ { 48000, 96000 }, { 0, 1 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK (hostPhaseModeToLatency)->Arg (48000)->Arg (96000)->Iterations (6)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (busMeterConfigure)->Arg (48000)->Arg (96000)->Iterations (10)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (engineFirstPrepare)->Iterations (1)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (enginePrepareAgain)->Iterations (10)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (engineAnotherInstance)->Iterations (10)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
