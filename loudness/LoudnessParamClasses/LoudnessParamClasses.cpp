/*
 * Sorts store indices into classes: the two float outputs are matched by enumerator, whereas the
 * highlight sets are literal index ranges scanned by inRanges, so renumbering the parameters would
 * silently change which ones pulse.
 */
#include "LoudnessParamClasses/LoudnessParamClasses.h"

#include "PluginParams/PluginParamIndices.h"

#include <initializer_list>
#include <utility>

namespace
{
using Range = std::pair<int, int>; // inclusive store index range

bool inRanges (int index, std::initializer_list<Range> ranges) noexcept
{
    for (const auto& [first, last] : ranges)
        if (index >= first && index <= last)
            return true;
    return false;
}
} // namespace

bool isTransientParamFloat (int index) noexcept
{
    return index == static_cast<int> (PluginParamFloat::gainReduction)
           || index == static_cast<int> (PluginParamFloat::gainChangeWrite);
}

bool isHighlightParamFloat (int index) noexcept
{
    // Both ends count, so { 152, 152 } admits a single index, while 153 falls into a gap and gives
    // false.
    return inRanges (index, { { 29, 37 }, { 85, 88 }, { 98, 99 }, { 107, 110 }, { 123, 134 }, { 152, 152 }, { 154, 160 }, { 163, 190 } });
}

bool isHighlightParamInt (int index) noexcept
{
    return inRanges (index, { { 50, 52 }, { 54, 63 } });
}

bool isHighlightParamBool (int index) noexcept
{
    return inRanges (index, { { 68, 81 } });
}
