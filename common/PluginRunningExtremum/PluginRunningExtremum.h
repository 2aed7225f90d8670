#pragma once

#include "PluginResidentPages/PluginResidentPages.h"

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

/**
    Per-channel maximum (or minimum) of the last N pushed values, O(1) amortised per push.

    Each channel keeps a monotonic queue of {value, index}: values strictly decreasing from oldest to
    newest in the maximum form (strictly increasing in the minimum form), so the oldest entry is the
    extremum of the window. Entries popped by a later, larger value are paid for by their own push.

    `Better` orders two values: std::greater<float> gives the maximum form, std::less<float> the minimum.
    Threading: none inside; one thread at a time. Allocation only in the constructor, resize() and
    setLength(); push() never allocates.
*/
template <typename Better>
class PluginRunningExtremum
{
public:
    /** Its pages are in memory as the ring is given room, before the pushes fill it page by page. */
    using Ring = boost::circular_buffer<std::pair<float, int64_t>, PluginResidentPages::Allocator<std::pair<float, int64_t>>>;

    struct Channel
    {
        Ring entries;             // oldest first, monotonic
        int64_t pushes = 0;       // values pushed so far; a value's index is `pushes` after counting it
        int64_t floor = 0;        // entries with an index below this are dropped
        float extremum = worst(); // extremum of everything pushed since the last reset
    };

    PluginRunningExtremum() = default;
    /** Throws std::length_error("circular_buffer") when `length` exceeds what the ring can hold. */
    PluginRunningExtremum (int64_t windowLength, uint64_t channelCount) { resize (windowLength, channelCount); }

    /** Recreates `channelCount` empty channels with a window of `windowLength` pushes. */
    void resize (int64_t windowLength, uint64_t channelCount)
    {
        channels.clear();
        length = windowLength;
        channels.resize (channelCount);
        for (auto& c : channels)
            c.entries.set_capacity (capacityFor (windowLength));
    }

    /** Empties one channel's window and forgets its all-time extremum. */
    void reset (uint64_t channel)
    {
        auto& c = channels[channel];
        c.entries.clear();
        c.pushes = 0;
        c.floor = 0;
        c.extremum = worst();
    }

    /** Pushes x; returns the number of entries left in the channel's ring (0 when nothing could be stored). */
    int64_t push (uint64_t channel, float x)
    {
        auto& c = channels[channel];
        const int64_t i = ++c.pushes;
        if (! Better() (c.extremum, x))
            c.extremum = x;

        while (! c.entries.empty() && ! Better() (c.entries.back().first, x))
            c.entries.pop_back();

        if (c.entries.capacity() == 0)
            return 0;
        c.entries.push_back ({ x, i });

        while (! c.entries.empty() && (c.entries.front().second < c.floor || i - c.entries.front().second >= length))
            c.entries.pop_front();

        return (int64_t) c.entries.size();
    }

    /** Changes the window length in place; shrinking drops entries older than the new window at once. */
    void setLength (int64_t newLength)
    {
        if (newLength == length)
            return;
        for (auto& c : channels)
        {
            if (newLength < length)
                while (! c.entries.empty() && c.pushes - c.entries.front().second >= newLength)
                    c.entries.pop_front();
            // set_capacity keeps the oldest entries that fit, which after the drop are all of them.
            c.entries.set_capacity (capacityFor (newLength));
        }
        length = newLength;
    }

    /** Extremum of the last `length` values, or the worst value when the window is empty. */
    float getWindowExtremum (uint64_t channel) const
    {
        const auto& c = channels[channel];
        return c.entries.empty() ? worst() : c.entries.front().first;
    }
    float getExtremum (uint64_t channel) const { return channels[channel].extremum; }
    /** The newest retained value (after a push, the value just pushed), or the worst value when the
        window is empty. */
    float getLatest (uint64_t channel) const
    {
        const auto& c = channels[channel];
        return c.entries.empty() ? worst() : c.entries.back().first;
    }

    int64_t getLength() const { return length; }
    uint64_t getChannelCount() const { return channels.size(); }
    const Channel& getChannel (uint64_t channel) const { return channels[channel]; }

    /** -inf for the maximum form, +inf for the minimum form. */
    static float worst()
    {
        constexpr auto inf = std::numeric_limits<float>::infinity();
        return Better() (inf, -inf) ? -inf : inf;
    }

private:
    static typename Ring::capacity_type capacityFor (int64_t n)
    {
        // A negative length is not a window; it maps to a capacity the ring refuses with length_error.
        return (typename Ring::capacity_type) n;
    }

    int64_t length = 0;
    std::vector<Channel> channels;
};

using PluginRunningMaximum = PluginRunningExtremum<std::greater<float>>;
using PluginRunningMinimum = PluginRunningExtremum<std::less<float>>;
