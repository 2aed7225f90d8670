#include "LoudnessEQ.h"

#include "LoudnessContourCurves/LoudnessContourCurves.h"
#include "LoudnessContourType/LoudnessContourType.h"
#include "LoudnessParams/LoudnessParams.h"
#include "PluginFilterProcessing/PluginFilterProcessingBodies.h"
#include "PluginLevelConversions/PluginLevelConversions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float frequencyFraction = 0.98f;

// Equal, or closer than the tolerance (so equal infinities match).
bool within (float a, float b, float tolerance) noexcept
{
    return a == b || std::abs (a - b) < tolerance;
}

bool isZeroGain (float g) noexcept
{
    return g == 0.0f || std::abs (g) < 0.001f;
}

int paramIndex (PluginParamFloat p) noexcept { return static_cast<int> (p); }
int paramIndex (PluginParamInt p) noexcept { return static_cast<int> (p); }
int paramIndex (PluginParamBool p) noexcept { return static_cast<int> (p); }

// One sample through the processed bank in transposed direct form II.
double runSet (LoudnessEQ::FilterSet& set, double x) noexcept
{
    double y = x;
    const int count = set.processed.count;
    for (int k = 0; k < count; ++k)
    {
        const auto& s = set.processed.sections[size_t (k)];
        const double in = y;
        const double out = s.processTransposed (set.states[size_t (k)], in);
        y = s.mixEnabled ? in + (out - in) * s.mix : out;
    }
    return y * set.outputGain;
}

// The crossfade weight of sample i of a block of `count`: 1/count up to exactly 1, in single precision.
float crossfadeWeight (int i, int count) noexcept
{
    const float c = 1.0f / float (count);
    return std::min (1.0f, c + float (i) * c);
}
} // namespace

//==============================================================================
LoudnessEQ::LoudnessEQ (LoudnessParams& p) : params (p) {}

LoudnessEQ::~LoudnessEQ()
{
    releaseFilters();
}

void LoudnessEQ::configure (int newChannels, double newSampleRate, bool withResponses)
{
    releaseFilters();
    responses.clear();
    channels = std::max (0, newChannels);
    sampleRate = newSampleRate;
    blockSize = std::max (32, params.getBlocksize());
    responseSize = defaultResponseSize;

    prepare();

    if (withResponses)
    {
        responses.assign (size_t (channels), std::vector<float> (size_t (responseSize), 0.0f));
        updateResponses();
    }
    else
    {
        responseSize = 0;
    }
}

void LoudnessEQ::prepare()
{
    channelStates.assign (size_t (channels), ChannelState {});
    for (auto& state : channelStates)
        resetChannel (state);

    const auto perChannel = std::vector<float> (size_t (std::max (0, responseSize)), 0.0f);
    displayResponses.assign (size_t (channels), perChannel);
    boostLimitResponses.assign (size_t (channels), perChannel);
    cutLimitResponses.assign (size_t (channels), perChannel);
    buildResponseGrid();

    if (channels >= 1 && sampleRate > 0.0)
    {
        const auto settings = readSettings();
        for (int c = 0; c < channels; ++c)
            primeChannel (c, settings);
    }
}

void LoudnessEQ::releaseFilters()
{
    channelStates.clear();
    displayResponses.clear();
    boostLimitResponses.clear();
    cutLimitResponses.clear();
    gridPhase1.clear();
    gridPhase2.clear();
    gridFrequencies.clear();
    boostLimit.clear();
    cutLimit.clear();
    limitKey = {};
    limitValid = false;
}

