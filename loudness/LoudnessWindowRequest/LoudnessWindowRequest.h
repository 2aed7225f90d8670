#pragma once

#include "PluginResidentPages/PluginResidentPages.h"

#include <cstdint>
#include <vector>

class LoudnessTimeline;
class LoudnessParams;

/** The look-ahead statistic modes ("lookaheadModeV2"); any other value acts as lookaheadOff. */
enum LoudnessLookaheadMode : int
{
    lookaheadOff = 0,
    lookaheadOffset = 1,
    lookaheadAverage = 2,
    lookaheadPeak = 3,
    lookaheadFloor = 4,
    lookaheadPercentile = 5,
    lookaheadTrimmedMean = 6,
    lookaheadWeightedAverage = 7,
    lookaheadTrend = 8
};

/**
    One request for a window statistic over timeline rows.

    The rows form a ring of ringSize rows (the engine's budget in blocks plus one); a window of
    a >= 0 blocks reads the rows position .. position + a (looking ahead of the filtered hop), a
    window of a < 0 reads position back to position + a, but never further back than the row of
    the first filtered hop. With clampToBlocks set, rows are clamped into the timeline's blocks
    instead of wrapping (a timeline that grows rather than rings).

    Threading: used on the audio thread under the engine's statistics mutex; reserve() is the only
    allocating call, made when the bus meter is prepared, so the sorting modes allocate nothing
    while the window is not longer than the reservation.
*/
struct LoudnessWindowRequest
{
    const LoudnessTimeline* timeline = nullptr;
    int type = 0;
    int channel = 0;
    int position = 0;
    int window = 0;
    int ringSize = 0;
    int64_t hopsProcessed = 0;
    int component = 0; // MeasurementType component of the cells read
    bool clampToBlocks = false;
    // Finite window values, sorted, for the sorting modes; the room reserved is in memory before
    // the blocks append to it.
    std::vector<float, PluginResidentPages::Allocator<float>> scratch;

    /** Reserves room for n values (1 when n is negative or not below 2^31 - 1). */
    void reserve (int64_t n);

    /** The component of the row at position + offset; -inf for an unreadable row or a ring of size
        0 or less. */
    float valueAt (int offset) const noexcept;

    /** Empties the scratch list, appends the finite window values in window order and sorts them
        ascending; false when none is finite. */
    bool gatherSorted();

    /** The ring row of window element i (0 .. |window|), or -1 when no row can be read. */
    int rowOf (int offset) const noexcept;
};

/** Both results of a statistic: the primary and the second (Peak: the current row; Floor: the
    minimum; Pctile: the low band). */
struct LoudnessWindowResult
{
    float first = 0.0f;
    float second = 0.0f;
};

/** Runs the statistic of `mode` over the window of `window` blocks; writes both results (targets
    may be null) and returns the first. */
float computeWindowStatistic (int mode, int window, LoudnessWindowRequest& request, float* first, float* second);

/** computeWindowStatistic followed by the combination the engine applies: Peak keeps the larger
    of both results, Floor the smaller, in both fields. */
LoudnessWindowResult computeCombinedWindowStatistic (int mode, int window, LoudnessWindowRequest& request);

/** The range-mapped statistic over a growing timeline: the statistic of the source component
    mapped through the type's source and target range (type 13 is the active type). Above the
    source range the result keeps its distance to targetMax; inside it the target-component
    statistic is used; below it "lowLevelTypeV3" decides (1: v + offset, 2: v, 3: min(v, -160),
    otherwise targetMin - (sourceMin - v)). */
float computeRangeMappedStatistic (int mode, int window, LoudnessWindowRequest request, const LoudnessParams& params,
                                   float lowLevelOffset);
