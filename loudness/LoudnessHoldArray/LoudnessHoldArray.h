#pragma once

#include <utility>
#include <vector>

/** One per-channel hold entry: a flag, a level and a held value. */
struct LoudnessHoldRecord
{
    bool flag = false;
    float level = 0.0f;
    float value = 0.0f;
};

/** Per-channel hold of how far a level (and its peak) lies below a reference level.

    The held value grows at once when the level falls further below the reference and, once the
    level is back within 0.001 of it, follows the peak distance down to 0. Entries grow on demand,
    so the array is for analysis threads, not for the audio thread. Not locked: the owner uses it
    under the engine's statistics mutex. */
struct LoudnessHoldArray
{
    struct Result
    {
        float newValue = 0.0f;
        float previousValue = 0.0f;
    };

    std::vector<float> values;
    int channel = 0;
    float reference = 0.0f;
    bool active = false;

    /** Grows the values with zeros so that index exists; a negative index does nothing. */
    void ensure (int index);

    /** Starts holding against a reference level for a channel; the hold is inactive until set active. */
    void begin (int index, float referenceLevel);

    /** Sets the entry to 0. */
    void clear (int index);

    /** Updates the entry from a level, its peak and the owner's setting. A negative index changes
        nothing and returns zeros. */
    Result hold (int index, float level, float peak, float setting);
};

/** Sizes an owner's three per-channel hold arrays for n channels (n below 0 counts as 0): pairs of
    negative infinity and records (false, negative infinity, 0). Nothing changes when all three
    already have n entries. */
void initialiseHoldArrays (int channels, std::vector<std::pair<float, float>>& levels,
                           std::vector<LoudnessHoldRecord>& first, std::vector<LoudnessHoldRecord>& second);
