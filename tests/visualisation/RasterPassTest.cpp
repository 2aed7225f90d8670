/*
 * Feeds known spectra to the raster pass and checks the levels, batches, panels, axes and hover
 * texts that come out. setSpectrum hands over an accumulated spectrum with its weight, run lays
 * out the panels from the parameters and the frame and passes each batch to a sink, and the pass
 * then holds the results of that run. Spectra therefore go in before run, and results are read
 * after it. Spectrum types are 0 for source, 2 for target and 3 for output; a batch of type 4 is
 * the transfer strip. Two further tests cover copying spectra into snapshots and the absence of
 * allocations in steady frames.
 */
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessRasterPass/LoudnessRasterPass.h"
#include "LoudnessSnapshots/LoudnessSnapshots.h"
#include "LoudnessSpectrumStore/LoudnessSpectrumStore.h"
#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

QEL_DEFINE_ALLOCATION_COUNTER()

namespace
{
constexpr double sampleRate = 48000.0;

// The mean magnitude spectrum of `frames` Hann-windowed blocks of a signal.
std::vector<float> averageSpectrum (const std::function<float()>& next, int fftSize, int frames)
{
    PluginFFTAnalyzer analyzer;
    EXPECT_TRUE (analyzer.prepare (fftSize, PluginFFTAnalyzer::windowHann));
    const int bins = fftSize / 2 + 1;
    // analyze works in place here, reading fftSize samples and leaving the magnitudes in the same
    // block, so the block must hold the larger of the two counts.
    std::vector<float> block ((size_t) std::max (fftSize, bins)), sum ((size_t) bins, 0.0f);

    for (int f = 0; f < frames; ++f)
    {
        // The block is refilled completely each time, because its first part still holds the
        // previous magnitudes. Blocks follow each other without overlap, and the signal carries on
        // from one to the next.
        for (int i = 0; i < fftSize; ++i)
            block[(size_t) i] = next();
        analyzer.analyze (block.data(), block.data());
        for (int b = 0; b < bins; ++b)
            sum[(size_t) b] += block[(size_t) b];
    }
    return sum; // accumulated: the weight is `frames`
}

struct RasterPassTest : ::testing::Test
{
    LoudnessParams params;
    LoudnessRasterPass pass;
    LoudnessRasterPass::Frame frame;
    std::vector<LoudnessRasterPass::Batch> batches;

    // The defaults show the source alone: its mode is set, while target, output and transfer strip
    // are off. A run with one source spectrum thus yields one batch.
    void SetUp() override
    {
        params.setInt (PluginParamInt::rasterType, 1, false, nullptr);
        params.setInt (PluginParamInt::rasterOrientation, 0, false, nullptr);
        params.setInt (PluginParamInt::layoutSourceMode, 2, false, nullptr);
        params.setInt (PluginParamInt::layoutTargetMode, 0, false, nullptr);
        params.setInt (PluginParamInt::layoutOutputMode, 0, false, nullptr);
        // Must agree with the scale 1 that bucketSpan passes to mapFrequencyRange, or the spans
        // would not be those of the drawn buckets.
        params.setInt (PluginParamInt::fftScaleTypeV2, 1, false, nullptr);
        params.setInt (PluginParamInt::dynamicsType, 0, false, nullptr);
        params.setBool (PluginParamBool::showTransfer, false, false, nullptr);
        params.setBool (PluginParamBool::rangeAuto, true, false, nullptr);
        params.setBool (PluginParamBool::milkMode, false, false, nullptr);
        params.setFloat (PluginParamFloat::bucketSize, false, nullptr, 4.0f);
        params.setBool (PluginParamBool::showAxis, true, false, nullptr);
        params.setBool (PluginParamBool::showAltAxis, true, false, nullptr);

        // Component and render target have the same size, so logical units and pixels agree in
        // this fixture.
        frame.componentSize = { 800, 400 };
        frame.renderSize = { 800, 400 };
        frame.canvasWidth = 800;
        frame.vizRect = { 0.0f, 0.0f, 800.0f, 400.0f };
        frame.sampleRate = sampleRate;
        frame.channelCount = 1;
        frame.metrics = { 60.0f, 40.0f };
        frame.colours = { juce::Colours::blue, juce::Colours::grey, juce::Colours::green, juce::Colours::orange };
        frame.bottomLabelSize = 80.0f;
        frame.lineHeight = 20.0f;
    }

    void run()
    {
        // Some tests run the pass repeatedly and count batches, so those of the last run must not
        // add up.
        batches.clear();
        pass.run (params, frame, nullptr, [this] (const LoudnessRasterPass::Batch& b) { batches.push_back (b); });
    }