//==============================================================================
LoudnessEQ::Settings LoudnessEQ::readSettings() const
{
    const auto& p = params;
    Settings s;
    s.contourType = p.getInt (PluginParamInt::loudnessContourType);
    s.lowPassEnabled = p.getBool (PluginParamBool::eqUtilLpEnabled);
    s.highPassEnabled = p.getBool (PluginParamBool::eqUtilHpEnabled);
    s.adaptiveQ = p.getBool (PluginParamBool::eqAdaptiveQ);
    s.lowPassSlope = p.getInt (PluginParamInt::eqUtilLpSlope);
    s.highPassSlope = p.getInt (PluginParamInt::eqUtilHpSlope);
    s.lowPassFrequency = p.getFloat (PluginParamFloat::eqUtilLpFreq);
    s.highPassFrequency = p.getFloat (PluginParamFloat::eqUtilHpFreq);
    s.lowPassQ = p.getFloat (PluginParamFloat::eqUtilLpQ);
    s.highPassQ = p.getFloat (PluginParamFloat::eqUtilHpQ);
    s.outputGainDb = p.getFloat (PluginParamFloat::outputGainV2);
    s.level = p.getFloat (PluginParamFloat::referenceSPL) + adaptiveOffsetDb;
    s.eqWeight = p.getFloat (PluginParamFloat::EQWeight) / 100.0f;
    s.contourWeight = p.getFloat (PluginParamFloat::contourWeight) / 100.0f;

    for (int i = 0; i < bandCount; ++i)
    {
        auto& band = s.bands[size_t (i)];
        band.enabled = p.getBool (LoudnessParams::getEqBandParamIndex (i, paramIndex (PluginParamBool::eqBand1Enabled)));
        band.type = p.getInt (LoudnessParams::getEqBandParamIndex (i, paramIndex (PluginParamInt::eqBand1Type)));
        band.frequency = p.getFloat (LoudnessParams::getEqBandParamIndex (i, paramIndex (PluginParamFloat::eqBand1Freq)));
        band.gainDb = p.getFloat (LoudnessParams::getEqBandParamIndex (i, paramIndex (PluginParamFloat::eqBand1Gain)));
        band.q = p.getFloat (LoudnessParams::getEqBandParamIndex (i, paramIndex (PluginParamFloat::eqBand1Q)));
    }
    return s;
}

LoudnessEQ::Settings LoudnessEQ::smoothSettings (SmoothingState& state, const Settings& target,
                                                 const LoudnessEQSmoothing::Ballistics& ballistics, std::int64_t blockId,
                                                 int seedIndex, double fs, float ditherStrength) noexcept
{
    auto& cur = state.current;
    if (! state.initialised)
    {
        cur = target;
        state.initialised = true;
        return cur;
    }

    Settings t = target;
    const float q = ditherStrength * 0.25f;
    if (isDitheredBallistics (ballistics.ballisticsType) && q > 0.0f)
    {
        LoudnessEQSmoothing::refreshBlockDither (state.dither, blockId, seedIndex, q);
        const float d = state.dither.value;
        t.outputGainDb = LoudnessEQSmoothing::quantiseWithDither (cur.outputGainDb, t.outputGainDb, q, d);
        t.level = LoudnessEQSmoothing::quantiseWithDither (cur.level, t.level, q, d);
        for (int i = 0; i < bandCount; ++i)
            t.bands[size_t (i)].gainDb = LoudnessEQSmoothing::quantiseWithDither (cur.bands[size_t (i)].gainDb, t.bands[size_t (i)].gainDb, q, d);
    }

    cur.contourType = t.contourType;
    cur.lowPassEnabled = t.lowPassEnabled;
    cur.highPassEnabled = t.highPassEnabled;
    cur.adaptiveQ = t.adaptiveQ;
    cur.lowPassSlope = t.lowPassSlope;
    cur.highPassSlope = t.highPassSlope;

    auto& steps = state.scalarSteps;
    auto move = [&ballistics] (float& step, float current, float goal) {
        return LoudnessEQSmoothing::smoothControlStep (step, ballistics, current, goal);
    };
    cur.lowPassFrequency = move (steps[lowPassFrequencyControl], cur.lowPassFrequency, t.lowPassFrequency);
    cur.highPassFrequency = move (steps[highPassFrequencyControl], cur.highPassFrequency, t.highPassFrequency);
    cur.lowPassQ = move (steps[lowPassQControl], cur.lowPassQ, t.lowPassQ);
    cur.highPassQ = move (steps[highPassQControl], cur.highPassQ, t.highPassQ);
    cur.outputGainDb = move (steps[outputGainControl], cur.outputGainDb, t.outputGainDb);
    cur.level = move (steps[levelControl], cur.level, t.level);
    cur.eqWeight = move (steps[eqWeightControl], cur.eqWeight, t.eqWeight);
    cur.contourWeight = move (steps[contourWeightControl], cur.contourWeight, t.contourWeight);

    for (int i = 0; i < bandCount; ++i)
    {
        auto& band = cur.bands[size_t (i)];
        const auto& goal = t.bands[size_t (i)];
        auto& bandStep = state.bandSteps[size_t (i)];
        band.enabled = goal.enabled;
        band.type = goal.type;
        band.frequency = move (bandStep.frequency, band.frequency, goal.frequency);
        band.gainDb = move (bandStep.gainDb, band.gainDb, goal.gainDb);
        band.q = move (bandStep.q, band.q, goal.q);
    }

    if (fs > 0.0)
    {
        cur.lowPassFrequency = clampFrequency (cur.lowPassFrequency, fs, frequencyFraction);
        cur.highPassFrequency = clampFrequency (cur.highPassFrequency, fs, frequencyFraction);
        for (auto& band : cur.bands)
            band.frequency = clampFrequency (band.frequency, fs, frequencyFraction);
    }
    cur.lowPassQ = clampValue (cur.lowPassQ, 0.2f, 20.0f);
    cur.highPassQ = clampValue (cur.highPassQ, 0.2f, 20.0f);
    cur.level = clampValue (cur.level, 20.0f, 120.0f);
    for (auto& band : cur.bands)
    {
        band.q = clampValue (band.q, 0.2f, 20.0f);
        band.gainDb = clampValue (band.gainDb, -15.0f, 15.0f);
    }
    return cur;
}

