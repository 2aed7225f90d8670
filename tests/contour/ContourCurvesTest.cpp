#include "LoudnessContourCurves/LoudnessContourCurves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
struct TellingRow
{
    const char* name;
    int type, variant;
    double level;
    double values[5];    // dB at 31.5 Hz / 125 Hz / 1 kHz / 4 kHz / 16 kHz
    double tolerance;    // at 31.5 Hz .. 4 kHz
    double tolerance16k; // at 16 kHz
};

constexpr double tellingFrequencies[5] { 31.5, 125.0, 1000.0, 4000.0, 16000.0 };

// The published telling values of the curve tables. The tolerances are those README.md of the curve
// generator documents: above 12.5 kHz the ISO 226 editions have no data (the high-frequency extension
// lands within 0.5 dB), the ITU-R 468 closed form differs by up to 0.16 dB at 16 kHz, ISO 226:2023 follows
// the standard, which lies up to 2.9 dB from the published row, and the compensation rows follow the
// compensation rule within 0.15 dB.
const TellingRow tellingRows[] {
    { "A v0", 7, 0, 20, { -39.53, -16.19, 0.00, +0.96, -6.71 }, 0.05, 0.05 },
    { "A v1", 7, 1, 20, { +10.75, +4.60, 0.00, -0.27, +1.90 }, 0.05, 0.05 },
    { "C v0", 8, 0, 20, { -3.03, -0.17, 0.00, -0.83, -8.64 }, 0.05, 0.05 },
    { "K v0", 1, 0, 20, { -8.50, -1.44, -0.01, +3.26, +3.33 }, 0.05, 0.05 },
    { "ECMA-418 v0", 2, 0, 20, { -20.31, -9.59, +0.09, +6.49, -15.02 }, 0.05, 0.05 },
    { "ITU-R 468 v0", 6, 0, 20, { -29.87, -17.87, 0.00, +10.50, -11.54 }, 0.06, 0.2 },
    { "ISO 226:2003 20 phon v0", 3, 0, 20, { -55.97, -23.93, 0.00, +4.87, -30.34 }, 0.05, 0.5 },
    { "ISO 226:2003 80 phon v0", 3, 0, 80, { -29.61, -10.05, +0.02, +1.72, -12.88 }, 0.05, 0.5 },
    { "ISO 226:2003 120 phon v1", 3, 1, 120, { +7.47, -0.92, -0.03, -0.29, -0.65 }, 0.1, 0.5 },
    { "ISO 226:2023 20 phon v0", 4, 0, 20, { -53.45, -23.52, 0.00, +3.91, -29.51 }, 3.0, 0.5 },
    { "Fletcher-Munson 20 phon v1", 5, 1, 20, { +17.82, +9.74, +0.01, -1.96, +6.25 }, 0.15, 0.15 },
    { "Fletcher-Munson 120 phon v0", 5, 0, 120, { -7.22, -3.42, -0.03, +9.31, -6.31 }, 0.05, 0.05 },
};

double curveDb (int type, int variant, double frequency, double level)
{
    return getContourCurveDb (type, variant, frequency, level);
}
} // namespace

TEST (ContourCurves, GridMatchesItsDefinition)
{
    EXPECT_FLOAT_EQ (contourCurveFrequencies[0], 20.0f);
    EXPECT_NEAR (contourCurveFrequencies[1], 20.272198f, 1e-5f);
    EXPECT_NEAR (contourCurveFrequencies[2], 20.548100f, 1e-5f);
    EXPECT_NEAR (contourCurveFrequencies[509], 19466.520f, 2e-3f);
    EXPECT_NEAR (contourCurveFrequencies[510], 19731.457f, 2e-3f);
    EXPECT_FLOAT_EQ (contourCurveFrequencies[511], 20000.0f);
    for (int l = 0; l < contourCurveLevelCount; ++l)
        EXPECT_FLOAT_EQ (contourCurveLevels[l], float (20 + 10 * l));
}

TEST (ContourCurves, TellingValuesWithinDocumentedTolerances)
{
    for (const auto& row : tellingRows)
    {
        for (int i = 0; i < 5; ++i)
        {
            const double tolerance = i == 4 ? row.tolerance16k : row.tolerance;
            EXPECT_NEAR (curveDb (row.type, row.variant, tellingFrequencies[i], row.level), row.values[i], tolerance)
                << row.name << " at " << tellingFrequencies[i] << " Hz";
        }
    }
}

