#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include "LoudnessAdaptiveSPLFeature/LoudnessAdaptiveSPLFeature.h"

#include "LoudnessContourFilterTable/LoudnessContourFilterTable.h"
#include "LoudnessContourType/LoudnessContourType.h"
#include "LoudnessParams/LoudnessParams.h"
#include "PluginFFTPlanner/PluginFFTPlanner.h"
#include "PluginLevelConversions/PluginLevelConversions.h"
#include "PluginParallelTasks/PluginParallelTasks.h"

#include "PluginResampler/PluginResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace
{
constexpr double rateTolerance = 0.001; // Hz: a host rate this close to a row's rate uses the row as it is
constexpr double lowestRate = 1000.0;
constexpr double highestRate = 1000000.0;

bool sameRate (double a, double b) noexcept
{
    return std::abs (a - b) <= rateTolerance;
}

std::atomic<LoudnessContourFIR::LoadStopCheck> loadStopCheck { nullptr };

// Asked between two filters of a load: whether the process's check gives the load up.
bool loadStopRequested() noexcept
{
    const auto check = loadStopCheck.load (std::memory_order_acquire);
    return check != nullptr && check();
}
} // namespace

LoudnessContourFIR::LoadStopped::LoadStopped() : std::runtime_error ("The contour filters were not loaded: the run was stopped") {}

void LoudnessContourFIR::setLoadStopCheck (LoadStopCheck check) noexcept
{
    loadStopCheck.store (check, std::memory_order_release);
}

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
    if (index < 0 || index >= contourStateCount || bank == nullptr || ! bank->isLoaded (index))
        return nullptr;

    return &bank->states[static_cast<std::size_t> (index)];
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

    try
    {
        if (! convolver.prepare (filterLength, fftSize))
            throw std::runtime_error ("Cannot set up the contour filter's convolution for " + std::to_string (filterLength) + " taps");

        if (phaseMode == phaseMinimum)
            minimumPhaseData = bank->minimumPhase.get();

        processCapacity = std::max (fftSize, blockSize);
        const auto n = static_cast<std::size_t> (fftSize);
        const auto taps = static_cast<std::size_t> (filterLength);
        const auto capacity = static_cast<std::size_t> (processCapacity);
        const auto magnitudes = static_cast<std::size_t> (phaseMode == phaseMinimum ? minimumPhase.getFFTSize() / 2 + 1 : 0);
        if (! design.allocate (n) || ! designSpectrum.allocate (convolver.getFilterSpectrumSize()) || ! identityScaled.allocate (n)
            || ! designMagnitude.allocate (magnitudes) || ! displayTime.allocate (n) || ! displaySpectrum.allocate (n)
            || ! output0.allocate (capacity) || ! output1.allocate (capacity) || ! silence.allocate (capacity))
            throw std::bad_alloc();

        channelStates.clear();
        channelStates.resize (static_cast<std::size_t> (channels));

        for (int c = 0; c < channels; ++c)
        {
            auto& state = channelStates[static_cast<std::size_t> (c)];
            if (! convolver.prepareStream (state.stream) || ! convolver.prepareFilter (state.slots[0])
                || ! convolver.prepareFilter (state.slots[1]) || ! state.displayTaps.allocate (taps))
                throw std::bad_alloc();
            state.isLfe = isLfeChannel (c);
            state.step.values.fill (0.0f);
        }

        // Nodes for a programme whose level swings by some 20 phon, and the spans of the other channels.
        designNodes.clear();
        designNodes.resize (static_cast<std::size_t> (17 + 3 * std::min (channels - 1, 3)));
        for (auto& node : designNodes)
            if (! node.taps.allocate (taps) || ! node.spectrum.allocate (convolver.getFilterSpectrumSize()))
                throw std::bad_alloc();
        tableDesignCount = 0;

        startChannels();
    }
    catch (...)
    {
        releaseFilters();
        throw;
    }
}

void LoudnessContourFIR::reset()
{
    if (channelStates.empty() || filterLength == 0)
        return;

    // Every channel as prepare() leaves it, then started again from the current parameters.
    processedHops = 0;
    designCount = 0;
    updateCount = 0;
    tableDesignCount = 0;
    clearDesignNodes(); // an interpolated filter differs from a designed one in the last bits
    for (auto& state : channelStates)
    {
        convolver.resetStream (state.stream);
        state.activeSlot = 0;
        state.crossfadePending = false;
        state.designUpdate = -1;
        state.target = state.current = Controls {};
        state.step.values.fill (0.0f);
        state.dither = Dither {};
        state.desiredKey = state.builtKey = FilterKey {};
        state.responseChanged = true;
    }
    startChannels();
}

void LoudnessContourFIR::startChannels() noexcept
{
    for (int c = 0; c < channels; ++c)
        update (c, true);

    // No ramp at the start: the filter starts where the parameters are.
    for (auto& state : channelStates)
    {
        state.current = state.target;
        state.builtKey = state.previousKey = state.desiredKey;
    }

    const auto taps = static_cast<std::size_t> (filterLength);
    for (int c = 0; c < channels; ++c)
    {
        auto& state = channelStates[static_cast<std::size_t> (c)];
        const auto& first = channelStates.front();

        if (c > 0 && state.builtKey.matches (first.builtKey))
        {
            convolver.copyFilter (first.slots[0], state.slots[0]);
            convolver.copyFilter (first.slots[1], state.slots[1]);
            std::memcpy (state.displayTaps.get(), first.displayTaps.get(), sizeof (double) * taps);
        }
        else
        {
            designFilter (c);
            std::memcpy (state.slots[0].spectrum.get(), designSpectrum.get(), sizeof (float) * designSpectrum.getSize());
            convolver.copyFilter (state.slots[0], state.slots[1]);
        }
        state.responseStale = true;
    }
}

void LoudnessContourFIR::clearContourStates() noexcept
{
    // The bank is shared and immutable: releasing drops this contour's use of it. A copy stays
    // retained so that preparing again at the same rate finds it without loading.
    bank.reset();
}

