// Filter design and plain filtering of the FIR contour: delay and gain of the identity, level
// interpolation and variants against the loaded table filters, the LFE exemption, the average gain,
// the design tolerance and silence for a missing input.

#include "ContourFIRFixture.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
std::vector<double> noise (std::size_t count, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> dist (-0.5, 0.5);
    std::vector<double> x (count);
    for (auto& v : x)
        v = dist (generator);
    return x;
}

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
} // namespace

TEST (ContourFIR, Type0WithFullWeightIsTheInputDelayedAndScaledByTheOutputGain)
{
    for (const int phaseMode : { LoudnessContourFIR::phaseLinear, LoudnessContourFIR::phaseMinimum })
    {
        ContourFIRFixture f (512);
        f.setContour (0, 80.0f, 100.0f);
        f.setFloat (PluginParamFloat::outputGainV2, -6.0f);
        f.prepare (2, phaseMode);

        const int latency = f.fir.getLatency();
        EXPECT_EQ (latency, phaseMode == LoudnessContourFIR::phaseLinear ? 2048 : 0) << "48 kHz filters have 4097 taps";

        const auto input = noise (512 * 12 + 100, 7); // a short last block too
        const auto output = f.run (1, input);
        const double gain = dbToGain (-6.0);

        for (std::size_t i = 0; i < input.size(); ++i)
        {
            const double expected = i >= static_cast<std::size_t> (latency) ? input[i - static_cast<std::size_t> (latency)] * gain : 0.0;
            ASSERT_NEAR (output[i], expected, 1e-6) << "phase mode " << phaseMode << ", sample " << i;
        }
    }
}

TEST (ContourFIR, DesignInterpolatesLevelsAndPicksTheVariantByTheWeightsSign)
{
    // Each case: level, weight in percent, then the expected taps as a mix of the table filters of
    // ISO 226:2003 (variant, level index, share) and the centred impulse (share).
    struct Case
    {
        float level, weight;
        int variant, lo, hi;
        double shareLo, shareHi, shareImpulse;
    };

    const Case cases[] = {
        { 30.0f, 100.0f, 0, 1, 1, 1.0, 0.0, 0.0 },    // a table level is the table filter
        { 35.0f, 100.0f, 0, 1, 2, 0.5, 0.5, 0.0 },    // halfway between 30 and 40 phon
        { 15.0f, 100.0f, 0, 0, 0, 1.0, 0.0, 0.0 },    // below 20 phon: the 20-phon filter
        { 125.0f, 100.0f, 0, 10, 10, 1.0, 0.0, 0.0 }, // above 120 phon: the 120-phon filter
        { 30.0f, -100.0f, 1, 1, 1, 1.0, 0.0, 0.0 },   // a negative weight: the compensation variant
        { 72.5f, -40.0f, 1, 5, 6, 0.4 * 0.75, 0.4 * 0.25, 0.6 },
        { 60.0f, 0.05f, 0, 4, 4, 0.0, 0.0, 1.0 }, // |weight| below 0.001: the impulse
    };

    for (const auto& c : cases)
    {
        ContourFIRFixture f;
        f.setContour (3, c.level, c.weight);
        f.prepare (1);

        const auto* state = f.fir.getContourState (3);
        ASSERT_NE (state, nullptr);
        const auto& filters = c.variant == 0 ? state->filtersV0 : state->filtersV1;
        const double* lo = filters[static_cast<std::size_t> (c.lo)].get();
        const double* hi = filters[static_cast<std::size_t> (c.hi)].get();
        const int n = f.fir.getFilterLength();
        const double* design = f.fir.getDesign();

        for (int i = 0; i < n; ++i)
        {
            const double impulse = i == n / 2 ? 1.0 : 0.0;
            // The weight is held in single precision: allow for its rounding.
            const double expected = c.shareLo * lo[i] + c.shareHi * hi[i] + c.shareImpulse * impulse;
            ASSERT_NEAR (design[i], expected, 1e-7) << "level " << c.level << ", weight " << c.weight << ", tap " << i;
        }
    }
}

