// The five weightings against the standards' own numbers: the BS.1770 biquads, the spot values of the
// A, C, ITU-R 468 and ECMA-418 designs, and the filters' processing guards.

#include "LoudnessWeightingFilter/LoudnessWeightingFilter.h"

// ECMA-418-2 Table 1 (48 kHz) as published: its response is the target of the fitted tables.
#include "../../tools/generatorcommon/GeneratorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
double db (double gain) { return 20.0 * std::log10 (gain); }

LoudnessWeightingFilter prepared (int type, double rate, bool normalise = true, int channels = 1)
{
    LoudnessWeightingFilter f;
    EXPECT_TRUE (f.prepare (channels, type, normalise, rate));
    return f;
}

struct Spot
{
    double frequency, expectedDb;
};
} // namespace

// ITU-R BS.1770, Tables 1 and 2: the two 48 kHz biquads whose product the K filter is.
TEST (WeightingFilter, KReproducesTheBs1770BiquadsAt48k)
{
    LoudnessKWeightingFilter k;
    k.prepare (1, 0, 48000.0);
    const double s[3] = { 1.53512485958697, -2.69169618940638, 1.19839281085285 };
    const double sa[3] = { 1.0, -1.69065929318241, 0.73248077421585 };
    const double h[3] = { 1.0, -2.0, 1.0 };
    const double ha[3] = { 1.0, -1.99004745483398, 0.99007225036621 };
    for (int i = 0; i < 5; ++i)
    {
        double b = 0.0, a = 0.0;
        for (int j = 0; j < 3; ++j)
            if (i - j >= 0 && i - j < 3)
            {
                b += s[j] * h[i - j];
                a += sa[j] * ha[i - j];
            }
        EXPECT_NEAR (k.getFeedforward()[(size_t) i], b, 1e-12) << "b" << i;
        EXPECT_NEAR (k.getFeedback()[(size_t) i], a, 1e-12) << "a" << i;
    }
}

TEST (WeightingFilter, KGainAndShape)
{
    const auto plain = prepared (LoudnessWeightingFilter::kWeighting, 48000.0, false);
    EXPECT_NEAR (db (plain.getMagnitude (1000.0)), 0.70, 0.01);
    EXPECT_NEAR (db (plain.getMagnitude (10000.0)), 4.04, 0.01);

    const auto unity = prepared (LoudnessWeightingFilter::kWeighting, 48000.0, true);
    EXPECT_NEAR (unity.getMagnitude (1000.0), 1.0, 1e-12);
    for (const auto& s : std::vector<Spot> { { 20.0, -13.97 }, { 100.0, -1.83 }, { 2000.0, 2.37 }, { 10000.0, 3.34 } })
        EXPECT_NEAR (db (unity.getMagnitude (s.frequency)), s.expectedDb, 0.01) << s.frequency;
}

TEST (WeightingFilter, AAndCSpotValuesAt48k)
{
    const auto a = prepared (LoudnessWeightingFilter::aWeighting, 48000.0);
    EXPECT_NEAR (db (a.getMagnitude (1000.0)), 0.0, 1e-9);
    for (const auto& s : std::vector<Spot> { { 20.0, -50.4 }, { 100.0, -19.15 }, { 2000.0, 1.23 }, { 10000.0, -1.40 }, { 20000.0, -4.83 } })
        EXPECT_NEAR (db (a.getMagnitude (s.frequency)), s.expectedDb, 0.05) << "A " << s.frequency;

    const auto c = prepared (LoudnessWeightingFilter::cWeighting, 48000.0);
    EXPECT_NEAR (db (c.getMagnitude (1000.0)), 0.0, 1e-9);
    for (const auto& s : std::vector<Spot> { { 20.0, -6.23 }, { 100.0, -0.31 }, { 10000.0, -3.31 } })
        EXPECT_NEAR (db (c.getMagnitude (s.frequency)), s.expectedDb, 0.02) << "C " << s.frequency;
}

TEST (WeightingFilter, Itu468PeaksAt12Point2dBAtEveryDesignRate)
{
    for (double rate : loudnessDesignRates)
        EXPECT_NEAR (db (prepared (LoudnessWeightingFilter::itu468, rate).getMagnitude (6300.0)), 12.2, 1e-9) << rate;

    // BS.468-4 shape at 48 kHz; 32 kHz and 176.4 kHz give the same curve.
    const std::vector<Spot> spots { { 100.0, -19.9 }, { 1000.0, 0.0 }, { 2000.0, 5.7 }, { 4000.0, 10.5 }, { 8000.0, 11.4 }, { 10000.0, 8.1 }, { 12500.0, 0.1 }, { 16000.0, -11.9 } };
    for (double rate : { 48000.0, 32000.0, 176400.0 })
    {
        const auto f = prepared (LoudnessWeightingFilter::itu468, rate);
        for (const auto& s : spots)
        {
            if (s.frequency < rate * 0.45)
            {
                EXPECT_NEAR (db (f.getMagnitude (s.frequency)), s.expectedDb, rate == 48000.0 ? 0.06 : 0.3) << rate << " Hz, " << s.frequency;
            }
        }
    }
}

