/*
 * Measures momentary, short-term and integrated loudness, RMS, sample peak and true peak, for each
 * channel alone and for all channels linked, on top of Ebur128State cores. After configure has
 * built the states, process is called once per channel and block; it feeds the cores the selected
 * types need and records the readings, and the last channel's call also triggers the linked
 * measurement. A bit mask of types decides what is fed and measured. Window fill counts let a
 * reading start short and grow after a restart. The getters read the stored records, and the
 * loudness range is computed separately on request.
 */
#include "LoudnessMeter/LoudnessMeter.h"

#include "PluginLevelConversions/PluginLevelConversions.h"
#include "PluginParams/PluginParams.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr double minusInfinityD = -std::numeric_limits<double>::infinity();

// The weighted states' modes: momentary, short-term, sample and true peak, histogram gating; plus the
// loudness range when it is enabled at configuration. The unweighted ones leave out the peaks.
constexpr int weightedMode = 0x73;
constexpr int weightedModeWithRange = 0x7B;
constexpr int unweightedMode = 0x43;
constexpr int unweightedModeWithRange = 0x4B;

constexpr int integratedBits = Ebur128::EBUR128_MODE_INTEGRATED; // 0x05
// The integrated mode consists of this bit and 0x01. Only this one is cleared when gating stops,
// because 0x01 is also part of the base modes above.
constexpr int gatingBit = 0x04;

bool rateSupported (double rate)
{
    // NaN and infinity are refused, and the upper limit itself is excluded, so 2822400 is still
    // accepted.
    return std::isfinite (rate) && rate >= 16.0 && rate < 2822401.0;
}

int samplesFor (double seconds, double rate)
{
    const double n = seconds * rate;
    // Written as a negated comparison so that NaN also gives 0. 0.4 s at 48000 Hz gives 19200
    // samples.
    if (! (n > 0.0))
        return 0;
    // Saturates, because casting a double beyond the int range is undefined behaviour.
    return n >= (double) INT_MAX ? INT_MAX : (int) n;
}

// A level or loudness as the meter stores it: NaN and anything below the double range become -inf.
float toResult (double v)
{
    if (std::isnan (v) || v < -DBL_MAX)
        return minusInfinity;
    return (float) v;
}

bool maskHas (int mask, int bit) noexcept
{
    // The range test comes first, since shifting by a negative count or into the sign bit must not
    // happen; such types simply count as not selected.
    return bit >= 0 && bit < 31 && (mask & (1 << bit)) != 0;
}

int singleTypeMask (int type) noexcept
{
    // 4095 sets bits 0 to 11. Bits 0 to 4 are momentary, short-term, RMS, true peak and peak per
    // channel, 5 to 9 the same five linked, 10 and 11 integrated per channel and linked. Type 6
    // alone gives 64, and an unusable type gives an empty mask.
    if (type == LoudnessMeter::allTypes)
        return 4095;
    return (type >= 0 && type < 31) ? (1 << type) : 0;
}

// Feeds one core state for one call. The gating bit follows whether an integrated type is measured
// (and stays so); the peak bits are reduced for the call only, so the oversampler and the peak scan
// run only when a peak type needs them.
void feedState (Ebur128State* st, const float* input, int count, bool integrated, bool truePeak, bool peak)
{
    if (integrated)
        st->mode |= integratedBits;
    else
        st->mode &= ~gatingBit;

    // Saved after the gating change and before the peak reduction, so gating persists while the
    // peak bits come back. measurePeak checks those bits in the mode later.
    const int mode = st->mode;
    // True peak keeps both peak bits, as its reading includes the sample peak. With the sample
    // peak alone, just the 0x20 bit is dropped.
    if (! truePeak && ! peak)
        st->mode &= ~0x30;
    else if (peak && ! truePeak)
        st->mode &= ~0x20;
    Ebur128State::addFramesFloat (st, input, (uint64_t) count);
    st->mode = mode;
}

// A block quieter than one smallest normal float sample cannot come from the input: it is the decaying
// tail the weighting filter leaves after the programme stops (in double precision it would take about
// 3 s to reach zero). The edge check treats it as the digital silence it follows.
const double pilotSilenceFloorDb = gainToDecibels (false, (double) std::numeric_limits<float>::min());

// 10 log10 (channels): the level of a sum of equal channel energies above one channel's.
double channelSumOffset (int channels)
{
    // Two channels give 3.01 dB and six give 7.78 dB; one channel or none needs no correction.
    return channels > 1 ? gainToDecibels (false, std::sqrt ((double) channels)) : 0.0;
}
} // namespace

//==============================================================================
LoudnessMeter::LoudnessMeter() = default;

LoudnessMeter::~LoudnessMeter()
{
    reset();
}

// Drops the states themselves, so the channel list is empty afterwards and process must not be
// called until configure has run. The type mask and window lengths are left as they are.
void LoudnessMeter::reset()
{
    channels.clear();
    linked = ChannelState {};
    zeros.clear();
    interleaved.clear();
    resultsDirty = true;
    lra = minusInfinity;
    lraCount = 0.0f;
}

