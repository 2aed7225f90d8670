// The dynamics transfer curve and the other values derived from parameter groups.

#include "LoudnessParams/LoudnessParams.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Maps input loudness to output loudness along a piecewise curve and answers small questions that
// combine several parameters. The curve starts from the active loudness type, which selects the
// peak or the loudness set of source, target and threshold values, then takes the knee width and
// branches on the dynamics type. Straight segments are joined by one shared knee interpolation, so
// neighbouring segments must agree on the levels where they meet. The remaining methods read
// parameters on each call and keep no state, while the preset filters work purely on parameter
// index order.
constexpr float plusInfinity = std::numeric_limits<float>::infinity();
}

// Evaluates a quadratic Bezier curve by repeated linear interpolation. The middle control level y1
// belongs to the centre of x0..x1, which is why t can be linear in x. With x from -22 to -18,
// levels -22, -20, -19 and x = -20, t is 0.5, a is -21, b is -19.5 and the result is -20.25.
float LoudnessParams::interpolateKnee (float x0, float x1, float y0, float y1, float y2, float x) noexcept
{
    float t = 0.0f;

    // A zero-width knee would divide by zero, so it becomes a step: y0 below x1 and y2 from x1
    // upwards.
    if (x0 == x1)
        t = x >= x1 ? 1.0f : 0.0f;
    else
        t = std::clamp ((x - x0) / (x1 - x0), 0.0f, 1.0f);

    const auto a = y0 + (y1 - y0) * t;
    const auto b = y1 + (y2 - y1) * t;
    return a + (b - a) * t;
}

float LoudnessParams::getSourceMin (bool peak) const noexcept
{
    return getFloat (peak ? PluginParamFloat::sourceMinDBFS : PluginParamFloat::sourceMinLUFS);
}

float LoudnessParams::getSourceMax (bool peak) const noexcept
{
    return getFloat (peak ? PluginParamFloat::sourceMaxDBFS : PluginParamFloat::sourceMaxLUFS);
}

float LoudnessParams::getEffectiveKnee() const noexcept
{
    const auto k = getFloat (PluginParamFloat::knee);

    // Only type 0 has two knees, one at each end of the source range; the other types bend once at
    // the threshold and need no limit.
    if (getInt (PluginParamInt::dynamicsType) != 0)
        return k;

    // Two knees wider than half the source span would overlap.
    const auto peak = isPeakType (getActiveLoudnessType());
    // For a source range of -30 to -20 a knee of 8 is cut to 5. Each knee then reaches 2.5 into
    // the range, leaving a straight part from -27.5 to -22.5.
    return std::min (k, (getSourceMax (peak) - getSourceMin (peak)) * 0.5f);
}

float LoudnessParams::getTransferLoudness (float x, float p, float o) const noexcept
{
    return getTransferLoudnessWithLowLevel (x, p, o, nullptr);
}