    // The frequency span of bucket i of the last source histogram.
    std::pair<float, float> bucketSpan (int i)
    {
        // The count comes from the levels of the last run, so this needs a run with source data
        // first. Neighbouring buckets share an edge, at i / n.
        const int n = (int) pass.getLevels (0).size();
        const auto range = getSpectrumFrequencyRange ((float) sampleRate);
        return { mapFrequencyRange (range, 1, (float) i / n), mapFrequencyRange (range, 1, (float) (i + 1) / n) };
    }
};
} // namespace

TEST_F (RasterPassTest, SineShowsItsStrongestBarInTheBucketOfItsFrequency)
{
    // The phase lives outside the lambda so that the sine runs on smoothly across block borders.
    double phase = 0.0;
    const auto spectrum = averageSpectrum ([&] {
        phase += 2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate;
        return (float) (0.5 * std::sin (phase));
    },
                                           2048, 8);
    // The weight 8 matches the eight summed blocks. With a weight of 1 the levels would come out
    // 20 * log10 (8), about 18 dB, too high.
    pass.setSpectrum (0, 0, spectrum.data(), 1025, 8.0f);
    run();

    ASSERT_EQ (batches.size(), 1u);
    const auto& levels = pass.getLevels (0);
    ASSERT_EQ ((int) levels.size(), batches[0].bucketCount);
    const int strongest = (int) (std::max_element (levels.begin(), levels.end()) - levels.begin());
    const auto [lo, hi] = bucketSpan (strongest);
    // Bins are 48000 / 2048 = 23.4 Hz apart, and 1000 Hz falls between bins 42 and 43, at 42.67.
    // The strongest bucket may thus miss the exact frequency by up to one bin.
    EXPECT_LE (lo, 1000.0f + 24.0f);
    EXPECT_GE (hi, 1000.0f - 24.0f);
    // An amplitude of 0.5 is -6.02 dB. A tone between two bins reads lower under a Hann window, by
    // at most about 1.4 dB, which the tolerance covers.
    EXPECT_NEAR (levels[(size_t) strongest], 20.0f * std::log10 (0.5f), 1.5f);
}

TEST_F (RasterPassTest, PinkNoiseSlopesAtMinus3dBPerOctave)
{
    // White noise through a pink filter (-3 dB/octave within 0.05 dB above 10 Hz).
    std::mt19937 random (7);
    // The fixed seed above gives the same noise on every run with the same standard library.
    std::uniform_real_distribution<float> white (-0.5f, 0.5f);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    // A sum of one-pole filters with different corner frequencies approximates the slope. Their
    // states are captured by reference and must survive from sample to sample.
    const auto pink = [&] {
        const double w = white (random);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        // b6 is read before it is renewed below, so it adds a share of the previous sample.
        const double out = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        // A constant gain shifts all levels alike and has no effect on the slope.
        return (float) (out * 0.11);
    };
    // A single noise spectrum scatters widely; summing many blocks smooths it enough to fit a
    // line.
    const int frames = 400;
    const auto spectrum = averageSpectrum (pink, 4096, frames);
    pass.setSpectrum (0, 0, spectrum.data(), 2049, (float) frames);
    run();

    // Least-squares slope of the drawn levels against octaves over 100 Hz .. 10 kHz.
    const auto& levels = pass.getLevels (0);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (int i = 0; i < (int) levels.size(); ++i)
    {
        const auto [lo, hi] = bucketSpan (i);
        // The geometric mean is the middle on a logarithmic axis: between 100 and 400 Hz it gives
        // 200 Hz, one octave from either edge.
        const double centre = std::sqrt ((double) lo * hi);
        // One infinite level would spoil all the sums, so such buckets are left out along with
        // those outside the range.
        if (centre < 100.0 || centre > 10000.0 || ! std::isfinite (levels[(size_t) i]))
            continue;
        // With x in octaves and y in decibels, the fitted slope reads directly as dB per octave.
        const double x = std::log2 (centre);
        sx += x;
        sy += levels[(size_t) i];
        sxx += x * x;
        sxy += x * levels[(size_t) i];
        ++n;
    }
    // Also keeps the division below meaningful: with fewer than two points its denominator would
    // be zero.
    ASSERT_GT (n, 20);
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    EXPECT_NEAR (slope, -3.0, 1.0);
}

TEST_F (RasterPassTest, BucketsNeverExceedTheCanvasWidth)
{
    std::vector<float> flat (1025, 0.1f);
    pass.setSpectrum (0, 0, flat.data(), 1025, 1.0f);
    // Bars of size 1 across a view 800 wide would ask for far more than 100 buckets, so the canvas
    // width is what limits the count.
    params.setFloat (PluginParamFloat::bucketSize, false, nullptr, 1.0f);
    frame.canvasWidth = 100;
    run();
    ASSERT_EQ (batches.size(), 1u);
    EXPECT_EQ (batches[0].bucketCount, 100);
}

