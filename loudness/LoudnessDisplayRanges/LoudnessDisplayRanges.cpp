/*
 * Works out the level and delta ranges that the panels' axes show, from fixed parameters or from
 * measured data. update first tracks a range for each data set 0, 2 and 3, then unites the sets a
 * panel uses and tracks that union again as the panel's range. buildUseMatrix decides which panel
 * uses which set, and its row 1 gathers the sets of all panels. Each tracked range is a pair: a
 * target that jumps with hysteresis and a smoothed range that follows it over time. All tracking
 * in one update shares the previous update time, which is replaced only at the end.
 */
#include "LoudnessDisplayRanges/LoudnessDisplayRanges.h"

#include "LoudnessParams/LoudnessParams.h"
#include "PluginLevelConversions/PluginLevelConversions.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

// A bound into the limits; not-a-number goes to the limit on its own side.
float limit (float v, float lower, float upper, bool isLower) noexcept
{
    // std::clamp would pass not-a-number through unchanged, because all its comparisons fail, so
    // it is caught first.
    if (std::isnan (v))
        return isLower ? lower : upper;

    return std::clamp (v, lower, upper);
}

// limits holds the lower bound, then the upper. When the bounds cross, the maximum wins: an empty
// range of inf .. -inf is limited to upper .. lower and collapses onto the lower limit.
void limitRange (LoudnessDisplayRanges::Range& r, const float* limits) noexcept
{
    r.min = limit (r.min, limits[0], limits[1], true);
    r.max = limit (r.max, limits[0], limits[1], false);

    if (r.min > r.max)
        r.min = r.max;
}

// Mode 1 stands for automatic and is replaced by the caller's default for that panel.
int effectiveMode (int mode, int autoMode) noexcept
{
    return mode == 1 ? autoMode : mode;
}
} // namespace

// Updates one target and its smoothed range from a new range. Without automatic ranging both take
// the new range at once. With it the target is stored unlimited, and only the smoothed range is
// brought into the limits.
void LoudnessDisplayRanges::track (const TrackContext& context, Range& smoothed, Range& target, bool delta,
                                   float newMin, float newMax)
{
    const float* limits = delta ? deltaLimits : levelLimits;

    if (! context.autoRange)
    {
        // Empty or infinite ranges (no visible panel) land on the limits instead of
        // staying infinite: the axes iterate over what is stored here.
        Range r { std::min (newMin, newMax), newMax };
        limitRange (r, limits);
        target = smoothed = r;
        return;
    }

    // Hysteresis: a new bound within one tick step (and not beyond the target by more than
    // a tenth of its span) leaves the target as it is.
    const float step = LoudnessAxisScale::chooseLevelTickStep ({ target.min, target.max }, context.labelCount);
    // With a target of -60 .. 0 and a tick step of 10, a new minimum of -64 changes nothing, while
    // -67 is taken: it differs by only 7 but lies more than a tenth of the span, 6, below the
    // target.
    const float tenth = 0.1f * (target.max - target.min);

    float lo = target.min;
    if (! std::isfinite (target.min) || std::abs (target.min - newMin) > step || newMin < target.min - tenth)
        lo = newMin;

    // If the minimum has just moved above the old maximum, the maximum starts from there, so the
    // two bounds cannot cross.
    float hi = std::max (lo, target.max);
    if (! std::isfinite (hi) || std::abs (hi - newMax) > step || newMax > hi + tenth)
        hi = newMax;

    target = { std::min (lo, hi), hi };

    if (! std::isfinite (context.lastUpdate))
    {
        // Without a finite earlier time there is no elapsed time to smooth over, so the range
        // jumps to its target.
        smoothed = target;
    }
    else if (! context.hold)
    {
        // Widening uses the time constant 30 and narrowing 300, in the units of now, so new data
        // comes into view quickly and the axis shrinks slowly. After 30 units a widening bound has
        // covered about 63 % of the way, a narrowing one about 10 %. While hold is set the
        // smoothed range rests, though its target still moves.
        const float elapsed = context.now - context.lastUpdate;
        const float fast = std::exp (-elapsed / 30.0f);
        const float slow = std::exp (-elapsed / 300.0f);

        float k = smoothed.min > target.min ? fast : slow;
        const float lower = smoothed.min * k + (1.0f - k) * target.min;
        // An infinite target gives a result that is not finite, and the bound then stays where it
        // was.
        if (std::isfinite (lower))
        {
            smoothed.min = lower;
            smoothed.max = std::max (smoothed.max, lower);
        }

        k = smoothed.max < target.max ? fast : slow;
        const float upper = (1.0f - k) * target.max + k * smoothed.max;
        if (std::isfinite (upper))
            smoothed.max = upper;
    }

    limitRange (smoothed, limits);
}

