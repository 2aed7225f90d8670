// The engine fed through the processor, its spectra drawn by the raster pass (without OpenGL):
// what the editor would show for a 1 kHz sine.

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessRasterPass/LoudnessRasterPass.h"
#include "LoudnessRasterStatus/LoudnessRasterStatus.h"

#include <gtest/gtest.h>

#include <cmath>

// Feeds the same sine to both channels, runs the spectrum jobs, copies the spectra into the pass
// and lets it compute its levels. The check asks that the loudest bucket's span meets a band
// around 1 kHz, so it does not depend on how many buckets the canvas gives.
TEST (VisualisationEndToEnd, SineThroughTheProcessorPeaksInItsBucket)
{
    juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioProcessor processor (PluginAudioProcessor::defaultProductId);
    auto& engine = processor.getLoudness();
    engine.setInt (PluginParamInt::fftWindowSize, 4, false, nullptr); // 2048 points
    processor.prepareToPlay (48000.0, 512);

    // One buffer carries input and output through processBlock, so it needs the larger of the two
    // channel counts.
    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, 512);
    juce::MidiBuffer midi;
    // The phase runs on across blocks: 512 samples hold about 10.67 periods, so restarting it in
    // each block would put a jump into the sine and spread its energy over other bins.
    double phase = 0.0;
    for (int block = 0; block < 188; ++block) // 2 s
    {
        buffer.clear();
        for (int i = 0; i < 512; ++i)
        {
            const float v = 0.5f * (float) std::sin (phase);
            phase += 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        processor.processBlock (buffer, midi);
    }

    LoudnessRasterPass pass;
    {
        // Both locks stay held over the jobs and the copy, history first.
        const std::lock_guard<std::mutex> history (engine.historyMutex);
        const std::lock_guard<std::mutex> snapshots (engine.snapshotMutex);
        engine.getHistory().runDueSpectrumJobs (std::numeric_limits<double>::max());
        pass.copySpectra (engine, engine.getHistory().spectrumStore, engine.getSnapshots(), 2);
    }

    engine.setInt (PluginParamInt::rasterType, 1, false, nullptr);
    engine.setInt (PluginParamInt::layoutSourceMode, 2, false, nullptr);
    engine.setInt (PluginParamInt::fftScaleTypeV2, 1, false, nullptr);

    LoudnessRasterPass::Frame frame;
    frame.componentSize = frame.renderSize = { 1000, 400 };
    frame.canvasWidth = 1000;
    frame.vizRect = { 0.0f, 0.0f, 1000.0f, 400.0f };
    frame.channelCount = 2;
    frame.sampleRate = 48000.0;
    int batches = 0;
    pass.run (engine, frame, &engine.getSnapshots(), [&batches] (const LoudnessRasterPass::Batch&) { ++batches; });
    EXPECT_GE (batches, 1);

    const auto& levels = pass.getLevels (0);
    ASSERT_FALSE (levels.empty());
    const int strongest = (int) (std::max_element (levels.begin(), levels.end()) - levels.begin());
    const auto range = getSpectrumFrequencyRange (48000.0f);
    // Bucket i of n covers the fractions i/n to (i+1)/n of the axis. The 1 must match the
    // fftScaleTypeV2 set above.
    const float lo = mapFrequencyRange (range, 1, (float) strongest / (float) levels.size());
    const float hi = mapFrequencyRange (range, 1, (float) (strongest + 1) / (float) levels.size());
    // Bins are 48000 / 2048 = 23.4 Hz apart, so the band allows about one bin either side of 1000
    // Hz.
    EXPECT_LE (lo, 1024.0f) << lo << " .. " << hi;
    EXPECT_GE (hi, 976.0f) << lo << " .. " << hi;

    // The status lines when bypassed.
    engine.setBool (PluginParamBool::bypass, true, false, nullptr);
    std::vector<juce::String> lines;
    LoudnessRasterStatus::appendModeLines (engine, 0.0f, lines);
    EXPECT_EQ (lines, std::vector<juce::String> { "bypassed" });
}
