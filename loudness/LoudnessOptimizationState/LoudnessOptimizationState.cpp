/*
 * Decides when the two distribution caches may change and fills them, either from a reference
 * distribution or from the source ranges. Both paths pass the same gate, then store one band in
 * two forms, as (low, high) and as (middle, width), so a change to one cache belongs with a change
 * to the other. No lock is taken here.
 */
#include "LoudnessOptimizationState/LoudnessOptimizationState.h"

#include "LoudnessReferenceDistribution/LoudnessReferenceDistribution.h"
#include "LoudnessTimeline/LoudnessTimeline.h"
#include "PluginParams/PluginParams.h"

#include <algorithm>
#include <cmath>

bool LoudnessOptimizationState::mayUpdateDistribution (bool presetRangesLocked) const
{
    // One read, so that the two comparisons judge the same value even if another thread changes
    // the state between them.
    const int s = getState();
    return ! presetRangesLocked && (s == stateAnalyzed || s == stateOptimizing);
}

void LoudnessOptimizationState::adoptReferenceRanges (int type, const LoudnessReferenceDistribution& reference,
                                                      bool presetRangesLocked)
{
    if (! mayUpdateDistribution (presetRangesLocked))
        return;

    for (int t : loudnessTypeOrder)
    {
        if (type != 13 && type != t)
            continue;

        float low = 0.0f, high = 0.0f;
        // The tests run left to right, so the band is asked for only from a valid, non-empty
        // distribution.
        if (! reference.isValid (t) || reference.getNormalised (t).empty() || ! reference.getRange (t, low, high)
            || ! std::isfinite (low) || ! std::isfinite (high) || ! (low <= high))
            continue;

        distributionRangeCache.setMin (t, -1, low);
        distributionRangeCache.setMax (t, -1, high);
        distributionLoudnessCache.setMin (t, -1, (low + high) * 0.5f);
        distributionLoudnessCache.setMax (t, -1, high - low);
    }
}

void LoudnessOptimizationState::updateDistributionCache (int type, int channel, int sourceChannels, bool presetRangesLocked)
{
    if (! mayUpdateDistribution (presetRangesLocked))
        return;

    for (int t : loudnessTypeOrder)
    {
        if (type != 13 && type != t)
            continue;

        const int first = channel < 0 ? 0 : channel;
        const int end = channel < 0 ? (PluginParams::isChannelLinked (t) ? 1 : std::max (sourceChannels, 0)) : channel + 1;
        // Start inverted, so that the first channel's range replaces both ends. Channels at -30 ..
        // -12 and -24 .. -10 give -30 .. -10, stored below as middle -20 and width 20.
        float minimum = LoudnessRangeCache::defaultMax;
        float maximum = LoudnessRangeCache::defaultMin;
        for (int c = first; c < end; ++c)
        {
            // A channel the cache has no record of reads as the defaults -160 .. 40.
            minimum = std::min (minimum, sourceRangeCache.getMin (t, c));
            maximum = std::max (maximum, sourceRangeCache.getMax (t, c));
        }

        distributionRangeCache.setMin (t, -1, minimum);
        distributionRangeCache.setMax (t, -1, maximum);
        distributionLoudnessCache.setMin (t, -1, (maximum + minimum) * 0.5f);
        distributionLoudnessCache.setMax (t, -1, maximum - minimum);
    }
}
