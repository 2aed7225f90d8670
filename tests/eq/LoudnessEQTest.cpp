#include "EqTestSupport.h"

#include "LoudnessContourCurves/LoudnessContourCurves.h"
#include "LoudnessEQ/LoudnessEQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace eqtest;

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 512;

struct EqRig
{
    EqParams p { fs, block };
    LoudnessEQ eq { p.params };

    void configure (int channels = 1, double rate = fs) { eq.configure (channels, rate, true); }

    // Gain through the running equaliser, in whole blocks as the engine calls it.
    double measure (double frequency)
    {
        return measureGain (eq.getSampleRate(), frequency, [this] (const double* in, double* out, int n) {
            for (int i = 0; i < n; i += block)
                eq.process (0, in + i, out + i, std::min (block, n - i), 1.0);
        });
    }

    void runBlock (int channel = 0)
    {
        std::vector<float> buffer (block, 0.0f);
        eq.process (channel, buffer.data(), buffer.data(), block, 1.0);
    }

    const LoudnessEQ::FilterSet& active (int channel = 0) const
    {
        const auto& s = eq.getChannelState (channel);
        return s.filterSets[size_t (s.active)];
    }
};
} // namespace

TEST (LoudnessEQ, EmptyBankPassesInputTimesOutputGain)
{
    EqRig r;
    r.p.setFloat (PluginParamFloat::outputGainV2, -6.0f);
    r.configure (1);
    EXPECT_EQ (r.active().processed.count, 0);

    std::vector<float> in (block), out (block);
    for (int i = 0; i < block; ++i)
        in[size_t (i)] = float (std::sin (0.1 * i));
    r.eq.process (0, in.data(), out.data(), block, 2.0);
    const double g = std::pow (10.0, -6.0 / 20.0);
    for (int i = 0; i < block; ++i)
        EXPECT_NEAR (out[size_t (i)], in[size_t (i)] / 2.0 * g, 1e-6);
    EXPECT_FLOAT_EQ (r.eq.getAverageGainDb(), -6.0f);
    EXPECT_EQ (r.eq.getLatency(), 0);
}

TEST (LoudnessEQ, MeasuredResponsesMatchClosedForms)
{
    // Bell +6 dB with adaptive Q: one section with Q = 0.707 x 10^(6/26), +6 dB at its frequency.
    {
        EqRig r;
        r.p.band (0, true, LoudnessEQ::bell, 1000.0f, 6.0f, 0.707f);
        r.configure();
        ASSERT_EQ (r.active().processed.count, 1);
        EXPECT_NEAR (toDb (r.measure (1000.0)), 6.0, 0.01);
        EXPECT_NEAR (toDb (r.measure (20.0)), 0.0, 0.01);
        // The bandwidth follows the adaptive Q: the RBJ peak's magnitude one octave up.
        const auto ref = designPeaking (fs, 1000.0f, float (0.707 * std::pow (10.0, 6.0 / 26.0)), 6.0f);
        EXPECT_NEAR (toDb (r.measure (2000.0)), toDb (std::abs (biquadResponse (ref, 2.0 * pi * 2000.0 / fs))), 0.01);
    }
    // Notch -6 dB: mix 1 - 10^(-6/20), -6 dB at the frequency instead of a zero.
    {
        EqRig r;
        r.p.band (2, true, LoudnessEQ::notch, 3000.0f, -6.0f, 2.0f);
        r.configure();
        ASSERT_EQ (r.active().processed.count, 1);
        EXPECT_TRUE (r.active().processed.sections[0].mixEnabled);
        EXPECT_NEAR (r.active().processed.sections[0].mix, 0.4988, 1e-4);
        EXPECT_NEAR (toDb (r.measure (3000.0)), -6.0, 0.01);
        EXPECT_NEAR (toDb (r.measure (50.0)), 0.0, 0.01);
    }
    // Utility high-pass 24 dB/oct and low-pass 18 dB/oct with Q 0.707: Butterworth magnitudes.
    {
        EqRig r;
        r.p.params.setBool (PluginParamBool::eqUtilHpEnabled, true, false, nullptr);
        r.p.params.setInt (PluginParamInt::eqUtilHpSlope, 2, false, nullptr);
        r.p.setFloat (PluginParamFloat::eqUtilHpFreq, 100.0f);
        r.p.params.setBool (PluginParamBool::eqUtilLpEnabled, true, false, nullptr);
        r.p.params.setInt (PluginParamInt::eqUtilLpSlope, 1, false, nullptr);
        r.p.setFloat (PluginParamFloat::eqUtilLpFreq, 8000.0f);
        r.configure();
        EXPECT_EQ (r.active().processed.count, 2 + 2);
        for (double f : { 50.0, 100.0, 200.0, 1000.0, 8000.0, 12000.0 })
        {
            const double expected = butterworthGain (4, 100.0, f, fs, true) * butterworthGain (3, 8000.0, f, fs, false);
            EXPECT_NEAR (toDb (r.measure (f)), toDb (expected), 0.02) << f;
        }
    }
    // Low shelf +6 dB: +3 dB at its corner whatever the (adaptive) slope.
    {
        EqRig r;
        r.p.band (1, true, LoudnessEQ::lowShelf, 300.0f, 6.0f, 0.707f);
        r.configure();
        EXPECT_NEAR (toDb (r.measure (300.0)), 3.0, 0.01);
        EXPECT_NEAR (toDb (r.measure (15000.0)), 0.0, 0.02);
    }
}