TEST (ContourCurves, EveryCurveIsNearZeroAt1kHz)
{
    for (int type = 0; type <= 8; ++type)
        for (int variant = 0; variant < 2; ++variant)
            for (int level = 20; level <= 120; level += 10)
                EXPECT_NEAR (curveDb (type, variant, 1000.0, level), 0.0, 0.2) << type << "/" << variant << "/" << level;
}

// ISO 226:2023 Annex B.1: sound pressure levels of the equal-loudness contours (phon, Hz, dB SPL). The
// 2023 formula maps 1 kHz exactly onto the loudness level, so variant 0 is the loudness level minus the SPL.
TEST (ContourCurves, Iso226_2023ReproducesAnnexSpotValues)
{
    const double spots[][3] { { 20, 20, 89.5 }, { 20, 1000, 20.0 }, { 20, 12500, 33.0 }, { 40, 20, 99.7 }, { 40, 63, 73.0 }, { 40, 250, 50.3 }, { 40, 1000, 40.0 }, { 40, 4000, 36.7 }, { 40, 8000, 51.6 }, { 60, 100, 78.5 }, { 60, 500, 62.1 }, { 60, 2000, 60.0 }, { 80, 20, 118.9 }, { 80, 1000, 80.0 }, { 80, 12500, 85.6 }, { 90, 20, 123.6 }, { 90, 4000, 88.8 } };
    for (const auto& s : spots)
        EXPECT_NEAR (curveDb (4, 0, s[1], s[0]), s[0] - s[2], 0.1) << s[0] << " phon at " << s[1] << " Hz";
}

// ISO 226:2003 clause 4.1 evaluated at the table frequencies (phon, Hz, dB SPL at f, dB SPL at 1 kHz). The
// 2003 constants leave about +0.01 dB at 1 kHz, so the curve is relative to the 1 kHz level of the contour.
TEST (ContourCurves, Iso226_2003ReproducesStandardContours)
{
    const double spots[][4] { { 20, 100, 48.38, 20.01 }, { 40, 100, 64.37, 40.01 }, { 20, 31.5, 75.98, 20.01 }, { 60, 125, 75.56, 60.01 }, { 80, 4000, 78.31, 80.01 }, { 90, 20, 123.71, 90.01 }, { 40, 3150, 35.61, 40.01 }, { 30, 8000, 41.74, 30.01 }, { 50, 12500, 60.14, 50.01 } };
    for (const auto& s : spots)
        EXPECT_NEAR (curveDb (3, 0, s[1], s[0]), s[3] - s[2], 0.05) << s[0] << " phon at " << s[1] << " Hz";
}

TEST (ContourCurves, CompensationStaysWithinItsBounds)
{
    // Largest boost per type: about 9.3 (K), 20.0 (ECMA-418), 13.8, 13.9 (ISO 226), 18.6 (Fletcher-Munson),
    // 19.4 (ITU-R 468), 12.0 (A) and 10.7 dB (C).
    const double maxBoost[9] { 0.0, 9.3, 20.0, 13.8, 13.9, 18.6, 19.4, 12.0, 10.7 };
    for (int type = 1; type <= 8; ++type)
    {
        const int levels = (type >= 3 && type <= 5) ? contourCurveLevelCount : 1;
        const float* v0 = getContourCurves (type, 0);
        const float* v1 = getContourCurves (type, 1);
        float largest = -1000.0f;
        for (int i = 0; i < levels * contourCurveGridSize; ++i)
        {
            largest = std::max (largest, v1[i]);
            // Never larger than the inverse of the weighting, and a boost only where the weighting cuts.
            EXPECT_LE (std::abs (v1[i]), std::abs (v0[i]) + 1e-4f) << "type " << type << " index " << i;
            if (v1[i] > 0.01f)
            {
                EXPECT_LT (v0[i], 0.0f) << "type " << type << " index " << i;
            }
        }
        EXPECT_LE (largest, maxBoost[type] + 0.05) << "type " << type;
        EXPECT_GE (largest, maxBoost[type] - 0.5) << "type " << type;
    }

    // C-weighting: the compensation is the inverse weighting above about 50 Hz, +4.81 dB at 20 Hz.
    for (double f : { 63.0, 100.0, 1000.0, 8000.0, 16000.0 })
        EXPECT_NEAR (curveDb (8, 1, f, 80), -curveDb (8, 0, f, 80), 0.01) << f;
    EXPECT_NEAR (curveDb (8, 1, 20.0, 80), 4.81, 0.02);
    EXPECT_NEAR (curveDb (8, 0, 20.0, 80), -6.22, 0.02);
}

