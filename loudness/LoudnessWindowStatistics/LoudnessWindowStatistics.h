#pragma once

#include "PluginRunningExtremum/PluginRunningExtremum.h"
#include "PluginRunningStatistics/PluginRunningStatistics.h"

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <limits>
#include <vector>

class LoudnessHistograms;

/**
    Per channel, the most recent values pushed (a ring of fixed capacity) with their running sums,
    running maximum and minimum over the same window, and the extremes of every finite value since
    the last reset. expire() keeps a coupled histogram in step with the ring.

    Threading: no lock; the owner uses it under the engine's statistics mutex. configure()
    allocates; push(), expire() and reset() do not.
*/
class LoudnessWindowStatistics
{
public:
    struct Channel
    {
        boost::circular_buffer<float> ring;
        int64_t pushes = 0;
        float maximum = -std::numeric_limits<float>::infinity();
        float minimum = std::numeric_limits<float>::infinity();
    };

    /** Only reset() when the shape matches; otherwise reshapes (the newest values that fit stay in
        each ring) and restarts the counters and running windows. */
    void configure (int channelCount, int capacity);
    void push (int channel, float x) noexcept;
    /** Removes the oldest values while the ring holds `window` values or more, and each from the
        histogram [channel][type][cls] when it takes values. */
    void expire (LoudnessHistograms& histograms, int channel, int type, int cls, int window) noexcept;
    void reset();

    /** An empty record for a channel outside the range. */
    const Channel& getChannel (int channel) const noexcept;
    float getRunningMaximum (int channel) const noexcept;
    float getRunningMinimum (int channel) const noexcept;
    double getRunningMean (int channel) const noexcept;
    int getCapacity() const noexcept { return capacity; }
    int getChannelCount() const noexcept { return (int) channels.size(); }

private:
    std::vector<Channel> channels;
    PluginRunningStatistics statistics;
    PluginRunningMaximum runningMaximum;
    PluginRunningMinimum runningMinimum;
    int capacity = 0;
};
