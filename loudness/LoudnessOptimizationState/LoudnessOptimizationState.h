#pragma once

#include "LoudnessRangeCache/LoudnessRangeCache.h"

#include <atomic>

class LoudnessReferenceDistribution;

/**
    Whether an analysis or an optimisation has run, is running or has finished. The engine
    carries it as a base class and overrides setState() (to tell its listeners about every
    change) and the operations that drive the timeline optimiser.

    States: 0 nothing analysed, 1 (set only through setStateOne), 2 analysis running,
    3 analysed and no optimiser running, 4 optimiser running, 5 optimised.

    Every fixed value goes through setState(), so an override sees each transition.

    Threading: the state is written by atomic exchange and read without a lock from any thread,
    the audio thread included. The three range caches are used under the engine's statistics
    mutex.
*/
class LoudnessOptimizationState
{
public:
    enum : int
    {
        stateNone = 0,
        stateOne = 1,
        stateAnalyzing = 2,
        stateAnalyzed = 3,
        stateOptimizing = 4,
        stateOptimized = 5
    };

    virtual ~LoudnessOptimizationState() = default;

    virtual int getState() const noexcept { return state.load(); }
    virtual void setState (int value) { state.exchange (value); }

    virtual void setStateOne() { setState (stateOne); }
    virtual void setStateNone() { setState (stateNone); }
    virtual void setStateAnalyzing() { setState (stateAnalyzing); }
    virtual void setStateAnalyzed() { setState (stateAnalyzed); }
    virtual void resetOptimization() { setState (stateNone); }
    virtual void startOptimizing() { setState (stateOptimizing); }
    virtual void waitForOptimization() { setState (stateAnalyzed); }
    virtual void setStateOptimized() { setState (stateOptimized); }
    virtual void finishOptimization() { setState (stateAnalyzed); }

    /** Takes the reference distribution's percentile band of a loudness type (13: every type)
        into the distribution caches of every channel: (low, high) into the range cache and
        ((low + high) / 2, high - low) into the loudness cache. Only in states 3 and 4, and not
        while preset ranges are locked (the global "loadPresetRanges" setting or a preset that
        forces its ranges: the caller reads both under their own locks). Types whose distribution
        is not valid, is empty or has no finite band are left alone. */
    void adoptReferenceRanges (int type, const LoudnessReferenceDistribution& reference, bool presetRangesLocked);

    /** Derives the distribution caches of a loudness type (13: every type) from the source ranges
        of a channel (-1: channels 0 .. n - 1, n being 1 for a linked type and sourceChannels
        otherwise): the smallest minimum and largest maximum into the range cache, (middle, width)
        into the loudness cache, in every channel's record. A channel without a source record
        counts as -160 .. 40. Only in states 3 and 4, and not while preset ranges are locked. */
    void updateDistributionCache (int type, int channel, int sourceChannels, bool presetRangesLocked);

    LoudnessRangeCache sourceRangeCache;
    LoudnessRangeCache distributionRangeCache;
    LoudnessRangeCache distributionLoudnessCache; // loudness in the first float, range in the second

protected:
    /** Whether the distribution caches may change now: in states 3 and 4, with preset ranges free. */
    bool mayUpdateDistribution (bool presetRangesLocked) const;

    /** Stores the value and returns the one it replaced, for overrides that report changes. */
    int exchangeState (int value) noexcept { return state.exchange (value); }

private:
    std::atomic<int> state { stateNone };
};
