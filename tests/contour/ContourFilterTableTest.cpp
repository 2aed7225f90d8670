#include "LoudnessContourCurves/LoudnessContourCurves.h"
#include "LoudnessContourFilterTable/LoudnessContourFilterTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

bool levelDependent (int type)
{
    return type >= 3 && type <= 5;
}

// Full symmetric taps of a stored half filter.
std::vector<double> expand (const EmbeddedContourFilter& e)
{
    const int m = e.byteSize / 4;
    const int length = 2 * (m - 1) - 1;
    std::vector<double> taps (static_cast<size_t> (length));
    for (int i = 0; i < length; ++i)
        taps[size_t (i)] = i < m - 1 ? e.data[1 + i] : e.data[1 + (2 * (m - 1) - 2 - i)];
    return taps;
}

double magnitudeDb (const std::vector<double>& taps, double rate, double frequency)
{
    const int half = int (taps.size() / 2);
    const double w = 2.0 * pi * frequency / rate;
    double sum = taps[size_t (half)];
    for (int k = 1; k <= half; ++k)
        sum += 2.0 * taps[size_t (half - k)] * std::cos (w * k);
    return 20.0 * std::log10 (std::max (std::abs (sum), 1e-300));
}

// BS.1770 K-weighting power (analog form: +4 dB shelf at 1681.97 Hz, RLB high-pass at 38.14 Hz).
double kPower (double f)
{
    using C = std::complex<double>;
    const C s (0.0, f / 1681.974450955533);
    const C shelf = (1.5848647011308556 * s * s + 1.2587209302325617 * s / 0.7071752369554196 + 1.0)
                    / (s * s + s / 0.7071752369554196 + 1.0);
    const C s2 (0.0, f / 38.13547087602444);
    const C highPass = (s2 * s2) / (s2 * s2 + s2 / 0.5003270373238773 + 1.0);
    return std::norm (shelf * highPass);
}

// Minus the loudness change of K-weighted pink noise (equal power per octave, up to Nyquist). The noise has
// no lower band limit of its own: K's high-pass removes the deep bass, so the sum starts at 1 Hz.
double pinkNoiseMakeupDb (const std::vector<double>& taps, double rate)
{
    const int steps = 1500;
    const double lo = std::log (1.0), hi = std::log (0.5 * rate);
    double dry = 0.0, wet = 0.0;
    for (int i = 0; i < steps; ++i)
    {
        const double f = std::exp (lo + (hi - lo) * (i + 0.5) / steps);
        const double g = std::pow (10.0, magnitudeDb (taps, rate, f) / 10.0);
        dry += kPower (f);
        wet += kPower (f) * g;
    }
    return -10.0 * std::log10 (wet / dry);
}

const EmbeddedContourFilter& entry (int row, int type, int level, int variant)
{
    return embeddedContourFilters[((row * 99 + type * 11 + level) * 2) + variant];
}
} // namespace

TEST (ContourFilterTable, LengthsAndByteSizesPerRowAndType)
{
    // taps of type 0 / types 3 and 4 / the other types, per design rate
    const int taps[5][3] { { 257, 1537, 1793 }, { 257, 2049, 2817 }, { 257, 2817, 3585 }, { 257, 3073, 4097 }, { 257, 12289, 15617 } };
    const int bytes[5][3] { { 520, 3080, 3592 }, { 520, 4104, 5640 }, { 520, 5640, 7176 }, { 520, 6152, 8200 }, { 520, 24584, 31240 } };
    std::set<const float*> distinct;
    for (int row = 0; row < 5; ++row)
        for (int type = 0; type < 9; ++type)
            for (int level = 0; level < 11; ++level)
                for (int variant = 0; variant < 2; ++variant)
                {
                    const int column = type == 0 ? 0 : (type == 3 || type == 4) ? 1
                                                                                : 2;
                    const auto& e = entry (row, type, level, variant);
                    ASSERT_NE (e.data, nullptr);
                    EXPECT_EQ (e.byteSize, bytes[row][column]) << row << "/" << type << "/" << level << "/" << variant;
                    EXPECT_EQ (2 * (e.byteSize / 4 - 1) - 1, taps[row][column]);
                    if (! levelDependent (type))
                    {
                        EXPECT_EQ (e.data, entry (row, type, 0, variant).data) << "one filter for all levels";
                    }
                    distinct.insert (e.data);
                }
    EXPECT_EQ (distinct.size(), 390u);
}

TEST (ContourFilterTable, FlatTypeIsACentredUnitImpulse)
{
    for (int row = 0; row < 5; ++row)
        for (int variant = 0; variant < 2; ++variant)
        {
            const auto& e = entry (row, 0, 0, variant);
            EXPECT_EQ (e.data[0], 0.0f);
            const int m = e.byteSize / 4;
            for (int i = 1; i < m - 1; ++i)
                EXPECT_EQ (e.data[i], 0.0f);
            EXPECT_EQ (e.data[m - 1], 1.0f);
        }
}

