/*
 * Checks the loudness transfer curve, and queries derived from the same parameters, by setting
 * values on a LoudnessParams object and comparing its answers with numbers worked out by hand. A
 * Curve holds the settings of one case, and apply writes them into the object before an output
 * level is requested. The curve tests cover range mapping, knees, dynamics types and the level
 * reported below the range. The later tests mostly set single parameters and depend on the order
 * of those calls, since later checks see the state that earlier lines left behind.
 */
#include "LoudnessParams/LoudnessParams.h"
#include "support/ParamIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using F = PluginParamFloat;
using I = PluginParamInt;

// The defaults map -30..-10 LUFS onto -20..-14 without a knee, so a case names only what differs
// from that. The dBFS ranges have no field here, so a test of a peak type has to set them itself.
struct Curve
{
    int dynamicsType = 0;
    int lowLevel = 0;
    float knee = 0;
    float s0 = -30, s1 = -10, t0 = -20, t1 = -14; // LUFS ranges
    float threshold = -20;
    float ratioCompress = 4, ratioExpand = 2;
    int loudnessType = 0;
};

// Writes one parameter for every field, even those the chosen dynamics type may not use, so a
// result does not hang on the constructor's values for them. Changes to single parameters must
// follow this call, or it overwrites them.
void apply (LoudnessParams& p, const Curve& c)
{
    p.setInt (I::dynamicsType, c.dynamicsType, false, nullptr);
    p.setInt (I::lowLevelTypeV3, c.lowLevel, false, nullptr);
    p.setInt (I::loudnessTypeV2, c.loudnessType, false, nullptr);
    p.setFloat (F::knee, false, nullptr, c.knee);
    p.setFloat (F::sourceMinLUFS, false, nullptr, c.s0);
    p.setFloat (F::sourceMaxLUFS, false, nullptr, c.s1);
    p.setFloat (F::targetMinLUFS, false, nullptr, c.t0);
    p.setFloat (F::targetMaxLUFS, false, nullptr, c.t1);
    p.setFloat (F::thresholdLUFS, false, nullptr, c.threshold);
    p.setFloat (F::ratioCompress, false, nullptr, c.ratioCompress);
    p.setFloat (F::ratioExpand, false, nullptr, c.ratioExpand);
}

Curve withLowLevel (int lowLevel)
{
    Curve c;
    c.lowLevel = lowLevel;
    return c;
}
Curve withKnee (float knee)
{
    Curve c;
    c.knee = knee;
    return c;
}
// With the default knee of 0 the corner stays sharp, so the expected values follow from threshold
// and ratio alone.
Curve ofType (int type, float threshold, float knee = 0)
{
    Curve c;
    c.dynamicsType = type;
    c.threshold = threshold;
    c.knee = knee;
    return c;
}
} // namespace

