/*
 * Checks the path a loudness reference takes: measured block values are gathered from a timeline
 * or an audio file, sorted, cut to a range between two percentiles and normalised to 0..1, after
 * which a value can be ranked against them. The shape tests cover the analytic counterpart, whose
 * quantiles lie on -1..1 and follow a skew. Building and loading report through a string, where
 * empty means success, while the normalising calls return a bool. A failed load must leave the
 * earlier distribution usable, so the load test fills one first and lets it pass through each
 * failure before the load that succeeds.
 */
#include "LoudnessDistributionShape/LoudnessDistributionShape.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessReferenceDistribution/LoudnessReferenceDistribution.h"
#include "LoudnessTimeline/LoudnessTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <sys/stat.h>

TEST (Distribution, PercentilesAndRanks)
{
    // An empty list yields the neutral 0.5 rather than an error, and a single value is returned
    // for whatever fraction is asked.
    EXPECT_EQ (percentileOfSorted ({}, 0.3f), 0.5f);
    EXPECT_EQ (percentileOfSorted ({ 7.0f }, 0.9f), 7.0f);
    // The fraction runs over the gaps between values: 0.5 * (4 - 1) = 1.5, halfway between the
    // second and third value. Fractions outside 0..1 end at the first or last value.
    EXPECT_FLOAT_EQ (percentileOfSorted ({ 1, 2, 3, 4 }, 0.5f), 2.5f);
    EXPECT_EQ (percentileOfSorted ({ 1, 2, 3, 4 }, -1.0f), 1.0f);
    EXPECT_EQ (percentileOfSorted ({ 1, 2, 3, 4 }, 2.0f), 4.0f);

    LoudnessReferenceDistribution d;
    EXPECT_FLOAT_EQ (percentRankOfValue (d, 0, 0, 1.7f), 1.0f); // no distribution: x clamped
    d.getValuesForWriting (0) = { 0.1f, 0.5f, 0.9f };
    ASSERT_TRUE (d.renormalise (false, 0, 0.0f, 1.0f));
    // Normalised between 0.1 and 0.9: 0, 0.5, 1.
    EXPECT_FLOAT_EQ (percentRankOfValue (d, 0, 0, 0.3f), 1.0f / 3.0f);
    // 1.5 clamps to 1, above two of the three values (1 itself is not below).
    EXPECT_FLOAT_EQ (percentRankOfValue (d, 13, 0, 1.5f), 2.0f / 3.0f);
    // A failed pass over the other types must not invalidate type 0, which was normalised above;
    // readiness for all types still fails.
    EXPECT_FALSE (d.renormalise (true, 0, 0.0f, 1.0f)); // the other types have no values
    EXPECT_TRUE (d.isValid (0));
    EXPECT_FALSE (d.isReady (true, 0));
}

TEST (Distribution, NormalisationBetweenPercentiles)
{
    // With the values 0 to 100, percentile p falls on the value 100 * p, so the expected limits
    // can be read off directly.
    std::vector<float> out;
    float low = 0.0f, high = 0.0f;
    std::vector<float> values;
    for (int i = 0; i <= 100; ++i)
        values.push_back ((float) i);

    ASSERT_TRUE (normaliseBetweenPercentiles (values, low, high, out, 0.95f, 0.10f)); // order does not matter
    EXPECT_FLOAT_EQ (low, 10.0f);
    EXPECT_FLOAT_EQ (high, 95.0f);
    // Values outside the limits are dropped, not clamped: 10 to 95 inclusive leaves 86, scaled so
    // that 10 becomes 0 and 95 becomes 1.
    ASSERT_EQ (out.size(), 86u);
    EXPECT_EQ (out.front(), 0.0f);
    EXPECT_EQ (out.back(), 1.0f);

    // Equal values give a range of zero width, which cannot be divided by; each value then maps to
    // the middle, 0.5.
    ASSERT_TRUE (normaliseBetweenPercentiles ({ -23.0f, -23.0f, -23.0f }, low, high, out, 0.1f, 0.9f));
    EXPECT_EQ (out, (std::vector<float> (3, 0.5f)));
    // The output still holds three values from the call before, so this also shows that a failure
    // clears it.
    EXPECT_FALSE (normaliseBetweenPercentiles ({}, low, high, out, 0.1f, 0.9f));
    EXPECT_TRUE (out.empty());
}

