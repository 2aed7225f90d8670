#include "PluginResampler/PluginResampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
struct SoxrDeleter
{
    void operator() (soxr_t resampler) const noexcept { soxr_delete (resampler); }
};
} // namespace

std::vector<double> PluginResampler::resample (const double* input, std::size_t count, double fromRate, double toRate)
{
    if (count == 0 || input == nullptr)
        return {};

    if (! (fromRate > 0.0) || ! (toRate > 0.0) || ! std::isfinite (fromRate) || ! std::isfinite (toRate))
        throw std::invalid_argument ("Cannot resample from " + std::to_string (fromRate) + " Hz to " + std::to_string (toRate) + " Hz");

    const double ratio = toRate / fromRate;
    const auto outputLength = static_cast<std::size_t> (std::ceil (static_cast<double> (count) * ratio));

    // The resampler aligns its output with its input (output sample 0 is input time 0): its own delay is
    // held back internally and released when it is flushed. Zeros after the input let it produce the
    // samples of the decay beyond the last input sample up to ceil(count x ratio).
    const auto padding = static_cast<std::size_t> (std::ceil (4.0 / std::min (ratio, 1.0))) + 16;
    std::vector<double> padded (count + padding, 0.0);
    std::copy_n (input, count, padded.begin());

    const auto capacity = static_cast<std::size_t> (std::ceil (static_cast<double> (padded.size()) * ratio)) + 64;
    std::vector<double> output (capacity, 0.0);

    soxr_error_t error = nullptr;
    const auto io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    const auto runtime = soxr_runtime_spec (1); // callers that run many resamplings already run them in parallel
    std::unique_ptr<soxr, SoxrDeleter> resampler (soxr_create (fromRate, toRate, 1, &error, &io, &quality, &runtime));

    if (error != nullptr || resampler == nullptr)
        throw std::runtime_error (std::string ("Cannot set up the resampler: ") + (error != nullptr ? error : "no resampler"));

    std::size_t consumed = 0;
    std::size_t produced = 0;
    error = soxr_process (resampler.get(), padded.data(), padded.size(), &consumed, output.data(), output.size(), &produced);

    std::size_t flushed = 0;
    if (error == nullptr)
        error = soxr_process (resampler.get(), nullptr, 0, nullptr, output.data() + produced, output.size() - produced, &flushed);

    if (error != nullptr)
        throw std::runtime_error (std::string ("Resampling failed: ") + error);

    if (consumed != padded.size() || produced + flushed < outputLength)
        throw std::runtime_error ("The resampler returned too few samples");

    output.resize (outputLength);
    return output;
}
