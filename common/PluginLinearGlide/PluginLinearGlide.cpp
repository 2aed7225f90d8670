/*
 * Computes a glide from its start, step and count of steps taken, and draws the line anew from the
 * current value when the target or a running glide's length changes.
 */
#include "PluginLinearGlide/PluginLinearGlide.h"

#include <algorithm>

void PluginLinearGlide::setLength (int samples) noexcept
{
    samples = std::max (samples, 1);
    if (samples == length)
        return;
    // A running glide goes on from its current value, over the new length.
    const bool gliding = isGliding();
    // Read before length changes, since the value depends on it.
    const float current = getCurrent();
    length = samples;
    if (gliding)
    {
        start = current;
        step = (target - start) / static_cast<float> (length);
        done = 0;
    }
    else
    {
        // Without this, a settled glide with done at 64 would start moving again when length grows
        // to 128.
        done = length;
    }
}

void PluginLinearGlide::setTarget (float newTarget) noexcept
{
    if (! hasValue)
    {
        start = target = newTarget;
        step = 0.0f;
        done = length;
        hasValue = true;
        return;
    }
    if (newTarget == target)
        return;
    start = getCurrent();
    target = newTarget;
    step = (target - start) / static_cast<float> (length);
    done = 0;
}

void PluginLinearGlide::advance (int samples) noexcept
{
    if (samples > 0)
        done = std::min<std::int64_t> (done + samples, length);
}
