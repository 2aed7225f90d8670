// Resident memory while playing: a processor prepared as a host does (48 kHz, blocks of 512, stereo),
// then fed noise for a minute. The counters give VmRSS after prepare and after 10, 30 and 60 s, once
// with nobody drawing (editor closed) and once with a display taking the queued spectra every frame.
// Where memory grows, the mappings that grew are listed on stderr (size and resident KiB), so a
// growth can be traced to the structure of that size.
//
// Each case builds its own processor; run one alone (--benchmark_filter=...) for figures that no
// earlier case has touched.

#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "support/ProcessMemory.h"
#include "support/ProcessorState.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace
{
using qel_test::listGrowth;
using qel_test::mappings;
using qel_test::residentMiB;

// What the spectrum history's snapshot pools (source, target, output) hold resident, in MiB.
double poolMiB (Loudness& engine)
{
    const std::lock_guard<std::mutex> lock (engine.historyMutex);
    auto& h = engine.getHistory();
    return (double) (h.sourceWindows.getResidentPoolBytes() + h.targetWindows.getResidentPoolBytes()
                     + h.outputWindows.getResidentPoolBytes())
           / 1048576.0;
}

void playing (benchmark::State& state, bool drawing, float historySeconds = 0.0f)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    for (auto _ : state)
    {
        auto processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId);
        auto& engine = processor->getLoudness();
        if (historySeconds > 0.0f)
        {
            engine.setInt (PluginParamInt::historyLengthUnitsV2, 1, false, nullptr);
            engine.setFloat (PluginParamFloat::historyLengthSecs, false, nullptr, historySeconds);
        }
        prepareAsHost (*processor, rate, block);
        const double prepared = residentMiB();
        const double preparedPools = poolMiB (engine);
        const auto preparedMaps = mappings();

        juce::AudioBuffer<float> buffer (std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), block);
        juce::MidiBuffer midi;
        juce::Random random (7);
        const int blocksPerFrame = (int) (rate / 60.0 / block) + 1;
        double at[3] = {};
        int mark = 0;
        for (int b = 0, seconds = 0; seconds < 60; ++b)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, 0.2f * (random.nextFloat() * 2.0f - 1.0f));
            processor->processBlock (buffer, midi);
            if (drawing && b % blocksPerFrame == 0)
            {
                // What the display does each frame: the due spectra, under the history mutex. The
                // audio comes faster than real time here, so "due" is everything queued, as for a
                // display that keeps pace with a host playing in real time.
                const std::lock_guard<std::mutex> lock (engine.historyMutex);
                engine.getHistory().runDueSpectrumJobs (std::numeric_limits<double>::max());
            }
            const int now = (int) ((double) (b + 1) * block / rate);
            if (now != seconds)
            {
                seconds = now;
                if (seconds == 10 || seconds == 30 || seconds == 60)
                    at[mark++] = residentMiB();
                if (seconds == 60)
                    state.counters["pools_60s_MiB"] = poolMiB (engine);
            }
        }
        listGrowth (drawing ? "drawing" : "closed", preparedMaps, mappings());
        processor.reset();

        state.counters["prepared_MiB"] = prepared;
        state.counters["pools_prepared_MiB"] = preparedPools;
        state.counters["played_10s_MiB"] = at[0];
        state.counters["played_30s_MiB"] = at[1];
        state.counters["played_60s_MiB"] = at[2];
        state.counters["growth_60s_MiB"] = at[2] - prepared;
    }
}

// Ten seconds of playing at each rate a host moves through, editor closed: what one rate committed
// should not stay on top of what the next one needs.
void playingThroughRates (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    for (auto _ : state)
    {
        auto processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId);
        juce::MidiBuffer midi;
        juce::Random random (7);
        int step = 0;
        for (const double rate : { 48000.0, 96000.0, 44100.0, 48000.0 })
        {
            const auto before = mappings();
            prepareAsHost (*processor, rate, 512);
            const std::string name = std::to_string (++step) + "_" + std::to_string ((int) rate);
            state.counters["prepared_" + name + "_MiB"] = residentMiB();
            const auto prepared = mappings();
            listGrowth (("prepare " + name).c_str(), before, prepared);
            juce::AudioBuffer<float> buffer (std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), 512);
            for (int b = 0; b < (int) (10.0 * rate) / 512; ++b)
            {
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (c, i, 0.2f * (random.nextFloat() * 2.0f - 1.0f));
                processor->processBlock (buffer, midi);
            }
            state.counters["played_" + name + "_MiB"] = residentMiB();
            listGrowth (("play " + name).c_str(), prepared, mappings());
        }
        processor.reset();
    }
}

void playingEditorClosed (benchmark::State& state) { playing (state, false); }
void playingWhileDrawn (benchmark::State& state) { playing (state, true); }
// The longest history the seconds setting offers: the display keeps a spectrum per hop group for it.
void playingWhileDrawnTenSecondHistory (benchmark::State& state) { playing (state, true, 10.0f); }
} // namespace

BENCHMARK (playingEditorClosed)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (playingWhileDrawn)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (playingWhileDrawnTenSecondHistory)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (playingThroughRates)->Iterations (1)->Unit (benchmark::kMillisecond);