bool LoudnessEQ::settingsMatch (const Settings& a, const Settings& b) noexcept
{
    if (a.contourType != b.contourType || a.lowPassEnabled != b.lowPassEnabled || a.highPassEnabled != b.highPassEnabled
        || a.adaptiveQ != b.adaptiveQ || a.lowPassSlope != b.lowPassSlope || a.highPassSlope != b.highPassSlope)
        return false;

    if (! within (a.lowPassFrequency, b.lowPassFrequency, 1.0f) || ! within (a.highPassFrequency, b.highPassFrequency, 1.0f)
        || ! within (a.lowPassQ, b.lowPassQ, 0.001f) || ! within (a.highPassQ, b.highPassQ, 0.001f))
        return false;

    // The level only shapes the design through the contour correction.
    const bool levelMatters = (std::abs (a.contourWeight) >= 0.001f || std::abs (b.contourWeight) >= 0.001f)
                              && (isLevelDependentContour (a.contourType) || isLevelDependentContour (b.contourType));
    if (levelMatters && ! within (a.level, b.level, 0.01f))
        return false;

    if (! within (a.eqWeight, b.eqWeight, 0.001f) || ! within (a.contourWeight, b.contourWeight, 0.001f))
        return false;

    for (int i = 0; i < bandCount; ++i)
    {
        const auto& x = a.bands[size_t (i)];
        const auto& y = b.bands[size_t (i)];
        if (x.enabled != y.enabled || x.type != y.type || ! within (x.frequency, y.frequency, 1.0f)
            || ! within (x.gainDb, y.gainDb, 0.01f) || ! within (x.q, y.q, 0.001f))
            return false;
    }
    return true;
}

bool LoudnessEQ::settingsAndGainMatch (const Settings& a, const Settings& b) noexcept
{
    return settingsMatch (a, b) && within (a.outputGainDb, b.outputGainDb, 0.01f);
}

//==============================================================================
float LoudnessEQ::gainLimitDb (const Settings& settings) noexcept
{
    const float w = std::abs (settings.eqWeight);
    return w > 1.0f ? 30.0f * w : 30.0f;
}

float LoudnessEQ::contourCorrectionDb (const Settings& settings, float g, float frequency) noexcept
{
    if (! std::isfinite (g) || isZeroGain (g) || ! isLevelDependentContour (settings.contourType))
        return 0.0f;

    float boosted;
    if (g > 100.0f)
        boosted = 120.0f;
    else if (g < -100.0f)
        boosted = 20.0f;
    else
        boosted = std::clamp (settings.level + g, std::max (20.0f, 20.0f + g), std::min (120.0f, 120.0f + g));
    if (! std::isfinite (boosted))
        return 0.0f;
    const float base = std::clamp (boosted - g, 20.0f, 120.0f);

    const double correction = getContourCurveDb (settings.contourType, 0, frequency, base)
                              - getContourCurveDb (settings.contourType, 0, frequency, boosted);
    return std::isfinite (correction) ? float (correction) : 0.0f;
}

float LoudnessEQ::correctedGainDb (const Settings& settings, float g, float frequency) noexcept
{
    if (! std::isfinite (g) || isZeroGain (g))
        return 0.0f;
    const float limit = gainLimitDb (settings);
    float result = g;
    if (std::abs (settings.contourWeight) >= 0.001f)
        result = g + contourCorrectionDb (settings, g, frequency) * std::clamp (settings.contourWeight, -1.0f, 1.0f);
    return std::clamp (result, -limit, limit);
}

