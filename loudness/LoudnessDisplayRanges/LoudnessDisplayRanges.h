#pragma once

#include "LoudnessAxisScale/LoudnessAxisScale.h"

#include <array>
#include <limits>

class LoudnessParams;

/**
    The display ranges of the visualisation: per data set (source 0, target 2, output 3) the
    smoothed level and delta range of what is on screen, and per panel (0, 2, 3) and for the
    whole area (1) the level and delta range the views and axes draw against; beside each, the
    target range its smoothing approaches.

    Once per frame update() measures the data (or takes "loudnessMin"/"loudnessMax" and
    "deltaMin"/"deltaMax"), unites the data sets each panel shows and moves every range towards
    its new value with track(): a target with hysteresis, approached fast when widening (30 ms)
    and slowly when narrowing (300 ms). Level ranges stay within -160 .. 40 dB, delta ranges
    within -70 .. 70.

    A range that is empty or not finite (nothing visible, no data) is never handed on as it is:
    every branch of track() leaves the displayed range finite and ordered, so the axes that
    iterate over it always end.

    Threads: render thread only (the raster pass, under the engine's history and snapshot
    mutexes); no allocation.
*/
class LoudnessDisplayRanges
{
public:
    struct Range
    {
        float min = -std::numeric_limits<float>::infinity();
        float max = std::numeric_limits<float>::infinity();
        bool operator== (const Range&) const = default;
    };

    static constexpr float levelLimits[2] = { -160.0f, 40.0f };
    static constexpr float deltaLimits[2] = { -70.0f, 70.0f };

    /** What a tracking step needs besides the ranges. labelCount is the room of the tightest
        level axis (LoudnessAxisScale::countLevelLabels; 0 without one) for the hysteresis. */
    struct TrackContext
    {
        bool autoRange = false;
        bool hold = false; // auto range and a threshold drag in progress: the shown range stands
        float now = 0.0f;  // ms
        float lastUpdate = -std::numeric_limits<float>::infinity();
        int labelCount = 0;
    };

    /** Moves the smoothed range S towards the new range through its target T. */
    static void track (const TrackContext& context, Range& smoothed, Range& target, bool delta, float newMin,
                       float newMax);

    /** use[p][d]: panel p (0, 2, 3; row 1 the whole area) shows data set d (0, 2, 3). */
    using UseMatrix = std::array<std::array<bool, 4>, 4>;
    static UseMatrix buildUseMatrix (const LoudnessParams& params);

    /** Widens (lo, hi) by the level range of values in dB. The target set's values are linear gains
        of which the first 0.95 count (at least one) take part; the other sets' values are
        accumulated magnitudes divided by max(weight, 1). */
    static void measureValues (const float* values, int count, float weight, bool target, float& lo, float& hi);

    /** The spectra update() measures: widen (lo, hi) by channel's level range of data set d. */
    struct DataSource
    {
        virtual ~DataSource() = default;
        virtual void measure (int channel, int set, float& lo, float& hi) const = 0;
    };

    /** One frame's update of every range. */
    void update (const LoudnessParams& params, const DataSource& data, int channelCount, float now,
                 bool dragInProgress, int labelCount);

    std::array<Range, 4> dataLevelRanges, dataDeltaRanges, dataLevelTargets, dataDeltaTargets;
    std::array<Range, 4> displayRanges, deltaDisplayRanges, displayRangeTargets, deltaDisplayRangeTargets;
    float rangeUpdateTime = -std::numeric_limits<float>::infinity();
};
