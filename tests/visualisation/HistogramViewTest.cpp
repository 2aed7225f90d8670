#include "LoudnessHistogramView/LoudnessHistogramView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
using View = LoudnessHistogramView;

std::vector<float> records (const std::vector<float>& levels, int channelType)
{
    std::vector<float> r (4 * levels.size());
    const auto scale = View::getLevelScale (-100.0f, 0.0f, 100.0f); // lo -110, span 120
    View::computeRecords (levels.data(), (int) levels.size(), scale, channelType, r.data());
    return r;
}
} // namespace

TEST (HistogramView, BucketCountIsBoundedByTheCanvasWidth)
{
    EXPECT_EQ (View::getBucketCount (1000.0f, 8.0f, 1920), 125);
    EXPECT_EQ (View::getBucketCount (3.0f, 8.0f, 1920), 1);       // narrower than one bucket: one bucket
    EXPECT_EQ (View::getBucketCount (4000.0f, 1.0f, 1000), 1000); // a tall portrait canvas: clamped to the row
    EXPECT_EQ (View::getBucketCount (100.0f, 0.0f, 1000), 100);
    EXPECT_EQ (View::getBucketCount (NAN, 8.0f, 1000), 1);
    EXPECT_EQ (View::getBucketCount (inf, 8.0f, 1000), 1000);
}

TEST (HistogramView, BucketRecordsOfTheThreeCases)
{
    // A bar of -50 dB over lo -110 and span 120 has length 0.5.
    const std::vector<float> levels { -inf, -inf, -50.0f, -inf, -inf };

    const auto near = records (levels, View::nearEdge);
    const std::vector<float> expectedNear { 0, -inf, -inf, 1, 0, 0, 0, 1, 0, 0.5f, -1, 1, 0, 0, 0, 1, 0, -inf, -inf, 1 };
    EXPECT_EQ (near, expectedNear);

    const auto far = records (levels, View::farEdge);
    EXPECT_EQ (std::vector<float> (far.begin() + 4, far.begin() + 12), (std::vector<float> { 0, 1, 1, 1, 0, 2, 0.5f, 1 }));

    const auto centred = records (levels, View::centred);
    EXPECT_EQ (std::vector<float> (centred.begin() + 4, centred.begin() + 12),
               (std::vector<float> { 0, 0.5f, 0.5f, 1, 0, 0.75f, 0.25f, 1 }));
}

TEST (HistogramView, LevelsOfASpectrum)
{
    // FFT 2048 at 48 kHz: 1025 bins of 23.4375 Hz. One channel with weight 2, a 0.5 magnitude at
    // bin 43 (1007.8 Hz) reads 0.25: -12.04 dB.
    const int bins = 1025;
    std::vector<float> spectrum (bins, 0.0f);
    spectrum[43] = 0.5f;
    View::ChannelSpectrum channel { spectrum.data(), bins, 2.0f };

    const PluginFrequencyRange range { 10.0f, 23520.0f };
    std::vector<float> levels (100);
    View::computeLevels (levels.data(), 100, range, frequencyScaleLog, 48000.0f, bins, &channel, 1, false);

    int strongest = 0;
    for (int i = 1; i < 100; ++i)
        if (levels[(size_t) i] > levels[(size_t) strongest])
            strongest = i;
    EXPECT_NEAR (levels[(size_t) strongest], 20.0f * std::log10 (0.25f), 1.0e-4f);
    const float lo = mapFrequencyRange (range, frequencyScaleLog, strongest / 100.0f);
    const float hi = mapFrequencyRange (range, frequencyScaleLog, (strongest + 1) / 100.0f);
    EXPECT_LT (lo, 1031.25f);
    EXPECT_GT (hi, 1007.8f);

    // Silent channels, a zero weight and levels below -160 dB show no bar.
    spectrum[43] = 1.0e-9f;
    View::computeLevels (levels.data(), 100, range, frequencyScaleLog, 48000.0f, bins, &channel, 1, false);
    EXPECT_EQ (levels[(size_t) strongest], -inf);
    channel.weight = 0.0f;
    spectrum[43] = 0.5f;
    View::computeLevels (levels.data(), 100, range, frequencyScaleLog, 48000.0f, bins, &channel, 1, false);
    EXPECT_EQ (levels[(size_t) strongest], -inf);

    // Peaks: values as they are, non-finite ones and short vectors skipped; two channels average.
    std::vector<float> a (bins, -inf), b (bins, 0.0f), shortOne (10, 1.0f);
    a[43] = 0.5f;
    b[43] = NAN;
    const View::ChannelSpectrum peaks[] { { a.data(), bins, 0.0f }, { b.data(), bins, 0.0f }, { shortOne.data(), 10, 0.0f } };
    View::computeLevels (levels.data(), 100, range, frequencyScaleLog, 48000.0f, bins, peaks, 3, true);
    EXPECT_NEAR (levels[(size_t) strongest], 20.0f * std::log10 (0.5f), 1.0e-4f);

    // Buckets between two bins at low frequencies: no bin's span overlaps a bucket that lies
    // inside one bin only when it is the bin itself; a linear 10..20 Hz range of 100 buckets
    // lies within bin 0 and every bucket reads bin 0.
    std::fill (spectrum.begin(), spectrum.end(), 0.0f);
    spectrum[0] = 0.2f;
    channel.weight = 1.0f;
    View::computeLevels (levels.data(), 100, { 10.0f, 20.0f }, frequencyScaleLinear, 48000.0f, bins, &channel, 1, false);
    EXPECT_NEAR (levels[50], 20.0f * std::log10 (0.2f), 1.0e-4f);
}