// Rows are panels and columns are data sets. Panels 0, 2 and 3 each own the set of the same
// number; row 1 marks a set as soon as one panel uses it.
LoudnessDisplayRanges::UseMatrix LoudnessDisplayRanges::buildUseMatrix (const LoudnessParams& params)
{
    UseMatrix use {};

    const int s = effectiveMode (params.getInt (PluginParamInt::layoutSourceMode), 0);
    const int t = effectiveMode (params.getInt (PluginParamInt::layoutTargetMode), 2);
    const int o = effectiveMode (params.getInt (PluginParamInt::layoutOutputMode), 3);

    // Each panel shows its own set, and modes 3 and 4 one other set beneath it.
    const auto panel = [&use] (int p, int mode, int other3, int other4) {
        // Other modes show no data of their own, so the panel marks nothing here.
        if (mode < 2 || mode > 4)
            return;

        use[(size_t) p][(size_t) p] = use[1][(size_t) p] = true;
        const int other = mode == 3 ? other3 : mode == 4 ? other4
                                                         : -1;

        if (other >= 0)
            use[(size_t) p][(size_t) other] = use[1][(size_t) other] = true;
    };

    panel (0, s, 2, 3);
    panel (2, t, 0, 3);
    panel (3, o, 0, 2);

    // With the contour shown over raster type 1, each panel whose mode is not 0 also uses set 2.
    if (params.getBool (PluginParamBool::showContour) && params.getInt (PluginParamInt::rasterType) == 1)
    {
        const std::array<std::pair<int, int>, 3> panels { { { 0, s }, { 2, t }, { 3, o } } };
        for (const auto& [p, mode] : panels)
            if (mode != 0)
                use[(size_t) p][2] = use[1][2] = true;
    }

    return use;
}

// Widens lo and hi by the decibel range of the linear values, so repeated calls gather several
// channels; the caller starts with inf and -inf. A null or empty array leaves both untouched.
void LoudnessDisplayRanges::measureValues (const float* values, int count, float weight, bool target, float& lo,
                                           float& hi)
{
    if (values == nullptr || count < 1)
        return;

    // For a target only the first 95 % of the values count, 95 of 100, and the weight is ignored.
    // Otherwise values are divided by the weight, but never by less than 1.
    const int used = target ? std::max (1, (int) std::lround (0.95 * count)) : count;
    const float divisor = target ? 1.0f : std::max (weight, 1.0f);

    float smallest = inf, largest = -inf;
    for (int i = 0; i < used; ++i)
    {
        const float v = values[i] / divisor;
        // The argument order matters: with v second, a value that is not a number fails the
        // comparison and is skipped.
        smallest = std::min (smallest, v);
        largest = std::max (largest, v);
    }

    const float a = gainToDecibels (false, smallest), b = gainToDecibels (false, largest);
    lo = std::min ({ lo, a, b });
    hi = std::max ({ hi, a, b });
}

