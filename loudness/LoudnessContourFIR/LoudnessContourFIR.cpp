#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include "LoudnessContourFilterTable/LoudnessContourFilterTable.h"
#include "LoudnessContourType/LoudnessContourType.h"
#include "LoudnessParams/LoudnessParams.h"
#include "PluginParallelTasks/PluginParallelTasks.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace
{
constexpr double rateTolerance = 0.001;  // Hz: a host rate this close to a row's rate uses the row as it is
constexpr double lowestRate = 1000.0;
constexpr double highestRate = 1000000.0;

bool sameRate (double a, double b) noexcept
{
    return std::abs (a - b) <= rateTolerance;
}

struct SoxrDeleter
{
    void operator() (soxr_t resampler) const noexcept { soxr_delete (resampler); }
};
} // namespace

LoudnessContourFIR::LoudnessContourFIR() = default;

LoudnessContourFIR::~LoudnessContourFIR()
{
    releaseFilters();
}

void LoudnessContourFIR::processInterleaved (const float*, float*, int, double) {}
void LoudnessContourFIR::processInterleaved (const float*, double*, int, double) {}
void LoudnessContourFIR::processInterleaved (const double*, float*, int, double) {}
void LoudnessContourFIR::processInterleaved (const double*, double*, int, double) {}

double LoudnessContourFIR::getTableRate (double hostRate) noexcept
{
    for (int row = 0; row < embeddedContourFilterRows - 1; ++row)
        if (sameRate (hostRate, embeddedContourFilterRates[row]))
            return embeddedContourFilterRates[row];

    return embeddedContourFilterRates[embeddedContourFilterRows - 1];
}

int LoudnessContourFIR::getLevelCount (int type) noexcept
{
    return isLevelDependentContour (type) ? levelCount : 1;
}

const LoudnessContourFIR::ContourState* LoudnessContourFIR::getContourState (int index) const noexcept
{
    if (index < 0 || index >= contourStateCount)
        return nullptr;

    return &contourStates[static_cast<std::size_t> (index)];
}

void LoudnessContourFIR::prepare()
{
    // A bus without channels filters nothing: nothing is loaded and nothing is delayed.
    if (channels == 0)
        return;

    if (parameters != nullptr)
        phaseMode = parameters->getInt (PluginParamInt::phaseMode) == phaseMinimum ? phaseMinimum : phaseLinear;

    loadFilters();

    tailLength = filterLength - 1;
    latency = phaseMode == phaseLinear && filterLength > 0 ? (filterLength - 1) / 2 : 0;
    hop = fftSize - tailLength;
    responseSize = fftSize / 2 + 1;
}

void LoudnessContourFIR::clearContourStates() noexcept
{
    for (auto& state : contourStates)
        state = ContourState {};
}

void LoudnessContourFIR::releaseFilters()
{
    clearContourStates();
    fft.release();
    minimumPhase.release();
    fftSize = 0;
    filterLength = 0;
    tailLength = 0;
    hop = 0;
}

std::vector<double> LoudnessContourFIR::resampleTableFilter (const std::vector<double>& taps, double tableRate, double hostRate)
{
    if (taps.empty())
        return {};

    if (! (tableRate > 0.0) || ! (hostRate > 0.0) || ! std::isfinite (tableRate) || ! std::isfinite (hostRate))
        throw std::invalid_argument ("Cannot resample a contour filter from " + std::to_string (tableRate) + " Hz to " + std::to_string (hostRate) + " Hz");

    const double ratio = hostRate / tableRate;
    const auto inputLength = taps.size();
    const auto outputLength = static_cast<std::size_t> (std::ceil (static_cast<double> (inputLength) * ratio));

    // The resampler aligns its output with its input (output sample 0 is input time 0): its own delay is
    // held back internally and released when it is flushed. Zeros after the taps let it produce the
    // samples of the filter's decay beyond the last tap up to ceil(length x ratio).
    const auto padding = static_cast<std::size_t> (std::ceil (4.0 / std::min (ratio, 1.0))) + 16;
    std::vector<double> input (inputLength + padding, 0.0);
    std::copy (taps.begin(), taps.end(), input.begin());

    const auto capacity = static_cast<std::size_t> (std::ceil (static_cast<double> (input.size()) * ratio)) + 64;
    std::vector<double> output (capacity, 0.0);

    soxr_error_t error = nullptr;
    const auto io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    const auto runtime = soxr_runtime_spec (1);  // one thread each: the load tasks already run in parallel
    std::unique_ptr<soxr, SoxrDeleter> resampler (soxr_create (tableRate, hostRate, 1, &error, &io, &quality, &runtime));

    if (error != nullptr || resampler == nullptr)
        throw std::runtime_error (std::string ("Cannot set up the contour filter resampler: ") + (error != nullptr ? error : "no resampler"));

    std::size_t consumed = 0;
    std::size_t produced = 0;
    error = soxr_process (resampler.get(), input.data(), input.size(), &consumed, output.data(), output.size(), &produced);

    std::size_t flushed = 0;
    if (error == nullptr)
        error = soxr_process (resampler.get(), nullptr, 0, nullptr, output.data() + produced, output.size() - produced, &flushed);

    if (error != nullptr)
        throw std::runtime_error (std::string ("Resampling a contour filter failed: ") + error);

    if (consumed != input.size() || produced + flushed < outputLength)
        throw std::runtime_error ("Resampling a contour filter returned too few samples");

    output.resize (outputLength);

    // A band-limited resampler keeps the filter's continuous-time response; at a lower rate fewer taps
    // carry it, so the sum of the taps (the gain) scales with hostRate / tableRate. Undo that.
    const double gain = tableRate / hostRate;
    for (auto& value : output)
        value *= gain;

    return output;
}