TEST (HistogramView, HoverTexts)
{
    EXPECT_EQ (View::formatHoverText ("source", { 1000.0f, 1047.0f }, frequencyScaleLinear, 0, 1, -12.5f),
               "source: [1.00 kHz, 1.05 kHz) = -12.50 dB @ C6");
    EXPECT_EQ (View::formatSpan (20.3f, 20.9f), "[20.3 Hz, 20.9 Hz)");
    EXPECT_EQ (View::formatSpan (100.0f, 200.0f), "[100 Hz, 200 Hz)");
    EXPECT_EQ (View::formatSpan (20.31f, 20.34f), "[20.31 Hz, 20.34 Hz)");
    EXPECT_EQ (View::formatHoverText ("target", { 440.0f, 441.0f }, frequencyScaleLinear, 0, 1, -inf),
               "target: [440 Hz, 441 Hz) @ A4");
    EXPECT_EQ (View::getNoteName (0.0f), "");
    EXPECT_EQ (View::getNoteName (16.35f), "C0");
    EXPECT_EQ (View::getNoteName (466.16f), "Bb4");
}

TEST (HistogramView, BarRectangles)
{
    const juce::Rectangle<float> render { 10.0f, 20.0f, 100.0f, 50.0f };
    EXPECT_EQ (View::getBarRect (render, 2, 10.0f, 80.0f, true, View::nearEdge), juce::Rectangle<float> (30, 20, 10, 50));
    EXPECT_EQ (View::getBarRect (render, 2, 10.0f, 20.0f, true, View::farEdge), juce::Rectangle<float> (30, 50, 10, 20));
    EXPECT_EQ (View::getBarRect (render, 2, 10.0f, 20.0f, true, View::centred), juce::Rectangle<float> (30, 35, 10, 20));
    EXPECT_EQ (View::getBarRect (render, 1, 5.0f, 30.0f, false, View::nearEdge), juce::Rectangle<float> (10, 25, 30, 5));
}

TEST (HistogramView, HoverHitTest)
{
    // Component 200 x 100 drawn on a 400 x 200 target; the render rectangle is the whole target.
    View::HoverGeometry g { { 50.0f, 60.0f }, { 200, 100 }, { 400, 200 }, { 0.0f, 0.0f, 400.0f, 200.0f } };
    // The pointer is at render (100, 120) from the top, i.e. 80 from the bottom.
    const juce::Rectangle<float> bar { 95.0f, 0.0f, 10.0f, 100.0f }; // bottom-left: top at 100 from the top

    const auto vertical = View::hitTest (g, bar, 3, {});
    ASSERT_TRUE (vertical.has_value());
    EXPECT_EQ (vertical->rectangle, juce::Rectangle<float> (0, 0, 400, 200));
    EXPECT_FLOAT_EQ (vertical->markerY, 100.0f);
    EXPECT_FALSE (std::isfinite (vertical->markerX));

    const auto rows = View::hitTest (g, bar, 0, {});
    ASSERT_TRUE (rows.has_value());
    EXPECT_EQ (rows->rectangle, juce::Rectangle<float> (0, 100, 400, 100));
    EXPECT_FALSE (View::hitTest (g, bar.translated (50.0f, 0.0f), 0, {}).has_value());
    EXPECT_FALSE (View::hitTest (g, bar, 7, {}).has_value());

    // Outside the area, or no pointer.
    EXPECT_FALSE (View::hitTest (g, bar, 3, { 200.0f, 0.0f, 200.0f, 200.0f }).has_value());
    g.mouse = { inf, inf };
    EXPECT_FALSE (View::hitTest (g, bar, 3, {}).has_value());
}