TEST (WeightingFilter, Ecma418SpotValuesAt48k)
{
    const auto f = prepared (LoudnessWeightingFilter::ecma418, 48000.0);
    const std::vector<Spot> spots { { 20.0, -24.2 }, { 50.0, -16.4 }, { 100.0, -11.1 }, { 200.0, -6.9 }, { 500.0, -1.3 }, { 1000.0, 0.1 }, { 2000.0, 1.4 }, { 3000.0, 5.0 }, { 4000.0, 6.5 }, { 6000.0, -1.6 }, { 8000.0, -8.9 }, { 10000.0, -10.0 }, { 15000.0, -13.1 } };
    for (const auto& s : spots)
        EXPECT_NEAR (db (f.getMagnitude (s.frequency)), s.expectedDb, 0.15) << s.frequency;
}

// The fitted tables follow the published 48 kHz response (+0.09 dB) at every design rate within the
// documented fit tolerance: 0.02 dB up to 8 kHz, 0.25 dB up to 20 kHz (or 0.45 of the rate).
TEST (WeightingFilter, Ecma418TablesFollowThePublishedResponseAtEveryRate)
{
    for (double rate : loudnessDesignRates)
    {
        const auto f = prepared (LoudnessWeightingFilter::ecma418, rate);
        const double top = std::min (20000.0, 0.45 * rate);
        for (int i = 0; i <= 400; ++i)
        {
            const double freq = 20.0 * std::pow (top / 20.0, i / 400.0);
            const double error = db (f.getMagnitude (freq)) - (generatormath::ecma418SectionsDb (freq) + 0.09);
            ASSERT_LE (std::fabs (error), freq <= 8000.0 ? 0.02 : 0.25) << rate << " Hz at " << freq;
        }
    }
}

TEST (WeightingFilter, NearestDesignRate)
{
    EXPECT_EQ (nearestDesignRate (46050.0), 2) << "a tie goes to the lower rate";
    EXPECT_EQ (nearestDesignRate (46051.0), 3);
    EXPECT_EQ (nearestDesignRate (8000.0), 0);
    EXPECT_EQ (nearestDesignRate (300000.0), 7);
    EXPECT_EQ (nearestDesignRate (96000.0), 5);
}

TEST (WeightingFilter, MagnitudeClampsFrequencyAndEmptyFiltersPassUnity)
{
    for (int type = 0; type < LoudnessWeightingFilter::typeCount; ++type)
    {
        const auto f = prepared (type, 44100.0);
        EXPECT_EQ (f.getMagnitude (-5.0), f.getMagnitude (0.0)) << type;
        EXPECT_EQ (f.getMagnitude (30000.0), f.getMagnitude (22050.0)) << type;
    }
    LoudnessWeightingFilter empty;
    EXPECT_EQ (empty.getMagnitude (1000.0), 1.0);
    EXPECT_FALSE (empty.prepare (0, 0, true, 48000.0));
    EXPECT_FALSE (empty.prepare (2, 0, true, 0.0));
    EXPECT_FALSE (empty.prepare (2, 5, true, 48000.0));
    EXPECT_FALSE (empty.changeType (1)) << "not prepared";
    EXPECT_EQ (empty.getMagnitude (1000.0), 1.0);
}

// A settled sine comes out at the amplitude the magnitude response promises, for every weighting.
TEST (WeightingFilter, ProcessingMatchesTheMagnitudeResponse)
{
    const double rate = 48000.0;
    for (int type = 0; type < LoudnessWeightingFilter::typeCount; ++type)
        for (double freq : { 63.0, 1000.0, 5000.0 })
        {
            auto f = prepared (type, rate);
            std::vector<double> in (48000), out (48000);
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = std::sin (2.0 * M_PI * freq * (double) i / rate);
            f.process (0, in.data(), out.data(), (int) in.size(), 1.0);
            double power = 0.0; // over the settled second half: a whole number of half periods
            for (size_t i = 24000; i < out.size(); ++i)
                power += out[i] * out[i];
            const double amplitude = std::sqrt (2.0 * power / 24000.0);
            EXPECT_NEAR (db (amplitude), db (f.getMagnitude (freq)), 0.01) << "type " << type << " at " << freq;
        }
}

TEST (WeightingFilter, GuardsLeaveTheOutputUntouched)
{
    for (int type = 0; type < LoudnessWeightingFilter::typeCount; ++type)
    {
        auto f = prepared (type, 48000.0, true, 2);
        const std::vector<float> in (64, 0.5f);
        std::vector<float> out (64, 7.0f);
        f.process (0, in.data(), out.data(), 64, 0.0);
        f.process (0, in.data(), out.data(), 0, 1.0);
        f.process (2, in.data(), out.data(), 64, 1.0);
        f.process (-1, in.data(), out.data(), 64, 1.0);
        f.process (0, static_cast<const float*> (nullptr), out.data(), 64, 1.0);
        f.processInterleaved (in.data(), out.data(), 32, 0.0);
        for (float v : out)
            ASSERT_EQ (v, 7.0f) << type;
    }
}

TEST (WeightingFilter, ResetRestartsExactly)
{
    for (int type = 0; type < LoudnessWeightingFilter::typeCount; ++type)
    {
        auto f = prepared (type, 44100.0, true, 2);
        std::vector<float> in (2000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (float) std::sin ((double) i * 0.37) * 0.4f;
        std::vector<double> first (in.size()), second (in.size());
        f.processInterleaved (in.data(), first.data(), 1000, 1.0);
        f.reset();
        f.processInterleaved (in.data(), second.data(), 1000, 1.0);
        EXPECT_EQ (first, second) << type;
    }
}
