#include "PluginRampProcessor/PluginRampProcessor.h"

#include "PluginLevelConversions/PluginLevelConversions.h"

#include <cmath>

namespace
{
float scaled (float gain, float sample) noexcept
{
    return std::isinf (gain) ? 0.0f : gain * sample;
}
} // namespace

float PluginRampProcessor::applyRamp (bool loudnessScale, float start, float step, int count,
                                      const float* source, float* output) noexcept
{
    if (count <= 0 || source == nullptr || output == nullptr)
        return start;

    const float product = (float) count * step;
    const float target = product + start;

    if (step == 0.0f)
    {
        const float gain = decibelsToGain (loudnessScale, start);
        for (int i = 0; i < count; ++i)
            output[i] = scaled (gain, source[i]);
        return start;
    }

    // The first sample already carries one step, so the sum is formed once outside the loop.
    const float first = step + start;
    float loudness = start;

    for (int i = 0; i < count; ++i)
    {
        loudness = (float) i * step + first;
        // Clamp to the target so rounding can never overshoot it and the last sample ends on it.
        loudness = step < 0.0f ? std::fmax (loudness, target) : std::fmin (loudness, target);
        output[i] = scaled (decibelsToGain (loudnessScale, loudness), source[i]);
    }

    return loudness;
}