TEST (ContourFIR, MakeupGainScalesEachLevelByItsOffset)
{
    ContourFIRFixture f;
    f.setContour (7, 80.0f, 100.0f); // A-weighting: one filter, offset 1.579 dB at 48 kHz
    f.params.setBool (PluginParamBool::enableMakeupGain, true, false, nullptr);
    f.setFloat (PluginParamFloat::outputGainV2, -3.0f);
    f.prepare (1);

    const auto* state = f.fir.getContourState (7);
    EXPECT_NEAR (state->gainsV0[0], 1.579, 0.01);
    const double gain = dbToGain (-3.0 + state->gainsV0[0]);
    for (int i = 0; i < f.fir.getFilterLength(); ++i)
        ASSERT_NEAR (f.fir.getDesign()[i], state->filtersV0[0].get()[i] * gain, 1e-12);
}

TEST (ContourFIR, AverageGainCountsLfeAsUnityAndAnEmptyBusAsNoChange)
{
    ContourFIRFixture f;
    f.setContour (3, 80.0f, 100.0f);
    f.setFloat (PluginParamFloat::outputGainV2, -6.0f);
    f.prepare (6, LoudnessContourFIR::phaseLinear, 48000.0, juce::AudioChannelSet::create5point1());
    EXPECT_FLOAT_EQ (f.fir.getAverageGainDb(), -5.0f);

    ContourFIRFixture empty;
    empty.prepare (0);
    EXPECT_EQ (empty.fir.getAverageGainDb(), 0.0f);
}

TEST (ContourFIR, LfeIsExemptOnlyInPerChannelMode)
{
    const auto layout = juce::AudioChannelSet::create5point1();
    const int lfe = layout.getChannelIndexForType (juce::AudioChannelSet::LFE);
    ASSERT_GE (lfe, 0);

    struct Case
    {
        int loudnessType, phaseMode;
    }; // loudness type 0 momentary per channel; 5 momentary linked
    for (const auto& c : { Case { 0, LoudnessContourFIR::phaseLinear }, Case { 0, LoudnessContourFIR::phaseMinimum },
                           Case { 5, LoudnessContourFIR::phaseLinear } })
    {
        const int loudnessType = c.loudnessType;
        ContourFIRFixture f;
        f.setContour (3, 60.0f, 100.0f);
        f.setInt (PluginParamInt::loudnessTypeV2, loudnessType);
        f.setFloat (PluginParamFloat::outputGainV2, -2.0f);
        f.prepare (6, c.phaseMode, 48000.0, layout);

        const auto input = noise (512 * 16, 3);
        const auto out = f.run (lfe, input);
        const int latency = f.fir.getLatency();
        double worst = 0.0;
        for (std::size_t i = static_cast<std::size_t> (latency); i < input.size(); ++i)
            worst = std::max (worst, std::abs (out[i] - input[i - static_cast<std::size_t> (latency)] * dbToGain (-2.0)));

        if (loudnessType == 0)
            EXPECT_LT (worst, 1e-6) << "per-channel mode: the LFE passes delayed and scaled (phase mode " << c.phaseMode << ")";
        else
            EXPECT_GT (worst, 0.01) << "shared mode: the LFE gets the contour like the others";
    }
}

TEST (ContourFIR, SharedModeGivesEveryChannelTheSameResponse)
{
    ContourFIRFixture f;
    f.setContour (4, 50.0f, 60.0f);
    f.setInt (PluginParamInt::loudnessTypeV2, 5);
    f.prepare (2);

    const float* a = f.fir.getResponse (0);
    const float* b = f.fir.getResponse (1);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (f.fir.getResponseSize(), 16384 / 2 + 1);
    for (int i = 0; i < f.fir.getResponseSize(); ++i)
        ASSERT_EQ (a[i], b[i]);
    EXPECT_TRUE (f.fir.consumeResponseChanged (0));
    EXPECT_FALSE (f.fir.consumeResponseChanged (0));
    EXPECT_FALSE (f.fir.consumeResponseChanged (2));
}

TEST (ContourFIR, OnlyAKeyChangeOfAtLeastAThousandthDesigns)
{
    ContourFIRFixture f;
    f.setContour (3, 60.0f, 50.0f);
    f.prepare (1);
    const std::vector<double> block (512, 0.0);
    std::vector<double> out (512);
    f.fir.process (0, block.data(), out.data(), 512, 1.0);
    const auto designs = f.fir.getDesignCount();

    f.setFloat (PluginParamFloat::contourWeight, 50.05f); // weight moves by 0.0005
    f.fir.process (0, block.data(), out.data(), 512, 1.0);
    f.fir.process (0, block.data(), out.data(), 512, 1.0);
    EXPECT_EQ (f.fir.getDesignCount(), designs);

    f.setFloat (PluginParamFloat::contourWeight, 50.2f); // weight moves by 0.002
    f.fir.process (0, block.data(), out.data(), 512, 1.0);
    EXPECT_EQ (f.fir.getDesignCount(), designs + 1);
    f.fir.process (0, block.data(), out.data(), 512, 1.0);
    EXPECT_EQ (f.fir.getDesignCount(), designs + 1) << "a settled key designs nothing more";
}

