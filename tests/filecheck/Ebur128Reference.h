#pragma once

// Debian's libebur128 as an independent reference for the File Check's measurements.

#include <vector>

namespace file_check_test
{
struct Ebur128Reading
{
    double integrated = 0.0; // LUFS
    double range = 0.0;      // LU
    double truePeakDb = 0.0; // dBTP, the largest over the channels
};

/** Measures interleaved samples with libebur128 (true peak; histogram mode unless `exact`, whose
    gating keeps every block and so reads to the hundredth); channel codes as in the product (0
    unused, 1 left, 2 right, 3 centre, 4 left surround, 5 right surround). */
Ebur128Reading measureWithLibebur128 (const std::vector<float>& interleaved, unsigned channels, unsigned long rate,
                                      const std::vector<int>& channelCodes, bool exact = false);
} // namespace file_check_test