void LoudnessContourFIR::releaseFilters()
{
    channelStates.clear();
    convolver.release();
    design.release();
    designSpectrum.release();
    identityScaled.release();
    designMagnitude.release();
    displayTime.release();
    displaySpectrum.release();
    output0.release();
    output1.release();
    silence.release();
    processCapacity = 0;
    minimumPhaseData = nullptr;
    designCount = 0;
    updateCount = 0;
    tableDesignCount = 0;
    designNodes.clear();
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

    auto output = PluginResampler::resample (taps.data(), taps.size(), tableRate, hostRate);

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

    const int half = floats - 1; // taps up to and including the centre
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

    // n values each: every reader (the design's mix, the minimum-phase and probe analyses, the display)
    // takes the n taps and pads with zeros itself, so the zeros up to N would only take memory.
    auto install = [this] (const std::vector<double>& source, PluginAlignedBuffer<double>& target) {
        if (! target.allocate (static_cast<std::size_t> (filterLength)))
            throw std::bad_alloc();

        const int length = std::min (static_cast<int> (source.size()), filterLength);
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

bool LoudnessContourFIR::supportsSampleRate (double rate) const noexcept
{
    return std::isfinite (rate) && rate >= lowestRate && rate <= highestRate;
}

namespace
{
// The banks loaded in this process, by rate. Weak: a bank lives as long as some contour holds it.
std::mutex& bankCacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<double, std::weak_ptr<LoudnessContourFIR::FilterBank>>& bankCache()
{
    static std::map<double, std::weak_ptr<LoudnessContourFIR::FilterBank>> cache;
    return cache;
}
} // namespace

std::shared_ptr<LoudnessContourFIR::FilterBank> LoudnessContourFIR::buildFilterBank (double rate, int type)
{
    LoudnessContourFIR loader;
    loader.sampleRate = rate;
    if (! loader.supportsSampleRate (rate))
        throw std::invalid_argument ("No contour filters for a sample rate of " + std::to_string (rate) + " Hz");
    auto built = loader.loadBank();
    for (int t = 0; t < loudnessContourTypeCount; ++t)
        if (type < 0 || t == type)
            loadContourType (*built, t, 0);
    return built;
}

void LoudnessContourFIR::loadFilters()
{
    releaseFilters();

    if (! supportsSampleRate (sampleRate))
        throw std::invalid_argument ("No contour filters for a sample rate of " + std::to_string (sampleRate) + " Hz");

    try
    {
        std::shared_ptr<FilterBank> loaded;
        if (retainedBank != nullptr && retainedBank->sampleRate == sampleRate)
            loaded = retainedBank;

        if (loaded == nullptr)
        {
            const std::lock_guard<std::mutex> lock (bankCacheMutex());
            auto& cache = bankCache();
            if (auto found = cache.find (sampleRate); found != cache.end())
                loaded = found->second.lock();
            // Drop the entries of banks nobody holds any more.
            for (auto i = cache.begin(); i != cache.end();)
                i = i->second.expired() ? cache.erase (i) : std::next (i);

            // The bank is published before its types are loaded: they are loaded under its own mutex,
            // by whichever contour needs one first.
            if (loaded == nullptr)
            {
                loaded = loadBank();
                cache[sampleRate] = loaded;
            }
        }

        installBank (std::move (loaded));

        const int type = parameters != nullptr ? parameters->getInt (PluginParamInt::loudnessContourType) : 0;
        designType = std::clamp (type, 0, loudnessContourTypeCount - 1);
        loadContourType (*bank, designType, getMinimumPhaseFFTSize());
    }
    catch (...)
    {
        releaseFilters();
        throw;
    }
}

void LoudnessContourFIR::loadContourType (int type)
{
    if (bank != nullptr)
        loadContourType (*bank, type, getMinimumPhaseFFTSize());
}

int LoudnessContourFIR::getMinimumPhaseFFTSize() const noexcept
{
    return phaseMode == phaseMinimum ? minimumPhase.getFFTSize() : 0;
}

bool LoudnessContourFIR::isTypeReady (int type) const noexcept
{
    if (bank == nullptr || type < 0 || type >= loudnessContourTypeCount || ! bank->isLoaded (type))
        return false;
    return minimumPhaseData == nullptr || bank->isMinimumPhaseLoaded (type);
}

void LoudnessContourFIR::installBank (std::shared_ptr<FilterBank> loaded)
{
    bank = loaded;
    retainedBank = std::move (loaded);
    filterLength = bank->filterLength;
    fftSize = bank->fftSize;

    if (! fft.prepare (fftSize, PluginFFTAnalyzer::windowRect))
        throw std::runtime_error ("Cannot set up the contour filter's FFT of " + std::to_string (fftSize) + " points");

    if (! minimumPhase.prepare (filterLength) || ! minimumPhase.setReference (sampleRate, 1000.0))
        throw std::runtime_error ("Cannot set up the minimum-phase design for " + std::to_string (filterLength) + " taps");
}

int LoudnessContourFIR::getCommonLength (double hostRate) noexcept
{
    // The longest filter of any type at the host rate, from the table's sizes alone: a resampled filter
    // of L taps has ceil (L x hostRate / tableRate), as the resampler delivers it.
    const double tableRate = getTableRate (hostRate);
    int longest = 0;
    for (int type = 0; type < loudnessContourTypeCount; ++type)
        for (int level = 0; level < getLevelCount (type); ++level)
            for (int variant = 0; variant < 2; ++variant)
            {
                const auto& entry = findEmbeddedFilter (type, level, variant, tableRate);
                const int floats = entry.data != nullptr ? entry.byteSize / static_cast<int> (sizeof (float)) : 0;
                if (floats < 2)
                    continue;
                int length = 2 * (floats - 1) - 1;
                if (! sameRate (tableRate, hostRate))
                    length = static_cast<int> (static_cast<std::size_t> (std::ceil (static_cast<double> (length) * (hostRate / tableRate))));
                longest = std::max (longest, length);
            }
    return longest;
}

std::shared_ptr<LoudnessContourFIR::FilterBank> LoudnessContourFIR::loadBank()
{
    auto loaded = std::make_shared<FilterBank>();
    loaded->sampleRate = sampleRate;

    // Every type shares one length, so that switching types never moves the delay: it is known from
    // the table before any type is loaded.
    int length = std::max (getCommonLength (sampleRate), 1);
    if (length % 2 == 0)
        ++length;
    filterLength = length;

    int size = 1;
    while (size < 2 * length)
        size *= 2;
    fftSize = size;

    ContourCache identity;
    std::vector<double> impulse (static_cast<std::size_t> (length), 0.0);
    impulse[static_cast<std::size_t> (length / 2)] = 1.0;
    identity.filtersV0 = { impulse };
    identity.filtersV1 = { impulse };
    identity.gainsV0 = { 0.0f };
    identity.gainsV1 = { 0.0f };
    installContourState (identity, loaded->states[identityState], 1);

    loaded->filterLength = filterLength;
    loaded->fftSize = fftSize;

    auto probes = std::make_unique<FilterBank::ProbeData>();
    // The third-octave centres 1000 x 10^(k / 10) Hz, 20 Hz to 20 kHz, below 0.45 x the rate.
    for (int k = -17; k <= 13 && probes->count < maxResponseProbes; ++k)
    {
        const double frequency = 1000.0 * std::pow (10.0, k / 10.0);
        if (frequency < 0.45 * sampleRate)
            probes->frequencies[static_cast<std::size_t> (probes->count++)] = frequency;
    }
    loaded->probes = std::move (probes);
    analyseProbes (*loaded, identityState);
    loaded->loaded[identityState].store (true, std::memory_order_release);
    return loaded;
}

bool LoudnessContourFIR::FilterBank::isLoaded (int index) const noexcept
{
    return index >= 0 && index < contourStateCount && loaded[static_cast<std::size_t> (index)].load (std::memory_order_acquire);
}

bool LoudnessContourFIR::FilterBank::isMinimumPhaseLoaded (int index) const noexcept
{
    return index >= 0 && index < contourStateCount && minimumPhaseLoaded[static_cast<std::size_t> (index)].load (std::memory_order_acquire);
}

void LoudnessContourFIR::loadContourType (FilterBank& target, int type, int minimumPhaseFFTSize)
{
    if (type < 0 || type >= loudnessContourTypeCount)
        return;

    const std::lock_guard<std::mutex> lock (target.mutex);
    const auto index = static_cast<std::size_t> (type);

    if (! target.loaded[index].load (std::memory_order_acquire))
    {
        LoudnessContourFIR loader;
        loader.sampleRate = target.sampleRate;
        loader.filterLength = target.filterLength;
        loader.fftSize = target.fftSize;

        const double tableRate = getTableRate (target.sampleRate);
        const int levels = getLevelCount (type);
        std::atomic<int> maxLength { 0 };
        ContourCache cache;
        cache.filtersV0.resize (static_cast<std::size_t> (levels));
        cache.filtersV1.resize (static_cast<std::size_t> (levels));
        cache.gainsV0.assign (static_cast<std::size_t> (levels), 0.0f);
        cache.gainsV1.assign (static_cast<std::size_t> (levels), 0.0f);

        // Every vector is sized before any task starts; each task then writes only its own elements.
        // A stopped load skips every filter not begun, and gives up before anything reaches the bank.
        std::atomic<bool> stopped { false };
        std::vector<std::function<void()>> tasks;
        for (int level = 0; level < levels; ++level)
            for (int variant = 0; variant < 2; ++variant)
                tasks.emplace_back ([&loader, &cache, type, variant, level, tableRate, &maxLength, &stopped] {
                    if (stopped.load() || loadStopRequested())
                    {
                        stopped.store (true);
                        return;
                    }
                    loader.loadTableFilter (cache, type, variant, level, tableRate, maxLength);
                });
        PluginParallelTasks::run (tasks);
        if (stopped.load() || loadStopRequested())
            throw LoadStopped();

        if (maxLength.load() > target.filterLength)
            throw std::runtime_error ("A contour filter is longer than the common length of " + std::to_string (target.filterLength) + " taps");

        loader.installContourState (cache, target.states[index], levels);
        analyseProbes (target, type);
        target.loaded[index].store (true, std::memory_order_release);
    }

    if (minimumPhaseFFTSize > 0)
    {
        if (target.minimumPhase == nullptr)
        {
            auto data = std::make_unique<FilterBank::MinimumPhaseData>();
            data->fftSize = minimumPhaseFFTSize;
            target.minimumPhase = std::move (data);
        }
        else if (target.minimumPhase->fftSize != minimumPhaseFFTSize)
            throw std::runtime_error ("The minimum-phase design size " + std::to_string (minimumPhaseFFTSize) + " differs from the loaded "
                                      + std::to_string (target.minimumPhase->fftSize));

        for (int state : { identityState, type })
        {
            const auto i = static_cast<std::size_t> (state);
            if (! target.minimumPhaseLoaded[i].load (std::memory_order_acquire))
            {
                analyseMinimumPhase (target, state);
                target.minimumPhaseLoaded[i].store (true, std::memory_order_release);
            }
        }
    }
}

void LoudnessContourFIR::analyseMinimumPhase (FilterBank& target, int index)
{
    auto& data = *target.minimumPhase;
    const int m = data.fftSize;
    const int n = target.filterLength;
    const int bins = m / 2 + 1;
    const double centre = (n - 1) / 2;

    // One plan, executed on each task's own arrays (of the same alignment).
    PluginAlignedBuffer<double> planTime (static_cast<std::size_t> (m)), planSpectrum (static_cast<std::size_t> (2 * bins));
    fftw_plan plan = nullptr;
    {
        PluginFFTPlanner::ScopedLock plannerLock (PluginFFTPlanner::getMutex());
        plan = fftw_plan_dft_r2c_1d (m, planTime.get(), reinterpret_cast<fftw_complex*> (planSpectrum.get()), PluginFFTPlanner::planFlags);
    }
    if (plan == nullptr)
        throw std::runtime_error ("Cannot set up the minimum-phase data for " + std::to_string (n) + " taps");

    const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 / target.sampleRate;
    const std::complex<double> step (std::cos (w), -std::sin (w));

    // The zero-phase amplitude of a filter centred on c: its spectrum turned back by the delay c.
    auto analyse = [&] (const PluginAlignedBuffer<double>& filter, PluginAlignedBuffer<float>& amplitude, std::complex<double>& reference,
                        PluginAlignedBuffer<double>& time, PluginAlignedBuffer<double>& spectrum) {
        if (! amplitude.allocate (static_cast<std::size_t> (bins)))
            throw std::bad_alloc();
        // The tail beyond n stays zero from the allocation: the real-to-complex transform keeps its input.
        std::copy_n (filter.get(), n, time.get());
        auto* x = reinterpret_cast<fftw_complex*> (spectrum.get());
        fftw_execute_dft_r2c (plan, time.get(), x);
        for (int k = 0; k < bins; ++k)
        {
            const double phase = 2.0 * juce::MathConstants<double>::pi * static_cast<double> (k) * centre / static_cast<double> (m);
            amplitude[static_cast<std::size_t> (k)] = static_cast<float> (x[k][0] * std::cos (phase) - x[k][1] * std::sin (phase));
        }
        std::complex<double> rotor (1.0, 0.0), sum (0.0, 0.0);
        for (int k = 0; k < n; ++k)
        {
            sum += filter[static_cast<std::size_t> (k)] * rotor;
            rotor *= step;
        }
        reference = sum;
    };

    const auto i = static_cast<std::size_t> (index);
    const auto& state = target.states[i];
    const auto levels = state.filtersV0.size();
    data.amplitudesV0[i].resize (levels);
    data.amplitudesV1[i].resize (levels);
    data.referenceV0[i].resize (levels);
    data.referenceV1[i].resize (levels);

    // One task per worker, each with one pair of work arrays for its share of the levels: fresh
    // transform-sized arrays per filter cost more in page faults than the transforms themselves.
    const auto chunks = std::min<std::size_t> (levels, PluginParallelTasks::getDefaultWorkerCount());
    std::atomic<bool> stopped { false };
    std::vector<std::function<void()>> tasks;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk)
        tasks.emplace_back ([&, chunk, chunks] {
            PluginAlignedBuffer<double> time (static_cast<std::size_t> (m)), spectrum (static_cast<std::size_t> (2 * bins));
            if (time.isEmpty() || spectrum.isEmpty())
                throw std::bad_alloc();
            for (std::size_t level = chunk; level < levels; level += chunks)
            {
                // A stopped load gives up between two levels; the data's flag is never raised.
                if (stopped.load() || loadStopRequested())
                {
                    stopped.store (true);
                    return;
                }
                analyse (state.filtersV0[level], data.amplitudesV0[i][level], data.referenceV0[i][level], time, spectrum);
                analyse (state.filtersV1[level], data.amplitudesV1[i][level], data.referenceV1[i][level], time, spectrum);
            }
        });

    try
    {
        PluginParallelTasks::run (tasks);
    }
    catch (...)
    {
        PluginFFTPlanner::ScopedLock plannerLock (PluginFFTPlanner::getMutex());
        fftw_destroy_plan (plan);
        throw;
    }
    {
        PluginFFTPlanner::ScopedLock plannerLock (PluginFFTPlanner::getMutex());
        fftw_destroy_plan (plan);
    }
    if (stopped.load())
        throw LoadStopped();
}

void LoudnessContourFIR::analyseProbes (FilterBank& target, int index)
{
    auto& data = *target.probes;
    const int n = target.filterLength;
    const double centre = (n - 1) / 2;
    const int count = data.count;
    const double rate = target.sampleRate;
    // Per probe e^(-i w) and the rotor's start e^(i w c), as arrays over the probes, so that the loop
    // over the taps updates every probe's sum and rotor in vectors.
    constexpr int lanes = maxResponseProbes + 1;
    alignas (64) std::array<double, lanes> stepRe {}, stepIm {}, startRe {}, startIm {};
    for (int p = 0; p < count; ++p)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * data.frequencies[static_cast<std::size_t> (p)] / rate;
        stepRe[static_cast<std::size_t> (p)] = std::cos (w);
        stepIm[static_cast<std::size_t> (p)] = -std::sin (w);
        startRe[static_cast<std::size_t> (p)] = std::cos (w * centre);
        startIm[static_cast<std::size_t> (p)] = std::sin (w * centre);
    }

    // H(f) e^(i w c) = sum over k of h[k] e^(-i w (k - c)), over the taps that are not zero.
    auto analyse = [&] (const PluginAlignedBuffer<double>& filter, FilterBank::ProbeData::Responses& responses) {
        const double* h = filter.get();
        int first = 0, last = n;
        while (first < last && h[first] == 0.0)
            ++first;
        while (last > first && h[last - 1] == 0.0)
            --last;
        alignas (64) std::array<double, lanes> rotorRe {}, rotorIm {}, sumRe {}, sumIm {};
        for (int p = 0; p < lanes; ++p)
        {
            // The rotor at the first tap that counts: e^(-i w (first - c)).
            const auto i = static_cast<std::size_t> (p);
            const std::complex<double> r = std::complex<double> (startRe[i], startIm[i])
                                           * std::pow (std::complex<double> (stepRe[i], stepIm[i]), static_cast<double> (first));
            rotorRe[i] = r.real();
            rotorIm[i] = r.imag();
        }
        for (int k = first; k < last; ++k)
        {
            const double x = h[k];
            for (int p = 0; p < lanes; ++p)
            {
                sumRe[static_cast<std::size_t> (p)] += x * rotorRe[static_cast<std::size_t> (p)];
                sumIm[static_cast<std::size_t> (p)] += x * rotorIm[static_cast<std::size_t> (p)];
                const double re = rotorRe[static_cast<std::size_t> (p)] * stepRe[static_cast<std::size_t> (p)]
                                  - rotorIm[static_cast<std::size_t> (p)] * stepIm[static_cast<std::size_t> (p)];
                const double im = rotorRe[static_cast<std::size_t> (p)] * stepIm[static_cast<std::size_t> (p)]
                                  + rotorIm[static_cast<std::size_t> (p)] * stepRe[static_cast<std::size_t> (p)];
                rotorRe[static_cast<std::size_t> (p)] = re;
                rotorIm[static_cast<std::size_t> (p)] = im;
            }
        }
        for (int p = 0; p < count; ++p)
            responses[static_cast<std::size_t> (p)] = std::complex<double> (sumRe[static_cast<std::size_t> (p)], sumIm[static_cast<std::size_t> (p)]);
    };

    const auto i = static_cast<std::size_t> (index);
    const auto& state = target.states[i];
    const auto levels = state.filtersV0.size();
    data.responsesV0[i].resize (levels);
    data.responsesV1[i].resize (levels);
    std::vector<std::function<void()>> tasks;
    for (std::size_t level = 0; level < levels; ++level)
        tasks.emplace_back ([&, level] {
            analyse (state.filtersV0[level], data.responsesV0[i][level]);
            analyse (state.filtersV1[level], data.responsesV1[i][level]);
        });
    PluginParallelTasks::run (tasks);
}