TEST (LoudnessEQ, TiltIsAShelfPairAndPositiveNotchAddsNothing)
{
    EqRig r;
    r.p.band (0, true, LoudnessEQ::tilt, 1000.0f, 4.0f, 0.707f);
    r.p.band (1, true, LoudnessEQ::notch, 2000.0f, 5.0f, 0.707f);
    r.configure();
    ASSERT_EQ (r.active().processed.count, 2);
    // Low shelf -4 dB then high shelf +4 dB: the ends of the spectrum sit at -4 and +4 dB.
    const int n = 4096;
    r.eq.updateResponses();
    const float* h = r.eq.getResponse (0, LoudnessEQ::processedResponse);
    ASSERT_NE (h, nullptr);
    EXPECT_NEAR (toDb (h[0]), -4.0, 1e-3);
    EXPECT_NEAR (toDb (h[n - 1]), 4.0, 1e-3);
    EXPECT_NEAR (toDb (r.measure (30.0)), -4.0, 0.1);
}

TEST (LoudnessEQ, FullDesignFillsExactlyTwentyFourSections)
{
    EqRig r;
    r.p.params.setBool (PluginParamBool::eqUtilHpEnabled, true, false, nullptr);
    r.p.params.setBool (PluginParamBool::eqUtilLpEnabled, true, false, nullptr);
    r.p.params.setInt (PluginParamInt::eqUtilHpSlope, 4, false, nullptr);
    r.p.params.setInt (PluginParamInt::eqUtilLpSlope, 4, false, nullptr);
    for (int b = 0; b < 8; ++b)
        r.p.band (b, true, LoudnessEQ::tilt, 200.0f * float (b + 1), b % 2 == 0 ? 3.0f : -3.0f, 1.0f);
    r.configure();
    EXPECT_EQ (r.active().processed.count, 24);
    EXPECT_EQ (r.active().display.count, 24);

    // The full cascade stays stable and finite on a loud signal.
    std::vector<float> buffer (block);
    for (int k = 0; k < 50; ++k)
    {
        for (int i = 0; i < block; ++i)
            buffer[size_t (i)] = float (std::sin (0.05 * (i + k * block)));
        r.eq.process (0, buffer.data(), buffer.data(), block, 1.0);
    }
    for (float v : buffer)
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) < 10.0f);
}

