// The running filter measured from outside: its magnitude response against the equal-loudness curves,
// crossfades without clicks, and the smoothing of the controls that drive the design.

#include "ContourFIRFixture.h"

#include "LoudnessContourCurves/LoudnessContourCurves.h"

#include <gtest/gtest.h>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Amplitude of a sine of the given frequency in x[start .. start + count), by least squares on sin and cos.
double sineAmplitude (const std::vector<double>& x, std::size_t start, std::size_t count, double frequency, double rate)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t i = start; i < start + count; ++i)
    {
        const double phase = 2.0 * pi * frequency * static_cast<double> (i) / rate;
        const double s = std::sin (phase), c = std::cos (phase);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    return std::hypot (a, b);
}

// Gain in dB of the running filter at each frequency: a stepped sine sweep, each tone measured after
// the filter has settled.
std::vector<double> measureResponse (int phaseMode, float level, const std::vector<double>& frequencies)
{
    ContourFIRFixture f;
    f.setContour (3, level, 100.0f);
    f.prepare (1, phaseMode);

    std::vector<double> gains;
    const std::size_t settle = 2 * 4097 + 512;
    const std::size_t window = 16384;
    for (double frequency : frequencies)
    {
        const auto input = makeSine (frequency, 48000.0, settle + window, 0.25);
        const auto output = f.run (0, input);
        gains.push_back (20.0 * std::log10 (sineAmplitude (output, settle, window, frequency, 48000.0) / 0.25));
    }
    return gains;
}

double maxStep (const std::vector<double>& x, std::size_t from, std::size_t to)
{
    double worst = 0.0;
    for (std::size_t i = from + 1; i < to; ++i)
        worst = std::max (worst, std::abs (x[i] - x[i - 1]));
    return worst;
}
} // namespace

TEST (ContourFIRResponse, FollowsTheIsoCurveDifferenceBetweenTwoLevelsInBothPhaseModes)
{
    // Third-octave centres from 31.5 Hz to 12.5 kHz.
    std::vector<double> frequencies;
    for (int band = 15; band <= 41; ++band)
        frequencies.push_back (std::pow (10.0, band / 10.0));

    for (const int phaseMode : { LoudnessContourFIR::phaseLinear, LoudnessContourFIR::phaseMinimum })
    {
        const auto at60 = measureResponse (phaseMode, 60.0f, frequencies);
        const auto at80 = measureResponse (phaseMode, 80.0f, frequencies);

        for (std::size_t i = 0; i < frequencies.size(); ++i)
        {
            const float f = static_cast<float> (frequencies[i]);
            const double expected = getContourCurveDb (3, 0, f, 60.0f) - getContourCurveDb (3, 0, f, 80.0f);
            EXPECT_NEAR (at60[i] - at80[i], expected, 0.5) << "phase mode " << phaseMode << " at " << frequencies[i] << " Hz";
        }
    }
}

TEST (ContourFIRResponse, ALevelChangeInLinearPhaseCrossfadesWithoutAClick)
{
    // At 100 Hz the 60- and 90-phon filters differ by several dB: a hard switch between their outputs
    // jumps by far more than the sine moves from one sample to the next.
    ContourFIRFixture f;
    f.setContour (3, 60.0f, 100.0f);
    f.prepare (1, LoudnessContourFIR::phaseLinear);

    const int block = 512;
    const auto input = makeSine (100.0, 48000.0, static_cast<std::size_t> (block * 60));
    std::vector<double> output (input.size());
    const std::size_t changeBlock = 30;

    for (std::size_t b = 0; b < 60; ++b)
    {
        if (b == changeBlock)
            f.setFloat (PluginParamFloat::referenceSPL, 90.0f); // attack and release 0: the key jumps
        f.fir.process (0, input.data() + b * block, output.data() + b * block, block, 1.0);
    }

    const std::size_t change = changeBlock * block;
    const std::size_t settled = static_cast<std::size_t> (f.fir.getLatency()) + 4097;
    const double before = sineAmplitude (output, settled, change - settled, 100.0, 48000.0);
    const double after = sineAmplitude (output, change + block + settled, output.size() - change - block - settled, 100.0, 48000.0);
    ASSERT_GT (std::abs (20.0 * std::log10 (after / before)), 3.0) << "the change must be audible for the test to mean anything";

    // The linear crossfade itself adds |A1 - A0| / count per sample (here about 4 % of the sine's own
    // step); a hard switch would jump by up to |A1 - A0|, some fifty times the sine's step.
    const double ownStep = std::max (maxStep (output, settled, change), maxStep (output, change + block + settled, output.size()));
    const double transition = maxStep (output, change - block, change + 2 * block + settled);
    EXPECT_LE (transition, ownStep * 1.1);
}