//==============================================================================
namespace
{
constexpr float keyTolerance = 0.001f;
constexpr double designReferenceFrequency = 1000.0; // Hz: the minimum-phase design keeps the gain here

bool closeEnough (float a, float b) noexcept
{
    return a == b || std::abs (a - b) < keyTolerance;
}

constexpr int lfeChannelType = 4;   // juce::AudioChannelSet::LFE
constexpr int lfe2ChannelType = 19; // juce::AudioChannelSet::LFE2
} // namespace

bool LoudnessContourFIR::FilterKey::matches (const FilterKey& other) const noexcept
{
    return type == other.type && makeup == other.makeup && lfe == other.lfe && closeEnough (level, other.level)
           && closeEnough (weight, other.weight) && closeEnough (outputGainDb, other.outputGainDb)
           && closeEnough (trueGainDb, other.trueGainDb);
}

bool LoudnessContourFIR::isLfeChannel (int channel) const noexcept
{
    int type = -1;

    if (channelTypes != nullptr && channelTypes->size() > channel)
        type = channelTypes->getUnchecked (channel);
    else if (channelSetOverride.has_value())
        type = static_cast<int> (channelSetOverride->getTypeOfChannel (channel));

    return type == lfeChannelType || type == lfe2ChannelType;
}

const LoudnessContourFIR::ChannelState* LoudnessContourFIR::getChannelState (int channel) const noexcept
{
    if (channel < 0 || static_cast<std::size_t> (channel) >= channelStates.size())
        return nullptr;

    return &channelStates[static_cast<std::size_t> (channel)];
}