// Clears the measured history but keeps the states, window lengths, types and buffers, so
// measuring can go on without another configure.
void LoudnessMeter::restart()
{
    const auto restartRecord = [] (ChannelState& rec, int fill) {
        for (auto* state : { rec.weighted.get(), rec.unweighted.get() })
            if (state != nullptr)
                Ebur128State::clear (state);
        rec.values.fill (minusInfinity);
        rec.sums.fill (minusInfinity);
        rec.maxima.fill (minusInfinity);
        rec.counts.fill (0.0f);
        rec.pilots.fill (minusInfinity);
        for (auto& maximum : rec.runningMaxima)
            maximum.clear();
        rec.adaptiveFlags.fill (false);
        // A fill equal to the short-term window means the window counts as full. Readings then
        // cover the whole window from the first block on, with the cleared history as its older
        // part, instead of growing from zero.
        rec.fills.fill (fill);
        rec.effectiveWindows.fill (0);
        // The cached integrated value belongs to the history just cleared and must not be returned
        // for the new one.
        rec.cachedState = nullptr;
        rec.cachedIntegrated = minusInfinity;
        rec.cachedRevision = 0;
        rec.cacheValid = false;
    };

    // The fills configure() gives: the short-term window, none for a linked record without channels.
    for (auto& rec : channels)
        restartRecord (rec, shortTermWindow);
    restartRecord (linked, channels.empty() ? 0 : shortTermWindow);

    weightingPending = true;
    lra = minusInfinity;
    lraCount = 0.0f;
    resultsDirty = true;
}

// The order inside matters. The old records go first, the sample rate is set before the window
// lengths derived from it, the states exist before their channel codes are set, and the type mask
// is in place before the window histories are prepared, because that step reads it.
void LoudnessMeter::configure (int numChannels, int loudnessType, int historyBlockSize, bool newGainCorrection,
                               const std::optional<juce::AudioChannelSet>& newLayout, double newSampleRate,
                               const juce::Array<int>* newChannelTypes)
{
    reset();

    weighting = 0;
    weightingPending = true;
    gainCorrection = newGainCorrection;
    sampleRate = newSampleRate;
    integratedMode = 0;

    // At 48000 Hz the defaults are 14400 samples for RMS, 19200 for momentary and 144000 for
    // short-term. They replace lengths set earlier, so custom windows have to be set again after
    // this call.
    rmsWindow = samplesFor (0.3, sampleRate);
    momentaryWindow = samplesFor (0.4, sampleRate);
    shortTermWindow = samplesFor (3.0, sampleRate);

    layout = newLayout;
    // Only the pointer is stored, so the array must stay alive as long as channel types may be
    // looked up.
    channelTypes = newChannelTypes;

    const int count = std::max (numChannels, 0);
    const int blockSize = std::max (historyBlockSize, 0);
    channels.resize ((size_t) count);

    // With an unsupported rate no state is created. The measuring code checks for null states and
    // then yields minus infinity.
    const bool rateOk = rateSupported (sampleRate);
    const auto rate = rateOk ? (uint64_t) sampleRate : 0;
    // The unweighted states give levels (RMS, the level of integrated mode 1), which read the ring
    // alone: they keep neither running-sum histories nor frame maxima, only the weighted states do.
    // That is about a third of the meter's storage, all of which a prepare brings into memory.
    constexpr int unweightedHistories = 0;

    for (auto& rec : channels)
    {
        if (rateOk)
        {
            rec.weighted.reset (Ebur128State::create (1, rate, lraEnabled ? weightedModeWithRange : weightedMode,
                                                      blockSize, gainCorrection ? 1 : 0));
            rec.unweighted.reset (Ebur128State::create (1, rate, lraEnabled ? unweightedModeWithRange : unweightedMode,
                                                        unweightedHistories, 0, false));
            if (rec.unweighted != nullptr)
            {
                // Front-left stands for a weight of 1.0 here: levels must not depend on the
                // speaker position, just as they leave out the weighting filter.
                Ebur128State::setChannel (rec.unweighted.get(), 0, Ebur128::EBUR128_LEFT);
                Ebur128State::setUnweighted (rec.unweighted.get(), 1);
            }
        }
        rec.fills.fill (shortTermWindow);
    }

    // The linked states exist for 1 to 64 channels only. With more, the per-channel types still
    // work and the linked ones read minus infinity.
    if (count >= 1 && count <= 64 && rateOk)
    {
        linked.weighted.reset (Ebur128State::create ((unsigned) count, rate, lraEnabled ? weightedModeWithRange : weightedMode,
                                                     blockSize, gainCorrection ? 1 : 0));
        linked.unweighted.reset (Ebur128State::create ((unsigned) count, rate, lraEnabled ? unweightedModeWithRange : unweightedMode,
                                                       unweightedHistories, 0, false));
        if (linked.unweighted != nullptr)
        {
            for (unsigned c = 0; c < (unsigned) count; ++c)
                Ebur128State::setChannel (linked.unweighted.get(), c, Ebur128::EBUR128_LEFT);
            Ebur128State::setUnweighted (linked.unweighted.get(), 1);
        }
    }
    if (count >= 1)
        linked.fills.fill (shortTermWindow);

    setChannelCodes();

    typeMask = singleTypeMask (loudnessType);
    resultsDirty = true;
    applyPeakWindows();
    prepareWindowHistories();

    if (count > 0 && blockSize > 0)
    {
        const auto frames = (size_t) blockSize;
        // Sized here so that blocks up to this length need no allocation in process: 512 frames of
        // 6 channels take 3072 floats. Longer blocks still work, but the buffers grow when they
        // arrive.
        if (interleaved.size() < frames * (size_t) count)
            interleaved.resize (frames * (size_t) count, 0.0f);
        if (zeros.size() < frames)
            zeros.resize (frames, 0.0f);
        // Double input is converted into it block by block.
        converted.reserve (frames);

        // The peak holds size their rings for blocks of this length now, not on the first block.
        for (auto& rec : channels)
            for (int k : { (int) windowTruePeak, (int) windowPeak })
                rec.runningMaxima[(size_t) k].reserveForBlockSize (blockSize);
        for (int k : { (int) windowTruePeak, (int) windowPeak })
            linked.runningMaxima[(size_t) k].reserveForBlockSize (blockSize);
    }
}