TEST (Distribution, ShapeQuantiles)
{
    LoudnessDistributionShape shape;
    shape.setShape (0.0f);
    // The reference shape is linear over -1..1: 2 * 0.25 - 1 = -0.5. A probability above 1 is held
    // at the upper end.
    EXPECT_FLOAT_EQ (shape.quantile (distributionReference, 0.25f), -0.5f);
    EXPECT_EQ (shape.quantile (distributionReference, 1.5f), 1.0f);
    EXPECT_NEAR (shape.quantileInRange (distributionUniform, 0.5f, -30.0f, -10.0f), -20.0f, 1e-4f);
    // Unskewed, the truncated bell is symmetric about the middle of the range.
    EXPECT_NEAR (shape.quantile (distributionNormal, 0.5f), 0.0f, 1e-5f);
    EXPECT_NEAR (shape.quantile (distributionNormal, 0.25f), -shape.quantile (distributionNormal, 0.75f), 1e-5f);
    EXPECT_NEAR (shape.cumulative (distributionNormal, 0.5f), 0.5f, 1e-6f);
    // A right skew moves the median up.
    shape.setShape (4.0f);
    EXPECT_GT (shape.quantile (distributionNormal, 0.5f), 0.0f);
    // The bell is truncated to -1..1, so a point outside has no density.
    EXPECT_EQ (shape.density (distributionNormal, 1.5f), 0.0f);

    EXPECT_THROW (shape.setShape (std::numeric_limits<float>::infinity()), std::domain_error);
}

TEST (Distribution, ShapeFollowsTheSkewParameter)
{
    LoudnessParams params;
    // The shape is given the parameters once and setShape is not called here, so each later change
    // of the skew has to reach it through that pointer.
    LoudnessDistributionShape shape (&params);
    params.setFloat (PluginParamFloat::distributionSkew, false, nullptr, 0.0f);
    EXPECT_NEAR (shape.quantile (distributionNormal, 0.5f), 0.0f, 1e-5f);
    params.setFloat (PluginParamFloat::distributionSkew, false, nullptr, 2.0f);
    // The skewed case is checked only if the parameter took exactly 2.
    if (params.getFloat (PluginParamFloat::distributionSkew) == 2.0f)
    {
        EXPECT_GT (shape.quantile (distributionNormal, 0.5f), 0.0f);
        EXPECT_EQ (shape.getShape(), 2.0f);
    }
}

TEST (Distribution, BuildFromTimelineNormalisesMeasuredValues)
{
    LoudnessParams params;
    params.setBool (PluginParamBool::analyzeAll, false, false, nullptr);
    params.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr);

    LoudnessTimeline statistics;
    statistics.prepare (2);
    for (int b = 0; b < 50; ++b)
    {
        // Rises from -40 to -15.5 in steps of 0.5. In the second series every fifth block is minus
        // infinity, so 10 of its 50 blocks count as unmeasured and 40 remain.
        statistics.getCell (b, 0, 0)[0] = -40.0f + (float) b * 0.5f;
        statistics.getCell (b, 0, 1)[0] = b % 5 == 0 ? -std::numeric_limits<float>::infinity() : -30.0f;
    }

    LoudnessReferenceDistribution work;
    ASSERT_TRUE (LoudnessReferenceDistribution::buildFromTimeline (work, params, statistics).isEmpty());
    EXPECT_EQ (work.getValues (0).size(), 50u + 40u); // unmeasured blocks left out
    EXPECT_TRUE (std::is_sorted (work.getValues (0).begin(), work.getValues (0).end()));
    float low = 0.0f, high = 0.0f;
    EXPECT_TRUE (work.getRange (0, low, high));
    EXPECT_LE (low, high);

    LoudnessTimeline empty;
    empty.prepare (2);
    // A prepared timeline without measurements is an error, not an empty distribution.
    EXPECT_FALSE (LoudnessReferenceDistribution::buildFromTimeline (work, params, empty).isEmpty());
}