TEST (ContourFIRResponse, AGainChangeCrossfadesLinearlyOverTheNextBlockInBothPhaseModes)
{
    // A DC input through type 0 (a pure delay) with the output gain stepping from 0 to -6 dB: the mixing
    // block ramps from the old gain to the new one, sample j carrying the new share (j + 1) / count, and
    // nothing moves afterwards, also not one filter delay later (in linear phase the delay is four blocks).
    for (const int phaseMode : { LoudnessContourFIR::phaseLinear, LoudnessContourFIR::phaseMinimum })
    {
        ContourFIRFixture f;
        f.setContour (0, 80.0f, 100.0f);
        f.prepare (1, phaseMode);

        const std::vector<double> ones (512, 1.0);
        std::vector<double> out (512);
        for (int b = 0; b < 12; ++b)
            f.fir.process (0, ones.data(), out.data(), 512, 1.0);

        f.setFloat (PluginParamFloat::outputGainV2, -6.0f);
        f.fir.process (0, ones.data(), out.data(), 512, 1.0);
        const double g = std::pow (10.0, -6.0 / 20.0);
        for (int j = 0; j < 512; ++j)
        {
            const double share = (j + 1) / 512.0;
            ASSERT_NEAR (out[static_cast<std::size_t> (j)], (1.0 - share) + share * g, 1e-6) << "phase mode " << phaseMode << ", sample " << j;
        }

        for (int b = 0; b < 12; ++b)
        {
            f.fir.process (0, ones.data(), out.data(), 512, 1.0);
            for (double v : out)
                ASSERT_NEAR (v, g, 1e-6) << "phase mode " << phaseMode << ", block " << b << " after the change";
        }
    }
}

TEST (ContourSmoothing, BallisticsStepAsTheirTimeConstantsSay)
{
    LoudnessContourFIR::Ballistics direct { 480, 0, 4800, 1 };
    LoudnessContourFIR::Ballistics inertial { 480, 0, 4800, 3 };
    LoudnessContourFIR::Ballistics dithered { 480, 0, 4800, 0 };

    auto levels = [] (const LoudnessContourFIR::Ballistics& b, float ditherStrength, int blocks) {
        LoudnessContourFIR::Controls current, target, step;
        step.values.fill (0.0f);
        LoudnessContourFIR::Dither dither;
        target.values = { 70.0f, 0.3f, 0.0f, 0.0f, 0.0f };
        LoudnessContourFIR::smoothContourControls (current, target, step, b, 0, 0, ditherStrength, dither); // fresh: copies
        target[LoudnessContourFIR::controlLevel] = 80.0f;
        std::vector<float> result;
        for (int i = 1; i <= blocks; ++i)
        {
            LoudnessContourFIR::smoothContourControls (current, target, step, b, i, 0, ditherStrength, dither);
            result.push_back (current[LoudnessContourFIR::controlLevel]);
        }
        return result;
    };

    const auto d = levels (direct, 0.0f, 2);
    EXPECT_NEAR (d[0], 71.0f, 1e-4f);
    EXPECT_NEAR (d[1], 71.9f, 1e-4f);

    const auto in = levels (inertial, 0.0f, 10);
    EXPECT_NEAR (in[8], 79.0f, 1e-3f) << "not there after nine blocks";
    EXPECT_FLOAT_EQ (in[9], 80.0f) << "there after ten";

    // q = 1 and a step of exactly 10: the dither (within half a step) cannot change the rounded target.
    const auto q = levels (dithered, 4.0f, 2);
    EXPECT_NEAR (q[0], 71.0f, 1e-4f);

    LoudnessContourFIR::Ballistics instant { 480, 0, 0, 1 };
    EXPECT_FLOAT_EQ (levels (instant, 0.0f, 1)[0], 80.0f) << "a time of 0 jumps";
}