// Returns the output level for input level x. passThrough may be null and is written only when
// low-level mode 2 or 3 catches x, so a caller that passes it must set it beforehand to tell the
// cases apart.
float LoudnessParams::getTransferLoudnessWithLowLevel (float x, float p, float o, float* passThrough) const noexcept
{
    const auto peak = isPeakType (getActiveLoudnessType());
    const auto k = getEffectiveKnee();
    // Knees are centred on their corner, so h is the reach to either side.
    const auto h = k * 0.5f;
    const auto t = getFloat (peak ? PluginParamFloat::thresholdDBFS : PluginParamFloat::thresholdLUFS);

    switch (getInt (PluginParamInt::dynamicsType))
    {
        case 0:
        {
            const auto s0 = getSourceMin (peak);
            const auto s1 = getSourceMax (peak);
            const auto t0 = getFloat (peak ? PluginParamFloat::targetMinDBFS : PluginParamFloat::targetMinLUFS);
            const auto t1 = getFloat (peak ? PluginParamFloat::targetMaxDBFS : PluginParamFloat::targetMaxLUFS);
            const auto lowLevel = getInt (PluginParamInt::lowLevelTypeV3);

            if (lowLevel == 1)
            {
                // Mode 1 takes over directly below the source minimum, whereas modes 2 and 3 wait
                // until x is a full knee width below it. With s0 = -30 and k = 4, x = -31 is
                // caught here but not there.
                if (x < s0 || x < s0 - k)
                    return p + o;
            }
            else if (x < s0 - k)
            {
                if (lowLevel == 2)
                {
                    if (passThrough != nullptr)
                        *passThrough = p;

                    return p;
                }

                if (lowLevel == 3)
                {
                    if (passThrough != nullptr)
                        *passThrough = p;

                    // The returned level is forced down to -160 or lower, while passThrough still
                    // carries the unreduced p.
                    return std::min (p, -160.0f);
                }
            }

            const auto sourceSpan = s1 - s0;
            const auto targetSpan = t1 - t0;
            float slope = 1.0f;

            // Both spans are floored at 0.001 so the slope stays finite and positive; if both have
            // collapsed it remains 1. Source -30..-20 with target -18..-14 gives 4 / 10 = 0.4.
            if (targetSpan > 0.001f)
                slope = targetSpan / (sourceSpan > 0.001f ? sourceSpan : 0.001f);
            else if (sourceSpan > 0.001f)
                slope = 0.001f / sourceSpan;

            // At slope 1 every segment below, knees included, reduces to this same offset, so the
            // segment search can be skipped.
            if (std::abs (slope - 1.0f) <= 0.001f && lowLevel == 0)
                return x + (t0 - s0);

            // Above the source range the slope returns to 1, anchored at (s1, t1). In the -30..-20
            // to -18..-14 example, x = -15 gives -9.
            if (x > s1 + h)
                return x - s1 + t1;

            // The outer levels are the values of the adjoining segments at s1 - h and s1 + h,
            // which keeps the curve continuous. With slope 0.4 and h = 2 the levels are -14.8, -14
            // and -12, so x = -20 gives -13.7.
            if (x > s1 - h)
                return interpolateKnee (s1 - h, s1 + h, (s1 - h - s0) * slope + t0, t1, t1 + h, x);

            if (x > s0 + h)
                return (x - s0) * slope + t0;

            if (x > s0 - h)
                return interpolateKnee (s0 - h, s0 + h, t0 - h, t0, slope * h + t0, x);

            // Below the lower knee the input is only shifted, so quiet material keeps its own
            // dynamics. Low-level mode 0 ends here however low x is.
            return x + (t0 - s0);
        }

        case 1:
        case 4:
        {
            // Both types change only the part above the threshold and differ in which ratio they
            // read. A ratio above 1 flattens that part and one below 1 steepens it: t = -20, r =
            // 4, x = -12 gives -18 without a knee.
            const auto r = getFloat (getInt (PluginParamInt::dynamicsType) == 1 ? PluginParamFloat::ratioCompress
                                                                                : PluginParamFloat::ratioExpand);
            if (x > t + h)
                return (x - t) / r + t;

            if (x > t - h)
                return interpolateKnee (t - h, t + h, t - h, t, t + h / r, x);

            return x;
        }

        case 2:
        case 3:
        {
            // The mirror image of types 1 and 4: levels below the threshold are scaled towards or
            // away from it. With t = -40 and x = -60, r = 2 gives -50 and r = 0.5 gives -80.
            const auto r = getFloat (getInt (PluginParamInt::dynamicsType) == 2 ? PluginParamFloat::ratioCompress
                                                                                : PluginParamFloat::ratioExpand);
            if (x < t - h)
                return t - (t - x) / r;

            if (x < t + h)
                return interpolateKnee (t - h, t + h, t - h / r, t, t + h, x);

            return x;
        }

        case 5:
        {
            // The ceiling sits just under the threshold, so the output stays below t instead of
            // touching it.
            const auto c = t - 0.001f;

            if (x > c + h)
                return c;

            // The last two control levels are both c, so the curve arrives flat at the ceiling and
            // does not overshoot it.
            if (x > c - h)
                return interpolateKnee (c - h, c + h, c - h, c, c, x);

            return x;
        }

        default:
            // An unknown type yields an infinite value that cannot be mistaken for a real level.
            return plusInfinity;
    }
}

bool LoudnessParams::isInSourceRange (int type, float v) const noexcept
{
    const auto peak = isPeakTypeOrActive (type);
    const auto s0 = getSourceMin (peak);
    const auto s1 = getSourceMax (peak);

    // A range opened to -160..40 or wider counts as unlimited: a level of -175 passes and only
    // infinities are refused. Otherwise both ends are inclusive.
    if (s0 <= -160.0f && s1 >= 40.0f)
        return std::abs (v) != plusInfinity;

    return s0 <= v && v <= s1;
}

//==============================================================================
bool LoudnessParams::usesPrimaryAxis (bool a) const noexcept
{
    // Orientation 0 swaps the two axes, so a = true then means the alternative axis. The axis
    // queries below all go through this mapping.
    return getInt (PluginParamInt::rasterOrientation) != 0 ? a : ! a;
}

bool LoudnessParams::isAxisShown (bool a) const noexcept
{
    return getBool (usesPrimaryAxis (a) ? PluginParamBool::showAxis : PluginParamBool::showAltAxis);
}

bool LoudnessParams::isAxisLinesShown (bool a) const noexcept
{
    return getBool (usesPrimaryAxis (a) ? PluginParamBool::showAxisLines : PluginParamBool::showAltAxisLines);
}