TEST (LoudnessEQ, ContourCorrectionAppliesToTheProcessedBankOnly)
{
    // fs = 40950 puts 50 Hz on the response grid (k * fs / 8190 = 5k Hz).
    EqParams p (40950.0, block);
    p.params.setInt (PluginParamInt::loudnessContourType, 3, false, nullptr);
    p.setFloat (PluginParamFloat::referenceSPL, 60.0f);
    p.setFloat (PluginParamFloat::contourWeight, 100.0f);
    p.band (0, true, LoudnessEQ::bell, 50.0f, 10.0f, 0.707f);
    LoudnessEQ eq (p.params);
    eq.configure (1, 40950.0, true);

    const double expected = 10.0 + getContourCurveDb (3, 0, 50.0, 60.0) - getContourCurveDb (3, 0, 50.0, 70.0);
    ASSERT_LT (expected, 9.0); // the ear flattens between 60 and 70 phon: the bass boost shrinks
    const float* processed = eq.getResponse (0, LoudnessEQ::processedResponse);
    const float* display = eq.getResponse (0, LoudnessEQ::displayResponse);
    EXPECT_NEAR (toDb (processed[10]), expected, 1e-3);
    EXPECT_NEAR (toDb (display[10]), 10.0, 1e-3);

    // The limit curves: +-15 dB corrected the same way.
    const double boost = 15.0 + getContourCurveDb (3, 0, 50.0, 60.0) - getContourCurveDb (3, 0, 50.0, 75.0);
    EXPECT_NEAR (toDb (eq.getResponse (0, LoudnessEQ::boostLimitResponse)[10]), boost, 1e-3);
    const double cut = -15.0 + getContourCurveDb (3, 0, 50.0, 60.0) - getContourCurveDb (3, 0, 50.0, 45.0);
    EXPECT_NEAR (toDb (eq.getResponse (0, LoudnessEQ::cutLimitResponse)[10]), cut, 1e-3);

    // A type that is not level dependent applies no correction.
    LoudnessEQ::Settings flat;
    flat.contourType = 7;
    flat.contourWeight = 1.0f;
    EXPECT_FLOAT_EQ (LoudnessEQ::correctedGainDb (flat, 10.0f, 50.0f), 10.0f);
    // Gains beyond the limit are clamped to 30 dB, or 30 |eqWeight| above a weight of 1.
    EXPECT_FLOAT_EQ (LoudnessEQ::correctedGainDb (flat, 40.0f, 50.0f), 30.0f);
    flat.eqWeight = -2.0f;
    EXPECT_FLOAT_EQ (LoudnessEQ::correctedGainDb (flat, -70.0f, 50.0f), -60.0f);
    EXPECT_FLOAT_EQ (LoudnessEQ::correctedGainDb (flat, NAN, 50.0f), 0.0f);
}

TEST (LoudnessEQ, OutputGainChangeCrossfadesOverOneBlock)
{
    EqRig r;
    r.configure();
    r.p.setFloat (PluginParamFloat::outputGainV2, 6.0f);

    std::vector<double> ones (block, 1.0), out (block);
    r.eq.process (0, ones.data(), out.data(), block, 1.0);
    const double g = std::pow (10.0, 6.0 / 20.0);
    for (int i = 0; i < block; ++i)
    {
        const double e = std::min (1.0f, 1.0f / block + float (i) * (1.0f / block));
        ASSERT_NEAR (out[size_t (i)], (1.0 - e) + e * g, 1e-6) << i;
    }
    EXPECT_FALSE (r.eq.getChannelState (0).crossfadePending);
    EXPECT_NEAR (r.active().outputGain, g, 1e-9);

    // A gain move below 0.01 dB leaves the sets alone; the snapshot still follows.
    r.p.setFloat (PluginParamFloat::outputGainV2, 6.005f);
    const int before = r.eq.getChannelState (0).active;
    r.runBlock();
    EXPECT_EQ (r.eq.getChannelState (0).active, before);
    EXPECT_FLOAT_EQ (r.eq.getChannelState (0).snapshot.outputGainDb, 6.005f);
    EXPECT_FLOAT_EQ (r.active().settings.outputGainDb, 6.0f);
}

