/*
 * Mixes two signals sample by sample and remembers the ratio for the next block. A zero increment
 * goes through the constant mix; other ramps work out a limited ratio for each sample.
 */
#include "PluginRampCrossfade/PluginRampCrossfade.h"

#include <algorithm>

namespace
{
float clampRatio (float r) noexcept
{
    return std::clamp (r, 0.0f, 1.0f);
}

float mix (float source, float destination, float r) noexcept
{
    return (1.0f - r) * source + r * destination;
}
} // namespace

void PluginRampCrossfade::process (const float* source, const float* destination, float* output, int count,
                                   float newRatio) noexcept
{
    ratio = clampRatio (newRatio);
    for (int i = 0; i < count; ++i)
        output[i] = mix (source[i], destination[i], ratio);
}

void PluginRampCrossfade::processRamp (const float* source, const float* destination, float* output, int count,
                                       float start, float increment, float target) noexcept
{
    if (count <= 0)
    {
        ratio = start;
        return;
    }

    if (increment == 0.0f)
    {
        process (source, destination, output, count, start);
        return;
    }

    float r = start;
    for (int i = 0; i < count; ++i)
    {
        // Computed from i instead of accumulated, so rounding errors do not build up: start 0 and
        // increment 0.25 give 0.25, 0.5, 0.75, 1.
        r = (float) i * increment + (start + increment);
        r = increment > 0.0f ? std::min (r, target) : std::max (r, target);
        // Comes after the target limit, so a rising ramp towards 1.5 still holds at 1.
        r = clampRatio (r);
        output[i] = mix (source[i], destination[i], r);
    }
    ratio = r;
}