TEST (TransferCurve, RangeMappingDynamicsAndLimiting)
{
    // Source -30..-10 and target -20..-14 LUFS: slope 0.3.
    const struct
    {
        const char* what;
        // A knee of 4 reaches 2 to either side of a corner. Around the top corner, -12 maps to
        // -14.6 and -8 to -12, so the midpoint is 0.25 * -14.6 + 0.5 * -14 + 0.25 * -12 = -13.65.
        Curve curve;
        float input;
        // For types 1 to 4 the distance from the threshold is divided by the ratio on the affected
        // side. Input -8 lies 12 above -20, and ratio 4 leaves 3 of that, giving -17; input -30
        // lies 10 below, and ratio 2 leaves 5, giving -25.
        float expected;
    } cases[] = {
        { "inside the range", Curve {}, -20, -17 },
        { "top of the range", Curve {}, -10, -14 },
        { "above the range: slope 1 from the top", Curve {}, -5, -9 },
        { "below the range, makeup: shifted by T0 - S0", withLowLevel (0), -40, -30 },
        { "below the range, hold: passes x", withLowLevel (1), -40, -40 },
        { "below the range, bypass: passes x", withLowLevel (2), -40, -40 },
        { "below the range, gate: -160", withLowLevel (3), -40, -160 },
        { "hold applies just below the source minimum", withLowLevel (1), -30.5f, -30.5f },
        { "upper knee midpoint (knee 4): Bezier of -14.6, -14, -12", withKnee (4), -10, -13.65f },
        { "lower knee midpoint (knee 4): Bezier of -22, -20, -19.4", withKnee (4), -30, -20.35f },
        { "downward compression above the threshold", ofType (1, -20), -8, -17 },
        { "downward compression below the threshold", ofType (1, -20), -30, -30 },
        { "upward expansion (ratio 2) above the threshold", ofType (4, -20), -10, -15 },
        { "upward compression (ratio 4) below the threshold", ofType (2, -20), -40, -25 },
        { "downward expansion (ratio 2) below the threshold", ofType (3, -20), -30, -25 },
        { "soft limiting clamps to the ceiling", ofType (5, -1), 0, -1.001f },
        { "soft limiting just above the ceiling", ofType (5, -1), -1.0005f, -1.001f },
        { "soft limiting leaves lower levels alone", ofType (5, -1), -12, -12 },
        { "unknown dynamics type", ofType (6, -20), -20, std::numeric_limits<float>::infinity() },
        { "negative dynamics type", ofType (-1, -20), -20, std::numeric_limits<float>::infinity() },
    };

    for (const auto& c : cases)
    {
        LoudnessParams params;
        apply (params, c.curve);
        // Both levels are equal here, so these rows cannot tell the two arguments apart;
        // LowLevelPassThroughIsReported does that.
        const auto out = params.getTransferLoudness (c.input, c.input, 0);

        // Infinity needs an exact comparison, because the difference of two infinities is NaN and
        // would fail any tolerance. For the finite rows, 1.0e-4 is tight enough to tell the soft
        // limit -1.001 from an input of -1.0005 passed on unchanged.
        if (std::isinf (c.expected))
            EXPECT_EQ (out, c.expected) << c.what;
        else
            EXPECT_NEAR (out, c.expected, 1.0e-4f) << c.what;
    }
}

// Source and target both span 20, so the slope is 1 and the mapping is a plain shift by T0 - S0 =
// 10. The default low-level type shifts by the same amount, which puts the part below the range on
// the same line.
TEST (TransferCurve, EqualSpansShiftWithoutKnees)
{
    LoudnessParams params;
    Curve c;
    c.s0 = -40;
    c.s1 = -20;
    c.t0 = -30;
    c.t1 = -10;
    c.knee = 6;
    apply (params, c);

    // With a knee of 6, the inputs -43, -37 and -17 are knee edges and -40 and -20 are the
    // corners, so a bend at either end of the range would show up here.
    for (float x : { -60.0f, -43.0f, -40.0f, -37.0f, -20.0f, -17.0f, 0.0f })
        EXPECT_NEAR (params.getTransferLoudness (x, x, 0), x + 10.0f, 1.0e-5f) << x;
}

TEST (TransferCurve, PeakTypesUseTheDbfsRanges)
{
    LoudnessParams params;
    apply (params, Curve {});
    // This must come after apply, which sets the loudness type back to 0. With the LUFS ranges
    // still in use, -10 would be the top of the source and give -14 instead of -6.
    params.setInt (I::loudnessTypeV2, 3, false, nullptr); // true peak
    params.setFloat (F::sourceMinDBFS, false, nullptr, -20);
    params.setFloat (F::sourceMaxDBFS, false, nullptr, 0);
    params.setFloat (F::targetMinDBFS, false, nullptr, -10);
    params.setFloat (F::targetMaxDBFS, false, nullptr, -2);

    EXPECT_NEAR (params.getTransferLoudness (-10, -10, 0), -6.0f, 1.0e-5f); // slope 0.4
}

TEST (TransferCurve, LowLevelPassThroughIsReported)
{
    LoudnessParams params;
    apply (params, withLowLevel (3));

    // The start value 1 is a marker: it differs from both input levels, so the checks can tell a
    // written value from an untouched one.
    float passThrough = 1.0f;
    // The two levels differ on purpose: the gate decides the returned -160, while the pointer
    // receives the second argument, -45, and not the first.
    EXPECT_EQ (params.getTransferLoudnessWithLowLevel (-50, -45, 0, &passThrough), -160.0f);
    EXPECT_EQ (passThrough, -45.0f);

    passThrough = 1.0f;
    params.getTransferLoudnessWithLowLevel (-20, -20, 0, &passThrough);
    EXPECT_EQ (passThrough, 1.0f); // inside the range nothing is passed through
}

