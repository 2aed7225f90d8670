#include "LoudnessParams.h"

// Each table follows the order of the parameter's slope labels, 6 dB/oct per filter order.

int LoudnessParams::getUtilitySlopeOrder (int index) noexcept
{
    static constexpr int orders[] = { 2, 3, 4, 6, 8 }; // 12, 18, 24, 36, 48 dB/oct
    return (index >= 0 && index < 5) ? orders[index] : 2;
}

int LoudnessParams::getDetectorSlopeOrder (int index) noexcept
{
    static constexpr int orders[] = { 1, 2, 3, 4, 6, 8 }; // 6, 12, 18, 24, 36, 48 dB/oct
    return (index >= 0 && index < 6) ? orders[index] : 1;
}