//==============================================================================
void LoudnessEQ::buildFilterSet (FilterSet& set, const Settings& settings) const noexcept
{
    set.settings = settings;
    set.outputGain = decibelsToGain<double> (false, settings.outputGainDb);
    set.processed.clear();
    set.display.clear();

    for (int pass = 0; pass < 2; ++pass)
    {
        auto& bank = pass == 0 ? set.processed : set.display;
        if (settings.highPassEnabled)
            addPassCascade (bank, true, settings.highPassSlope, settings.highPassFrequency, settings.highPassQ);
        for (const auto& band : settings.bands)
            addBandSections (bank, settings, band, pass == 0);
        if (settings.lowPassEnabled)
            addPassCascade (bank, false, settings.lowPassSlope, settings.lowPassFrequency, settings.lowPassQ);
    }
}

void LoudnessEQ::addPassCascade (Bank& bank, bool highPass, int slopeIndex, float frequency, float userQ) const noexcept
{
    const float fc = clampFrequency (frequency, sampleRate, frequencyFraction);
    const int order = LoudnessParams::getUtilitySlopeOrder (slopeIndex);
    float qs[4] { 0.707f, 0.707f, 0.707f, 0.707f };
    int sectionCount = 0;
    bool firstOrder = false;
    butterworthSectionQs (order, qs, sectionCount, firstOrder);

    // The user Q scales the whole cascade geometrically, so Q 0.707 keeps the Butterworth shape.
    float factor = clampValue (userQ, 0.2f, 20.0f) / 0.707f;
    if (sectionCount > 1)
        factor = std::pow (factor, 1.0f / float (sectionCount));

    if (firstOrder)
        bank.add (Section (highPass ? designFirstOrderHighPass (sampleRate, fc) : designFirstOrderLowPass (sampleRate, fc)));
    for (int i = 0; i < sectionCount; ++i)
    {
        const float q = clampValue (factor * qs[i], 0.2f, 20.0f);
        bank.add (Section (highPass ? designHighPass (sampleRate, fc, q) : designLowPass (sampleRate, fc, q)));
    }
}

void LoudnessEQ::addBandSections (Bank& bank, const Settings& settings, const Band& band, bool correct) const noexcept
{
    if (! band.enabled || band.type < 0 || band.type > tilt)
        return;

    const float fc = clampFrequency (band.frequency, sampleRate, frequencyFraction);
    const float g = std::clamp (band.gainDb, -15.0f, 15.0f);
    const float q = clampValue (band.q, 0.2f, 20.0f);
    const float w = settings.eqWeight;
    auto adaptive = [&] (float gain) { return computeAdaptiveQ (settings.adaptiveQ, q, gain); };
    auto usable = [] (float gain) { return std::isfinite (gain) && ! isZeroGain (gain); };

    switch (band.type)
    {
        case bell:
        {
            float gain = g * w;
            if (correct)
                gain = correctedGainDb (settings, gain, fc);
            if (usable (gain))
                bank.add (Section (designPeaking (sampleRate, fc, adaptive (gain), gain)));
            break;
        }
        case lowShelf:
        case highShelf:
        {
            const float gain = g * w;
            if (usable (gain))
                bank.add (Section (band.type == lowShelf ? designLowShelf (sampleRate, fc, adaptive (gain), gain)
                                                         : designHighShelf (sampleRate, fc, adaptive (gain), gain)));
            break;
        }
        case notch:
        {
            // A cut only; the mix lifts the notch's zero to the requested depth.
            const float gain = g * w;
            if (usable (gain) && gain < 0.0f)
            {
                auto section = Section (designNotch (sampleRate, fc, adaptive (gain)));
                section.mixEnabled = true;
                section.mix = std::clamp (1.0 - decibelsToGain<double> (false, gain), 0.0, 1.0);
                bank.add (section);
            }
            break;
        }
        case tilt:
        {
            const float low = -g * w;
            const float high = g * w;
            if (usable (low))
                bank.add (Section (designLowShelf (sampleRate, fc, adaptive (low), low)));
            if (usable (high))
                bank.add (Section (designHighShelf (sampleRate, fc, adaptive (high), high)));
            break;
        }
        default:
            break;
    }
}