//==============================================================================
bool LoudnessContourFIR::isDitherActive (int ballisticsType, float ditherStrength) noexcept
{
    return ditherStrength > 0.0f && isDitheredBallistics (ballisticsType);
}

bool LoudnessContourFIR::controlsMatch (const Controls& a, const Controls& b) noexcept
{
    for (int i = 0; i < controlCount; ++i)
        if (! closeEnough (a[i], b[i]))
            return false;

    return true;
}

float LoudnessContourFIR::smoothControlStep (float& step, const Ballistics& ballistics, float current, float target) noexcept
{
    return LoudnessEQSmoothing::smoothControlStep (step, ballistics, current, target);
}

void LoudnessContourFIR::resetContourLevelState (Controls& step, Dither& dither) noexcept
{
    step.values.fill (0.0f);
    dither = Dither {};
}

void LoudnessContourFIR::smoothContourControls (Controls& current, const Controls& target, Controls& step, const Ballistics& ballistics,
                                                std::int64_t blockId, int seedIndex, float ditherStrength, Dither& dither) noexcept
{
    if (std::isinf (current[controlLevel]))
        current = target;

    Controls quantised = target;
    const float q = ditherStrength * 0.25f;

    if (isDitheredBallistics (ballistics.ballisticsType) && q > 0.0f)
    {
        LoudnessEQSmoothing::refreshBlockDither (dither, blockId, seedIndex, q);

        // The weight is a blend, not a level: it always keeps its exact target.
        for (const int index : { controlLevel, controlOutputGain, controlTrueGain, controlSpare })
            quantised[index] = LoudnessEQSmoothing::quantiseWithDither (current[index], target[index], q, dither.value);
    }

    for (int i = 0; i < controlCount; ++i)
        current[i] = smoothControlStep (step[i], ballistics, current[i], quantised[i]);
}