//==============================================================================
std::optional<int> LoudnessMeter::hostTypeOf (int channel) const
{
    // The explicit list wins over the layout. A channel past the end of the list falls through to
    // the layout, if there is one.
    if (channelTypes != nullptr && channel < channelTypes->size())
        return (*channelTypes)[channel];
    if (layout.has_value())
        return (int) layout->getTypeOfChannel (channel);
    return std::nullopt;
}

bool LoudnessMeter::containsType (int hostType) const
{
    // If an explicit list exists it decides alone, even when the layout holds the type.
    if (channelTypes != nullptr)
        return channelTypes->contains (hostType);
    if (layout.has_value())
        return layout->getChannelIndexForType ((juce::AudioChannelSet::ChannelType) hostType) >= 0;
    return false;
}

int LoudnessMeter::toChannelCode (int hostType) const
{
    using CS = juce::AudioChannelSet;

    // A layout with a surround pair in the 110-degree position keeps its heights at 30/110 degrees;
    // otherwise (and always with both side and rear pairs) heights sit at 45/135 degrees.
    bool wideHeights = ! (containsType (CS::leftSurround) && containsType (CS::rightSurround));
    if (containsType (CS::leftSurroundSide) && containsType (CS::rightSurroundSide)
        && containsType (CS::leftSurroundRear) && containsType (CS::rightSurroundRear))
        wideHeights = true;

    // With a leftSurround and rightSurround pair, topFrontLeft becomes 17; with side and rear
    // pairs it becomes 19. Types without a case fall through to the final test, where code 0
    // excludes the channel.
    switch (hostType)
    {
        case CS::left: return 1;
        case CS::right: return 2;
        case CS::centre: return 3;
        case CS::leftSurround: return 4;
        case CS::rightSurround: return 5;
        case CS::leftCentre: return 7;
        case CS::rightCentre: return 8;
        case CS::centreSurround: return 15;
        case CS::leftSurroundSide: return 11;
        case CS::rightSurroundSide: return 12;
        case CS::topMiddle: return 28;
        case CS::topFrontLeft: return wideHeights ? 19 : 17;
        case CS::topFrontCentre: return 16;
        case CS::topFrontRight: return wideHeights ? 20 : 18;
        case CS::topRearLeft: return wideHeights ? 25 : 23;
        case CS::topRearCentre: return 27;
        case CS::topRearRight: return wideHeights ? 26 : 24;
        case CS::leftSurroundRear: return 13;
        case CS::rightSurroundRear: return 14;
        case CS::wideLeft: return 9;
        case CS::wideRight: return 10;
        case CS::topSideLeft: return 21;
        case CS::topSideRight: return 22;
        case CS::bottomFrontLeft: return 30;
        case CS::bottomFrontCentre: return 29;
        case CS::bottomFrontRight: return 31;
        default: break;
    }
    // A channel without a speaker position is never left out: it counts as a front channel would,
    // at weight 1.0. LFE, ambisonic and unknown channels take no part in loudness.
    return hostType >= CS::discreteChannel0 ? 1 : 0;
}

void LoudnessMeter::setChannelCodes()
{
    // A stereo pair of a known layout is measured per channel as dual mono, so that each side reads
    // the loudness the same signal would have on both loudspeakers.
    const bool dualMono = (layout.has_value() || channelTypes != nullptr) && channels.size() == 2;

    for (size_t j = 0; j < channels.size(); ++j)
    {
        auto* st = channels[j].weighted.get();
        if (st == nullptr)
            continue;
        if (dualMono)
        {
            Ebur128State::setChannel (st, 0, Ebur128::EBUR128_DUAL_MONO);
            continue;
        }
        const auto type = hostTypeOf ((int) j);
        // An unknown type keeps the code the core gave the channel at creation.
        if (type.has_value() && *type != 0)
            Ebur128State::setChannel (st, 0, toChannelCode (*type));
    }

    // The linked state gets the real positions even for stereo; the dual mono treatment applies to
    // the single-channel states alone.
    if (auto* st = linked.weighted.get())
    {
        for (size_t j = 0; j < channels.size(); ++j)
        {
            const auto type = hostTypeOf ((int) j);
            if (type.has_value() && *type != 0)
                Ebur128State::setChannel (st, (unsigned) j, toChannelCode (*type));
        }
    }
}

//==============================================================================
void LoudnessMeter::setWeighting (int newWeighting)
{
    if (newWeighting != weighting)
    {
        weighting = newWeighting;
        // The change is only noted here. The next process call applies it to the weighted states
        // before feeding any samples, so a block is not split between two weightings.
        weightingPending = true;
    }
}

