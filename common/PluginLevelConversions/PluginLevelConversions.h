#pragma once

#include <cmath>
#include <limits>

// Level conversions shared by the whole system, one body for float and double. Plain decibels are
// 20 log10 of a gain; with the loudness flag a level is in LUFS, 10 log10 of the squared gain minus
// the BS.1770 offset. Silence and missing values are negative infinity.

/** The BS.1770 loudness offset in dB: a mean square m reads 10 log10(m) - bs1770Offset LUFS. With
    the K-weighting's own gain at 1 kHz, a full-scale 997 Hz sine on one channel reads -3.01 LUFS. */
inline constexpr double bs1770Offset = 0.691;

/** With `loudness`: 10 log10(x^2) - bs1770Offset (-inf for 0); otherwise 20 log10(x) (-inf for
    x <= 0). Gain 1 gives exactly 0 dB, or exactly -bs1770Offset LUFS. */
template <typename T>
T gainToDecibels (bool loudness, T x)
{
    if (loudness)
    {
        const T sq = x * x;
        if (sq == T (0))
            return -std::numeric_limits<T>::infinity();
        return std::log (sq) / std::log (T (10)) * T (10) - T (bs1770Offset);
    }
    return x > T (0) ? T (20) * std::log10 (x) : -std::numeric_limits<T>::infinity();
}

/** Inverse of gainToDecibels; without the loudness flag -inf and NaN give 0. Both forms give back
    exactly 1 for the levels of unity gain. */
template <typename T>
T decibelsToGain (bool loudness, T x)
{
    if (loudness)
        return std::sqrt (std::pow (T (10), (x + T (bs1770Offset)) / T (10)));
    if (std::isnan (x) || x == -std::numeric_limits<T>::infinity())
        return T (0);
    return std::pow (T (10), x / T (20));
}

/** x + bs1770Offset with `loudness` (LUFS to the mean-square level in dB), else x. */
template <typename T>
T addLoudnessOffset (bool loudness, T x)
{
    return loudness ? x + T (bs1770Offset) : x;
}

/** x - bs1770Offset with `loudness`, else x: the inverse of addLoudnessOffset. */
template <typename T>
T removeLoudnessOffset (bool loudness, T x)
{
    return loudness ? x - T (bs1770Offset) : x;
}

/** The loudness of a (channel-weighted) mean square: 10 log10(energy) - bs1770Offset LUFS; -inf
    for an energy of 0 or less (or not a number). */
inline double energyToLoudness (double energy)
{
    if (! (energy > 0.0))
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10 (energy) - bs1770Offset;
}

/** The mean square of a loudness in LUFS: the inverse of energyToLoudness. */
inline double loudnessToEnergy (double loudness)
{
    return std::pow (10.0, (loudness + bs1770Offset) / 10.0);
}