//==============================================================================
void LoudnessEQ::resetChannel (ChannelState& state) noexcept
{
    for (auto& set : state.filterSets)
    {
        set.processed.clear();
        set.display.clear();
        set.settings = Settings {};
        set.outputGain = 1.0;
        for (auto& z : set.states)
            z = { 0.0, 0.0 };
    }
    state.active = 0;
    state.target = Settings {};
    state.snapshot = Settings {};
    state.smoothing = SmoothingState {};
    state.snapshotValid = false;
    state.crossfadePending = false;
    state.responsesStale = true;
}

void LoudnessEQ::primeChannel (int channel, const Settings& settings) noexcept
{
    auto& state = channelStates[size_t (channel)];
    resetChannel (state);
    state.target = settings;
    state.snapshot = smoothSettings (state.smoothing, settings, {}, 0, channel, sampleRate, 0.0f);
    state.snapshotValid = true;
    for (auto& set : state.filterSets)
        buildFilterSet (set, state.snapshot);
    state.responsesStale = true;
}

LoudnessEQSmoothing::Ballistics LoudnessEQ::makeBallistics() const noexcept
{
    LoudnessEQSmoothing::Ballistics b;
    b.blockSize = std::max (1, blockSize);
    b.attack = params.getAttack();
    b.release = params.getRelease();
    b.ballisticsType = params.getInt (PluginParamInt::ballisticsType);
    return b;
}

bool LoudnessEQ::isLinkedUpdate() const noexcept
{
    return PluginParams::isChannelLinked (params.getInt (PluginParamInt::loudnessTypeV2))
           || ! isLevelDependentContour (params.getInt (PluginParamInt::loudnessContourType));
}

void LoudnessEQ::updateChannel (int channel) noexcept
{
    const bool linked = isLinkedUpdate();
    if (linked && channel != 0)
        return;

    const auto ballistics = makeBallistics();
    const auto target = readSettings();
    const float ditherStrength = params.getFloat (PluginParamFloat::ditherStrength);

    if (linked)
    {
        // Seed index 0 for every channel: all channels draw the same dither values.
        for (auto& state : channelStates)
            updateOne (state, target, ballistics, 0, ditherStrength);
    }
    else
    {
        updateOne (channelStates[size_t (channel)], target, ballistics, channel, ditherStrength);
    }
}

void LoudnessEQ::updateOne (ChannelState& state, const Settings& target, const LoudnessEQSmoothing::Ballistics& ballistics,
                            int seedIndex, float ditherStrength) noexcept
{
    state.target = target;
    const Settings previous = state.snapshot;
    const bool wasValid = state.snapshotValid;
    const Settings out = smoothSettings (state.smoothing, target, ballistics, processedHops, seedIndex, sampleRate, ditherStrength);

    auto& active = state.filterSets[size_t (state.active)];
    auto& spare = state.filterSets[size_t (1 - state.active)];

    if (wasValid && settingsMatch (active.settings, out))
    {
        state.snapshot = out;
        if (within (out.outputGainDb, active.settings.outputGainDb, 0.01f))
            return;

        // Only the output gain moved: crossfade to a copy of the running set with the new gain.
        spare = active;
        spare.settings.outputGainDb = out.outputGainDb;
        spare.outputGain = decibelsToGain<double> (false, out.outputGainDb);
        state.crossfadePending = true;
        return;
    }

    state.snapshot = out;
    state.snapshotValid = true;
    buildFilterSet (spare, out);

    const auto sameStructure = [&] {
        if (active.processed.count != spare.processed.count)
            return false;
        if (previous.lowPassEnabled != out.lowPassEnabled || previous.highPassEnabled != out.highPassEnabled
            || previous.adaptiveQ != out.adaptiveQ || previous.lowPassSlope != out.lowPassSlope
            || previous.highPassSlope != out.highPassSlope)
            return false;
        for (int i = 0; i < bandCount; ++i)
            if (previous.bands[size_t (i)].enabled != out.bands[size_t (i)].enabled
                || previous.bands[size_t (i)].type != out.bands[size_t (i)].type)
                return false;
        return true;
    };

    // Same sections in the same places: carrying the memories over keeps the new set from starting cold.
    if (wasValid && sameStructure())
        spare.states = active.states;
    else
        for (auto& z : spare.states)
            z = { 0.0, 0.0 };

    state.crossfadePending = true;
    state.responsesStale = true;
}