void LoudnessContourFIR::computeTargets (int channel)
{
    auto& target = channelStates[static_cast<std::size_t> (channel)].target;

    if (parameters == nullptr)
    {
        target.values.fill (0.0f);
        return;
    }

    const auto& p = *parameters;
    float offset = 0.0f;
    if (adaptiveSPL != nullptr)
        offset = adaptiveSPL->getAdaptiveOffset (adaptiveSPL->getCalibrationLevel());

    target[controlLevel] = p.getFloat (PluginParamFloat::referenceSPL) + offset;
    target[controlWeight] = p.getFloat (PluginParamFloat::contourWeight) / 100.0f;
    target[controlOutputGain] = p.getFloat (PluginParamFloat::outputGainV2);

    float g = p.getFloat (PluginParamFloat::trueGainV3);
    const float lowest = p.getFloat (PluginParamFloat::trueGainMin);
    g = lowest > g ? lowest : std::min (p.getFloat (PluginParamFloat::trueGainMax), g);
    if (g == 0.0f || std::abs (g) < 0.01f)
        g = 0.0f;
    target[controlTrueGain] = g;
    target[controlSpare] = 0.0f;
}

void LoudnessContourFIR::smoothChannel (int channel, bool linked)
{
    Ballistics ballistics;
    ballistics.blockSize = blockSize;
    float ditherStrength = 0.0f;

    if (parameters != nullptr)
    {
        ballistics.attack = parameters->getAttack();
        ballistics.release = parameters->getRelease();
        ballistics.ballisticsType = parameters->getInt (PluginParamInt::ballisticsType);
        ditherStrength = parameters->getFloat (PluginParamFloat::ditherStrength);
    }
    else
    {
        ballistics.ballisticsType = 1; // direct, without dither
    }

    auto& state = channelStates[static_cast<std::size_t> (channel)];
    auto& dither = linked ? channelStates.front().dither : state.dither;
    smoothContourControls (state.current, state.target, state.step, ballistics, processedHops, linked ? 0 : channel, ditherStrength, dither);
}

LoudnessContourFIR::FilterKey LoudnessContourFIR::makeDesiredKey (const ChannelState& state, bool lfe) const noexcept
{
    FilterKey key;
    key.type = designType;
    key.level = state.current[controlLevel];
    key.weight = state.current[controlWeight];
    key.outputGainDb = state.current[controlOutputGain];
    key.trueGainDb = state.current[controlTrueGain];
    key.makeup = parameters != nullptr && parameters->getBool (PluginParamBool::enableMakeupGain);
    key.lfe = lfe;
    return key;
}

void LoudnessContourFIR::update (int channel, bool init)
{
    // One call per block updates the whole bus; the calls for the other channels find it done.
    if (channel != 0 || channelStates.empty() || filterLength == 0)
        return;

    // A type whose filters are not loaded yet keeps the filters of the type heard so far: the engine
    // loads it off the audio thread, and the change follows in the first block after.
    int contourType = std::clamp (parameters != nullptr ? parameters->getInt (PluginParamInt::loudnessContourType) : 0, 0, loudnessContourTypeCount - 1);
    if (contourType != designType && ! isTypeReady (contourType))
    {
        tablesWanted.store (true, std::memory_order_relaxed);
        contourType = designType;
    }
    designType = contourType;
    const int loudnessType = parameters != nullptr ? parameters->getInt (PluginParamInt::loudnessTypeV2) : 0;
    sharedMode = PluginParams::isChannelLinked (loudnessType) || ! isLevelDependentContour (contourType);

    const int count = static_cast<int> (channelStates.size());

    if (sharedMode)
    {
        computeTargets (0);
        for (int c = 1; c < count; ++c)
            channelStates[static_cast<std::size_t> (c)].target = channelStates.front().target;

        for (int c = 0; c < count; ++c)
        {
            smoothChannel (c, true);
            auto& state = channelStates[static_cast<std::size_t> (c)];
            state.desiredKey = makeDesiredKey (state, false);
        }

        for (int c = 1; c < count; ++c)
            channelStates[static_cast<std::size_t> (c)].desiredKey = channelStates.front().desiredKey;
    }
    else
    {
        for (int c = 0; c < count; ++c)
        {
            computeTargets (c);
            smoothChannel (c, false);
            auto& state = channelStates[static_cast<std::size_t> (c)];
            state.desiredKey = makeDesiredKey (state, state.isLfe);
        }
    }

    if (init)
        return;

    ++updateCount;
    const auto tableDesigns = tableDesignCount;

    for (int c = 0; c < count; ++c)
    {
        auto& state = channelStates[static_cast<std::size_t> (c)];

        if (state.builtKey.matches (state.desiredKey))
        {
            resetContourLevelState (state.step, state.dither);
            continue;
        }

        // A move too small to change the response keeps the filter; the smoothing is left as it is, so
        // the controls follow exactly the path they would with every step designed.
        if (responseToleranceDb > 0.0 && responsesClose (*bank, state.builtKey, state.desiredKey, responseToleranceDb))
            continue;

        const int spare = 1 - state.activeSlot;
        state.builtKey = getLeadingKey (state);
        state.designUpdate = updateCount;

        // A channel whose new key matches one an earlier channel received in this update takes that filter
        // instead of designing it again: in shared mode every channel, in per-channel mode those whose
        // smoothed values agree (with direct ballistics all but the LFE).
        const ChannelState* source = nullptr;
        for (int d = 0; d < c && source == nullptr; ++d)
        {
            const auto& other = channelStates[static_cast<std::size_t> (d)];
            if (other.designUpdate == updateCount && other.builtKey.matches (state.builtKey))
                source = &other;
        }

        auto& target = state.slots[static_cast<std::size_t> (spare)];
        if (source != nullptr)
        {
            convolver.copyFilter (source->slots[static_cast<std::size_t> (1 - source->activeSlot)], target);
            std::memcpy (state.displayTaps.get(), source->displayTaps.get(), sizeof (double) * state.displayTaps.getSize());
        }
        else
        {
            designFilter (c);
            std::memcpy (target.spectrum.get(), designSpectrum.get(), sizeof (float) * designSpectrum.getSize());
            target.olderBlock = -1;
        }

        state.responseStale = true;
        state.responseChanged = true;
        state.crossfadePending = true;
    }

    // A node costs a design: only in an update that designed nothing else, so no block carries two.
    if (tableDesignCount == tableDesigns)
        designMissingNode();
    for (auto& state : channelStates)
        state.previousKey = state.desiredKey;
}

LoudnessContourFIR::FilterKey LoudnessContourFIR::getLeadingKey (const ChannelState& state) const noexcept
{
    const auto& key = state.desiredKey;
    const auto& previous = state.previousKey;
    if (responseToleranceDb <= 0.0 || bank == nullptr || ! sameDesignNode (key, previous) || ! std::isfinite (key.level)
        || ! std::isfinite (previous.level))
        return key;

    // A level that glides on keeps its direction for a while: the filter is built ahead of it, as far as
    // its response stays within the tolerance of the level's own, so that it stays valid while the level
    // passes it and twice as far. A jump (more than maxLeadStep phon in one update) is no glide.
    constexpr float maxLeadStep = 1.0f;
    const float step = key.level - previous.level;
    if (step == 0.0f || std::abs (step) > maxLeadStep)
        return key;
    // The farthest lead of up to two updates' steps that stays close, to a 32nd of the range.
    auto leadBy = [&] (float updates) {
        auto lead = key;
        lead.level = key.level + updates * step;
        return lead;
    };
    auto fits = [&] (float updates) {
        const auto lead = leadBy (updates);
        return lead.level >= 20.0f && lead.level <= 120.0f && responsesClose (*bank, lead, key, responseToleranceDb);
    };
    float near = 0.0f, far = 2.0f;
    if (fits (far))
        return leadBy (far);
    for (int i = 0; i < 5; ++i)
    {
        const float middle = 0.5f * (near + far);
        (fits (middle) ? near : far) = middle;
    }
    return near > 0.0f ? leadBy (near) : key;
}

