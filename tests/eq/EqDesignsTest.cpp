#include "EqTestSupport.h"

#include "LoudnessEQDesigns/LoudnessEQDesigns.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace eqtest;

namespace
{
constexpr double fs = 48000.0;

double gainAt (const LoudnessBiquadDouble& s, double frequency, double rate = fs)
{
    return std::abs (biquadResponse (s, 2.0 * pi * frequency / rate));
}

void expectIdentity (const LoudnessBiquadDouble& s)
{
    // b = a as polynomials: H(z) = 1.
    EXPECT_NEAR (s.b0, 1.0, 1e-12);
    EXPECT_NEAR (s.b1, s.a1, 1e-12);
    EXPECT_NEAR (s.b2, s.a2, 1e-12);
}
} // namespace

TEST (EqDesigns, ZeroGainPeakingAndShelvesAreTheIdentity)
{
    for (float q : { 0.2f, 0.707f, 5.0f, 20.0f })
        expectIdentity (designPeaking (fs, 1000.0f, q, 0.0f));
    for (float slope : { 0.005f, 0.3f, 1.0f, 20.0f, 1000.0f })
    {
        expectIdentity (designLowShelf (fs, 200.0f, slope, 0.0f));
        expectIdentity (designHighShelf (fs, 5000.0f, slope, 0.0f));
    }
}

TEST (EqDesigns, NotchBandPassAndPeakingMeetTheirDefiningGains)
{
    for (float q : { 0.5f, 0.707f, 4.0f })
    {
        const auto n = designNotch (fs, 1000.0f, q);
        EXPECT_LT (gainAt (n, 1000.0), 1e-9);
        EXPECT_NEAR (gainAt (n, 0.0), 1.0, 1e-12);
        EXPECT_NEAR (gainAt (n, fs / 2.0), 1.0, 1e-12);
        EXPECT_NEAR (gainAt (designBandPass (fs, 3000.0f, q), 3000.0), 1.0, 1e-12);
        // Peaking: the full gain at its frequency, unity at DC and Nyquist.
        const auto p = designPeaking (fs, 2000.0f, q, -9.0f);
        EXPECT_NEAR (toDb (gainAt (p, 2000.0)), -9.0, 1e-9);
        EXPECT_NEAR (gainAt (p, 0.0), 1.0, 1e-12);
    }
}

TEST (EqDesigns, ShelvesReachFullGainAtTheEndAndHalfAtTheCorner)
{
    for (float slope : { 0.5f, 1.0f })
    {
        const auto low = designLowShelf (fs, 300.0f, slope, 8.0f);
        EXPECT_NEAR (toDb (gainAt (low, 0.0)), 8.0, 1e-9);
        EXPECT_NEAR (toDb (gainAt (low, 300.0)), 4.0, 1e-9);
        EXPECT_NEAR (gainAt (low, fs / 2.0), 1.0, 1e-9);
        const auto high = designHighShelf (fs, 4000.0f, slope, -6.0f);
        EXPECT_NEAR (toDb (gainAt (high, fs / 2.0)), -6.0, 1e-9);
        EXPECT_NEAR (toDb (gainAt (high, 4000.0)), -3.0, 1e-9);
        EXPECT_NEAR (gainAt (high, 0.0), 1.0, 1e-9);
    }
}

TEST (EqDesigns, PassSectionsFollowTheButterworthMagnitude)
{
    for (double f : { 250.0, 1000.0, 4000.0 })
    {
        EXPECT_NEAR (gainAt (designLowPass (fs, 1000.0f, float (1.0 / std::sqrt (2.0))), f), butterworthGain (2, 1000.0, f, fs, false), 1e-7);
        EXPECT_NEAR (gainAt (designHighPass (fs, 1000.0f, float (1.0 / std::sqrt (2.0))), f), butterworthGain (2, 1000.0, f, fs, true), 1e-7);
        EXPECT_NEAR (gainAt (designFirstOrderLowPass (fs, 1000.0f), f), butterworthGain (1, 1000.0, f, fs, false), 1e-12);
        EXPECT_NEAR (gainAt (designFirstOrderHighPass (fs, 1000.0f), f), butterworthGain (1, 1000.0, f, fs, true), 1e-12);
    }
    const auto first = designFirstOrderLowPass (fs, 1000.0f);
    EXPECT_EQ (first.b2, 0.0);
    EXPECT_EQ (first.a2, 0.0);
}

TEST (EqDesigns, TinyOrNegativeQStaysFinite)
{
    for (float q : { 0.0f, -3.0f, 1e-5f })
    {
        const auto s = designLowPass (fs, 1000.0f, q);
        for (double c : { s.b0, s.b1, s.b2, s.a1, s.a2 })
            EXPECT_TRUE (std::isfinite (c));
        // Acts as Q = 1e-4: alpha = sin w0 / 2e-4.
        const double alpha = std::sin (2.0 * pi * 1000.0 / fs) / 2e-4;
        EXPECT_NEAR (s.a2, (1.0 - alpha) / (1.0 + alpha), 1e-12);
    }
}