bool LoudnessParams::isAnyAxisShown (bool a) const noexcept
{
    if (usesPrimaryAxis (a))
        return getBool (PluginParamBool::showAxis) || getBool (PluginParamBool::showAxisLines);

    return getBool (PluginParamBool::showAltAxis) || getBool (PluginParamBool::showAltAxisLines);
}

// Only modes 3 and 4 look at b. For a = -20 and b = -14, mode 3 gives -14 and mode 4 gives -20, as
// does any other mode. The mode is returned too, so the caller sees the one the choice was based
// on.
LoudnessParams::MergedValue LoudnessParams::mergeByLookaheadMode (float a, float b) const noexcept
{
    const auto mode = getLookaheadMode();

    switch (mode)
    {
        case 3: return { mode, std::max (a, b) };
        case 4: return { mode, std::min (a, b) };
        default: return { mode, a };
    }
}

float LoudnessParams::clampTrueGain (float v) const noexcept
{
    v = std::min (v, getFloat (PluginParamFloat::trueGainMax));
    v = std::max (v, getFloat (PluginParamFloat::trueGainMin)); // applied last: the minimum wins
    // Snapping to zero comes after the limits, so 0.005 becomes 0 even if the minimum is 0.005.
    return std::abs (v) < 0.01f ? 0.0f : v;
}

bool LoudnessParams::isStatsOrIntegratedMeter() const noexcept
{
    return getBool (PluginParamBool::showStats) || getInt (PluginParamInt::meterTypeV2) == 0;
}

bool LoudnessParams::isDeltaFieldOrVibeCheck() const noexcept
{
    return getBool (PluginParamBool::deltaField) || getBool (PluginParamBool::vibeCheck);
}

bool LoudnessParams::isBreathOrVibeCheck() const noexcept
{
    return getBool (PluginParamBool::breath) || getBool (PluginParamBool::vibeCheck);
}

// The flag tells the caller which quantity it received, since the gain reduction parameter
// replaces visualLevel entirely when vibeCheck is on.
LoudnessParams::ShaderIntensitySource LoudnessParams::getShaderIntensitySource (float visualLevel) const noexcept
{
    if (getBool (PluginParamBool::vibeCheck))
        return { true, getFloat (PluginParamFloat::gainReduction) };

    return { false, visualLevel };
}

//==============================================================================
bool LoudnessParams::isIntExcludedFromPresetLoad (int index, bool loadPresetVisuals, bool loadPresetRanges, bool force) noexcept
{
    const auto visual = index == static_cast<int> (PluginParamInt::historyLengthUnits)
                        || index == static_cast<int> (PluginParamInt::historyLengthUnitsV2)
                        || index == static_cast<int> (PluginParamInt::deltaFieldType);
    const auto range = index == static_cast<int> (PluginParamInt::dynamicsType)
                       || index == static_cast<int> (PluginParamInt::distributionRangeType);

    // force lifts the block on range parameters only; visual ones still depend on
    // loadPresetVisuals. Indices in neither group are never excluded.
    return (visual && ! loadPresetVisuals) || (range && ! loadPresetRanges && ! force);
}

bool LoudnessParams::isFloatExcludedFromPresetLoad (int index, bool loadPresetVisuals, bool loadPresetRanges, bool force) noexcept
{
    using F = PluginParamFloat;
    // Membership is tested on inclusive stretches of the enum, so moving or inserting an
    // enumerator silently changes which parameters a preset may load.
    const auto in = [index] (F first, F last) { return index >= static_cast<int> (first) && index <= static_cast<int> (last); };
    const auto visual = in (F::historyLength, F::historyLengthBeatsDen)       // history length family
                        || in (F::sourceR, F::deltaT)                         // theme colours, visual ranges, buckets, delta field
                        || in (F::bucketSize, F::panelParam3);                // bucket size, shader and panel parameters
    const auto range = in (F::sourceMinLUFS, F::targetMaxDBFS)                // source and target ranges
                       || in (F::sourceMinPercentile, F::sourceMaxPercentile) // source percentiles
                       || in (F::distributionMin, F::distributionRange)       // distribution range
                       || in (F::targetLoudness, F::targetTolerance)          // target loudness and tolerance
                       || in (F::secondaryLoudness, F::secondaryTolerance);   // secondary loudness and tolerance

    return (visual && ! loadPresetVisuals) || (range && ! loadPresetRanges && ! force);
}

bool LoudnessParams::isNotThemeColourFloat (int index) noexcept
{
    return index < static_cast<int> (PluginParamFloat::sourceR) || index > static_cast<int> (PluginParamFloat::outputB);
}