void LoudnessDisplayRanges::update (const LoudnessParams& params, const DataSource& data, int channelCount, float now,
                                    bool dragInProgress, int labelCount)
{
    const bool autoRange = params.getBool (PluginParamBool::rangeAuto);
    const bool spectral = autoRange && params.getInt (PluginParamInt::rasterType) == 1;
    const auto use = buildUseMatrix (params);

    // Holding during a drag keeps the axes still under the pointer.
    const TrackContext context { autoRange, autoRange && dragInProgress, now, rangeUpdateTime, labelCount };
    const int channels = PluginParams::isPerChannelType (params.getInt (PluginParamInt::loudnessTypeV2))
                             ? channelCount
                             : std::min (channelCount, 1);

    for (const int d : { 0, 2, 3 })
    {
        Range r { params.getFloat (PluginParamFloat::loudnessMin), params.getFloat (PluginParamFloat::loudnessMax) };

        if (spectral && ! use[1][(size_t) d])
        {
            // No panel uses this set, so its bounds are infinite. After the first update track
            // leaves the smoothed range where it was.
            r = d == 2 ? Range { -inf, inf } : Range { inf, -inf };
        }
        else if (spectral)
        {
            float lo = inf, hi = -inf;
            for (int i = 0; i < channels; ++i)
                data.measure (i, d, lo, hi);

            // The span is taken before set 2 is made symmetric, so its margin follows the measured
            // data: -4 .. 2 has a span of 6, becomes -6 .. 6 and ends as -6.6 .. 6.6.
            const float span = hi - lo;

            if (d == 2)
            {
                // The target's response is shown symmetric about 0 dB, at least +-6 dB.
                const float m = std::max (std::abs (lo), std::abs (hi));
                lo = m < 6.0f ? -6.0f : -m;
                hi = m < 6.0f ? 6.0f : m;
            }

            if (std::isfinite (span))
            {
                // Short spans are widened to 3 dB in total, longer ones by a tenth on each side: 1
                // dB gains 1 dB at both ends, and 40 dB becomes 48 dB.
                const float widen = span < 3.0f ? (3.0f - span) / 2.0f : 0.1f * span;
                lo -= widen;
                hi += widen;
            }

            r = { lo, hi };
        }

        track (context, dataLevelRanges[(size_t) d], dataLevelTargets[(size_t) d], false, r.min, r.max);
    }

    // Delta ranges come from the parameters in both cases; with automatic ranging they still pass
    // through hysteresis and smoothing.
    for (const int d : { 2, 3 })
        track (context, dataDeltaRanges[(size_t) d], dataDeltaTargets[(size_t) d], true,
               params.getFloat (PluginParamFloat::deltaMin), params.getFloat (PluginParamFloat::deltaMax));

    // Unites the ranges of those listed sets that row p uses. A bound that is not a number is
    // replaced by the neutral infinity, and with no set in use the result is inf .. -inf.
    const auto unite = [&use] (int p, const std::array<Range, 4>& ranges, std::initializer_list<int> sets) {
        Range u { inf, -inf };
        for (const int d : sets)
        {
            if (! use[(size_t) p][(size_t) d])
                continue;

            const auto& r = ranges[(size_t) d];
            u.min = std::min (u.min, std::isnan (r.min) ? inf : r.min);
            u.max = std::max (u.max, std::isnan (r.max) ? -inf : r.max);
        }
        return u;
    };

    for (int p = 0; p < 4; ++p)
    {
        auto level = unite (p, dataLevelRanges, { 0, 2, 3 });

        if (autoRange)
        {
            // Automatic ranges span at most 120 dB; a range all below -120 dB (or none)
            // shows the bottom of the scale.
            if (level.max < -120.0f)
                level = { -240.0f, -120.0f };
            else
                level.min = std::max (level.min, level.max - 120.0f);
        }

        track (context, displayRanges[(size_t) p], displayRangeTargets[(size_t) p], false, level.min, level.max);

        const auto delta = unite (p, dataDeltaRanges, { 2, 3 });
        track (context, deltaDisplayRanges[(size_t) p], deltaDisplayRangeTargets[(size_t) p], true, delta.min,
               delta.max);
    }

    // Stored last, because every track call above measures its elapsed time from the previous
    // value.
    rangeUpdateTime = now;
}
