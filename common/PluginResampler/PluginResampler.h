#pragma once

#include <cstddef>
#include <vector>

/**
    Offline resampling of a whole signal with libsoxr (very high quality, linear phase).

    The result has ceil(count x toRate / fromRate) samples and sample 0 lies at the time of input sample 0:
    the resampler's own delay is not part of the output. Zeros are fed after the input so that the decay of
    the band-limiting filter beyond the last input sample is part of the result.

    Threading: allocates; any thread but the audio thread. Calls are independent of each other.
*/
struct PluginResampler
{
    /** Throws std::invalid_argument for rates that are not positive and finite and std::runtime_error
        when libsoxr fails. An empty input gives an empty result. */
    static std::vector<double> resample (const double* input, std::size_t count, double fromRate, double toRate);
};