TEST (EqDesigns, ShelfSlopeLimits)
{
    // Below 0.01 the slope counts as 0.01; above Smax as Smax (about 343.6 at 1 dB).
    const auto a = designLowShelf (fs, 500.0f, 0.005f, 6.0f);
    const auto b = designLowShelf (fs, 500.0f, 0.01f, 6.0f);
    EXPECT_EQ (a.b0, b.b0);
    EXPECT_EQ (a.a1, b.a1);
    const auto steep = designHighShelf (fs, 500.0f, 1000.0f, 1.0f);
    const auto smax = designHighShelf (fs, 500.0f, 500.0f, 1.0f);
    EXPECT_EQ (steep.b0, smax.b0);
    EXPECT_EQ (steep.a2, smax.a2);
    for (double c : { steep.b0, steep.b1, steep.b2, steep.a1, steep.a2 })
        EXPECT_TRUE (std::isfinite (c));
    // h = (A + 1/A) x 99.0000022 + 2 at slope 0.005: the damping term of the section.
    const double amp = std::pow (10.0, 6.0 / 40.0);
    const double h = (amp + 1.0 / amp) * 99.0000022 + 2.0;
    const double w0 = 2.0 * pi * 500.0 / fs;
    const double r = 2.0 * std::sqrt (amp) * std::sin (w0) / 2.0 * std::sqrt (h);
    const double n = 1.0 / ((amp + 1.0) + (amp - 1.0) * std::cos (w0) + r);
    EXPECT_NEAR (a.a2, ((amp + 1.0) + (amp - 1.0) * std::cos (w0) - r) * n, 1e-9);
}

TEST (EqDesigns, ButterworthSectionQs)
{
    struct Case
    {
        int order;
        int sections;
        bool firstOrder;
        float q[4];
    };
    const Case cases[] {
        { 0, 0, false, {} },
        { -2, 0, false, {} },
        { 1, 0, true, {} },
        { 2, 1, false, { 0.7071f } },
        { 3, 1, true, { 1.0f } },
        { 4, 2, false, { 0.5412f, 1.3066f } },
        { 6, 3, false, { 0.5176f, 0.7071f, 1.9319f } },
        { 8, 4, false, { 0.5098f, 0.6013f, 0.9000f, 2.5629f } },
    };
    for (const auto& c : cases)
    {
        float q[4] { 0.707f, 0.707f, 0.707f, 0.707f };
        int sections = -1;
        bool firstOrder = true;
        butterworthSectionQs (c.order, q, sections, firstOrder);
        EXPECT_EQ (sections, c.sections) << c.order;
        EXPECT_EQ (firstOrder, c.firstOrder) << c.order;
        for (int i = 0; i < c.sections; ++i)
            EXPECT_NEAR (q[i], c.q[i], 1e-4f) << c.order << " " << i;
    }
}

TEST (EqDesigns, ClampFrequency)
{
    EXPECT_FLOAT_EQ (clampFrequency (30000.0f, 48000.0, 0.98f), 23520.0f);
    EXPECT_FLOAT_EQ (clampFrequency (5.0f, 48000.0, 0.98f), 20.0f);
    EXPECT_FLOAT_EQ (clampFrequency (1000.0f, 48000.0, 0.98f), 1000.0f);
    EXPECT_FLOAT_EQ (clampFrequency (5.0f, 30.0, 0.98f), 14.7f);
    EXPECT_FLOAT_EQ (clampFrequency (1000.0f, 30.0, 0.98f), 14.7f);
    EXPECT_FLOAT_EQ (clampFrequency (30000.0f, 0.0, 0.98f), 30000.0f);
    EXPECT_FLOAT_EQ (clampFrequency (30000.0f, 48000.0, 2.0f), 23976.0f); // fraction capped at 0.999
}

TEST (EqDesigns, AdaptiveQ)
{
    EXPECT_NEAR (computeAdaptiveQ (true, 0.707f, 6.0f), 0.707 * std::pow (10.0, 6.0 / 26.0), 1e-5);
    EXPECT_NEAR (computeAdaptiveQ (true, 0.707f, 6.0f), 1.2028f, 1e-4f);
    EXPECT_NEAR (computeAdaptiveQ (true, 0.707f, -6.0f), 1.2028f, 1e-4f);
    EXPECT_FLOAT_EQ (computeAdaptiveQ (true, 10.0f, 30.0f), 20.0f);
    EXPECT_FLOAT_EQ (computeAdaptiveQ (false, 50.0f, 0.0f), 20.0f);
    EXPECT_FLOAT_EQ (computeAdaptiveQ (true, 0.1f, 0.0f), 0.2f);
    EXPECT_FLOAT_EQ (computeAdaptiveQ (false, 0.707f, 12.0f), 0.707f);
    EXPECT_FLOAT_EQ (computeAdaptiveQ (true, 0.707f, 0.0f), 0.707f);
    EXPECT_FLOAT_EQ (computeAdaptiveQ (true, 0.707f, NAN), 0.707f);
}