LoudnessContourFIR::DesignMix LoudnessContourFIR::getDesignMix (const FilterBank& filters, const FilterKey& key) noexcept
{
    DesignMix mix;

    if (key.lfe)
    {
        mix.lfe = true;
        mix.identityGain = mix.cId = decibelsToGain<double> (false, key.outputGainDb);
        return mix;
    }

    const int type = std::clamp (key.type, 0, loudnessContourTypeCount - 1);
    const auto& set = filters.states[static_cast<std::size_t> (type)];
    const auto& identitySet = filters.states[LoudnessContourFIR::identityState];
    mix.type = type;
    double frac = 0.0;

    if (set.getLevelCount() >= 2)
    {
        const double level = key.level;
        if (level >= 120.0)
            mix.lo = mix.hi = levelCount - 1;
        else if (level >= 20.0)
        {
            const int m = static_cast<int> (std::floor (level / 10.0));
            mix.lo = m - 2;
            mix.hi = m - 1;
            frac = (level - 10.0 * m) / 10.0;
        }
        // Below 20 phon, and a level that is no number, use the 20-phon filter.
    }

    const double identityGain = decibelsToGain<double> (false, key.outputGainDb + (key.makeup && ! identitySet.gainsV0.empty() ? identitySet.gainsV0.front() : 0.0));
    mix.identityGain = mix.cId = identityGain;

    const float w = key.weight;
    if (w == 0.0f || std::abs (w) < keyTolerance || ! std::isfinite (w) || set.getLevelCount() < 1)
        return mix;

    mix.weighted = true;
    mix.compensation = w < 0.0f;
    const auto& gains = mix.compensation ? set.gainsV1 : set.gainsV0;
    const double a = std::abs (static_cast<double> (w));
    const double gLo = decibelsToGain<double> (false, key.outputGainDb + (key.makeup ? gains[static_cast<std::size_t> (mix.lo)] : 0.0));
    const double gHi = decibelsToGain<double> (false, key.outputGainDb + (key.makeup ? gains[static_cast<std::size_t> (mix.hi)] : 0.0));
    mix.cLo = gLo * (1.0 - frac) * a;
    mix.cHi = frac * gHi * a;
    mix.share = 1.0 - a;
    mix.cId = identityGain * mix.share;
    return mix;
}

bool LoudnessContourFIR::responsesClose (const FilterBank& filters, const FilterKey& a, const FilterKey& b, double toleranceDb) noexcept
{
    if (a.matches (b))
        return true;
    const auto* probes = filters.probes.get();
    if (probes == nullptr || a.type != b.type || a.makeup != b.makeup || a.lfe != b.lfe || ! filters.isLoaded (std::clamp (a.type, 0, loudnessContourTypeCount - 1)))
        return false;

    const auto mixA = getDesignMix (filters, a);
    const auto mixB = getDesignMix (filters, b);

    // The mix's response at probe p, relative to the common delay.
    auto response = [probes] (const DesignMix& mix, int p) {
        std::complex<double> h (mix.cId, 0.0);
        if (mix.weighted)
        {
            const auto t = static_cast<std::size_t> (mix.type);
            const auto& table = mix.compensation ? probes->responsesV1[t] : probes->responsesV0[t];
            const auto i = static_cast<std::size_t> (p);
            h += mix.cLo * table[static_cast<std::size_t> (mix.lo)][i] + mix.cHi * table[static_cast<std::size_t> (mix.hi)][i];
        }
        return std::abs (h);
    };

    // |20 log10 (ra / rb)| <= tolerance, compared as squared ratios.
    const double limit = std::pow (10.0, toleranceDb / 10.0);
    constexpr double floor = 1e-12; // magnitudes this small carry no audible response
    const int count = mixA.lfe ? 1 : probes->count;
    for (int p = 0; p < count; ++p)
    {
        const double ra = response (mixA, p), rb = response (mixB, p);
        if (ra < floor && rb < floor)
            continue;
        const double r = (ra * ra) / (rb * rb);
        if (! (r <= limit && r * limit >= 1.0))
            return false;
    }
    return true;
}

std::shared_ptr<const LoudnessContourFIR::FilterBank> LoudnessContourFIR::findLoadedBank (double rate)
{
    const std::lock_guard<std::mutex> lock (bankCacheMutex());
    const auto& cache = bankCache();
    for (const auto& [loadedRate, bank] : cache)
        if (sameRate (loadedRate, rate))
            if (auto found = bank.lock())
                return found;
    return nullptr;
}

void LoudnessContourFIR::designFilter (int channel)
{
    if (channels == 0 || filterLength == 0 || channel < 0 || static_cast<std::size_t> (channel) >= channelStates.size())
        return;

    auto& state = channelStates[static_cast<std::size_t> (channel)];
    if (! interpolateDesign (state.builtKey))
        designFromTables (state.builtKey, design.get(), designSpectrum.get());

    std::memcpy (state.displayTaps.get(), design.get(), sizeof (double) * static_cast<std::size_t> (filterLength));
    state.responseStale = true;
    ++designCount;
}

void LoudnessContourFIR::designFromTables (const FilterKey& key, double* taps, float* spectrum) noexcept
{
    const int n = filterLength;
    const auto& identitySet = bank->states[LoudnessContourFIR::identityState];
    const double* identity = identitySet.filtersV0.front().get();
    bool designed = false; // the taps are final (no minimum-phase conversion left to do)

    const auto mix = getDesignMix (*bank, key);

    if (mix.lfe)
    {
        const double gain = mix.identityGain;
        if (phaseMode == phaseMinimum)
        {
            // The minimum-phase form of the centred impulse is the impulse at tap 0: no cepstrum needed.
            std::fill (taps, taps + n, 0.0);
            taps[0] = gain;
        }
        else
        {
            for (int i = 0; i < n; ++i)
                taps[i] = identity[i] * gain;
        }
        designed = true;
    }
    else
    {
        const int type = mix.type;
        const auto& set = bank->states[static_cast<std::size_t> (type)];
        const int lo = mix.lo, hi = mix.hi;
        const double identityGain = mix.identityGain;
        // The minimum-phase design from the stored amplitudes needs only the mix's coefficients: the
        // time-domain mix would be overwritten unread.
        const bool mixTaps = phaseMode != phaseMinimum || minimumPhaseData == nullptr;
        double* scaledIdentity = identityScaled.get();
        if (mixTaps)
            for (int i = 0; i < n; ++i)
                scaledIdentity[i] = identity[i] * identityGain;

        // The design is cLo x filter[lo] + cHi x filter[hi] + cId x impulse.
        const double cLo = mix.cLo, cHi = mix.cHi, cId = mix.cId;
        const bool compensation = mix.compensation;

        if (! mix.weighted)
        {
            if (mixTaps)
                std::memcpy (taps, scaledIdentity, sizeof (double) * static_cast<std::size_t> (n));
        }
        else
        {
            const auto& filters = compensation ? set.filtersV1 : set.filtersV0;
            const double share = mix.share;
            const double* fLo = filters[static_cast<std::size_t> (lo)].get();
            const double* fHi = filters[static_cast<std::size_t> (hi)].get();

            if (mixTaps)
                for (int i = 0; i < n; ++i)
                    taps[i] = fLo[i] * cLo + fHi[i] * cHi + scaledIdentity[i] * share;
        }

        if (phaseMode == phaseMinimum)
        {
            designMinimumPhase (taps, type, lo, hi, cLo, cHi, cId, compensation);
            designed = true;
        }
    }

    if (! designed && phaseMode == phaseMinimum)
        minimumPhase.design (taps, n, sampleRate, designReferenceFrequency);

    convolver.transformFilter (taps, n, spectrum);
    ++tableDesignCount;
}

