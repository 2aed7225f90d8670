#pragma once

#include "LoudnessHistograms/LoudnessHistograms.h"
#include "LoudnessWindowStatistics/LoudnessWindowStatistics.h"

class LoudnessParams;

/**
    Percentiles over a rolling window: every value pushed enters a histogram (-160 .. 40 LUFS in
    steps of 0.01, 20,002 bins) and leaves it again when it drops out of the window of the last
    windowLength values.

    Threading: no lock; the owner uses it under the engine's statistics mutex. A push for a new
    loudness type reconfigures (allocates); every other push does not.
*/
class LoudnessRollingPercentile
{
public:
    LoudnessRollingPercentile (const LoudnessParams* source, int channelCount, int windowLength)
        : source (source), channelCount (channelCount), windowLength (windowLength) {}

    void push (int channel, int type, float x);
    /** The same with the class and without the expiry when skipExpire is set. */
    void push (int channel, int type, int cls, float x, bool skipExpire);

    const LoudnessHistograms& getHistograms() const noexcept { return histograms; }
    const LoudnessWindowStatistics& getWindow() const noexcept { return window; }
    int getType() const noexcept { return type; }

private:
    void configureFor (int newType);

    const LoudnessParams* source = nullptr;
    int channelCount = 0;
    int windowLength = 0;
    int type = -1;
    LoudnessWindowStatistics window;
    LoudnessHistograms histograms;
};
