#include "LoudnessRollingPercentile/LoudnessRollingPercentile.h"

void LoudnessRollingPercentile::configureFor (int newType)
{
    if (newType == type)
        return;
    type = newType;
    window.configure (channelCount, windowLength);
    histograms.configure (channelCount, source, LoudnessHistogramFlags::forType (newType), -160.0f, 40.0f, 0.01f);
}

void LoudnessRollingPercentile::push (int channel, int newType, float x)
{
    push (channel, newType, 1, x, false);
}

void LoudnessRollingPercentile::push (int channel, int newType, int cls, float x, bool skipExpire)
{
    configureFor (newType);
    histograms.addValue (channel, newType, cls, x);
    if (! skipExpire)
        window.expire (histograms, channel, newType, cls, windowLength);
    window.push (channel, x);
}