//==============================================================================
void LoudnessContourFIR::getNodeSpan (float level, int& first, double& t) noexcept
{
    constexpr double lowest = 20.0, highest = 20.0 + nodeSpacing * (nodeLevels - 1);
    double l = static_cast<double> (level);
    l = l >= lowest ? std::min (l, highest) : lowest; // no number designs as 20 phon, as getDesignMix() does
    constexpr int spans = (nodeLevels - 1) / 2;
    const int span = std::min (static_cast<int> ((l - lowest) / (2.0 * nodeSpacing)), spans - 1);
    first = 2 * span;
    t = (l - (lowest + nodeSpacing * first)) / (2.0 * nodeSpacing);
}

bool LoudnessContourFIR::usesDesignNodes (const FilterKey& key) const noexcept
{
    return responseToleranceDb > 0.0 && ! designNodes.empty() && ! key.lfe && isLevelDependentContour (key.type)
           && std::isfinite (key.weight) && std::abs (key.weight) >= keyTolerance && std::isfinite (key.outputGainDb);
}

bool LoudnessContourFIR::sameDesignNode (const FilterKey& a, const FilterKey& b) noexcept
{
    // Exact values: a node is the design of one key, and anything but the level must be what it was.
    return a.type == b.type && a.makeup == b.makeup && a.lfe == b.lfe && a.weight == b.weight && a.outputGainDb == b.outputGainDb;
}

LoudnessContourFIR::DesignNode* LoudnessContourFIR::findDesignNode (const FilterKey& key, int node) noexcept
{
    for (auto& slot : designNodes)
        if (slot.node == node && sameDesignNode (slot.key, key))
            return &slot;
    return nullptr;
}

bool LoudnessContourFIR::interpolateDesign (const FilterKey& key) noexcept
{
    if (! usesDesignNodes (key))
        return false;

    int first = 0;
    double t = 0.0;
    getNodeSpan (key.level, first, t);
    std::array<DesignNode*, 3> nodes {};
    int missing = -1;
    for (int i = 0; i < 3; ++i)
    {
        auto*& node = nodes[static_cast<std::size_t> (i)];
        node = findDesignNode (key, first + i);
        if (node != nullptr)
            node->lastUse = updateCount;
        else if (missing >= 0)
            return false; // two nodes missing: the filter itself costs less than them
        else
            missing = i;
    }
    // One node missing costs what designing the filter itself would, and serves the next moves too.
    if (missing >= 0)
    {
        auto* slot = takeNodeSlot();
        if (slot == nullptr)
            return false;
        designNode (*slot, key, first + missing);
        nodes[static_cast<std::size_t> (missing)] = slot;
    }

    // Lagrange weights on the span's nodes at t = 0, 1/2 and 1.
    const double w0 = 2.0 * (t - 0.5) * (t - 1.0), w1 = -4.0 * t * (t - 1.0), w2 = 2.0 * t * (t - 0.5);
    const double* a = nodes[0]->taps.get();
    const double* b = nodes[1]->taps.get();
    const double* c = nodes[2]->taps.get();
    double* taps = design.get();
    for (int k = 0; k < filterLength; ++k)
        taps[k] = w0 * a[k] + w1 * b[k] + w2 * c[k];

    const auto f0 = static_cast<float> (w0), f1 = static_cast<float> (w1), f2 = static_cast<float> (w2);
    const float* sa = nodes[0]->spectrum.get();
    const float* sb = nodes[1]->spectrum.get();
    const float* sc = nodes[2]->spectrum.get();
    float* spectrum = designSpectrum.get();
    const auto size = designSpectrum.getSize();
    for (std::size_t k = 0; k < size; ++k)
        spectrum[k] = f0 * sa[k] + f1 * sb[k] + f2 * sc[k];

    return true;
}

bool LoudnessContourFIR::designFromNodes (const FilterKey& key) noexcept
{
    if (! usesDesignNodes (key))
        return false;
    ++updateCount;
    int first = 0;
    double t = 0.0;
    getNodeSpan (key.level, first, t);
    for (int i = 0; i < 3; ++i)
    {
        if (auto* node = findDesignNode (key, first + i))
        {
            node->lastUse = updateCount;
            continue;
        }
        auto* slot = takeNodeSlot();
        if (slot == nullptr)
            return false;
        designNode (*slot, key, first + i);
    }
    return interpolateDesign (key);
}

LoudnessContourFIR::DesignNode* LoudnessContourFIR::takeNodeSlot() noexcept
{
    DesignNode* slot = nullptr;
    for (auto& candidate : designNodes)
        if (slot == nullptr || candidate.node < 0 || (slot->node >= 0 && candidate.lastUse < slot->lastUse))
            slot = &candidate;
    // Every node is wanted in this update: designing another would only push a wanted one out.
    if (slot == nullptr || (slot->node >= 0 && slot->lastUse == updateCount))
        return nullptr;
    return slot;
}

void LoudnessContourFIR::designNode (DesignNode& slot, const FilterKey& key, int node) noexcept
{
    slot.key = key;
    slot.key.level = static_cast<float> (20.0 + nodeSpacing * node);
    slot.key.trueGainDb = 0.0f;
    slot.node = node;
    slot.lastUse = updateCount;
    designFromTables (slot.key, slot.taps.get(), slot.spectrum.get());
}

void LoudnessContourFIR::designMissingNode() noexcept
{
    // The nodes wanted now, most needed first: every channel's span, then one span on either side,
    // the side the level moves towards first. Those present are marked as wanted in this update.
    constexpr int maxWanted = 64;
    std::array<std::pair<const FilterKey*, int>, maxWanted> missing {};
    int missingCount = 0;
    auto want = [&] (const FilterKey& key, int node) {
        if (node < 0 || node >= nodeLevels)
            return;
        if (auto* found = findDesignNode (key, node))
            found->lastUse = updateCount;
        else if (missingCount < maxWanted)
            missing[static_cast<std::size_t> (missingCount++)] = { &key, node };
    };

    for (int pass = 0; pass < 2; ++pass)
        for (const auto& state : channelStates)
        {
            const auto& key = state.desiredKey;
            // Only for a key that holds still but for its level: nodes of a moving weight or gain go unused.
            if (! usesDesignNodes (key) || ! sameDesignNode (key, state.previousKey))
                continue;
            int first = 0;
            double t = 0.0;
            getNodeSpan (key.level, first, t);
            if (pass == 0)
            {
                for (int i = 0; i < 3; ++i)
                    want (key, first + i);
            }
            else
            {
                const int towards = key.level >= state.previousKey.level ? 1 : -1;
                for (const int side : { towards, -towards })
                    for (int i = 1; i <= 2; ++i)
                        want (key, side > 0 ? first + 2 + i : first - i);
            }
        }

    if (missingCount == 0)
        return;
    if (auto* slot = takeNodeSlot())
        designNode (*slot, *missing.front().first, missing.front().second);
}