TEST_F (RasterPassTest, PanelsAxesTransferStripAndHover)
{
    std::vector<float> flat (1025, 0.1f);
    pass.setSpectrum (0, 0, flat.data(), 1025, 1.0f);
    pass.setSpectrum (3, 0, flat.data(), 1025, 1.0f);
    params.setInt (PluginParamInt::layoutOutputMode, 4, false, nullptr); // output over target
    params.setBool (PluginParamBool::showTransfer, true, false, nullptr);
    params.setBool (PluginParamBool::showSpectrumPeak, false, false, nullptr);
    run();

    // Transfer strip first, then the source panel, then the output panel's target (no data, so
    // no batch) and output.
    ASSERT_EQ (batches.size(), 3u);
    EXPECT_EQ (batches[0].type, 4);
    EXPECT_EQ (batches[1].type, 0);
    EXPECT_EQ (batches[2].type, 3);
    EXPECT_FLOAT_EQ (batches[0].inner.getWidth(), 150.0f);
    // The source panel lies to the left of the output panel; one unit is allowed for rounding.
    EXPECT_LT (batches[1].inner.getRight(), batches[2].inner.getX() + 1.0f);
    EXPECT_FALSE (pass.panelRects[0].isEmpty());
    EXPECT_FALSE (pass.panelRects[3].isEmpty());
    // The target has no panel of its own: its mode is 0, and output mode 4 draws it inside the
    // output's panel.
    EXPECT_TRUE (pass.panelRects[2].isEmpty());
    EXPECT_FALSE (pass.axisRecords.empty());

    // The pointer over a source bar gives its hover text and a highlight.
    frame.mouse = { 100.0f, 200.0f };
    run();
    ASSERT_EQ (pass.hoverTexts.size(), 1u);
    EXPECT_TRUE (pass.hoverTexts[0].startsWith ("source: [")) << pass.hoverTexts[0];
    EXPECT_TRUE (pass.hoverHighlight.has_value());

    // Over the transfer strip: the curve's text.
    frame.mouse = { 720.0f, 399.0f };
    // The strip is 150 wide at the right end, so it covers x 650 to 800. The pointer is in the
    // lowest row, and the curve's bars rise from the bottom.
    run();
    ASSERT_EQ (pass.hoverTexts.size(), 1u);
    EXPECT_TRUE (pass.hoverTexts[0].startsWith ("transfer function: ")) << pass.hoverTexts[0];

    // "milkMode": no hover; "rasterType" None: no histograms, still the strip and the axes.
    params.setBool (PluginParamBool::milkMode, true, false, nullptr);
    run();
    // The pointer is still over the strip, so the missing text is due to milkMode alone.
    EXPECT_TRUE (pass.hoverTexts.empty());
    params.setBool (PluginParamBool::milkMode, false, false, nullptr);
    params.setInt (PluginParamInt::rasterType, 0, false, nullptr);
    // Both spectra are still set; the raster type is what keeps their batches away.
    run();
    ASSERT_EQ (batches.size(), 1u);
    EXPECT_EQ (batches[0].type, 4);
    EXPECT_FALSE (pass.axisRecords.empty());
}

TEST_F (RasterPassTest, RequestedSnapshotsAreTakenAsOwnedCopies)
{
    LoudnessSpectrumStore store;
    ASSERT_TRUE (store.prepare (2, 4, 1, 256, PluginFFTAnalyzer::windowHann, 0.0));
    // An FFT size of 256 gives 256 / 2 + 1 = 129 bins.
    std::vector<float> a (129, 0.25f), b (129, 0.5f);
    store.addSpectrum (0, 0, a.data(), true);
    store.addSpectrum (1, 0, b.data(), true);
    // Channel 1 gets its spectrum twice, so the two channels carry different weights. Dividing by
    // a weight shared between them would give a wrong mean for at least one channel.
    store.addSpectrum (1, 0, b.data(), true);

    LoudnessSnapshots snapshots;
    snapshots.setChannelCount (2);
    // Raises the request for slot 0; copySpectra answers it for both channels and clears it, as
    // the checks below confirm.
    snapshots.setCapture (0, true);
    pass.copySpectra (params, store, snapshots, 2);

    // Both channels in one pass, each with its own weight; the live view is never pointed at the pass.
    const auto& data = snapshots.getData (0);
    ASSERT_EQ (data.stored.binCount, 129);
    EXPECT_FLOAT_EQ (data.stored.spectra[0][10] / data.stored.counts[0], 0.25f);
    EXPECT_FLOAT_EQ (data.stored.spectra[1][10] / data.stored.counts[1], 0.5f);
    EXPECT_FALSE (snapshots.isCaptureRequested (0, 0) || snapshots.isCaptureRequested (0, 1));
    EXPECT_EQ (data.live.spectra[0], nullptr);
}