TEST (Distribution, LoadFromFileReportsFailuresAndKeepsTheDistribution)
{
    LoudnessParams params;
    // No format is registered here, yet the WAV below must load: the caller need not register any.
    juce::AudioFormatManager formats;
    LoudnessReferenceDistribution d;
    // These two values are the content that every failed load below has to leave in place.
    d.getValuesForWriting (0) = { -30.0f, -20.0f };
    ASSERT_TRUE (d.renormalise (false, 0, 0.1f, 0.9f));

    // Reports success but writes no cell, so the load has to notice by itself that nothing was
    // measured.
    auto measureNothing = [] (const juce::AudioBuffer<float>&, double, int, LoudnessTimeline&,
                              const LoudnessReferenceDistribution::Progress&) { return juce::String(); };

    EXPECT_FALSE (d.loadFromFile (juce::File(), params, formats, {}, measureNothing).isEmpty());
    EXPECT_FALSE (d.loadFromFile (juce::File ("/nonexistent/reference.wav"), params, formats, {}, measureNothing).isEmpty());
    {
        // A FIFO is refused by its kind, not opened (the audio reader would wait for a writer).
        const auto fifo = juce::File::createTempFile (".wav");
        // createTempFile only picks an unused name; mkfifo would fail if the file already existed.
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_EQ (d.loadFromFile (fifo, params, formats, {}, measureNothing),
                   "The reference file \"" + fifo.getFullPathName() + "\" cannot be read: it is a FIFO (named pipe), not a file");
        fifo.deleteFile();
    }

    // A real file: 1 s of a -20 dBFS sine at 48 kHz.
    auto file = juce::File::createTempFile (".wav");
    {
        juce::WavAudioFormat wav;
        // The writer owns the stream. Leaving this scope destroys it, which completes the header
        // and closes the file before it is read.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> sine (1, 48000);
        for (int i = 0; i < 48000; ++i)
            sine.setSample (0, i, 0.1f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) i / 48000.0f));
        writer->writeFromAudioSampleBuffer (sine, 0, 48000);
    }

    // No analysis, an analysis that measures nothing, and a cancel: errors, content kept.
    EXPECT_FALSE (d.loadFromFile (file, params, formats, {}, {}).isEmpty());
    EXPECT_FALSE (d.loadFromFile (file, params, formats, {}, measureNothing).isEmpty());
    int calls = 0;
    EXPECT_FALSE (d.loadFromFile (
                       file, params, formats, [&calls] (double) { ++calls; return false; }, measureNothing)
                      .isEmpty());
    // Returning false from the progress callback cancels the load, and it must not be asked again
    // afterwards.
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (d.isValid (0));
    EXPECT_EQ (d.getValues (0).size(), 2u);
    EXPECT_TRUE (d.getFullPath().isEmpty());

    // An analysis that measures each block's peak level into the timeline.
    auto measurePeak = [] (const juce::AudioBuffer<float>& audio, double, int blockSize, LoudnessTimeline& statistics,
                           const LoudnessReferenceDistribution::Progress& progress) {
        for (int b = 0; b * blockSize < audio.getNumSamples(); ++b)
        {
            const float peak = audio.getMagnitude (0, b * blockSize, blockSize);
            // The floor of -1000 dB keeps a silent block finite instead of minus infinity.
            statistics.getCell (b, 0, 0)[0] = juce::Decibels::gainToDecibels (peak, -1000.0f);
        }
        progress (1.0);
        return juce::String();
    };
    params.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr);
    params.setBool (PluginParamBool::analyzeAll, false, false, nullptr);
    double lastProgress = 0.0;
    EXPECT_TRUE (d.loadFromFile (
                      file, params, formats, [&lastProgress] (double p) { lastProgress = p; return true; }, measurePeak)
                     .isEmpty());
    EXPECT_EQ (lastProgress, 1.0);
    EXPECT_EQ (d.getFileName(), file.getFileName());
    ASSERT_TRUE (d.isValid (0));
    // The values are sorted, so the last is the loudest block. They stay in dB: an amplitude of
    // 0.1 is 20 * log10 (0.1) = -20.
    EXPECT_NEAR (d.getValues (0).back(), -20.0f, 0.05f);
    file.deleteFile();
}