void LoudnessContourFIR::clearDesignNodes() noexcept
{
    for (auto& slot : designNodes)
    {
        slot.node = -1;
        slot.lastUse = 0;
    }
}

void LoudnessContourFIR::designMinimumPhase (double* taps, int type, int lo, int hi, double cLo, double cHi, double cId, bool compensation) noexcept
{
    const int n = filterLength;

    if (minimumPhaseData == nullptr)
    {
        minimumPhase.design (taps, n, sampleRate, designReferenceFrequency);
        return;
    }

    // Every filter is symmetric about the common centre, so the mix's spectrum is the mix of the
    // zero-phase amplitudes times one delay: its magnitude needs no transform of the taps.
    const auto t = static_cast<std::size_t> (type);
    const auto& amplitudes = compensation ? minimumPhaseData->amplitudesV1[t] : minimumPhaseData->amplitudesV0[t];
    const auto& references = compensation ? minimumPhaseData->referenceV1[t] : minimumPhaseData->referenceV0[t];
    const auto identity = static_cast<std::size_t> (identityState);
    const float* aLo = amplitudes[static_cast<std::size_t> (lo)].get();
    const float* aHi = amplitudes[static_cast<std::size_t> (hi)].get();
    const float* aId = minimumPhaseData->amplitudesV0[identity].front().get();
    const auto fLo = static_cast<float> (cLo), fHi = static_cast<float> (cHi), fId = static_cast<float> (cId);
    float* magnitude = designMagnitude.get();
    const int bins = static_cast<int> (designMagnitude.getSize());
    for (int k = 0; k < bins; ++k)
        magnitude[k] = std::abs (fLo * aLo[k] + fHi * aHi[k] + fId * aId[k]);

    const std::complex<double> reference = cLo * references[static_cast<std::size_t> (lo)] + cHi * references[static_cast<std::size_t> (hi)]
                                           + cId * minimumPhaseData->referenceV0[identity].front();
    minimumPhase.designFromMagnitude (magnitude, std::abs (reference), taps, n);
}

void LoudnessContourFIR::computeResponse (int channel) noexcept
{
    const auto index = static_cast<std::size_t> (channel);
    if (index >= responses.size() || index >= channelStates.size() || static_cast<int> (responses[index].size()) < fftSize / 2 + 1
        || displayTime.isEmpty())
        return;

    auto& state = channelStates[index];
    displayTime.clear();
    std::memcpy (displayTime.get(), state.displayTaps.get(), sizeof (double) * state.displayTaps.getSize());
    fft.transformForward (displayTime.get(), displaySpectrum.get());
    fft.reorder (displaySpectrum.get(), displayTime.get());
    fft.getMagnitudes (displayTime.get(), responses[index].data(), false);
    state.responseStale = false;
}

void LoudnessContourFIR::updateResponses()
{
    if (channels == 0 || filterLength == 0)
        return;

    for (auto& state : channelStates)
    {
        state.responseStale = true;
        state.responseChanged = true;
    }
}

const float* LoudnessContourFIR::getResponse (int channel)
{
    if (channel >= 0 && static_cast<std::size_t> (channel) < channelStates.size() && channelStates[static_cast<std::size_t> (channel)].responseStale)
        computeResponse (channel);

    return LoudnessContour::getResponse (channel);
}

bool LoudnessContourFIR::consumeResponseChanged (int channel)
{
    if (channel < 0 || channel >= channels || static_cast<std::size_t> (channel) >= channelStates.size())
        return false;

    auto& state = channelStates[static_cast<std::size_t> (channel)];
    const bool changed = state.responseChanged;
    state.responseChanged = false;
    return changed;
}

float LoudnessContourFIR::getAverageGainDb()
{
    // A bus without channels changes no gain.
    if (channelStates.empty())
        return 0.0f;

    double sum = 0.0;
    for (const auto& state : channelStates)
        if (! state.isLfe && std::isfinite (state.builtKey.outputGainDb))
            sum += state.builtKey.outputGainDb;

    return static_cast<float> (sum / static_cast<double> (channelStates.size()));
}

//==============================================================================
template <typename In, typename Out>
void LoudnessContourFIR::filterChunk (ChannelState& state, const In* in, Out* out, int count, double scale, int offset, int total) noexcept
{
    const int active = state.activeSlot;

    // Without an output only the input history matters, and both slots share it.
    if (! state.crossfadePending || out == nullptr)
    {
        convolver.convolve<In, Out> (state.stream, state.slots[static_cast<std::size_t> (active)], out, nullptr, nullptr, in, count, scale);
        return;
    }

    // Both slots hear the same input and delay it equally, so their outputs are time-aligned: the
    // weights apply to them as they are, and the change spreads over the whole block in either phase mode.
    double* slotOutputs[2] = { output0.get(), output1.get() };
    convolver.convolve<In, double> (state.stream, state.slots[0], slotOutputs[0], &state.slots[1], slotOutputs[1], in, count, scale);

    const double inverseTotal = 1.0 / static_cast<double> (total);
    for (int j = 0; j < count; ++j)
    {
        const double d = std::clamp (static_cast<double> (offset + j + 1) * inverseTotal, 0.0, 1.0);
        const double w = active == 1 ? 1.0 - d : d; // the share of slot 1
        out[j] = static_cast<Out> ((1.0 - w) * slotOutputs[0][j] + w * slotOutputs[1][j]);
    }
}

template <typename In, typename Out>
void LoudnessContourFIR::processBlock (int channel, const In* in, Out* out, int count, double scale) noexcept
{
    if (channel < 0 || channel >= channels || static_cast<std::size_t> (channel) >= channelStates.size() || filterLength == 0)
        return;

    update (channel, false);

    if (adaptiveSPL != nullptr && adaptiveSPL->renderCalibrationSignal (channel, out, count))
        return;

    if (count <= 0)
        return;

    auto& state = channelStates[static_cast<std::size_t> (channel)];

    // One pass convolves at most processCapacity samples (the size of the crossfade buffers); a longer
    // block runs in passes, the crossfade ramp still spanning the whole block.
    for (int offset = 0; offset < count;)
    {
        const int chunk = std::min (count - offset, processCapacity);
        Out* chunkOut = out != nullptr ? out + offset : nullptr;

        if (in == nullptr)
            filterChunk (state, silence.get(), chunkOut, chunk, 1.0, offset, count);
        else
            filterChunk (state, in + offset, chunkOut, chunk, scale, offset, count);

        offset += chunk;
    }

    if (state.crossfadePending)
    {
        state.crossfadePending = false;
        state.activeSlot = 1 - state.activeSlot;
    }
}

void LoudnessContourFIR::process (int channel, const float* in, float* out, int count, double scale) { processBlock (channel, in, out, count, scale); }
void LoudnessContourFIR::process (int channel, const float* in, double* out, int count, double scale) { processBlock (channel, in, out, count, scale); }
void LoudnessContourFIR::process (int channel, const double* in, float* out, int count, double scale) { processBlock (channel, in, out, count, scale); }
void LoudnessContourFIR::process (int channel, const double* in, double* out, int count, double scale) { processBlock (channel, in, out, count, scale); }
