// Cost of the FIR contour per channel at 48 kHz with hops of 512 samples (4097-tap filters, partitioned
// convolution in four partitions of 1024 taps), in both phase modes, with a steady level (no redesign) and with a level that moves every block
// (a redesign and a crossfade in every block). "share" is the processing time as a share of the audio
// the block carries (512 / 48000 s); a block must stay well below 1, and a redesigning block below 0.25
// to leave the host room. The 5.1 runs show what a whole bus costs per channel when channels with equal
// smoothed values share one design per block.

#include "LoudnessAdaptiveSPLFeature/LoudnessAdaptiveSPLFeature.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "LoudnessParams/LoudnessParams.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr int block = 512;
constexpr double rate = 48000.0;

void contourBlock (benchmark::State& state)
{
    const int phaseMode = static_cast<int> (state.range (0));
    const bool moving = state.range (1) != 0;
    const int channels = static_cast<int> (state.range (2));

    LoudnessParams params;
    params.resetToDefaults (true, true, false);
    params.setSampleRate (static_cast<float> (rate));
    params.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
    params.setFloat (PluginParamFloat::blockSize, false, nullptr, static_cast<float> (block));
    params.setInt (PluginParamInt::attackUnits, 0, false, nullptr);
    params.setInt (PluginParamInt::releaseUnits, 0, false, nullptr);
    params.setFloat (PluginParamFloat::attack, false, nullptr, 0.0f);
    params.setFloat (PluginParamFloat::release, false, nullptr, 0.0f);
    params.setInt (PluginParamInt::ballisticsType, 1, false, nullptr);
    params.setInt (PluginParamInt::loudnessContourType, 3, false, nullptr);
    params.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr);
    params.setFloat (PluginParamFloat::referenceSPL, false, nullptr, 60.0f);
    params.setFloat (PluginParamFloat::contourWeight, false, nullptr, 100.0f);
    params.setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);

    LoudnessContourFIR fir;
    fir.setParameters (&params);
    const auto layout = channels == 6 ? std::optional<juce::AudioChannelSet> (juce::AudioChannelSet::create5point1()) : std::nullopt;
    fir.configure (channels, layout, nullptr, true, rate);

    std::vector<float> input (block), output (block);
    for (int i = 0; i < block; ++i)
        input[static_cast<std::size_t> (i)] = 0.25f * std::sin (0.05f * static_cast<float> (i));

    std::int64_t blocks = 0;
    double processing = 0.0; // seconds spent in process() alone
    for (auto _ : state)
    {
        if (moving)
            params.setFloat (PluginParamFloat::referenceSPL, false, nullptr, 60.0f + static_cast<float> (blocks % 20) * 0.5f);

        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < channels; ++c)
            fir.process (c, input.data(), output.data(), block, 1.0);
        processing += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (output.data());
        ++blocks;
    }

    // The share of one channel: the bus's time divided by its channels.
    state.counters["share"] = processing / (static_cast<double> (blocks) * block / rate) / channels;
    state.SetLabel (std::string (phaseMode == LoudnessContourFIR::phaseMinimum ? "minimum phase" : "linear phase")
                    + (moving ? ", level moves every block" : ", steady level")
                    + (channels == 6 ? ", 5.1 per-channel mode" : ""));
}

// One redesign alone (the mix of the table filters, in minimum phase the cepstral conversion on 16384
// points at 48 kHz and 32768 at 96 kHz, and the transforms into the convolution's partitions), at a level
// between two table levels.
void contourDesign (benchmark::State& state)
{
    const int phaseMode = static_cast<int> (state.range (0));
    const auto designRate = static_cast<double> (state.range (1));
    LoudnessParams params;
    params.resetToDefaults (true, true, false);
    params.setInt (PluginParamInt::loudnessContourType, 3, false, nullptr);
    params.setFloat (PluginParamFloat::referenceSPL, false, nullptr, 63.7f);
    params.setFloat (PluginParamFloat::contourWeight, false, nullptr, 80.0f);
    params.setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
    LoudnessContourFIR fir;
    fir.setParameters (&params);
    fir.configure (2, std::nullopt, nullptr, false, designRate);

    for (auto _ : state)
        fir.designFilter (0);

    state.SetLabel (std::string (phaseMode == LoudnessContourFIR::phaseMinimum ? "minimum phase" : "linear phase") + ", "
                    + std::to_string (fir.getFilterLength()) + " taps");
}
} // namespace

BENCHMARK (contourDesign)
    ->ArgsProduct ({ { LoudnessContourFIR::phaseLinear, LoudnessContourFIR::phaseMinimum }, { 48000, 96000 } })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (contourBlock)->ArgsProduct ({ { LoudnessContourFIR::phaseLinear, LoudnessContourFIR::phaseMinimum }, { 0, 1 }, { 1, 6 } })->Unit (benchmark::kMicrosecond);