TEST_F (RasterPassTest, SteadyFramesAllocateNothing)
{
    if (! QEL_ALLOCATION_COUNTER_AVAILABLE)
        GTEST_SKIP() << "allocations are not counted under this build";

    std::vector<float> flat (1025, 0.1f);
    // The fixture's own run is not used in this test, because storing batches in a vector could
    // allocate by itself.
    pass.setSpectrum (0, 0, flat.data(), 1025, 1.0f, flat.data());
    pass.setSpectrum (3, 0, flat.data(), 1025, 1.0f, flat.data());
    params.setInt (PluginParamInt::layoutOutputMode, 3, false, nullptr);
    params.setBool (PluginParamBool::showTransfer, true, false, nullptr);
    params.setBool (PluginParamBool::showSpectrumPeak, true, false, nullptr);
    frame.mouse = { -1.0f, -1.0f }; // inside nothing: no hover text is made

    int count = 0;
    // Built once, ahead of the counted pass, since turning a lambda into a std::function may
    // allocate.
    const LoudnessRasterPass::Sink sink = [&count] (const LoudnessRasterPass::Batch&) { ++count; };
    // Two uncounted passes come first, so that buffers which grow on first use have reached their
    // size.
    pass.run (params, frame, nullptr, sink);
    pass.run (params, frame, nullptr, sink);

    int allocations = 0;
    {
        qel_test::CountAllocations counter;
        pass.run (params, frame, nullptr, sink);
        // The count is copied out inside the block and checked after it, so that allocations made
        // by the test macros stay out of it.
        allocations = qel_test::allocationCount;
    }
    EXPECT_EQ (allocations, 0);
    // Without a batch drawn, zero allocations would prove nothing.
    EXPECT_GT (count, 0);
}

TEST_F (RasterPassTest, TheTargetRowIsTheContoursGainsRangedSymmetricallyAboutZeroDecibels)
{
    // A response between -2 and +1 dB, its last 5 % far out (left out of the range): drawn as a
    // level per bucket and ranged -6.3 .. 6.3 dB (the symmetric 6 dB plus 10 % of the span).
    const int bins = 1025;
    std::vector<float> gains ((size_t) bins);
    // The gain climbs in decibels from -2 at bin 0 to -2 + 3 = +1 at bin 499 and stays there;
    // dividing by 20 and raising 10 to it makes it a linear factor.
    for (int k = 0; k < bins; ++k)
        gains[(size_t) k] = std::pow (10.0f, (k < 500 ? -2.0f + 3.0f * (float) k / 499.0f : 1.0f) / 20.0f);
    // These 35 bins are 3.4 % of 1025, within the share the range leaves out. At 0.001, or -60 dB,
    // they would otherwise stretch it far beyond 6 dB.
    for (int k = 990; k < bins; ++k)
        gains[(size_t) k] = 0.001f;
    pass.setSpectrum (2, 0, gains.data(), bins, 1.0f);
    // Source off and target on, so the target's own panel is the one drawn.
    params.setInt (PluginParamInt::layoutSourceMode, 0, false, nullptr);
    params.setInt (PluginParamInt::layoutTargetMode, 2, false, nullptr);
    run();

    ASSERT_EQ (batches.size(), 1u);
    EXPECT_EQ (batches[0].type, 2);
    const auto& data = pass.ranges.dataLevelRanges[2];
    // The response spans 3 dB, from -2 to +1; 10 % of that is 0.3, which widens the symmetric 6 dB
    // to 6.3.
    EXPECT_NEAR (data.min, -6.3f, 0.01f);
    EXPECT_NEAR (data.max, 6.3f, 0.01f);

    // The levels are the gains in dB: the low buckets near -2 dB, the middle ones at +1 dB.
    const auto& levels = pass.getLevels (2);
    ASSERT_FALSE (levels.empty());
    const auto range = getSpectrumFrequencyRange ((float) sampleRate);
    const int n = (int) levels.size();
    for (int i = 0; i < n; ++i)
    {
        const float centre = mapFrequencyRange (range, 1, ((float) i + 0.5f) / (float) n);
        // Bins are 23.4 Hz apart, so the climb ends near 11.7 kHz and the outlying bins start near
        // 23.2 kHz. This band lies wholly on the flat part between them.
        if (centre > 12000.0f && centre < 20000.0f)
            EXPECT_NEAR (levels[(size_t) i], 1.0f, 0.01f) << centre << " Hz";
        // Bins 1 and 2 lie near here, where the climb has added about 0.01 dB at most.
        if (centre > 20.0f && centre < 40.0f)
            EXPECT_NEAR (levels[(size_t) i], -2.0f, 0.1f) << centre << " Hz";
    }
}