TEST (ContourCurves, FrequenciesOutsideTheGridReadTheEnds)
{
    for (int type = 1; type <= 8; ++type)
    {
        for (int variant = 0; variant < 2; ++variant)
        {
            const float* c = getContourCurves (type, variant);
            EXPECT_DOUBLE_EQ (curveDb (type, variant, 10.0, 20), c[0]) << type;
            EXPECT_DOUBLE_EQ (curveDb (type, variant, 20.0, 20), c[0]) << type;
            EXPECT_DOUBLE_EQ (curveDb (type, variant, 30000.0, 20), c[contourCurveGridSize - 1]) << type;
        }
    }
}

TEST (ContourCurves, LevelsAreClampedAndInterpolated)
{
    for (int type = 3; type <= 5; ++type)
    {
        for (double f : { 31.5, 125.0, 4000.0, 16000.0 })
        {
            EXPECT_DOUBLE_EQ (curveDb (type, 0, f, 15), curveDb (type, 0, f, 20));
            EXPECT_DOUBLE_EQ (curveDb (type, 1, f, 125), curveDb (type, 1, f, 120));
            const double mean = 0.5 * (curveDb (type, 0, f, 30) + curveDb (type, 0, f, 40));
            EXPECT_NEAR (curveDb (type, 0, f, 35), mean, 1e-9);
            // Distinct levels really are distinct curves.
            EXPECT_GT (std::abs (curveDb (type, 0, 31.5, 20) - curveDb (type, 0, 31.5, 120)), 5.0);
        }
    }
    // The weightings do not depend on the level.
    EXPECT_DOUBLE_EQ (curveDb (7, 0, 100.0, 20), curveDb (7, 0, 100.0, 120));
}

TEST (ContourCurves, FlatTypeAndUnknownTypesReadZero)
{
    for (int type : { 0, -1, 9, 100 })
        for (double f : { 20.0, 31.5, 1000.0, 16000.0 })
        {
            EXPECT_EQ (curveDb (type, 0, f, 60), 0.0) << type;
            EXPECT_EQ (curveDb (type, 1, f, 60), 0.0) << type;
            EXPECT_EQ (getContourCurveGain (type, 0, f, 60), 1.0) << type;
        }
    EXPECT_EQ (getContourCurves (9, 0), getContourCurves (0, 0));
}

TEST (ContourCurves, GainIsTheDecibelValueAsAmplitude)
{
    // A-weighting at 1 kHz is 0 dB; at 31.5 Hz about -39.5 dB, an amplitude of about 0.0106.
    EXPECT_NEAR (getContourCurveGain (7, 0, 1000.0, 60), 1.0, 0.001);
    EXPECT_NEAR (getContourCurveGain (7, 0, 31.5, 60), 0.01057, 0.0002);
}

TEST (ContourCurves, GridSegmentSearch)
{
    const float grid[] { 1.0f, 2.0f, 4.0f, 8.0f };
    EXPECT_EQ (findGridSegment (grid, 4, 0.5), 0);
    EXPECT_EQ (findGridSegment (grid, 4, 1.0), 0);
    EXPECT_EQ (findGridSegment (grid, 4, 1.5), 0);
    EXPECT_EQ (findGridSegment (grid, 4, 2.0), 0);
    EXPECT_EQ (findGridSegment (grid, 4, 3.0), 1);
    EXPECT_EQ (findGridSegment (grid, 4, 8.0), 2);
    EXPECT_EQ (findGridSegment (grid, 4, 100.0), 2);
    // 1 kHz lies at k = 511 log(50) / log(1000) = 289.4 on the grid.
    EXPECT_EQ (findGridSegment (contourCurveFrequencies, contourCurveGridSize, 1000.0), 289);
}

TEST (ContourCurves, InterpolationIsLinearInLogFrequency)
{
    // A curve whose value is its grid index grows linearly with log frequency: 511 log(f / 20) / log(1000).
    std::vector<float> index (contourCurveGridSize);
    for (int k = 0; k < contourCurveGridSize; ++k)
        index[size_t (k)] = float (k);
    for (double f : { 20.0, 25.0, 100.0, 1000.0, 12345.0, 19999.0 })
        EXPECT_NEAR (interpolateCurve (index.data(), f), 511.0 * std::log (f / 20.0) / std::log (1000.0), 2e-3) << f;
}
