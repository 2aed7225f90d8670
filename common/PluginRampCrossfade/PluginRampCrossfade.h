#pragma once

/**
    A crossfade from a source signal to a destination signal, per sample
    output = (1 - r) x source + r x destination, with the mix ratio r in [0, 1] (0 the source alone,
    1 the destination alone). It keeps the ratio of the last sample it wrote, so the next block can
    go on from there.

    A ramp moves the ratio by a fixed step per sample towards a target and holds the target once
    reached; sample i (from 0) uses i x step + (start + step), in single precision, so the last
    sample of a block whose step was chosen as (target - start) / count lands on the target.

    Threading: no lock, no allocation; one thread at a time (the audio thread).
*/
class PluginRampCrossfade
{
public:
    /** A constant mix at ratio (clamped to [0, 1]); the current ratio becomes that ratio. */
    void process (const float* source, const float* destination, float* output, int count, float ratio) noexcept;

    /** A ramp from start by increment per sample, limited towards target (at most the target for a
        rising ramp, at least for a falling one) and clamped to [0, 1]. An increment of 0 mixes at
        start (clamped) throughout. A count of 0 or less writes nothing and sets the ratio to start.
        Afterwards the current ratio is that of the last sample. */
    void processRamp (const float* source, const float* destination, float* output, int count, float start,
                      float increment, float target) noexcept;

    float getRatio() const noexcept { return ratio; }

private:
    float ratio = 0.0f;
};