TEST (TransferCurve, KneeInterpolationAndEffectiveKnee)
{
    EXPECT_EQ (LoudnessParams::interpolateKnee (0, 2, 0, 1, 4, -1), 0.0f); // before the knee: y0
    EXPECT_EQ (LoudnessParams::interpolateKnee (0, 2, 0, 1, 4, 3), 4.0f);  // after: y2
    // Halfway between 0 and 2, t is 0.5, so the result is 0.25 * 0 + 0.5 * 1 + 0.25 * 4 = 1.5.
    EXPECT_EQ (LoudnessParams::interpolateKnee (0, 2, 0, 1, 4, 1), 1.5f);
    EXPECT_EQ (LoudnessParams::interpolateKnee (1, 1, 0, 1, 4, 1), 4.0f); // zero width at x1: t = 1
    EXPECT_EQ (LoudnessParams::interpolateKnee (1, 1, 0, 1, 4, 0.5f), 0.0f);

    LoudnessParams params;
    apply (params, withKnee (30));
    EXPECT_EQ (params.getEffectiveKnee(), 10.0f); // half of the 20 dB source span
    // The cap of half the source span belongs to range mapping; dynamics type 1 works from a
    // threshold and keeps the full 30.
    params.setInt (I::dynamicsType, 1, false, nullptr);
    EXPECT_EQ (params.getEffectiveKnee(), 30.0f);
}

TEST (DerivedQueries, SourceRangeAxesMergeAndTrueGain)
{
    LoudnessParams params;
    apply (params, Curve {});

    EXPECT_TRUE (params.isInSourceRange (0, -30));
    EXPECT_FALSE (params.isInSourceRange (0, -9.9f));
    params.setFloat (F::sourceMinLUFS, false, nullptr, -200);
    params.setFloat (F::sourceMaxLUFS, false, nullptr, 40);
    // A range of -200..40 no longer bounds the level at the top, so even 1.0e30 counts as inside,
    // while minus infinity still stays outside.
    EXPECT_TRUE (params.isInSourceRange (13, 1.0e30f));
    EXPECT_FALSE (params.isInSourceRange (13, -std::numeric_limits<float>::infinity()));
    EXPECT_FALSE (params.isInSourceRange (4, -5)); // peak types use the dBFS range (0..0 here)

    // Vertical raster: selector false means the primary axis.
    params.setShowAxis (true);
    EXPECT_TRUE (params.isAxisShown (false));
    EXPECT_FALSE (params.isAxisShown (true));
    params.setShowAltAxisLines (true);
    EXPECT_TRUE (params.isAxisLinesShown (true));
    EXPECT_TRUE (params.isAnyAxisShown (true));
    // Changing the orientation swaps which axis the selector means: true now finds the axis
    // switched on by setShowAxis, and no longer the lines switched on by setShowAltAxisLines.
    params.setInt (I::rasterOrientation, 1, false, nullptr);
    EXPECT_TRUE (params.isAxisShown (true));
    EXPECT_FALSE (params.isAxisLinesShown (true));

    const struct
    {
        int mode;
        // Of the modes tried, only 3 picks the 5; modes 4, 1 and 0 give the 2. The mode itself is
        // returned along with the value.
        float expected;
    } merges[] = { { 3, 5 }, { 4, 2 }, { 1, 2 }, { 0, 2 } };

    for (const auto& m : merges)
    {
        params.setInt (I::lookaheadModeV2, m.mode, false, nullptr);
        EXPECT_EQ (params.mergeByLookaheadMode (2, 5).value, m.expected) << m.mode;
        EXPECT_EQ (params.mergeByLookaheadMode (2, 5).mode, m.mode);
    }

    params.setFloat (F::trueGainMin, false, nullptr, -12);
    params.setFloat (F::trueGainMax, false, nullptr, 6);
    EXPECT_EQ (params.clampTrueGain (9), 6.0f);
    EXPECT_EQ (params.clampTrueGain (-20), -12.0f);
    // A gain this close to zero is snapped to exactly 0, although it lies within the limits
    // -12..6.
    EXPECT_EQ (params.clampTrueGain (0.005f), 0.0f);
    params.setFloat (F::trueGainMax, false, nullptr, -15); // crossed limits: the minimum wins
    EXPECT_EQ (params.clampTrueGain (0), -12.0f);
}

