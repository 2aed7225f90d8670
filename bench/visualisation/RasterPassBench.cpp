// One frame of the visualisation's raster pass without OpenGL: ranges, axes, two panels of
// histograms with peaks over a 2048-point spectrum on a 1920-pixel canvas, and the transfer strip.

#include "LoudnessAxes/LoudnessAxes.h"
#include "LoudnessLabelBox/LoudnessLabelBox.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessRasterPass/LoudnessRasterPass.h"
#include "PluginFonts/PluginFonts.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Both benchmarks start from this state and differ only in the bucket size and the axis switches,
// so their times refer to the same canvas and signal.
void setUp (LoudnessParams& params, LoudnessRasterPass& pass, LoudnessRasterPass::Frame& frame, float bucketSize)
{
    params.setInt (PluginParamInt::rasterType, 1, false, nullptr);
    params.setInt (PluginParamInt::layoutSourceMode, 2, false, nullptr);
    params.setInt (PluginParamInt::layoutOutputMode, 3, false, nullptr);
    params.setBool (PluginParamBool::showTransfer, true, false, nullptr);
    params.setBool (PluginParamBool::showSpectrumPeak, true, false, nullptr);
    params.setFloat (PluginParamFloat::bucketSize, false, nullptr, bucketSize);

    std::vector<float> spectrum (1025);
    // The curve falls smoothly: bin 0 is 1, bin 3 is 0.5 and bin 1024 about 0.031. A 2048-point
    // transform has 2048 / 2 + 1 = 1025 bins, hence the length.
    for (size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] = 1.0f / std::sqrt (1.0f + (float) i);
    for (int ch = 0; ch < 2; ++ch)
    {
        pass.setSpectrum (0, ch, spectrum.data(), 1025, 1.0f, spectrum.data());
        pass.setSpectrum (3, ch, spectrum.data(), 1025, 1.0f, spectrum.data());
    }

    frame.componentSize = frame.renderSize = { 1920, 1080 };
    frame.canvasWidth = 1920;
    frame.vizRect = { 0.0f, 0.0f, 1920.0f, 1080.0f };
    frame.channelCount = 2;
    frame.metrics = { 70.0f, 38.0f };
    frame.mouse = { 500.0f, 900.0f };
}
} // namespace

static void RasterPassFrame (benchmark::State& state)
{
    // Built once outside the timed loop, so whatever the pass keeps between frames carries over
    // and the setup is not measured.
    LoudnessParams params;
    LoudnessRasterPass pass;
    LoudnessRasterPass::Frame frame;
    setUp (params, pass, frame, (float) state.range (0));

    int batches = 0;
    // Takes the place of a renderer: batches are counted and dropped, so no graphics context is
    // needed.
    const LoudnessRasterPass::Sink sink = [&batches] (const LoudnessRasterPass::Batch&) { ++batches; };
    float now = 0.0f;
    for (auto _ : state)
    {
        // The clock moves 16.7 ms a frame, about 60 frames a second, so the pass sees time advance
        // as in a running display instead of a frozen instant.
        frame.nowMs = (now += 16.7f);
        pass.run (params, frame, nullptr, sink);
    }
    // Using the count after the loop stops the compiler from treating the sink's work as dead.
    benchmark::DoNotOptimize (batches);
}
// Each argument is a bucket size, which reaches setUp through state.range (0).
BENCHMARK (RasterPassFrame)->Arg (1)->Arg (4)->Arg (16)->Unit (benchmark::kMicrosecond);

// Drawing the axes of a full-HD area into an image: what a changed range costs the overlay once.
static void AxesRedraw (benchmark::State& state)
{
    // Declared first so that it is destroyed last: fonts, images and graphics below need JUCE
    // running for their whole life.
    juce::ScopedJuceInitialiser_GUI gui;
    LoudnessParams params;
    LoudnessRasterPass pass;
    LoudnessRasterPass::Frame frame;
    setUp (params, pass, frame, 4.0f);
    params.setBool (PluginParamBool::showAxis, true, false, nullptr);
    params.setBool (PluginParamBool::showAltAxis, true, false, nullptr);
    // One untimed run with both axes switched on comes before axisRecords is read below; its
    // batches are ignored.
    pass.run (params, frame, nullptr, [] (const LoudnessRasterPass::Batch&) {});

    const auto metrics = LoudnessLabelBox::measureAxisMetrics (createHeadingFont (13.0f));
    LoudnessAxes::Inputs in;
    in.records = pass.axisRecords;
    in.displayRanges[1] = { -60.0f, 0.0f };
    in.frequencyRange = { 10.0f, 23520.0f };
    in.frequencyScale = 1;
    in.font = metrics.font;
    in.lineHeight = metrics.lineHeight;
    in.levelAxisWidth = metrics.levelAxisWidth;
    in.frequencyAxisHeight = metrics.frequencyAxisHeight;
    in.normal = juce::Colours::black;
    in.output = in.target = juce::Colours::white;

    juce::Image image (juce::Image::ARGB, 1920, 1080, true);
    for (auto _ : state)
    {
        // The image is allocated and cleared once, outside the loop, so only drawing is timed.
        // Each iteration paints over the pixels of the one before.
        juce::Graphics g (image);
        LoudnessAxes::draw (g, in);
    }
}
BENCHMARK (AxesRedraw)->Unit (benchmark::kMillisecond);