TEST (EqDesigns, SlopeTablesAndBallistics)
{
    const int utility[] { 2, 3, 4, 6, 8 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (LoudnessParams::getUtilitySlopeOrder (i), utility[i]);
    EXPECT_EQ (LoudnessParams::getUtilitySlopeOrder (7), 2);
    EXPECT_EQ (LoudnessParams::getUtilitySlopeOrder (-1), 2);

    const int detector[] { 1, 2, 3, 4, 6, 8 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (LoudnessParams::getDetectorSlopeOrder (i), detector[i]);
    EXPECT_EQ (LoudnessParams::getDetectorSlopeOrder (9), 1);

    EXPECT_TRUE (isDitheredBallistics (0));
    EXPECT_FALSE (isDitheredBallistics (1));
    EXPECT_TRUE (isDitheredBallistics (2));
    EXPECT_FALSE (isDitheredBallistics (3));
}

TEST (EqDesigns, SinglePrecisionSectionRoundsEachCoefficient)
{
    const auto d = designPeaking (fs, 1234.0f, 2.0f, 5.0f);
    const auto f = toSinglePrecisionSection (d);
    EXPECT_EQ (f.b0, float (d.b0));
    EXPECT_EQ (f.b1, float (d.b1));
    EXPECT_EQ (f.b2, float (d.b2));
    EXPECT_EQ (f.a1, float (d.a1));
    EXPECT_EQ (f.a2, float (d.a2));
}

//==============================================================================
TEST (EqSmoothing, DirectAndInertialBallistics)
{
    LoudnessEQSmoothing::Ballistics b { 480, 4800, 4800, 1 };
    float step = 0.0f;
    float level = LoudnessEQSmoothing::smoothControlStep (step, b, 70.0f, 80.0f);
    EXPECT_NEAR (level, 71.0f, 1e-4f);
    level = LoudnessEQSmoothing::smoothControlStep (step, b, level, 80.0f);
    EXPECT_NEAR (level, 71.9f, 1e-4f);

    // Inertial: the step never shrinks, so 10 phon arrive after exactly 10 blocks.
    b.ballisticsType = 3;
    step = 0.0f;
    level = 70.0f;
    int blocks = 0;
    while (level < 80.0f && blocks < 100)
    {
        level = LoudnessEQSmoothing::smoothControlStep (step, b, level, 80.0f);
        ++blocks;
    }
    EXPECT_EQ (blocks, 10);
    EXPECT_EQ (level, 80.0f);

    // A time of 0 jumps; a distance below 0.001 rests where it is.
    b.attack = 0;
    EXPECT_EQ (LoudnessEQSmoothing::smoothControlStep (step, b, 80.0f, 60.0f), 60.0f);
    EXPECT_EQ (LoudnessEQSmoothing::smoothControlStep (step, b, 60.0f, 60.0005f), 60.0f);
    EXPECT_EQ (step, 0.0f);
}

TEST (EqSmoothing, DitherIsTriangularWithinHalfAStepAndSeededPerIndex)
{
    EXPECT_EQ (LoudnessEQSmoothing::seedFor (0), 0x3B92DC1Cu);

    LoudnessEQSmoothing::Dither a, b, c;
    for (std::int64_t block = 0; block < 200; ++block)
    {
        LoudnessEQSmoothing::refreshBlockDither (a, block, 0, 1.0f);
        LoudnessEQSmoothing::refreshBlockDither (b, block, 0, 1.0f);
        LoudnessEQSmoothing::refreshBlockDither (c, block, 1, 1.0f);
        EXPECT_EQ (a.value, b.value);
        EXPECT_LE (std::abs (a.value), 0.5f);
    }
    EXPECT_NE (a.value, c.value);

    // The same block id keeps the value.
    const float kept = a.value;
    LoudnessEQSmoothing::refreshBlockDither (a, 199, 0, 1.0f);
    EXPECT_EQ (a.value, kept);

    // A whole-step target stays exact: the dither is within half a step.
    EXPECT_EQ (LoudnessEQSmoothing::quantiseWithDither (70.0f, 80.0f, 1.0f, 0.49f), 80.0f);
    EXPECT_EQ (LoudnessEQSmoothing::quantiseWithDither (70.0f, 70.4f, 1.0f, -0.2f), 70.0f);
    EXPECT_EQ (LoudnessEQSmoothing::quantiseWithDither (70.0f, 70.4f, 1.0f, 0.2f), 71.0f);
    EXPECT_EQ (LoudnessEQSmoothing::quantiseWithDither (-INFINITY, 70.4f, 1.0f, 0.2f), 70.4f);
}