//==============================================================================
template <typename In, typename Out>
void LoudnessEQ::processChannel (int channel, const In* input, Out* output, int count, double scale)
{
    if (channel < 0 || channel >= channels || size_t (channel) >= channelStates.size())
        return;

    juce::ScopedNoDenormals noDenormals;
    updateChannel (channel);

    auto& state = channelStates[size_t (channel)];
    auto& active = state.filterSets[size_t (state.active)];
    auto& spare = state.filterSets[size_t (1 - state.active)];
    auto sampleAt = [input, scale] (int i) { return input != nullptr ? double (input[i]) / scale : 0.0; };

    if (! state.crossfadePending)
    {
        for (int i = 0; i < count; ++i)
        {
            const double y = runSet (active, sampleAt (i));
            if (output != nullptr)
                output[i] = Out (y);
        }
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        const double x = sampleAt (i);
        const double e = crossfadeWeight (i, count);
        const double y = (1.0 - e) * runSet (active, x) + e * runSet (spare, x);
        if (output != nullptr)
            output[i] = Out (y);
    }
    state.active = 1 - state.active;
    state.crossfadePending = false;
}

template <typename In, typename Out>
void LoudnessEQ::processFrames (const In* input, Out* output, int frames, double scale)
{
    if (channels <= 0 || channelStates.size() < size_t (channels))
        return;

    juce::ScopedNoDenormals noDenormals;
    if (isLinkedUpdate())
        updateChannel (0);
    else
        for (int c = 0; c < channels; ++c)
            updateChannel (c);

    bool anyPending = false;
    for (const auto& state : channelStates)
        anyPending = anyPending || state.crossfadePending;

    for (int i = 0; i < frames; ++i)
    {
        const float e = anyPending ? crossfadeWeight (i, frames) : 1.0f;
        for (int c = 0; c < channels; ++c)
        {
            auto& state = channelStates[size_t (c)];
            const size_t at = size_t (i) * size_t (channels) + size_t (c);
            const double x = input != nullptr ? double (input[at]) / scale : 0.0;
            auto& active = state.filterSets[size_t (state.active)];
            double y;
            if (state.crossfadePending)
                y = (1.0 - double (e)) * runSet (active, x) + double (e) * runSet (state.filterSets[size_t (1 - state.active)], x);
            else
                y = runSet (active, x);
            if (output != nullptr)
                output[at] = Out (y);
        }
    }

    for (auto& state : channelStates)
    {
        if (state.crossfadePending)
        {
            state.active = 1 - state.active;
            state.crossfadePending = false;
        }
    }
}

template class PluginFilterProcessing<LoudnessEQ>;

//==============================================================================
float LoudnessEQ::getAverageGainDb() const noexcept
{
    double sum = 0.0;
    int n = 0;
    for (const auto& state : channelStates)
    {
        if (std::isfinite (state.snapshot.outputGainDb))
        {
            sum += state.snapshot.outputGainDb;
            ++n;
        }
    }
    return n > 0 ? float (sum / n) : 0.0f;
}

std::pair<float, float> LoudnessEQ::getDisplayRange (int channel) const noexcept
{
    if (channel < 0 || size_t (channel) >= channelStates.size())
        return { -30.0f, 30.0f };
    const auto& state = channelStates[size_t (channel)];
    const float w = std::abs (state.filterSets[size_t (state.active)].settings.eqWeight);
    if (w > 0.01f)
        return { -30.0f * w, 30.0f * w };
    return { -0.3f, 0.3f };
}

bool LoudnessEQ::consumeResponseChanged (int channel)
{
    if (channel < 0 || channel >= channels || size_t (channel) >= channelStates.size())
        return false;
    auto& state = channelStates[size_t (channel)];
    if (! state.responsesStale)
        return false;
    computeResponse (channel);
    state.responsesStale = false;
    return true;
}

void LoudnessEQ::updateResponses()
{
    for (int c = 0; c < int (channelStates.size()); ++c)
    {
        computeResponse (c);
        channelStates[size_t (c)].responsesStale = false;
    }
}

const float* LoudnessEQ::getResponse (int channel, int kind) const noexcept
{
    const std::vector<std::vector<float>>* table = &responses;
    if (kind == displayResponse)
        table = &displayResponses;
    else if (kind == boostLimitResponse)
        table = &boostLimitResponses;
    else if (kind == cutLimitResponse)
        table = &cutLimitResponses;

    if (channel < 0 || size_t (channel) >= table->size() || (*table)[size_t (channel)].empty())
        return nullptr;
    return (*table)[size_t (channel)].data();
}

