#include "LoudnessHoldArray/LoudnessHoldArray.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float holdTolerance = 0.001f;
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
} // namespace

void LoudnessHoldArray::ensure (int index)
{
    if (index >= 0 && values.size() <= static_cast<size_t> (index))
        values.resize (static_cast<size_t> (index) + 1, 0.0f);
}

void LoudnessHoldArray::begin (int index, float referenceLevel)
{
    ensure (index);
    channel = index;
    reference = referenceLevel;
    active = false;
}

void LoudnessHoldArray::clear (int index)
{
    ensure (index);
    if (index >= 0)
        values[static_cast<size_t> (index)] = 0.0f;
}

LoudnessHoldArray::Result LoudnessHoldArray::hold (int index, float level, float peak, float setting)
{
    if (index < 0)
        return {};
    ensure (index);

    // The setting only ever raises the floor of the held distance when it is negative.
    const float floor = std::max (-setting, 0.0f);
    const float belowReference = reference - level;
    const float distance = belowReference > 0.0f ? std::max (belowReference, floor) : floor;
    const float peakDistance = std::isfinite (peak) && reference - peak > 0.0f ? reference - peak : 0.0f;

    float& entry = values[static_cast<size_t> (index)];
    const float previous = entry;
    if (! active)
        entry = 0.0f;
    else if (std::abs (distance) >= holdTolerance)
        entry = std::max (peakDistance, distance);
    else if (std::abs (previous) <= holdTolerance)
        entry = 0.0f;
    else
        entry = std::min (peakDistance, previous);
    return { entry, previous };
}

void initialiseHoldArrays (int channels, std::vector<std::pair<float, float>>& levels,
                           std::vector<LoudnessHoldRecord>& first, std::vector<LoudnessHoldRecord>& second)
{
    const auto count = static_cast<size_t> (std::max (channels, 0));
    if (levels.size() == count && first.size() == count && second.size() == count)
        return;
    levels.assign (count, { minusInfinity, minusInfinity });
    const LoudnessHoldRecord cleared { false, minusInfinity, 0.0f };
    first.assign (count, cleared);
    second.assign (count, cleared);
}
