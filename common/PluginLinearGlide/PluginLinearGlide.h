#pragma once

#include <cstdint>

/**
    A value that glides in a straight line, sample by sample, from where it is to each new target it
    is given, over a fixed number of samples: a gain that a host's automation moves in steps, once
    per block, and that must not step the audio.

    Sample i of the next block (from 0) takes valueAt (i); advance() then moves the glide on by the
    block's samples. A glide's last step lands exactly on the target, and from there on the value is
    the target itself, so a value that has settled scales the audio exactly as a constant would.

    A fresh glide, and one after reset(), has no value yet: it takes its next target at once.

    Threading: none inside; one thread at a time (the audio thread). No allocation.
*/
class PluginLinearGlide
{
public:
    /** The samples a glide from one target to the next takes (at least 1). */
    void setLength (int samples) noexcept;
    int getLength() const noexcept { return length; }

    /** Glides from the current value to target; the target already held changes nothing. Without a
        value (fresh, or after reset()) the value jumps to target. */
    void setTarget (float newTarget) noexcept;

    /** Forgets the value: the next target is taken at once (a new start of the audio). */
    void reset() noexcept { hasValue = false; }

    float getTarget() const noexcept { return target; }
    /** The value the last sample advanced over had. */
    float getCurrent() const noexcept { return valueAfter (done); }
    bool isGliding() const noexcept { return hasValue && done < length; }

    /** The value of sample i of the next block. */
    float valueAt (int i) const noexcept { return valueAfter (done + i + 1); }

    /** Moves on by samples. */
    void advance (int samples) noexcept;

private:
    float valueAfter (std::int64_t steps) const noexcept
    {
        return steps >= length ? target : start + step * static_cast<float> (steps);
    }

    float start = 0.0f, target = 0.0f, step = 0.0f;
    int length = 1;
    std::int64_t done = 1; // steps of the running glide taken so far; length or more: settled
    bool hasValue = false;
};
