#include "LoudnessContourResponse/LoudnessContourResponse.h"

#include "LoudnessContourType/LoudnessContourType.h"
#include "LoudnessKWeightingFilter/LoudnessKWeightingFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int makeupFlag = 1;
constexpr int lfeFlag = 2;

bool sameKey (const LoudnessContourFIR::FilterKey& a, const LoudnessContourFIR::FilterKey& b) noexcept
{
    // Exact: the display follows every design the contour makes, and a key is only republished
    // when the contour built a new filter.
    const auto same = [] (float x, float y) { return x == y || (std::isnan (x) && std::isnan (y)); };
    return a.type == b.type && a.makeup == b.makeup && a.lfe == b.lfe && same (a.level, b.level)
           && same (a.weight, b.weight) && same (a.outputGainDb, b.outputGainDb) && same (a.trueGainDb, b.trueGainDb);
}
} // namespace

//==============================================================================
void LoudnessContourResponse::Published::publish (const LoudnessContour* contour) noexcept
{
    const auto* fir = dynamic_cast<const LoudnessContourFIR*> (contour);
    const int count = fir != nullptr && fir->getFilterLength() > 0 ? std::clamp (fir->getChannels(), 0, maxChannels) : 0;
    const double rate = fir != nullptr ? fir->getSampleRate() : 0.0;

    bool changed = count != lastChannels || rate != lastRate;
    for (int c = 0; c < count && ! changed; ++c)
    {
        const auto* state = fir->getChannelState (c);
        changed = state == nullptr || ! sameKey (state->builtKey, lastKeys[(size_t) c]);
    }
    if (! changed)
        return;

    const std::uint32_t s = sequence.load (std::memory_order_relaxed);
    sequence.store (s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    sampleRate.store (rate, std::memory_order_relaxed);
    channels.store (count, std::memory_order_relaxed);
    for (int c = 0; c < count; ++c)
    {
        const auto* state = fir->getChannelState (c);
        const auto key = state != nullptr ? state->builtKey : LoudnessContourFIR::FilterKey {};
        auto& entry = entries[(size_t) c];
        entry.type.store (key.type, std::memory_order_relaxed);
        entry.flags.store ((key.makeup ? makeupFlag : 0) | (key.lfe ? lfeFlag : 0), std::memory_order_relaxed);
        entry.level.store (key.level, std::memory_order_relaxed);
        entry.weight.store (key.weight, std::memory_order_relaxed);
        entry.outputGainDb.store (key.outputGainDb, std::memory_order_relaxed);
        entry.trueGainDb.store (key.trueGainDb, std::memory_order_relaxed);
        lastKeys[(size_t) c] = key;
    }

    sequence.store (s + 2, std::memory_order_release);
    lastChannels = count;
    lastRate = rate;
}

bool LoudnessContourResponse::Published::read (Snapshot& out) const noexcept
{
    const std::uint32_t before = sequence.load (std::memory_order_acquire);
    if ((before & 1u) != 0)
        return false;

    out.sampleRate = sampleRate.load (std::memory_order_relaxed);
    out.channels = std::clamp (channels.load (std::memory_order_relaxed), 0, maxChannels);
    for (int c = 0; c < out.channels; ++c)
    {
        const auto& entry = entries[(size_t) c];
        auto& key = out.keys[(size_t) c];
        key.type = entry.type.load (std::memory_order_relaxed);
        const int flags = entry.flags.load (std::memory_order_relaxed);
        key.makeup = (flags & makeupFlag) != 0;
        key.lfe = (flags & lfeFlag) != 0;
        key.level = entry.level.load (std::memory_order_relaxed);
        key.weight = entry.weight.load (std::memory_order_relaxed);
        key.outputGainDb = entry.outputGainDb.load (std::memory_order_relaxed);
        key.trueGainDb = entry.trueGainDb.load (std::memory_order_relaxed);
    }

    std::atomic_thread_fence (std::memory_order_acquire);
    out.version = before;
    return sequence.load (std::memory_order_relaxed) == before;
}

//==============================================================================
LoudnessContourResponse::LoudnessContourResponse() = default;
LoudnessContourResponse::~LoudnessContourResponse() = default;

const std::vector<float>& LoudnessContourResponse::getResponse (int channel) const noexcept
{
    static const std::vector<float> none;
    return channel >= 0 && channel < channelCount ? responses[(size_t) channel] : none;
}

bool LoudnessContourResponse::update (const Published& published, int analyserSize)
{
    Published::Snapshot snapshot;
    if (! published.read (snapshot))
        return false;

    if (snapshot.version == computedVersion && snapshot.sampleRate == computedRate && analyserSize == computedSize)
        return false;

    if (analyserSize < 2 || snapshot.channels < 1)
    {
        const bool had = channelCount > 0;
        channelCount = 0;
        computedVersion = snapshot.version;
        computedRate = snapshot.sampleRate;
        computedSize = analyserSize;
        return had;
    }

    if (bank == nullptr || bank->sampleRate != snapshot.sampleRate)
        bank = LoudnessContourFIR::findLoadedBank (snapshot.sampleRate);
    if (bank == nullptr)
        return false; // nothing loaded for the rate (yet): try again next frame

    const bool redoAll = snapshot.sampleRate != computedRate || analyserSize != computedSize;
    if ((int) responses.size() < snapshot.channels)
        responses.resize ((size_t) snapshot.channels);

    bool computed = false;
    for (int c = 0; c < snapshot.channels; ++c)
    {
        const auto& key = snapshot.keys[(size_t) c];
        auto& response = responses[(size_t) c];
        if (! redoAll && c < channelCount && sameKey (key, computedKeys[(size_t) c]) && ! response.empty())
            continue;

        // Channels with one key (every channel of a linked contour) share one transform.
        int same = -1;
        for (int d = 0; d < c && same < 0; ++d)
            if (sameKey (snapshot.keys[(size_t) d], key) && ! responses[(size_t) d].empty())
                same = d;

        if (same >= 0)
            response = responses[(size_t) same];
        else if (! computeInto (*bank, key, analyserSize, response))
            response.clear();

        computedKeys[(size_t) c] = key;
        computed = true;
    }

    channelCount = snapshot.channels;
    computedVersion = snapshot.version;
    computedRate = snapshot.sampleRate;
    computedSize = analyserSize;
    return computed;
}

float LoudnessContourResponse::getLevelChangeDb (const std::vector<float>& gains, double sampleRate)
{
    const int bins = (int) gains.size();
    if (bins < 2 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0.0f;

    // Pink noise has equal power per octave, so per hertz it falls as 1/f; K-weighted, as the meter
    // hears it. DC carries no pink power.
    LoudnessKWeightingFilter k;
    k.design (0, 0, sampleRate);
    const double spacing = 0.5 * sampleRate / (double) (bins - 1);
    double dry = 0.0, wet = 0.0;
    for (int bin = 1; bin < bins; ++bin)
    {
        const double f = bin * spacing;
        const double kGain = k.getMagnitude (f);
        const double weight = kGain * kGain / f;
        const double g = gains[(size_t) bin];
        dry += weight;
        wet += weight * g * g;
    }
    if (! (dry > 0.0))
        return 0.0f;
    return wet > 0.0 ? (float) (10.0 * std::log10 (wet / dry)) : -std::numeric_limits<float>::infinity();
}

std::vector<float> LoudnessContourResponse::computeResponse (double sampleRate, const LoudnessContourFIR::FilterKey& key,
                                                             int analyserSize)
{
    std::vector<float> out;
    if (bank == nullptr || bank->sampleRate != sampleRate)
        bank = LoudnessContourFIR::findLoadedBank (sampleRate);
    if (bank != nullptr)
        computeInto (*bank, key, analyserSize, out);
    return out;
}

bool LoudnessContourResponse::computeInto (const LoudnessContourFIR::FilterBank& filters,
                                           const LoudnessContourFIR::FilterKey& key, int analyserSize,
                                           std::vector<float>& out)
{
    const int N = filters.fftSize;
    const auto& identitySet = filters.states[LoudnessContourFIR::identityState];
    if (N < 2 || analyserSize < 2 || identitySet.filtersV0.empty())
        return false;

    if (fft.getSize() != N && ! fft.prepare (N, PluginFFTAnalyzer::windowRect))
        return false;

    // A type is read only once its filters are loaded (the keys shown are of filters the engine built,
    // so this holds but for a bank rebuilt in between).
    if (! key.lfe && ! filters.isLoaded (std::clamp (key.type, 0, loudnessContourTypeCount - 1)))
        return false;

    // The filter exactly as the contour mixes it (every filter is n values, centred alike), zero-padded to N.
    const int n = std::min (filters.filterLength, N);
    const auto mix = LoudnessContourFIR::getDesignMix (filters, key);
    taps.assign ((size_t) N, 0.0);
    const double* identity = identitySet.filtersV0.front().get();
    for (int i = 0; i < n; ++i)
        taps[(size_t) i] = identity[i] * mix.cId;

    if (! mix.lfe && mix.weighted)
    {
        const auto& set = filters.states[(size_t) mix.type];
        const auto& bankFilters = mix.compensation ? set.filtersV1 : set.filtersV0;
        if (mix.lo >= (int) bankFilters.size() || mix.hi >= (int) bankFilters.size())
            return false;
        const double* fLo = bankFilters[(size_t) mix.lo].get();
        const double* fHi = bankFilters[(size_t) mix.hi].get();
        for (int i = 0; i < n; ++i)
            taps[(size_t) i] += fLo[i] * mix.cLo + fHi[i] * mix.cHi;
    }

    spectrum.resize ((size_t) N);
    canonical.resize ((size_t) N);
    magnitudes.resize ((size_t) (N / 2 + 1));
    fft.transformForward (taps.data(), spectrum.data());
    fft.reorder (spectrum.data(), canonical.data());
    fft.getMagnitudes (canonical.data(), magnitudes.data(), false);

    // The analyser's bin k lies at k x N / analyserSize of this transform's bins.
    const int bins = analyserSize / 2 + 1;
    const int last = N / 2;
    out.resize ((size_t) bins);
    const double step = (double) N / (double) analyserSize;
    for (int k = 0; k < bins; ++k)
    {
        const double position = std::min ((double) k * step, (double) last);
        const int i = std::min ((int) position, last);
        const int j = std::min (i + 1, last);
        const double t = position - (double) i;
        out[(size_t) k] = (float) ((1.0 - t) * magnitudes[(size_t) i] + t * magnitudes[(size_t) j]);
    }
    return true;
}