TEST (LoudnessEQ, DesignsOnlyWhenAControlMovedBeyondItsTolerance)
{
    EqRig r;
    r.p.band (0, true, LoudnessEQ::bell, 1000.0f, 6.0f, 0.707f);
    r.configure();
    r.runBlock();
    const int start = r.eq.getChannelState (0).active;

    r.p.band (0, true, LoudnessEQ::bell, 1000.5f, 6.0f, 0.707f);
    r.runBlock();
    EXPECT_EQ (r.eq.getChannelState (0).active, start) << "0.5 Hz is inside the tolerance";

    r.p.band (0, true, LoudnessEQ::bell, 1000.5f, 6.005f, 0.7075f);
    r.runBlock();
    EXPECT_EQ (r.eq.getChannelState (0).active, start);

    // A real change is crossfaded in and keeps the filter memories (same structure).
    std::vector<float> sine (block);
    for (int i = 0; i < block; ++i)
        sine[size_t (i)] = float (std::sin (0.2 * i));
    r.eq.process (0, sine.data(), sine.data(), block, 1.0);
    r.p.band (0, true, LoudnessEQ::bell, 1200.0f, 6.0f, 0.707f);
    r.runBlock();
    EXPECT_NE (r.eq.getChannelState (0).active, start);

    // A type change rebuilds with cleared memories.
    r.eq.process (0, sine.data(), sine.data(), block, 1.0);
    r.p.band (0, true, LoudnessEQ::highShelf, 1200.0f, 6.0f, 0.707f);
    std::vector<float> none (block, 0.0f);
    r.eq.process (0, none.data(), static_cast<float*> (nullptr), 0, 1.0); // count 0: the update and the swap only
    const auto& fresh = r.active();
    EXPECT_FALSE (r.eq.getChannelState (0).crossfadePending);
    EXPECT_EQ (fresh.settings.bands[0].type, LoudnessEQ::highShelf);
    EXPECT_EQ (fresh.states[0][0], 0.0);
    EXPECT_EQ (fresh.states[0][1], 0.0);
}

TEST (LoudnessEQ, DitheredBallisticsQuantiseGainsOnlyWhenDithered)
{
    for (int type : { 0, 1 })
    {
        EqRig r;
        r.p.band (0, true, LoudnessEQ::bell, 1000.0f, 2.0f, 0.707f);
        r.p.params.setInt (PluginParamInt::ballisticsType, type, false, nullptr);
        r.p.setFloat (PluginParamFloat::ditherStrength, 1.0f); // q = 0.25 dB
        r.configure();
        r.p.band (0, true, LoudnessEQ::bell, 1000.0f, 2.1f, 0.707f);
        for (int k = 0; k < 3; ++k)
        {
            r.eq.setProcessedHops (k);
            r.runBlock();
        }
        const float gain = r.eq.getChannelState (0).snapshot.bands[0].gainDb;
        if (type == 1)
            EXPECT_FLOAT_EQ (gain, 2.1f);
        else
            EXPECT_NEAR (std::remainder (gain - 2.0f, 0.25f), 0.0f, 1e-5f) << gain; // whole steps from 2 dB
    }
}

TEST (LoudnessEQ, LinkedChannelsDrawEqualDither)
{
    EqRig r;
    r.p.params.setInt (PluginParamInt::ballisticsType, 0, false, nullptr);
    r.p.setFloat (PluginParamFloat::ditherStrength, 1.0f);
    r.p.params.setInt (PluginParamInt::loudnessContourType, 3, false, nullptr);
    r.p.params.setInt (PluginParamInt::loudnessTypeV2, 5, false, nullptr); // momentary, linked
    r.configure (2);
    for (int k = 0; k < 5; ++k)
    {
        r.eq.setProcessedHops (k);
        r.p.setFloat (PluginParamFloat::outputGainV2, 0.37f * float (k + 1));
        r.runBlock (0);
        r.runBlock (1);
        EXPECT_EQ (r.eq.getChannelState (0).smoothing.dither.value, r.eq.getChannelState (1).smoothing.dither.value);
        EXPECT_EQ (r.eq.getChannelState (0).snapshot.outputGainDb, r.eq.getChannelState (1).snapshot.outputGainDb);
    }

    // Unlinked with a level-dependent contour: each channel its own sequence.
    r.p.params.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr);
    r.configure (2);
    r.p.setFloat (PluginParamFloat::outputGainV2, 3.3f);
    r.eq.setProcessedHops (9);
    r.runBlock (0);
    r.runBlock (1);
    EXPECT_NE (r.eq.getChannelState (0).smoothing.dither.value, r.eq.getChannelState (1).smoothing.dither.value);
}

