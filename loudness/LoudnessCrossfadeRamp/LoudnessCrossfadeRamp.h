#pragma once

/**
    A 5 ms level ramp with mode switching, for views that fade one data source
    out and another in: the level ramps towards 0 or 1 in n steps (n = 5 ms at
    the sample rate, 16 .. 2048), and switching between two non-zero modes
    crossfades between them over n steps. Nothing in this product calls it.

    Threads: one thread at a time; no lock, no allocation.
*/
class LoudnessCrossfadeRamp
{
public:
    static constexpr int minimumSteps = 16;
    static constexpr int maximumSteps = 2048;

    /** The ramp length in steps: integer part of 5 x rate / 1000, limited to 16 .. 2048. */
    static int rampLength (double sampleRate) noexcept;

    void setSampleRate (double sampleRate) noexcept { steps = rampLength (sampleRate); }
    int getRampLength() const noexcept { return steps; }

    /** Ramps the level from where it is to target (limited to 0 .. 1) in n steps. */
    void startRamp (float target) noexcept;

    /** Writes count level values: one step per value while steps remain (the
        last lands exactly on the target), then the level repeated; each value
        limited to 0 .. 1. A running crossfade advances by 1 / n per value. */
    void produce (float* levels, int count) noexcept;

    /** Mode 3: b; mode 4: b - a; mode 2 or a ramp value of 0 or less: a; a ramp
        value of 1 or more: b; otherwise a (1 - x) + b x. A null array counts as 0. */
    static float select (const float* a, const float* b, int index, int mode, float rampValue) noexcept;

    /** 0 while a mode is active ramps the level to 0 (the mode ends when the
        level arrives); a mode while none is active becomes the mode and ramps to
        1; the active mode again, outside a crossfade, ramps back to 1 when the
        level is below 1; another mode crossfades from the active (or pending)
        mode to it. */
    void requestMode (int mode) noexcept;

    float getLevel() const noexcept { return level; }
    int getRemainingSteps() const noexcept { return remaining; }
    int getMode() const noexcept { return mode; }
    bool isCrossfading() const noexcept { return crossfading; }
    int getCrossfadeFrom() const noexcept { return crossfadeFrom; }
    float getCrossfadeProgress() const noexcept { return crossfadeProgress; }

private:
    int steps = rampLength (48000.0);
    float level = 0.0f, target = 0.0f, step = 0.0f;
    int remaining = 0;
    int mode = 0;
    bool endModeAtZero = false;
    bool crossfading = false;
    int crossfadeFrom = 0;
    float crossfadeProgress = 0.0f;
};