TEST (DerivedQueries, DisplaySwitches)
{
    LoudnessParams params;
    params.setInt (I::meterTypeV2, 3, false, nullptr);
    EXPECT_FALSE (params.isStatsOrIntegratedMeter());
    params.setInt (I::meterTypeV2, 0, false, nullptr);
    EXPECT_TRUE (params.isStatsOrIntegratedMeter());

    EXPECT_FALSE (params.isBreathOrVibeCheck());
    // Set before the first intensity check to prove that the gain reduction is ignored until the
    // vibe check is on; until then the caller's 0.7 comes back.
    params.setFloat (F::gainReduction, false, nullptr, -3);
    EXPECT_EQ (params.getShaderIntensitySource (0.7f).level, 0.7f);
    params.setVibeCheck (true);
    EXPECT_TRUE (params.isBreathOrVibeCheck());
    EXPECT_TRUE (params.isDeltaFieldOrVibeCheck());
    EXPECT_EQ (params.getShaderIntensitySource (0.7f).level, -3.0f);
}

TEST (DerivedQueries, PresetLoadExclusionGroups)
{
    // Both settings off, no force: visuals and ranges stay, the rest loads.
    EXPECT_TRUE (LoudnessParams::isFloatExcludedFromPresetLoad (paramIndex (PluginParamFloat::sourceR), false, false, false));
    EXPECT_TRUE (LoudnessParams::isFloatExcludedFromPresetLoad (paramIndex (PluginParamFloat::deltaT), false, false, false));
    EXPECT_FALSE (LoudnessParams::isFloatExcludedFromPresetLoad (paramIndex (PluginParamFloat::inputGain), false, false, false));
    EXPECT_TRUE (LoudnessParams::isFloatExcludedFromPresetLoad (paramIndex (PluginParamFloat::targetLoudnessV2), false, false, false));
    EXPECT_FALSE (LoudnessParams::isFloatExcludedFromPresetLoad (paramIndex (PluginParamFloat::targetLoudnessV2), false, false, true)); // forced
    EXPECT_TRUE (LoudnessParams::isFloatExcludedFromPresetLoad (paramIndex (PluginParamFloat::historyLengthMins), false, true, true));  // forcing does not touch visuals
    // The first flag lets the visuals load. The line above shows that the second and third flags
    // do not, even when both are set.
    EXPECT_FALSE (LoudnessParams::isFloatExcludedFromPresetLoad (paramIndex (PluginParamFloat::historyLengthMins), true, false, false));
    EXPECT_FALSE (LoudnessParams::isFloatExcludedFromPresetLoad (paramIndex (PluginParamFloat::adaptiveThreshold), false, false, false));
    EXPECT_TRUE (LoudnessParams::isFloatExcludedFromPresetLoad (paramIndex (PluginParamFloat::secondaryTolerance), false, false, false));

    EXPECT_TRUE (LoudnessParams::isIntExcludedFromPresetLoad (paramIndex (PluginParamInt::deltaFieldType), false, true, false));
    EXPECT_TRUE (LoudnessParams::isIntExcludedFromPresetLoad (paramIndex (PluginParamInt::dynamicsType), true, false, false));
    EXPECT_FALSE (LoudnessParams::isIntExcludedFromPresetLoad (paramIndex (PluginParamInt::dynamicsType), true, false, true));
    EXPECT_FALSE (LoudnessParams::isIntExcludedFromPresetLoad (paramIndex (PluginParamInt::loudnessTypeV2), false, false, false));

    // The name is negated, so false means that the index does belong to a theme colour.
    EXPECT_FALSE (LoudnessParams::isNotThemeColourFloat (paramIndex (PluginParamFloat::sourceR)));
    EXPECT_FALSE (LoudnessParams::isNotThemeColourFloat (paramIndex (PluginParamFloat::outputB)));
    EXPECT_TRUE (LoudnessParams::isNotThemeColourFloat (paramIndex (PluginParamFloat::loudnessMin)));
    EXPECT_TRUE (LoudnessParams::isNotThemeColourFloat (paramIndex (PluginParamFloat::releaseHoldLookaheadPercent)));
}