TEST (LoudnessEQ, DisplayRangeAndResponseFlags)
{
    EqRig r;
    r.p.setFloat (PluginParamFloat::EQWeight, 50.0f);
    r.configure (2);
    EXPECT_EQ (r.eq.getDisplayRange (0), std::make_pair (-15.0f, 15.0f));

    EqRig zero;
    zero.p.setFloat (PluginParamFloat::EQWeight, 0.0f);
    zero.configure (1);
    EXPECT_EQ (zero.eq.getDisplayRange (0), std::make_pair (-0.3f, 0.3f));

    // configure computed the responses: nothing pending until a rebuild.
    EXPECT_FALSE (r.eq.consumeResponseChanged (0));
    EXPECT_FALSE (r.eq.consumeResponseChanged (2));
    EXPECT_FALSE (r.eq.consumeResponseChanged (-1));
    r.p.band (0, true, LoudnessEQ::bell, 1000.0f, 6.0f, 0.707f);
    r.runBlock (0);
    EXPECT_TRUE (r.eq.consumeResponseChanged (0));
    EXPECT_FALSE (r.eq.consumeResponseChanged (0));
    EXPECT_EQ (r.eq.getResponse (5, 0), nullptr);
}

TEST (LoudnessEQ, InterleavedMatchesPerChannelProcessing)
{
    EqRig a, b;
    for (auto* r : { &a, &b })
    {
        r->p.band (0, true, LoudnessEQ::bell, 700.0f, 5.0f, 1.0f);
        r->p.band (1, true, LoudnessEQ::highShelf, 6000.0f, -4.0f, 0.707f);
        r->configure (2);
    }
    std::vector<float> left (block), right (block), inter (2 * block), outInter (2 * block);
    for (int i = 0; i < block; ++i)
    {
        left[size_t (i)] = float (std::sin (0.07 * i));
        right[size_t (i)] = float (std::cos (0.31 * i));
        inter[size_t (2 * i)] = left[size_t (i)];
        inter[size_t (2 * i + 1)] = right[size_t (i)];
    }
    std::vector<float> outLeft (block), outRight (block);
    a.eq.process (0, left.data(), outLeft.data(), block, 1.0);
    a.eq.process (1, right.data(), outRight.data(), block, 1.0);
    b.eq.processInterleaved (inter.data(), outInter.data(), block, 1.0);
    for (int i = 0; i < block; ++i)
    {
        ASSERT_FLOAT_EQ (outInter[size_t (2 * i)], outLeft[size_t (i)]);
        ASSERT_FLOAT_EQ (outInter[size_t (2 * i + 1)], outRight[size_t (i)]);
    }
}

TEST (LoudnessEQ, SmoothedSettingsAreLimited)
{
    LoudnessEQ::SmoothingState state;
    LoudnessEQ::Settings target;
    LoudnessEQ::smoothSettings (state, target, {}, 0, 0, fs, 0.0f); // the first call copies
    target.level = 200.0f;
    target.bands[3].gainDb = 40.0f;
    target.bands[3].q = 100.0f;
    target.bands[3].frequency = 30000.0f;
    target.highPassFrequency = 1.0f;
    const LoudnessEQSmoothing::Ballistics instant { 512, 0, 0, 1 };
    const auto out = LoudnessEQ::smoothSettings (state, target, instant, 1, 0, fs, 0.0f);
    EXPECT_EQ (out.level, 120.0f);
    EXPECT_EQ (out.bands[3].gainDb, 15.0f);
    EXPECT_EQ (out.bands[3].q, 20.0f);
    EXPECT_EQ (out.bands[3].frequency, 23520.0f);
    EXPECT_EQ (out.highPassFrequency, 20.0f);
}

TEST (LoudnessEQ, NullBuffersAndBadChannelsAreHarmless)
{
    EqRig r;
    r.p.band (0, true, LoudnessEQ::bell, 1000.0f, 6.0f, 0.707f);
    r.configure (1);
    std::vector<float> out (block, 5.0f);
    r.eq.process (0, static_cast<const float*> (nullptr), out.data(), block, 1.0);
    for (float v : out)
        ASSERT_EQ (v, 0.0f);
    r.eq.process (3, out.data(), out.data(), block, 1.0);
    r.eq.process (-1, out.data(), out.data(), block, 1.0);

    LoudnessEQ unprepared (r.p.params);
    unprepared.process (0, out.data(), out.data(), block, 1.0);
    unprepared.processInterleaved (out.data(), out.data(), block, 1.0);
    EXPECT_EQ (unprepared.getAverageGainDb(), 0.0f);
}