namespace
{
int windowSamples (float ms, double rate)
{
    const double n = (double) ms / 1000.0 * rate;
    if (! (n >= 1.0)) // NaN, negative and sub-sample windows measure at least one sample
        return 1;
    // 400 ms at 48000 Hz gives 19200 samples; 0.01 ms would be 0.48 and has become 1 above.
    return n >= (double) INT_MAX ? INT_MAX : (int) n;
}
} // namespace

void LoudnessMeter::setMomentaryWindowMs (float ms)
{
    momentaryWindow = windowSamples (ms, sampleRate);
    // The peak holds need no update here, as their length depends on the short-term and RMS
    // windows only.
    prepareWindowHistories();
}

void LoudnessMeter::setShortTermWindowMs (float ms)
{
    shortTermWindow = windowSamples (ms, sampleRate);
    // Both the peak holds and the core histories depend on this length. The fill counts are not
    // touched: after lengthening, a window that was full counts as partly filled and grows to the
    // new length.
    applyPeakWindows();
    prepareWindowHistories();
}

void LoudnessMeter::prepareWindowHistories()
{
    // The core's running sums follow the window lengths; sizing them here, where the settings change,
    // keeps the first full-window reading on the audio thread free of allocation.
    auto prepare = [this] (const StatePtr& state) {
        if (state != nullptr)
            Ebur128State::prepareWindowHistories (state.get(), (uint64_t) momentaryWindow, (uint64_t) shortTermWindow);
    };
    for (auto& rec : channels)
    {
        prepare (rec.weighted);
        prepare (rec.unweighted);
        if (rec.unweighted != nullptr)
            Ebur128State::setMaximumWindows (rec.unweighted.get(), 0, 0); // RMS and levels have no maxima
    }
    prepare (linked.weighted);
    prepare (linked.unweighted);
    if (linked.unweighted != nullptr)
        Ebur128State::setMaximumWindows (linked.unweighted.get(), 0, 0);
    // Must follow any change of window length, because the cores get the lengths of the followed
    // maxima from here.
    applyMaximumWindows();
}

void LoudnessMeter::applyMaximumWindows()
{
    // The weighted states follow the largest momentary and short-term loudness frame by frame, for the
    // types that are measured (the work is skipped for the others, the ring keeps what a later switch
    // needs).
    auto apply = [this] (const StatePtr& state, int momentaryType, int shortTermType) {
        if (state != nullptr)
            Ebur128State::setMaximumWindows (state.get(), maskHas (typeMask, momentaryType) ? (uint64_t) momentaryWindow : 0,
                                             maskHas (typeMask, shortTermType) ? (uint64_t) shortTermWindow : 0);
    };
    for (auto& rec : channels)
        apply (rec.weighted, 0, 1);
    // Types 5 and 6 are the linked counterparts of 0 and 1. A length of 0 is passed for a type
    // that is not selected.
    apply (linked.weighted, 5, 6);
}

void LoudnessMeter::setRmsWindowMs (float ms)
{
    rmsWindow = windowSamples (ms, sampleRate);
    // Only the peak holds follow this length; the histories prepared in the cores cover the
    // momentary and short-term windows.
    applyPeakWindows();
}

// Replaces the whole selection. A peak kind of 1 adds the true peak and 2 the sample peak, in the
// same scope as the main type: a linked type 6 with kind 1 gives 64 + 256 = 320. With all types
// selected the peak kind makes no difference, since the peak bits are already set.
void LoudnessMeter::setLoudnessType (int type, int peakKind)
{
    if (type == allTypes)
    {
        typeMask = 4095;
    }
    else
    {
        typeMask = singleTypeMask (type);
        const bool isLinked = PluginParams::isChannelLinked (type);
        if (peakKind == 1)
            typeMask |= 1 << (isLinked ? 8 : 3);
        else if (peakKind == 2)
            typeMask |= 1 << (isLinked ? 9 : 4);
    }
    resultsDirty = true;
    applyMaximumWindows();
}

// With an empty mask, process feeds no state and only resets the channel's current values.
// Combined with enableLoudnessType this builds an arbitrary selection.
void LoudnessMeter::clearLoudnessTypes()
{
    typeMask = 0;
    resultsDirty = true;
    applyMaximumWindows();
}

void LoudnessMeter::enableLoudnessType (int type)
{
    typeMask |= singleTypeMask (type);
    resultsDirty = true;
    applyMaximumWindows();
}

bool LoudnessMeter::hasLoudnessType (int type) const noexcept
{
    return maskHas (typeMask, type);
}

void LoudnessMeter::setIntegratedMode (int mode)
{
    if (mode == integratedMode)
        return;
    integratedMode = mode;
    // Modes read different states and apply different offsets, so a value cached under the old
    // mode cannot be reused.
    auto invalidate = [] (ChannelState& rec) {
        rec.cachedState = nullptr;
        rec.cachedIntegrated = minusInfinity;
        rec.cachedRevision = 0;
        rec.cacheValid = false;
    };
    for (auto& rec : channels)
        invalidate (rec);
    invalidate (linked);
    resultsDirty = true;
}

void LoudnessMeter::armAdaptiveStartup (bool flag)
{
    auto arm = [flag] (ChannelState& rec) {
        rec.adaptiveFlags.fill (flag);
        // A fill of 0 makes each window start empty and grow with the incoming samples, in
        // contrast to the full windows that configure and restart set.
        rec.fills.fill (0);
    };
    for (auto& rec : channels)
        arm (rec);
    arm (linked);
}

