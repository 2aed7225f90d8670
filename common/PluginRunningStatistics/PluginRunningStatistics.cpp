#include "PluginRunningStatistics/PluginRunningStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
bool isFiniteValue (double v)
{
    return std::fabs (v) <= std::numeric_limits<double>::max();
}

int64_t clampToInt64 (uint64_t v)
{
    return v > (uint64_t) std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : (int64_t) v;
}

// How many of the newest values the window's sum covers.
uint64_t coveredValues (const PluginRunningStatistics::Window& w, uint64_t length)
{
    const auto countdown = (uint64_t) std::max<int64_t> (w.countdown, 0);
    const auto covered = length > countdown ? length - countdown : 0;
    return std::min<uint64_t> (covered, w.values.size());
}
} // namespace

PluginRunningStatistics::Window::Window (uint64_t capacity)
    : values ((Ring::capacity_type) capacity), countdown (clampToInt64 (capacity))
{
}

void PluginRunningStatistics::reset (uint64_t newLength, uint64_t channels)
{
    windows.clear();
    length = newLength;
    windows.reserve (channels);
    for (uint64_t c = 0; c < channels; ++c)
        windows.emplace_back (newLength);
}

void PluginRunningStatistics::clear()
{
    for (auto& w : windows)
    {
        w.values.clear();
        w.sum = w.total = w.count = 0.0;
        w.countdown = clampToInt64 (length);
    }
}

void PluginRunningStatistics::push (uint64_t channel, double x)
{
    auto& w = windows[channel];
    if (w.countdown <= 0)
    {
        if (! w.values.empty() && isFiniteValue (w.values.front()))
            w.sum -= w.values.front();
    }
    else
    {
        --w.countdown;
    }
    if (isFiniteValue (x))
    {
        w.sum += x;
        w.total += x;
    }
    w.count += 1.0;
    if (w.values.capacity() > 0)
        w.values.push_back (x);
}

void PluginRunningStatistics::resynchronise (int period)
{
    const auto p = (uint64_t) std::max (period, 0);
    for (auto& w : windows)
    {
        const auto n = std::min<uint64_t> (w.values.size(), p);
        w.countdown = length > n ? clampToInt64 (length - n) : 0;
        double s = 0.0;
        for (auto it = w.values.end() - (std::ptrdiff_t) n; it != w.values.end(); ++it)
            if (isFiniteValue (*it))
                s += *it;
        w.sum = s;
        w.total = s;
        w.count = (double) period;
    }
}

void PluginRunningStatistics::setLength (uint64_t newLength)
{
    const auto oldLength = length;
    length = newLength;
    for (auto& w : windows)
    {
        if (w.values.capacity() == newLength)
            continue;

        // Only values inside the summed part of the window may leave the sum; a window restarted by
        // resynchronise() holds older values that were never added.
        const auto covered = coveredValues (w, oldLength);
        if (covered > newLength)
        {
            const auto drop = covered - newLength;
            auto it = w.values.end() - (std::ptrdiff_t) covered;
            for (uint64_t i = 0; i < drop; ++i, ++it)
                if (isFiniteValue (*it))
                    w.sum -= *it;
        }

        const auto kept = std::min<uint64_t> (w.values.size(), newLength);
        Ring ring ((Ring::capacity_type) newLength);
        ring.insert (ring.end(), w.values.end() - (std::ptrdiff_t) kept, w.values.end());
        w.values.swap (ring);

        const auto newCovered = std::min (covered, newLength);
        w.countdown = newLength > newCovered ? clampToInt64 (newLength - newCovered) : 0;
    }
}
