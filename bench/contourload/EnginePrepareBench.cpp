// What preparing costs the process, as a host sees it: the processor's first prepareToPlay at 48 and
// 96 kHz (process CPU time: the filter loading runs on several threads), a prepare of the same processor
// again, a state restore (one that keeps the running configuration, and one that changes the phase mode
// and so rebuilds it), the bus meter a prepare builds, and the resident memory after loading and
// preparing and after the host has moved through three rates (and after ten seconds of playing). The
// engine alone (construction not counted) for comparison.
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

#include <benchmark/benchmark.h>

#include <algorithm>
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

void hostFirstPrepare (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto rate = static_cast<double> (state.range (0));
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId);
        state.ResumeTiming();
        prepareAsHost (*processor, rate, 512);
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}

void hostPrepareAgain (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioProcessor processor (PluginAudioProcessor::defaultProductId);
    prepareAsHost (processor, 48000.0, 512);
    int block = 512;
    for (auto _ : state)
    {
        block = block == 512 ? 1024 : 512;
        prepareAsHost (processor, 48000.0, block);
    }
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
BENCHMARK (busMeterConfigure)->Arg (48000)->Arg (96000)->Iterations (10)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (engineFirstPrepare)->Iterations (1)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (enginePrepareAgain)->Iterations (10)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK (engineAnotherInstance)->Iterations (10)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
