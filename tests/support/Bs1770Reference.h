#pragma once

// The exact BS.1770 readings of a test signal, computed from its samples independently of the meter
// core: the K-weighting with the filter coefficients ITU-R BS.1770 publishes for 48 kHz, the weighted
// channel energies frame by frame, and the momentary or short-term loudness of the window ending at
// every frame (frames before the signal count as silence, as in a meter that starts with an empty
// window).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace bs1770_reference
{
constexpr double rate = 48000.0;

/** Weighted energy sum over the channels, frame by frame, of an interleaved 48 kHz signal. */
inline std::vector<double> frameEnergies (const std::vector<float>& interleaved, int channels,
                                          const std::vector<double>& channelWeights)
{
    // ITU-R BS.1770: the pre-filter (high shelf) and the RLB high-pass, at 48 kHz.
    constexpr double shelfB[3] = { 1.53512485958697, -2.69169618940638, 1.19839281085285 };
    constexpr double shelfA[3] = { 1.0, -1.69065929318241, 0.73248077421585 };
    constexpr double highPassB[3] = { 1.0, -2.0, 1.0 };
    constexpr double highPassA[3] = { 1.0, -1.99004745483398, 0.99007225036621 };

    const size_t frames = interleaved.size() / (size_t) channels;
    std::vector<double> energies (frames, 0.0);
    for (int c = 0; c < channels; ++c)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;
        for (size_t i = 0; i < frames; ++i)
        {
            const double x = interleaved[i * (size_t) channels + (size_t) c];
            const double y = shelfB[0] * x + shelfB[1] * x1 + shelfB[2] * x2 - shelfA[1] * y1 - shelfA[2] * y2;
            const double z = highPassB[0] * y + highPassB[1] * y1 + highPassB[2] * y2 - highPassA[1] * z1 - highPassA[2] * z2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            z2 = z1;
            z1 = z;
            energies[i] += channelWeights[(size_t) c] * z * z;
        }
    }
    return energies;
}

/** The largest loudness of the `window`-frame window ending at any frame of each consecutive stretch of
    `segment` frames. */
inline std::vector<double> segmentMaxima (const std::vector<double>& energies, size_t window, size_t segment)
{
    std::vector<double> maxima ((energies.size() + segment - 1) / segment, -std::numeric_limits<double>::infinity());
    long double sum = 0.0L;
    for (size_t i = 0; i < energies.size(); ++i)
    {
        sum += energies[i];
        if (i >= window)
            sum -= energies[i - window];
        if (sum > 0.0L)
        {
            const double loudness = 10.0 * std::log10 ((double) sum / (double) window) - 0.691;
            auto& m = maxima[i / segment];
            m = std::max (m, loudness);
        }
    }
    return maxima;
}
} // namespace bs1770_reference
