#include "LoudnessRunningMaximum/LoudnessRunningMaximum.h"

#include <algorithm>
#include <cmath>

void LoudnessRunningMaximum::resizeFor (int blockStep)
{
    if (blockStep <= 0)
        return;
    const auto needed = (size_t) ((window + (int64_t) blockStep - 1) / blockStep) + 1;
    // set_capacity keeps the oldest entries, which hold the larger values of the queue.
    if (entries.capacity() != needed)
        entries.set_capacity (needed);
}

void LoudnessRunningMaximum::dropExpired()
{
    const int64_t limit = total - std::max (window, 1);
    while (! entries.empty() && entries.front().index <= limit)
        entries.pop_front();
}

void LoudnessRunningMaximum::push (int count, float x)
{
    if (count < 1)
        return;
    total += count;
    latest = x;
    if (step == 0 || count < step)
    {
        step = count;
        resizeFor (step);
    }
    if (std::isfinite (x))
    {
        while (! entries.empty() && entries.back().value <= x)
            entries.pop_back();
        entries.push_back ({ x, total });
        if (! std::isfinite (allTimeMaximum) || x > allTimeMaximum)
            allTimeMaximum = x;
    }
    dropExpired();
}

void LoudnessRunningMaximum::setWindow (int n)
{
    window = std::max (n, 1);
    dropExpired();
    resizeFor (step);
}

void LoudnessRunningMaximum::reserveForBlockSize (int blockSize)
{
    if (step == 0)
        resizeFor (blockSize);
}

float LoudnessRunningMaximum::getMaximum (int64_t w) const noexcept
{
    const int64_t limit = total - w;
    for (const auto& e : entries)
        if (e.index > limit)
            return e.value;
    return -std::numeric_limits<float>::infinity();
}
