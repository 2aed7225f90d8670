/*
 * Runs the samples through one libebur128 state and reads loudness, range and peak from it.
 * Channel codes must be set before the first frames, since they decide how each channel is
 * weighted.
 */
#include "Ebur128Reference.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace file_check_test
{
Ebur128Reading measureWithLibebur128 (const std::vector<float>& interleaved, unsigned channels, unsigned long rate,
                                      const std::vector<int>& channelCodes, bool exact)
{
    auto* state = ebur128_init (channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | (exact ? 0 : EBUR128_MODE_HISTOGRAM));
    // Channels beyond the end of the code list keep the library's default mapping.
    for (unsigned c = 0; c < channels && c < channelCodes.size(); ++c)
        ebur128_set_channel (state, c, channelCodes[c]);

    const size_t frames = interleaved.size() / channels;
    constexpr size_t chunk = 4096;
    // The library counts frames, not samples, so only the pointer offset is scaled by channels;
    // 10000 frames go in as 4096, 4096 and 1808.
    for (size_t start = 0; start < frames; start += chunk)
        ebur128_add_frames_float (state, interleaved.data() + start * channels, std::min (chunk, frames - start));

    Ebur128Reading reading;
    ebur128_loudness_global (state, &reading.integrated);
    ebur128_loudness_range (state, &reading.range);
    double peak = 0.0;
    for (unsigned c = 0; c < channels; ++c)
    {
        double p = 0.0;
        ebur128_true_peak (state, c, &p);
        peak = std::max (peak, p);
    }
    // The library's peaks are linear: 0.5 gives about -6.02 dB, and silence gives minus infinity.
    reading.truePeakDb = 20.0 * std::log10 (peak);
    ebur128_destroy (&state);
    return reading;
}
} // namespace file_check_test