void LoudnessMeter::applyPeakWindows()
{
    // One hold serves both lengths that getWindowMaximum can ask for, so it must cover the longer
    // one; the 1 keeps it usable when both are 0.
    const int w = std::max ({ shortTermWindow, rmsWindow, 1 });
    auto apply = [w] (ChannelState& rec) {
        rec.runningMaxima[windowTruePeak].setWindow (w);
        rec.runningMaxima[windowPeak].setWindow (w);
    };
    for (auto& rec : channels)
        apply (rec);
    apply (linked);
}

//==============================================================================
void LoudnessMeter::process (int channel, const double* samples, int count)
{
    if (count < 1)
        return;
    if (samples == nullptr)
    {
        // The cast selects the float overload, which treats null as silence.
        process (channel, (const float*) nullptr, count);
        return;
    }
    // Stays within the capacity reserved by configure for blocks up to the configured length.
    converted.resize ((size_t) count);
    for (int i = 0; i < count; ++i)
        converted[(size_t) i] = (float) samples[i];
    process (channel, converted.data(), count);
}

// Call it once per channel for each block, in rising channel order and with the same count. The
// channel index is not checked and must lie within the configured channels.
void LoudnessMeter::process (int channel, const float* samples, int count)
{
    if (count < 1)
        return;
    const juce::ScopedNoDenormals noDenormals;
    resultsDirty = true;

    // Silence is still fed, so the windows move on and older signal leaves them.
    if (samples == nullptr)
    {
        if (zeros.size() < (size_t) count)
            zeros.resize ((size_t) count, 0.0f);
        samples = zeros.data();
    }

    // The first call after a change updates all channels and the linked state at once, which is
    // why one flag is enough.
    if (weightingPending)
    {
        for (auto& rec : channels)
            if (rec.weighted != nullptr)
                Ebur128State::setWeighting (rec.weighted.get(), weighting);
        if (linked.weighted != nullptr)
            Ebur128State::setWeighting (linked.weighted.get(), weighting);
        weightingPending = false;
    }

    auto& rec = channels[(size_t) channel];
    // Only the current values are dropped, so a type that is no longer measured reads minus
    // infinity. Sums, maxima and counts carry on across blocks.
    rec.values.fill (minusInfinity);

    if ((typeMask & perChannelBits) != 0)
    {
        feedPerChannel (rec, samples, count);
        measureTypes (rec, false, 1, count);
    }

    if ((typeMask & linkedBits) != 0)
    {
        const auto numChannels = channels.size();
        const auto needed = (size_t) count * numChannels;
        if (interleaved.size() < needed)
            interleaved.resize (needed, 0.0f);
        // Frames lie side by side with one sample per channel: with 2 channels, sample 3 of
        // channel 1 goes to index 3 * 2 + 1 = 7.
        for (size_t i = 0; i < (size_t) count; ++i)
            interleaved[i * numChannels + (size_t) channel] = samples[i];
        // The block is complete only when the last channel arrives. A channel skipped before that
        // would leave its samples from an earlier block in the buffer.
        if ((size_t) channel == numChannels - 1)
            measureLinked (count);
    }
}

void LoudnessMeter::feedPerChannel (ChannelState& rec, const float* input, int count)
{
    const bool weightedTypes = (typeMask & perChannelWeightedBits) != 0;
    const bool rms = maskHas (typeMask, 2);
    const bool integrated = maskHas (typeMask, 10);
    const bool linkedTypes = (typeMask & linkedBits) != 0;

    // Besides its own types, the weighted state is fed for the loudness range, but only when no
    // linked type is selected, since the range then comes from the channels.
    if (rec.weighted != nullptr && (weightedTypes || (lraEnabled && ! linkedTypes)))
        feedState (rec.weighted.get(), input, count, integrated, maskHas (typeMask, 3), maskHas (typeMask, 4));

    const bool levelIntegrated = integratedMode == 1 && integrated;
    // Both peak flags are true only to leave the mode untouched; the unweighted modes contain no
    // peak bits.
    if (rec.unweighted != nullptr && (rms || levelIntegrated))
        feedState (rec.unweighted.get(), input, count, levelIntegrated, true, true);
}

void LoudnessMeter::measureLinked (int count)
{
    const bool integrated = maskHas (typeMask, 11);
    const float* input = interleaved.data();

    // The loudness range needs this state even if no weighted linked type is selected.
    if (linked.weighted != nullptr && (lraEnabled || (typeMask & linkedWeightedBits) != 0))
        feedState (linked.weighted.get(), input, count, integrated, maskHas (typeMask, 8), maskHas (typeMask, 9));

    const bool levelIntegrated = integratedMode == 1 && integrated;
    if (linked.unweighted != nullptr && (maskHas (typeMask, 7) || levelIntegrated))
        feedState (linked.unweighted.get(), input, count, levelIntegrated, true, true);

    measureTypes (linked, true, (int) channels.size(), count);
}