TEST (ContourFIR, NullInputIsSilence)
{
    ContourFIRFixture f;
    f.setContour (3, 60.0f, 100.0f);
    f.prepare (1, LoudnessContourFIR::phaseMinimum);

    std::vector<float> out (512, 1.0f);
    f.fir.process (0, static_cast<const float*> (nullptr), out.data(), 512, 1.0);
    for (float v : out)
        ASSERT_EQ (v, 0.0f);

    // After an impulse, a missing input lets the filter's own decay ring on.
    std::vector<float> impulse (512, 0.0f);
    impulse[0] = 1.0f;
    f.fir.process (0, impulse.data(), out.data(), 512, 1.0);
    f.fir.process (0, static_cast<const float*> (nullptr), out.data(), 512, 1.0);
    double energy = 0.0;
    for (float v : out)
        energy += static_cast<double> (v) * v;
    EXPECT_GT (energy, 0.0);

    // Out-of-range channels and a null output do nothing harmful.
    f.fir.process (5, impulse.data(), out.data(), 512, 1.0);
    f.fir.process (0, impulse.data(), static_cast<float*> (nullptr), 512, 1.0);
}

TEST (ContourFIR, ChannelsWithEqualKeysShareOneDesignPerBlock)
{
    // Per-channel mode on 5.1 with direct ballistics: the five full-range channels smooth to the same
    // values, so a level change designs once for them; the LFE keeps its exemption, whose filter (the
    // delayed impulse) does not depend on the level, so it keeps its filter.
    ContourFIRFixture f;
    f.setContour (3, 60.0f, 100.0f);
    f.setInt (PluginParamInt::loudnessTypeV2, 0);
    f.prepare (6, LoudnessContourFIR::phaseMinimum, 48000.0, juce::AudioChannelSet::create5point1());
    const auto before = f.fir.getDesignCount();

    f.setFloat (PluginParamFloat::referenceSPL, 75.0f);
    const auto input = noise (512, 11);
    std::vector<std::vector<double>> outputs (6, std::vector<double> (512));
    for (int c = 0; c < 6; ++c)
        f.fir.process (c, input.data(), outputs[static_cast<std::size_t> (c)].data(), 512, 1.0);

    EXPECT_EQ (f.fir.getDesignCount(), before + 1);
    EXPECT_EQ (f.fir.getChannelState (3)->designUpdate, -1); // the LFE got no new filter
    EXPECT_EQ (f.fir.getChannelState (0)->designUpdate, 1);
    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_EQ (outputs[0], outputs[4]);
}

TEST (ContourFIR, ABlockLongerThanTheConvolutionBuffersIsFilteredWhole)
{
    // 20000 samples in one call exceed the 16384-sample work buffers: the block runs in passes and
    // still comes out as the input delayed by the latency, also across a crossfade.
    ContourFIRFixture f;
    f.setContour (0, 80.0f, 100.0f);
    f.prepare (1);
    const auto input = noise (20000, 5);
    std::vector<double> out (input.size());
    f.fir.process (0, input.data(), out.data(), 20000, 1.0);
    const auto latency = static_cast<std::size_t> (f.fir.getLatency());
    for (std::size_t i = latency; i < input.size(); ++i)
        ASSERT_NEAR (out[i], input[i - latency], 1e-6) << i;

    f.setFloat (PluginParamFloat::outputGainV2, -6.0f);
    const auto next = noise (20000, 6);
    f.fir.process (0, next.data(), out.data(), 20000, 1.0);
    const double g = dbToGain (-6.0);
    for (std::size_t i = 0; i < next.size(); ++i)
    {
        const double x = i < latency ? input[input.size() - latency + i] : next[i - latency];
        const double share = static_cast<double> (i + 1) / 20000.0;
        ASSERT_NEAR (out[i], x * ((1.0 - share) + share * g), 1e-6) << i;
    }
}