void LoudnessContourFIR::loadTableFilter (ContourCache& cache, int type, int variant, int level, double tableRate, std::atomic<int>& maxLength) const
{
    auto& filters = variant == 0 ? cache.filtersV0 : cache.filtersV1;
    auto& gains = variant == 0 ? cache.gainsV0 : cache.gainsV1;
    auto& filter = filters[static_cast<std::size_t> (level)];
    auto& gain = gains[static_cast<std::size_t> (level)];

    const auto& entry = findEmbeddedFilter (type, level, variant, tableRate);
    const int floats = entry.data != nullptr ? entry.byteSize / static_cast<int> (sizeof (float)) : 0;

    // An entry without at least the offset and one tap yields an empty filter, which designs as zeros.
    if (floats < 2)
    {
        gain = 0.0f;
        filter.clear();
        return;
    }

    const int half = floats - 1;  // taps up to and including the centre
    const int length = 2 * half - 1;
    const float* taps = entry.data + 1;

    std::vector<double> full (static_cast<std::size_t> (length));
    for (int i = 0; i < length; ++i)
        full[static_cast<std::size_t> (i)] = static_cast<double> (taps[i < half ? i : 2 * half - 2 - i]);

    if (! sameRate (tableRate, sampleRate))
        full = resampleTableFilter (full, tableRate, sampleRate);

    gain = entry.data[0];
    filter = std::move (full);

    const int filterSize = static_cast<int> (filter.size());
    int longest = maxLength.load();
    while (filterSize > longest && ! maxLength.compare_exchange_weak (longest, filterSize))
    {
    }
}

void LoudnessContourFIR::installContourState (const ContourCache& cache, ContourState& state, int levels) const
{
    const auto count = static_cast<std::size_t> (std::max (levels, 0));
    state.filtersV0.resize (count);
    state.filtersV1.resize (count);
    state.gainsV0.resize (count);
    state.gainsV1.resize (count);

    auto install = [this] (const std::vector<double>& source, PluginAlignedBuffer<double>& target)
    {
        if (! target.allocate (static_cast<std::size_t> (fftSize)))
            throw std::bad_alloc();

        const int length = std::min (static_cast<int> (source.size()), fftSize);
        const int offset = length >= filterLength ? 0 : (filterLength - length) / 2;
        std::copy_n (source.data(), length, target.get() + offset);
    };

    for (std::size_t level = 0; level < count; ++level)
    {
        install (cache.filtersV0[level], state.filtersV0[level]);
        install (cache.filtersV1[level], state.filtersV1[level]);
        state.gainsV0[level] = static_cast<double> (cache.gainsV0[level]);
        state.gainsV1[level] = static_cast<double> (cache.gainsV1[level]);
    }
}

void LoudnessContourFIR::loadFilters()
{
    releaseFilters();

    if (! std::isfinite (sampleRate) || sampleRate < lowestRate || sampleRate > highestRate)
        throw std::invalid_argument ("No contour filters for a sample rate of " + std::to_string (sampleRate) + " Hz");

    try
    {
        const double tableRate = getTableRate (sampleRate);
        std::atomic<int> maxLength { 0 };
        std::array<ContourCache, contourStateCount> caches;

        // Every vector is sized before any task starts; each task then writes only its own elements.
        std::vector<std::function<void()>> tasks;
        tasks.reserve (78);

        for (int type = 0; type < loudnessContourTypeCount; ++type)
        {
            auto& cache = caches[static_cast<std::size_t> (type)];
            const auto levels = static_cast<std::size_t> (getLevelCount (type));
            cache.filtersV0.resize (levels);
            cache.filtersV1.resize (levels);
            cache.gainsV0.assign (levels, 0.0f);
            cache.gainsV1.assign (levels, 0.0f);

            for (int level = 0; level < static_cast<int> (levels); ++level)
                for (int variant = 0; variant < 2; ++variant)
                    tasks.emplace_back ([this, &cache, type, variant, level, tableRate, &maxLength]
                                        { loadTableFilter (cache, type, variant, level, tableRate, maxLength); });
        }

        PluginParallelTasks::run (tasks);

        int length = std::max (maxLength.load(), 1);
        if (length % 2 == 0)
            ++length;

        filterLength = length;

        auto& identity = caches[identityState];
        std::vector<double> impulse (static_cast<std::size_t> (length), 0.0);
        impulse[static_cast<std::size_t> (length / 2)] = 1.0;
        identity.filtersV0 = { impulse };
        identity.filtersV1 = { impulse };
        identity.gainsV0 = { 0.0f };
        identity.gainsV1 = { 0.0f };

        int size = 1;
        while (size < 2 * length)
            size *= 2;

        fftSize = size;

        if (! fft.prepare (fftSize, PluginFFTAnalyzer::windowRect))
            throw std::runtime_error ("Cannot set up the contour filter's FFT of " + std::to_string (fftSize) + " points");

        if (! minimumPhase.prepare (filterLength))
            throw std::runtime_error ("Cannot set up the minimum-phase design for " + std::to_string (filterLength) + " taps");

        tasks.clear();
        for (int index = 0; index < contourStateCount; ++index)
        {
            const int levels = index == identityState ? 1 : getLevelCount (index);
            tasks.emplace_back ([this, &caches, index, levels]
                                { installContourState (caches[static_cast<std::size_t> (index)], contourStates[static_cast<std::size_t> (index)], levels); });
        }

        PluginParallelTasks::run (tasks);
    }
    catch (...)
    {
        releaseFilters();
        throw;
    }
}