void LoudnessMeter::measureTypes (ChannelState& rec, bool isLinked, int stateChannels, int count)
{
    // Adding 5 turns a per-channel type into its linked one. Integrated does not follow that
    // pattern, with 10 and 11.
    const int offset = isLinked ? 5 : 0;
    if (maskHas (typeMask, 0 + offset))
        record (rec, windowMomentary, measureAdaptive (rec, Window::momentary, count, stateChannels));
    if (maskHas (typeMask, 1 + offset))
        record (rec, windowShortTerm, measureAdaptive (rec, Window::shortTerm, count, stateChannels));
    // Passing only the value selects the overload without a block maximum, as for RMS below; only
    // momentary and short-term have one.
    if (maskHas (typeMask, isLinked ? 11 : 10))
        record (rec, windowIntegrated, measureAdaptive (rec, Window::integrated, count, stateChannels).value);
    if (maskHas (typeMask, 2 + offset))
        record (rec, windowRms, measureAdaptive (rec, Window::rms, count, stateChannels).value);
    // Peaks come last because an integrated restart above clears the all-time peak holds, and this
    // block's peaks must then count towards the new hold.
    if (maskHas (typeMask, 3 + offset))
        measurePeak (rec, windowTruePeak, true, count);
    if (maskHas (typeMask, 4 + offset))
        measurePeak (rec, windowPeak, false, count);
}

// Works in three steps: decide from the block's own level whether the window restarts, read the
// core over the samples the window holds by now, and advance the fill count. Each window kind has
// its own fill and edge flag in the record, so they restart independently.
LoudnessMeter::Reading LoudnessMeter::measureAdaptive (ChannelState& rec, Window w, int count, int stateChannels)
{
    const bool levelType = w == Window::rms || (w == Window::integrated && integratedMode == 1);
    const int k = w == Window::momentary   ? windowMomentary
                  : w == Window::shortTerm ? windowShortTerm
                  : w == Window::rms       ? windowRms
                                           : windowIntegrated;
    Ebur128State* st = levelType ? rec.unweighted.get() : rec.weighted.get();
    // Levels are mean squares per channel: without the loudness offset, and the linked sum of
    // channel energies brought back to one channel.
    const double levelOffset = levelType ? bs1770Offset - channelSumOffset (stateChannels) : 0.0;

    bool restart = false;
    if (adaptiveEdges)
    {
        // The pilot is the level of this block alone, measured over exactly its own samples. It
        // stays at minus infinity for a missing state, a failed query or a level below the silence
        // floor.
        double pilot = minusInfinityD;
        double v = 0.0;
        if (st != nullptr && Ebur128State::loudnessWindow (st, (uint64_t) count, &v) == Ebur128::EBUR128_OK && std::isfinite (v)
            && v >= pilotSilenceFloorDb)
            pilot = v + levelOffset;
        const float pilotValue = toResult (pilot);
        rec.pilots[(size_t) k] = pilotValue;

        bool& flag = rec.adaptiveFlags[(size_t) k];
        // Type 0 restarts on every silent block and once more on the first block with signal, so
        // the window begins with that block. For silent, silent, -20, -20 the restarts are yes,
        // yes, yes, no.
        if (adaptiveType == 0)
        {
            if (! std::isfinite (pilotValue))
            {
                restart = true;
                flag = true;
            }
            else if (flag)
            {
                restart = true;
                flag = false;
            }
        }
        else if (adaptiveType == 1)
        {
            // Type 1 restarts only when the level crosses the threshold, in either direction. With
            // -50 and a cleared flag, the levels -60, -55, -40, -45 restart on the first and the
            // third block.
            const bool below = pilotValue < adaptiveThreshold;
            if (below != flag)
            {
                restart = true;
                flag = below;
            }
        }
    }

    int& fill = rec.fills[(size_t) k];
    if (restart)
        fill = 0;
    // The samples available at the end of this block, in 64 bits so the sum cannot overflow. With
    // blocks of 512 and a momentary window of 19200, a restarted window reaches 18944 after 37
    // blocks and is read at full length from the 38th.
    int64_t n = (int64_t) fill + count;
    double value = minusInfinityD;
    double blockMaximum = minusInfinityD;
    // When the window was already full as the block began, the core's frame-by-frame maximum over the
    // block is the window's largest reading in it, wherever the block boundaries fall.
    auto readBlockMaximum = [&] (int window, int (*query) (const Ebur128State*, double*)) {
        double v = 0.0;
        // The test uses the fill before this block, so a window that became full during the block
        // gives no block maximum yet. In the 512-sample example the first one comes with the 39th
        // block.
        if (fill >= window && query (st, &v) == Ebur128::EBUR128_OK)
            blockMaximum = v;
    };

    if (st != nullptr)
    {
        double v = 0.0;
        switch (w)
        {
            case Window::momentary:
                if (n >= momentaryWindow)
                {
                    if (Ebur128State::loudnessMomentary (st, &v, (uint64_t) momentaryWindow) == Ebur128::EBUR128_OK)
                        value = v;
                    readBlockMaximum (momentaryWindow, &Ebur128State::prevMomentaryMaximum);
                }
                else
                {
                    // Needed only on the first block of a new window; the following blocks extend
                    // that window.
                    if (fill == 0)
                        Ebur128State::resyncHistories (st);
                    if (Ebur128State::loudnessWindowMomentary (st, (uint64_t) n, &v) == Ebur128::EBUR128_OK)
                        value = v;
                }
                break;

            case Window::shortTerm:
                // Stores the length the reading really covers, so that getWindowMaximum can take
                // the peak over the same stretch.
                rec.effectiveWindows[windowShortTerm] = (int) std::max<int64_t> (1, std::min<int64_t> (n, shortTermWindow));
                if (n >= shortTermWindow)
                {
                    if (Ebur128State::loudnessShortTerm (st, &v, (uint64_t) shortTermWindow) == Ebur128::EBUR128_OK)
                        value = v;
                    readBlockMaximum (shortTermWindow, &Ebur128State::prevShortTermMaximum);
                }
                else
                {
                    if (fill == 0)
                        Ebur128State::resyncHistories (st);
                    if (Ebur128State::loudnessWindowShortTerm (st, (uint64_t) n, &v) == Ebur128::EBUR128_OK)
                        value = v;
                }
                break;

            case Window::integrated:
                // A restarted integrated window also restarts the peak holds of its record; the gated
                // loudness itself runs on.
                if (n < shortTermWindow && fill == 0)
                {
                    rec.runningMaxima[windowTruePeak].resetAllTimeMaximum();
                    rec.runningMaxima[windowPeak].resetAllTimeMaximum();
                    Ebur128State::resyncHistories (st);
                }
                // The level offset is not added here, because getIntegrated applies it itself in
                // mode 1.
                value = getIntegrated (rec, st, stateChannels);
                break;

            case Window::rms:
                // RMS needs no separate branch for a full window: the length grows with the fill
                // and stops at the configured one.
                n = std::min<int64_t> (n, rmsWindow);
                rec.effectiveWindows[windowRms] = (int) std::max<int64_t> (1, n);
                if (restart || fill == 0)
                    Ebur128State::resyncHistories (st);
                if (n > 0 && Ebur128State::loudnessWindow (st, (uint64_t) n, &v) == Ebur128::EBUR128_OK && std::isfinite (v))
                    value = v + levelOffset;
                break;
        }
    }

    // The short-term window caps the count for all four kinds, which keeps it from overflowing in
    // a long run. The count advances even without a state.
    fill = (int) std::min<int64_t> ((int64_t) fill + count, shortTermWindow);
    return { value, blockMaximum };
}

