#include "LoudnessRangeCache/LoudnessRangeCache.h"

#include "PluginParams/PluginParams.h"

#include <algorithm>

namespace
{
LoudnessRangeCache::Record defaultRecord()
{
    LoudnessRangeCache::Record r;
    r.fill ({ LoudnessRangeCache::defaultMin, LoudnessRangeCache::defaultMax });
    return r;
}
} // namespace

void LoudnessRangeCache::resize (int channelCount)
{
    records.resize ((std::size_t) std::max (channelCount, 0), defaultRecord());
}

template <typename Set>
void LoudnessRangeCache::apply (int type, int channel, Set&& set) noexcept
{
    const bool allTypes = type == 13;
    if (! allTypes && (type < 0 || type > 11))
        return;
    const bool allChannels = channel == -1 || PluginParams::isChannelLinked (type);
    for (int c = 0; c < (int) records.size(); ++c)
    {
        if (! allChannels && c != channel)
            continue;
        for (int t = 0; t < 12; ++t)
            if (allTypes || t == type)
                set (records[(std::size_t) c][(std::size_t) t]);
    }
}

void LoudnessRangeCache::setMin (int type, int channel, float value) noexcept
{
    apply (type, channel, [value] (auto& pair) { pair.first = value; });
}

void LoudnessRangeCache::setMax (int type, int channel, float value) noexcept
{
    apply (type, channel, [value] (auto& pair) { pair.second = value; });
}

float LoudnessRangeCache::getMin (int type, int channel) const noexcept
{
    if (type < 0 || type > 11 || records.empty())
        return defaultMin;
    if (channel == -1)
    {
        float m = records.front()[(std::size_t) type].first;
        for (const auto& r : records)
            m = std::min (m, r[(std::size_t) type].first);
        return m;
    }
    if (channel < 0 || channel >= (int) records.size())
        return defaultMin;
    return records[(std::size_t) channel][(std::size_t) type].first;
}

float LoudnessRangeCache::getMax (int type, int channel) const noexcept
{
    if (type < 0 || type > 11 || records.empty())
        return defaultMax;
    if (channel == -1)
    {
        float m = records.front()[(std::size_t) type].second;
        for (const auto& r : records)
            m = std::max (m, r[(std::size_t) type].second);
        return m;
    }
    if (channel < 0 || channel >= (int) records.size())
        return defaultMax;
    return records[(std::size_t) channel][(std::size_t) type].second;
}