void LoudnessEQ::buildResponseGrid()
{
    limitKey = {};
    limitValid = false;
    gridPhase1.clear();
    gridPhase2.clear();
    gridFrequencies.clear();
    boostLimit.assign (size_t (std::max (0, responseSize)), 1.0f);
    cutLimit.assign (size_t (std::max (0, responseSize)), 1.0f);
    if (responseSize < 2)
        return;

    gridPhase1.resize (size_t (responseSize));
    gridPhase2.resize (size_t (responseSize));
    gridFrequencies.resize (size_t (responseSize));
    for (int k = 0; k < responseSize; ++k)
    {
        const double w = pi * k / double (responseSize - 1);
        gridPhase1[size_t (k)] = std::polar (1.0, -w);
        gridPhase2[size_t (k)] = std::polar (1.0, -2.0 * w);
        gridFrequencies[size_t (k)] = sampleRate > 0.0 ? float (k * sampleRate / (2.0 * (responseSize - 1))) : 0.0f;
    }
}

void LoudnessEQ::computeBankResponse (const Bank& bank, float* out) const noexcept
{
    for (int k = 0; k < responseSize; ++k)
    {
        const auto z1 = gridPhase1[size_t (k)];
        const auto z2 = gridPhase2[size_t (k)];
        std::complex<double> h = 1.0;
        for (int s = 0; s < bank.count; ++s)
        {
            const auto& sec = bank.sections[size_t (s)];
            std::complex<double> hs = sec.response (z1, z2, 1e-12);
            if (sec.mixEnabled)
                hs = hs * sec.mix + (1.0 - sec.mix);
            h *= hs;
        }
        out[k] = float (std::abs (h));
    }
}

void LoudnessEQ::computeResponse (int channel)
{
    if (channel < 0 || size_t (channel) >= channelStates.size() || responseSize < 2 || ! (sampleRate > 0.0)
        || gridPhase1.size() < size_t (responseSize))
        return;

    const auto& set = channelStates[size_t (channel)].filterSets[size_t (channelStates[size_t (channel)].active)];
    const auto fits = [this, channel] (std::vector<std::vector<float>>& table) {
        return size_t (channel) < table.size() && table[size_t (channel)].size() >= size_t (responseSize);
    };

    if (fits (responses))
        computeBankResponse (set.processed, responses[size_t (channel)].data());
    if (fits (displayResponses))
        computeBankResponse (set.display, displayResponses[size_t (channel)].data());

    updateContourLimits (set.settings);
    if (fits (boostLimitResponses))
        std::copy_n (boostLimit.begin(), responseSize, boostLimitResponses[size_t (channel)].begin());
    if (fits (cutLimitResponses))
        std::copy_n (cutLimit.begin(), responseSize, cutLimitResponses[size_t (channel)].begin());
}

bool LoudnessEQ::contourLimitsValid (const Settings& settings) const noexcept
{
    if (! limitValid || limitKey.contourType != settings.contourType || ! within (limitKey.contourWeight, settings.contourWeight, 0.001f)
        || ! within (limitKey.eqWeight, settings.eqWeight, 0.001f))
        return false;
    if (isLevelDependentContour (settings.contourType))
        return within (limitKey.level, clampValue (settings.level, 20.0f, 120.0f), 0.01f);
    return true;
}

void LoudnessEQ::updateContourLimits (const Settings& settings)
{
    if (contourLimitsValid (settings) || responseSize < 2 || ! (sampleRate > 0.0) || gridFrequencies.size() < size_t (responseSize))
        return;

    for (int k = 0; k < responseSize; ++k)
    {
        const float f = gridFrequencies[size_t (k)];
        boostLimit[size_t (k)] = float (decibelsToGain<double> (false, correctedGainDb (settings, 15.0f * settings.eqWeight, f)));
        cutLimit[size_t (k)] = float (decibelsToGain<double> (false, correctedGainDb (settings, -15.0f * settings.eqWeight, f)));
    }
    limitKey.contourType = settings.contourType;
    limitKey.level = isLevelDependentContour (settings.contourType) ? clampValue (settings.level, 20.0f, 120.0f)
                                                                    : -std::numeric_limits<float>::infinity();
    limitKey.contourWeight = settings.contourWeight;
    limitKey.eqWeight = settings.eqWeight;
    limitValid = true;
}
