#include "LoudnessOptimizationState/LoudnessOptimizationState.h"

#include "LoudnessReferenceDistribution/LoudnessReferenceDistribution.h"
#include "LoudnessTimeline/LoudnessTimeline.h"

#include <cmath>

void LoudnessOptimizationState::adoptReferenceRanges (int type, const LoudnessReferenceDistribution& reference,
                                                      bool presetRangesLocked)
{
    if (presetRangesLocked)
        return;

    const int s = getState();
    if (s != stateAnalyzed && s != stateOptimizing)
        return;

    for (int t : loudnessTypeOrder)
    {
        if (type != 13 && type != t)
            continue;

        float low = 0.0f, high = 0.0f;
        if (! reference.isValid (t) || reference.getNormalised (t).empty() || ! reference.getRange (t, low, high)
            || ! std::isfinite (low) || ! std::isfinite (high) || ! (low <= high))
            continue;

        distributionRangeCache.setMin (t, -1, low);
        distributionRangeCache.setMax (t, -1, high);
        distributionLoudnessCache.setMin (t, -1, (low + high) * 0.5f);
        distributionLoudnessCache.setMax (t, -1, high - low);
    }
}