// What a host shows of Attack and Release says which way each acts: the attack time takes a control
// down to a lower value, the release time up to a higher one.
TEST (ContourSmoothing, AttackTakesAControlDownReleaseUpAsTheirDescriptionsSay)
{
    const LoudnessContourFIR::Ballistics fastAttack { 480, 0, 480000, 1 };
    const auto afterOneBlock = [&] (float to) {
        LoudnessContourFIR::Controls current, target, step;
        step.values.fill (0.0f);
        LoudnessContourFIR::Dither dither;
        target.values = { 70.0f, 0.3f, 0.0f, 0.0f, 0.0f };
        LoudnessContourFIR::smoothContourControls (current, target, step, fastAttack, 0, 0, 0.0f, dither);
        target[LoudnessContourFIR::controlLevel] = to;
        LoudnessContourFIR::smoothContourControls (current, target, step, fastAttack, 1, 0, 0.0f, dither);
        return current[LoudnessContourFIR::controlLevel];
    };
    EXPECT_FLOAT_EQ (afterOneBlock (60.0f), 60.0f) << "an attack time of 0 takes a lower value at once";
    EXPECT_LT (afterOneBlock (80.0f), 70.1f) << "a long release time takes a higher value slowly";

    using P = PluginParamFloat;
    for (const auto index : { P::attack, P::attackMs, P::attackBeatsNum, P::release, P::releaseMs, P::releaseBeatsNum })
    {
        const bool attack = index == P::attack || index == P::attackMs || index == P::attackBeatsNum;
        const juce::String description (LoudnessParams::getFloatParamDescription (static_cast<int> (index)));
        EXPECT_TRUE (description.contains (attack ? "lower" : "higher")) << description;
        EXPECT_FALSE (description.contains (attack ? "higher" : "lower")) << description;
    }
}

TEST (ContourSmoothing, TheWeightIsNeverQuantisedAndSmallDistancesRest)
{
    LoudnessContourFIR::Ballistics dithered { 480, 0, 0, 0 };
    LoudnessContourFIR::Controls current, target, step;
    step.values.fill (0.0f);
    LoudnessContourFIR::Dither dither;
    target.values = { 70.0f, 0.3f, 0.0f, 0.0f, 0.0f };
    LoudnessContourFIR::smoothContourControls (current, target, step, dithered, 0, 0, 1.0f, dither);
    target.values = { 70.0004f, 0.337f, 0.0f, 0.0f, 0.0f };
    LoudnessContourFIR::smoothContourControls (current, target, step, dithered, 1, 0, 1.0f, dither);
    EXPECT_FLOAT_EQ (current[LoudnessContourFIR::controlWeight], 0.337f);
    EXPECT_FLOAT_EQ (current[LoudnessContourFIR::controlLevel], 70.0f);
}

TEST (ContourSmoothing, LinkedChannelsDrawEqualDitherUnlinkedOnesTheirOwn)
{
    for (const int loudnessType : { 5, 0 })
    {
        ContourFIRFixture f (480);
        f.setContour (3, 70.0f, 100.0f);
        f.setInt (PluginParamInt::ballisticsType, 0);
        f.setFloat (PluginParamFloat::ditherStrength, 1.0f);
        f.setInt (PluginParamInt::loudnessTypeV2, loudnessType);
        f.setFloat (PluginParamFloat::release, 48000.0f);
        f.prepare (2);

        std::vector<double> block (480, 0.0), out (480);
        f.setFloat (PluginParamFloat::referenceSPL, 80.0f);
        bool dithersDiffered = false;
        for (int b = 0; b < 8; ++b)
        {
            f.fir.setProcessedHops (b);
            f.fir.process (0, block.data(), out.data(), 480, 1.0);
            f.fir.process (1, block.data(), out.data(), 480, 1.0);
            const auto* a = f.fir.getChannelState (0);
            const auto* c = f.fir.getChannelState (1);
            if (loudnessType == 5)
            {
                ASSERT_EQ (a->current[0], c->current[0]) << "block " << b;
            }
            // Linked channels all use channel 0's dither record; unlinked ones seed their own.
            dithersDiffered = dithersDiffered || a->dither.value != c->dither.value;
        }
        if (loudnessType == 0)
        {
            EXPECT_TRUE (dithersDiffered);
        }
    }
}

TEST (ContourSmoothing, TrueGainTargetIsClampedAndSnapsToZero)
{
    ContourFIRFixture f;
    f.setContour (3, 70.0f, 100.0f);
    f.prepare (1);
    f.params.setFloatRange (static_cast<int> (PluginParamFloat::trueGainV3), -24.0f, 24.0f, 0.0f);
    f.params.setFloatRange (static_cast<int> (PluginParamFloat::trueGainMin), -24.0f, 24.0f, 0.0f);
    f.params.setFloatRange (static_cast<int> (PluginParamFloat::trueGainMax), -24.0f, 24.0f, 0.0f);
    f.setFloat (PluginParamFloat::trueGainMax, 6.0f);

    struct Case
    {
        float value, min, expected;
    };
    for (const auto& c : { Case { 0.005f, -6.0f, 0.0f }, Case { -3.0f, -1.0f, -1.0f }, Case { 9.0f, -6.0f, 6.0f } })
    {
        f.setFloat (PluginParamFloat::trueGainV3, c.value);
        f.setFloat (PluginParamFloat::trueGainMin, c.min);
        f.fir.computeTargets (0);
        EXPECT_FLOAT_EQ (f.fir.getChannelState (0)->target[LoudnessContourFIR::controlTrueGain], c.expected) << c.value;
    }
}
