#include "LoudnessCrossfadeRamp/LoudnessCrossfadeRamp.h"

#include <algorithm>

namespace
{
float unit (float x) noexcept
{
    return std::clamp (x, 0.0f, 1.0f);
}
} // namespace

int LoudnessCrossfadeRamp::rampLength (double sampleRate) noexcept
{
    const double n = 5.0 * sampleRate / 1000.0;

    if (! (n >= minimumSteps)) // also not-a-number
        return minimumSteps;

    return n >= maximumSteps ? maximumSteps : (int) n;
}

void LoudnessCrossfadeRamp::startRamp (float newTarget) noexcept
{
    target = unit (newTarget);
    step = (target - level) / (float) steps;
    remaining = steps;
}

void LoudnessCrossfadeRamp::produce (float* levels, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        if (remaining > 0)
        {
            --remaining;
            level = remaining == 0 ? target : level + step;
        }

        level = unit (level);
        levels[i] = level;

        if (crossfading)
        {
            crossfadeProgress += 1.0f / (float) steps;

            if (crossfadeProgress >= 1.0f)
            {
                crossfadeProgress = 1.0f;
                crossfading = false;
            }
        }

        if (endModeAtZero && remaining == 0 && level <= 0.0f)
        {
            mode = 0;
            endModeAtZero = false;
        }
    }
}

float LoudnessCrossfadeRamp::select (const float* a, const float* b, int index, int selectMode, float rampValue) noexcept
{
    const float va = a != nullptr ? a[index] : 0.0f;
    const float vb = b != nullptr ? b[index] : 0.0f;

    if (selectMode == 3)
        return vb;
    if (selectMode == 4)
        return vb - va;
    if (selectMode == 2 || rampValue <= 0.0f)
        return va;
    if (rampValue >= 1.0f)
        return vb;

    return va * (1.0f - rampValue) + vb * rampValue;
}

void LoudnessCrossfadeRamp::requestMode (int requested) noexcept
{
    if (requested == 0)
    {
        if (mode != 0)
        {
            endModeAtZero = true;
            startRamp (0.0f);
        }

        return;
    }

    if (mode == 0)
    {
        mode = requested;
        endModeAtZero = false;
        startRamp (1.0f);
        return;
    }

    if (requested == mode)
    {
        if (! crossfading && level < 1.0f)
        {
            endModeAtZero = false;
            startRamp (1.0f);
        }

        return;
    }

    crossfadeFrom = mode;
    mode = requested;
    crossfading = true;
    crossfadeProgress = 0.0f;
}