void LoudnessMeter::measurePeak (ChannelState& rec, int k, bool truePeak, int count)
{
    const auto* st = rec.weighted.get();
    const int bits = truePeak ? Ebur128::EBUR128_MODE_TRUE_PEAK : Ebur128::EBUR128_MODE_SAMPLE_PEAK;
    double value = minusInfinityD;

    // Without the matching peak bits in its mode the state has no usable peak, and the reading
    // stays at minus infinity.
    if (st != nullptr && (st->mode & bits) == bits && st->channels > 0)
    {
        double p = 0.0;
        for (unsigned c = 0; c < st->channels; ++c)
        {
            double x = 0.0;
            // The true-peak query already answers the larger of the true and the sample peak.
            if (truePeak)
                Ebur128State::prevTruePeak (st, c, &x);
            else
                Ebur128State::prevSamplePeak (st, c, &x);
            // The linked record holds the loudest channel's peak, not a sum; a per-channel state
            // has a single channel to look at.
            p = std::max (p, x);
        }
        value = gainToDecibels (false, p);
    }

    const float v = toResult (value);
    rec.values[(size_t) k] = v;
    // Minus infinity is pushed too, with its sample count, so that older peaks age out of the hold
    // during silence.
    rec.runningMaxima[(size_t) k].push (count, v);
    recordStatistics (rec, k, v);
}

float LoudnessMeter::getIntegrated (ChannelState& rec, Ebur128State* st, int stateChannels)
{
    const uint64_t rev = Ebur128State::getBlockRevision (st);
    // The gated result is computed again only when the core's block revision has moved on, so
    // calls in between cost a comparison. A failed or silent result is cached as well, which is
    // why validity has its own flag.
    if (rec.cacheValid && rec.cachedState == st && rec.cachedRevision == rev)
        return rec.cachedIntegrated;

    double result = minusInfinityD;
    if (st != nullptr)
    {
        const int rc = Ebur128State::loudnessGlobal (st, &scratch);
        if (rc == Ebur128::EBUR128_OK && std::isfinite (scratch))
        {
            // Mode 0 returns the gated loudness as it is. Mode 1 turns it into a level: the
            // loudness offset is taken back and the channel sum reduced to one channel, by 3.01 dB
            // for two channels. Any other mode stays at minus infinity.
            if (integratedMode == 0)
                result = scratch;
            else if (integratedMode == 1)
                result = scratch + bs1770Offset - channelSumOffset (stateChannels);
        }
    }

    rec.cachedState = st;
    rec.cachedRevision = rev;
    rec.cachedIntegrated = toResult (result);
    rec.cacheValid = true;
    return rec.cachedIntegrated;
}

void LoudnessMeter::record (ChannelState& rec, int k, Reading reading)
{
    record (rec, k, reading.value);
    // The block's own largest reading can lie between block ends.
    const float blockMaximum = toResult (reading.blockMaximum);
    auto& maximum = rec.maxima[(size_t) k];
    // Raises the maximum only, so the average still rests on the readings at block ends. With
    // -20.5 at the end and -19.8 inside the block, the sum receives -20.5 and the maximum becomes
    // at least -19.8.
    if (std::isfinite (blockMaximum) && (! std::isfinite (maximum) || blockMaximum > maximum))
        maximum = blockMaximum;
}

