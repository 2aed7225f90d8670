#pragma once

#include "LoudnessHistograms/LoudnessHistograms.h"
#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"

#include <array>

/**
    The histogram observer of the product line: a grid of percentile histograms (per channel,
    loudness type and measurement type) that follows the interface set, with its own selection
    flags and two queries on the "Normal" histograms. This product creates none; other
    configurations of the product line do.

    Threading: no lock; the owner uses it under the engine's statistics mutex, like the grid.
*/
class LoudnessHistogramObserver : public LoudnessInterfaceObserver
{
public:
    /** 12 loudness-type flags, then 4 measurement-type flags. */
    struct Selection
    {
        std::array<bool, 12> types {};
        std::array<bool, 4> classes {};

        bool operator== (const Selection&) const = default;
    };

    LoudnessHistogramObserver() : LoudnessInterfaceObserver ("LoudnessHistograms") { selection = selectAll(); }

    /** Every flag set. */
    static Selection selectAll() noexcept;
    /** Type 13 sets all twelve type flags, 0..11 its own, others none; class 0..3 sets its own
        flag, others none. */
    static Selection makeSelection (int type, int measurementClass) noexcept;

    /** Percent (0..100) of the normal-class values of (channel, type) below x, counting the
        values in x's own bin half. False (out 0) when x is not finite, the type is above 11,
        a flag is clear, the histogram is empty or x's bin lies outside the bins. A linked type
        reads channel 0's block. */
    bool getPercentRank (int channel, int type, float x, float& out) const noexcept;

    /** The value below which the fraction (0..1) of the normal-class values of (channel, type)
        lies: the mean of the bins where the running count reaches and passes fraction x count;
        -inf without an engine, without the channel, for a type above 11, a clear flag or an
        empty histogram. */
    float getPercentileValue (int channel, int type, float fraction) const noexcept;

    LoudnessHistograms histograms;
    Selection selection;
};