TEST (ContourFilterTable, RowSelectionByRate)
{
    EXPECT_EQ (findEmbeddedFilterRow (22050.0), 0);
    EXPECT_EQ (findEmbeddedFilterRow (32000.0), 1);
    EXPECT_EQ (findEmbeddedFilterRow (44100.0005), 2);
    EXPECT_EQ (findEmbeddedFilterRow (44100.01), 4);
    EXPECT_EQ (findEmbeddedFilterRow (48000.0), 3);
    EXPECT_EQ (findEmbeddedFilterRow (96000.0), 4);
    EXPECT_EQ (findEmbeddedFilterRow (88200.0), 4);
    EXPECT_EQ (&findEmbeddedFilter (7, 3, 1, 48000.0), &entry (3, 7, 3, 1));
    EXPECT_EQ (&findEmbeddedFilter (4, 10, 0, 96000.0), &entry (4, 4, 10, 0));
    for (auto [type, level, variant] : { std::tuple { 9, 0, 0 }, { -1, 0, 0 }, { 3, 11, 0 }, { 3, -1, 0 }, { 3, 0, 2 } })
    {
        const auto& e = findEmbeddedFilter (type, level, variant, 48000.0);
        EXPECT_EQ (e.data, nullptr);
        EXPECT_EQ (e.byteSize, 0);
    }
}

// Every filter's magnitude follows its curve: within 0.1 dB at the telling frequencies and within 0.5 dB
// across 25 Hz .. 16 kHz (below 0.45 times the design rate), the largest deviations lying in the deep bass
// where the equal-loudness curves bend within a few tens of hertz. Below 25 Hz the curve holds its 20 Hz
// value, a bend the filters cannot follow while they meet 25 Hz: there a cut may deepen (by up to 12 dB),
// but the response never rises more than 1.5 dB above the curve, so a boost cannot grow in the infrasound.
TEST (ContourFilterTable, MagnitudesFollowTheCurves)
{
    const double telling[5] { 31.5, 125.0, 1000.0, 4000.0, 16000.0 };
    const double bandTolerance = 0.5, infrasoundRise = 1.5, infrasoundDip = 12.0;
    for (int row = 0; row < 5; ++row)
    {
        const double rate = embeddedContourFilterRates[row];
        const double top = std::min (16000.0, 0.45 * rate);
        for (int type = 1; type < 9; ++type)
            for (int level = 0; level < (levelDependent (type) ? 11 : 1); ++level)
                for (int variant = 0; variant < 2; ++variant)
                {
                    const auto taps = expand (entry (row, type, level, variant));
                    const double phon = 20.0 + 10.0 * level;
                    const auto context = [&] {
                        return "rate " + std::to_string (rate) + " type " + std::to_string (type) + " level "
                               + std::to_string (phon) + " variant " + std::to_string (variant);
                    };
                    for (double f : telling)
                    {
                        if (f <= top)
                        {
                            EXPECT_NEAR (magnitudeDb (taps, rate, f), getContourCurveDb (type, variant, f, phon), 0.1)
                                << context() << " at " << f;
                        }
                    }
                    double worst = 0.0;
                    for (int i = 0; i <= 120; ++i)
                    {
                        const double f = 25.0 * std::pow (top / 25.0, i / 120.0);
                        worst = std::max (worst, std::abs (magnitudeDb (taps, rate, f) - getContourCurveDb (type, variant, f, phon)));
                    }
                    EXPECT_LT (worst, bandTolerance) << context();
                    double highest = -1e9, lowest = 1e9;
                    for (double f = 2.0; f < 25.0; f *= 1.1)
                    {
                        const double d = magnitudeDb (taps, rate, f) - getContourCurveDb (type, variant, f, phon);
                        highest = std::max (highest, d);
                        lowest = std::min (lowest, d);
                    }
                    EXPECT_LT (highest, infrasoundRise) << context();
                    EXPECT_GT (lowest, -infrasoundDip) << context();
                }
    }
}

TEST (ContourFilterTable, LevelOffsetIsThePinkNoiseLoudnessChange)
{
    for (int row : { 2, 3, 4 })
        for (int type = 1; type < 9; ++type)
            for (int variant = 0; variant < 2; ++variant)
            {
                const auto& e = entry (row, type, levelDependent (type) ? 4 : 0, variant);
                EXPECT_NEAR (e.data[0], pinkNoiseMakeupDb (expand (e), embeddedContourFilterRates[row]), 0.01)
                    << "row " << row << " type " << type << " variant " << variant;
            }
}

// The published 48 kHz offsets. They follow from the compensation curves and their treble, which the curve
// generator's constants set (README.md beside it), and are met within 0.05 dB. ISO 226:2003 20 phon
// variant 0 is the exception: its curve is the standard's up to 12.5 kHz, which carries all but about 0.1 %
// of the filtered noise, and with -30.3 dB at 16 kHz the 0.628 dB cannot be reached (the filter gives
// 0.694 dB; see the README for the numbers), so that row is held to 0.07 dB.
TEST (ContourFilterTable, PublishedOffsetsAt48kHz)
{
    struct Row
    {
        const char* name;
        int type, level, variant;
        double offsetDb, tolerance;
    };
    const Row rows[] {
        { "A-weighting v0", 7, 0, 0, 1.579, 0.05 },
        { "A-weighting v1", 7, 0, 1, -2.065, 0.05 },
        { "C-weighting v0", 8, 0, 0, 1.568, 0.05 },
        { "K-weighting v1", 1, 0, 1, 0.816, 0.05 },
        { "ISO 226:2003 20 phon v0", 3, 0, 0, 0.628, 0.07 },
        { "ISO 226:2003 20 phon v1", 3, 0, 1, -4.766, 0.05 },
        { "ISO 226:2003 120 phon v1", 3, 10, 1, -2.655, 0.05 },
        { "Fletcher-Munson 20 phon v1", 5, 0, 1, -6.384, 0.05 },
        { "ITU-R 468 v1", 6, 0, 1, -7.198, 0.05 },
    };
    for (const auto& r : rows)
        EXPECT_NEAR (entry (3, r.type, r.level, r.variant).data[0], r.offsetDb, r.tolerance) << r.name;
}