void LoudnessMeter::record (ChannelState& rec, int k, double v)
{
    const float value = toResult (v);
    rec.values[(size_t) k] = value;
    recordStatistics (rec, k, value);
}

void LoudnessMeter::recordStatistics (ChannelState& rec, int k, float v)
{
    // Silent blocks are left out, so pauses lower neither the average nor the count.
    if (! std::isfinite (v))
        return;
    auto& sum = rec.sums[(size_t) k];
    // Minus infinity marks an empty sum, and the first finite value replaces it. After -20 and -22
    // the sum is -42 with a count of 2, which averages to -21.
    sum = std::isfinite (sum) ? sum + v : v;
    auto& maximum = rec.maxima[(size_t) k];
    if (! std::isfinite (maximum) || v > maximum)
        maximum = v;
    rec.counts[(size_t) k] += 1.0f;
}

//==============================================================================
const LoudnessMeter::ChannelState& LoudnessMeter::recordFor (int channel, int loudnessType) const
{
    // For per-channel types an invalid channel throws std::out_of_range; linked types ignore the
    // channel.
    if (PluginParams::isPerChannelType (loudnessType))
        return channels.at ((size_t) channel);
    return linked;
}

float LoudnessMeter::getMeasurement (int channel, int loudnessType, bool average) const
{
    const auto& rec = recordFor (channel, loudnessType);
    const auto k = (size_t) PluginParams::getWindowType (loudnessType);

    // For peaks the average request returns the highest value since the last restart, as a mean of
    // peaks is not offered.
    if (PluginParams::isPeakType (loudnessType))
        return average ? rec.maxima[k] : rec.values[k];
    if (! average)
        return rec.values[k];
    return rec.counts[k] > 0.0f ? rec.sums[k] / rec.counts[k] : minusInfinity;
}

// The holds are filled by measurePeak alone, so this is meaningful for peak types. Selector 0
// gives the latest value, 1 the maximum over the short-term window, 2 over the RMS window and 3
// the all-time one; others give minus infinity.
float LoudnessMeter::getWindowMaximum (int channel, int loudnessType, int which) const
{
    const auto& rec = recordFor (channel, loudnessType);
    const auto& running = rec.runningMaxima[(size_t) PluginParams::getWindowType (loudnessType)];

    switch (which)
    {
        case 0: return running.getLatest();
        case 3: return running.getAllTimeMaximum();
        case 1:
        {
            const int w = rec.effectiveWindows[windowShortTerm];
            // The effective length is 0 until a short-term reading has been taken; the configured
            // window is used until then.
            return running.getMaximum (w > 0 ? w : std::max (shortTermWindow, 1));
        }
        case 2:
        {
            const int w = rec.effectiveWindows[windowRms];
            return running.getMaximum (w > 0 ? w : std::max (rmsWindow, 1));
        }
        default: return minusInfinity;
    }
}

Ebur128State* LoudnessMeter::integratedState (ChannelState& rec) const
{
    // The range comes from the same state as the integrated reading of the current mode.
    return integratedMode == 1 ? rec.unweighted.get() : rec.weighted.get();
}

void LoudnessMeter::updateLoudnessRange()
{
    // Without new samples or a changed selection the last range still holds, so repeated calls
    // return at once.
    if (! resultsDirty)
        return;

    const size_t numChannels = channels.size();
    for (size_t j = 0; j < numChannels; ++j)
    {
        const bool last = j + 1 == numChannels;
        if ((typeMask & linkedBits) != 0)
        {
            // The linked range covers all channels together, so it is computed once, on the last
            // pass of the loop.
            if (last && lraEnabled)
            {
                double v = 0.0;
                const auto* st = integratedState (linked);
                const bool ok = st != nullptr && Ebur128State::loudnessRange (st, &v) == Ebur128::EBUR128_OK && std::isfinite (v);
                lra = ok ? toResult (v) : minusInfinity;
            }
        }
        else if ((typeMask & perChannelBits) != 0 && lraEnabled)
        {
            // The mean of the channels' ranges; silent channels (no finite range) are left out.
            double v = 0.0;
            const auto* st = integratedState (channels[j]);
            if (st != nullptr && Ebur128State::loudnessRange (st, &v) == Ebur128::EBUR128_OK && std::isfinite (v))
            {
                const float f = toResult (v);
                // The first finite range replaces what is left from the previous update, and later
                // ones are added. For channel ranges of 6, none and 8 the sum is 14 with a count
                // of 2, so the result is 7.
                if (lraCount == 0.0f || ! std::isfinite (lra))
                    lra = f;
                else
                    lra += f;
                lraCount += 1.0f;
            }
            if (last)
            {
                lra = lraCount > 0.0f ? lra / lraCount : minusInfinity;
                // Back to 0, so the next update starts a new sum instead of adding to this mean.
                lraCount = 0.0f;
            }
        }
    }
    resultsDirty = false;
}

bool LoudnessMeter::channelIsUsed (int channel) const
{
    const auto& rec = channels.at ((size_t) channel);
    if (rec.weighted == nullptr || rec.weighted->channels < 1)
        return false;
    int code = 0;
    Ebur128State::getChannel (rec.weighted.get(), 0, &code);
    // Code 0 marks a channel that takes no part in loudness, such as an LFE in a larger layout. A
    // channel without a state also counts as unused.
    return code != 0;
}
