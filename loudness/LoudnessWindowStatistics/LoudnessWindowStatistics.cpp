#include "LoudnessWindowStatistics/LoudnessWindowStatistics.h"

#include "LoudnessHistograms/LoudnessHistograms.h"

#include <algorithm>
#include <cmath>

void LoudnessWindowStatistics::configure (int channelCount, int newCapacity)
{
    channelCount = std::max (channelCount, 0);
    newCapacity = std::max (newCapacity, 0);
    bool same = (int) channels.size() == channelCount && capacity == newCapacity;
    for (const auto& c : channels)
        same = same && (int) c.ring.capacity() == newCapacity;
    if (same)
    {
        reset();
        return;
    }

    channels.resize ((std::size_t) channelCount);
    for (auto& c : channels)
    {
        // Keep the newest values that fit, as the window is about the recent past.
        while ((int) c.ring.size() > newCapacity)
            c.ring.pop_front();
        c.ring.set_capacity ((std::size_t) newCapacity);
        c.pushes = 0;
        c.maximum = -std::numeric_limits<float>::infinity();
        c.minimum = std::numeric_limits<float>::infinity();
    }
    capacity = newCapacity;
    statistics.reset ((uint64_t) newCapacity, (uint64_t) channelCount);
    runningMaximum.resize (newCapacity, (uint64_t) channelCount);
    runningMinimum.resize (newCapacity, (uint64_t) channelCount);
}

void LoudnessWindowStatistics::push (int channel, float x) noexcept
{
    if (channel < 0 || channel >= (int) channels.size())
        return;
    auto& c = channels[(std::size_t) channel];
    if (c.ring.capacity() > 0)
        c.ring.push_back (x);
    ++c.pushes;
    statistics.push ((uint64_t) channel, x);
    runningMaximum.push ((uint64_t) channel, x);
    runningMinimum.push ((uint64_t) channel, x);
    if (std::isfinite (x))
    {
        c.maximum = std::max (c.maximum, x);
        c.minimum = std::min (c.minimum, x);
    }
}

void LoudnessWindowStatistics::expire (LoudnessHistograms& histograms, int channel, int type, int cls, int window) noexcept
{
    if (channel < 0 || channel >= (int) channels.size())
        return;
    auto& ring = channels[(std::size_t) channel].ring;
    while (! ring.empty() && (int) ring.size() >= window)
    {
        const float oldest = ring.front();
        ring.pop_front();
        histograms.removeValue (channel, type, cls, oldest);
    }
}

void LoudnessWindowStatistics::reset()
{
    for (auto& c : channels)
    {
        c.ring.clear();
        c.pushes = 0;
        c.maximum = -std::numeric_limits<float>::infinity();
        c.minimum = std::numeric_limits<float>::infinity();
    }
    statistics.clear();
    for (uint64_t ch = 0; ch < runningMaximum.getChannelCount(); ++ch)
        runningMaximum.reset (ch);
    for (uint64_t ch = 0; ch < runningMinimum.getChannelCount(); ++ch)
        runningMinimum.reset (ch);
}

const LoudnessWindowStatistics::Channel& LoudnessWindowStatistics::getChannel (int channel) const noexcept
{
    static const Channel empty;
    return channel >= 0 && channel < (int) channels.size() ? channels[(std::size_t) channel] : empty;
}

float LoudnessWindowStatistics::getRunningMaximum (int channel) const noexcept
{
    return channel >= 0 && channel < (int) runningMaximum.getChannelCount() ? runningMaximum.getWindowExtremum ((uint64_t) channel)
                                                                            : -std::numeric_limits<float>::infinity();
}

float LoudnessWindowStatistics::getRunningMinimum (int channel) const noexcept
{
    return channel >= 0 && channel < (int) runningMinimum.getChannelCount() ? runningMinimum.getWindowExtremum ((uint64_t) channel)
                                                                            : std::numeric_limits<float>::infinity();
}

double LoudnessWindowStatistics::getRunningMean (int channel) const noexcept
{
    return channel >= 0 && channel < (int) statistics.getChannels() ? statistics.getMean ((uint64_t) channel) : 0.0;
}
