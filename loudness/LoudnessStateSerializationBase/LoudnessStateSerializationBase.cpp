#include "LoudnessStateSerializationBase/LoudnessStateSerializationBase.h"

#include "PluginAudioParameterState/PluginAudioParameterState.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
using F = PluginParamFloat;
using I = PluginParamInt;
using B = PluginParamBool;

constexpr int fi (F p) noexcept { return static_cast<int> (p); }
constexpr int ii (I p) noexcept { return static_cast<int> (p); }
constexpr int bi (B p) noexcept { return static_cast<int> (p); }

bool isTransientFloat (int index) noexcept
{
    return index == fi (F::gainReduction) || index == fi (F::gainChangeWrite);
}

juce::Identifier idOfFloat (int index) { return juce::String::fromUTF8 (LoudnessParams::getFloatParamId (index)); }
juce::Identifier idOfInt (int index) { return juce::String::fromUTF8 (LoudnessParams::getIntParamId (index)); }
juce::Identifier idOfBool (int index) { return juce::String::fromUTF8 (LoudnessParams::getBoolParamId (index)); }

// Truncation toward zero of a stored number; nothing when it is no finite
// number or lies outside the int range (a corrupt state must not turn into
// an arbitrary value).
std::optional<int> toIntTruncated (double v) noexcept
{
    if (! (v > -2147483649.0 && v < 2147483648.0))
        return std::nullopt;

    return static_cast<int> (v);
}

// Stored ints are read as floats and truncated, as older versions wrote them.
std::optional<int> readStoredInt (const juce::var& v) noexcept
{
    return toIntTruncated (static_cast<double> (static_cast<float> (v)));
}

struct Tree
{
    const juce::ValueTree& tree;

    bool has (const char* id) const { return tree.hasProperty (id); }
    std::optional<int> getInt (const char* id) const { return readStoredInt (tree.getProperty (id)); }
    float getFloat (const char* id) const { return static_cast<float> (tree.getProperty (id)); }
    bool getBool (const char* id) const { return static_cast<float> (tree.getProperty (id)) > 0.5f; }
};

template <typename Parameter>
void collectHostParameters (juce::AudioProcessor& processor, std::vector<Parameter*>& slots,
                            int count, const char* (*idOf) (int) noexcept)
{
    for (auto* p : processor.getParameters())
        if (auto* typed = dynamic_cast<Parameter*> (p))
            for (int i = 0; i < count; ++i)
                if (typed->paramID == juce::String::fromUTF8 (idOf (i)))
                {
                    slots[(size_t) i] = typed;
                    break;
                }
}
} // namespace

template <bool Variant>
LoudnessStateSerializationBase<Variant>::LoudnessStateSerializationBase (LoudnessParams* p, juce::AudioProcessor* processor)
    : params (p),
      hasHost (processor != nullptr),
      hostFloats ((size_t) PluginParams::numFloats, nullptr),
      hostInts ((size_t) PluginParams::numInts, nullptr),
      hostBools ((size_t) PluginParams::numBools, nullptr)
{
    if (processor != nullptr)
    {
        collectHostParameters (*processor, hostFloats, PluginParams::numFloats, &LoudnessParams::getFloatParamId);
        collectHostParameters (*processor, hostInts, PluginParams::numInts, &LoudnessParams::getIntParamId);
        collectHostParameters (*processor, hostBools, PluginParams::numBools, &LoudnessParams::getBoolParamId);
    }
}

template <bool Variant>
bool LoudnessStateSerializationBase<Variant>::isFloatSaved (int index) const noexcept
{
    return index >= 0 && index < PluginParams::numFloats && (! hasHost || hostFloats[(size_t) index] != nullptr);
}

template <bool Variant>
bool LoudnessStateSerializationBase<Variant>::isIntSaved (int index) const noexcept
{
    return index >= 0 && index < PluginParams::numInts && (! hasHost || hostInts[(size_t) index] != nullptr);
}

template <bool Variant>
bool LoudnessStateSerializationBase<Variant>::isBoolSaved (int index) const noexcept
{
    return index >= 0 && index < PluginParams::numBools && (! hasHost || hostBools[(size_t) index] != nullptr);
}

//==============================================================================
template <bool Variant>
void LoudnessStateSerializationBase<Variant>::writeState (juce::ValueTree& tree, bool useHostValues,
                                                          juce::ValueTree::Listener* excludedListener,
                                                          juce::UndoManager* undoManager)
{
    if (params == nullptr)
        return;

    const auto fromHost = useHostValues && hasHost;

    const auto put = [&] (const juce::Identifier& id, const juce::var& value) {
        if (excludedListener != nullptr)
            tree.setPropertyExcludingListener (excludedListener, id, value, undoManager);
        else
            tree.setProperty (id, value, undoManager);
    };

    for (int i = 0; i < PluginParams::numFloats; ++i)
    {
        if (! isFloatSaved (i))
            continue;

        const auto id = idOfFloat (i);

        if (isTransientFloat (i))
        {
            if (tree.hasProperty (id))
                tree.removeProperty (id, undoManager);

            continue;
        }

        // The host's value, unless it is the store's number seen through the host's 0..1 form:
        // then the store's exact number, so that a load and a save give the same bytes.
        auto* host = hostFloats[(size_t) i];
        const auto stored = params->getFloat (i);
        const auto value = (fromHost && host != nullptr && ! PluginAudioParameterState::holdsStoredValue (*host, stored))
                               ? host->get()
                               : stored;
        put (id, static_cast<double> (value));
    }

    for (int i = 0; i < PluginParams::numInts; ++i)
    {
        if (! isIntSaved (i))
            continue;

        // A host int parameter holds a whole number; nearest, halves to even.
        const auto value = fromHost ? static_cast<int> (std::nearbyint (static_cast<float> (hostInts[(size_t) i]->get())))
                                    : params->getInt (i);
        put (idOfInt (i), value);
    }

    for (int i = 0; i < PluginParams::numBools; ++i)
    {
        if (! isBoolSaved (i))
            continue;

        const auto value = fromHost ? hostBools[(size_t) i]->get() : params->getBool (i);
        put (idOfBool (i), value);
    }
}

template <bool Variant>
juce::ValueTree LoudnessStateSerializationBase<Variant>::createParameterStateTree (bool useHostValues)
{
    juce::ValueTree tree ("LoudnessParameterState");
    writeState (tree, useHostValues, nullptr, nullptr);
    return tree;
}

//==============================================================================
template <bool Variant>
void LoudnessStateSerializationBase<Variant>::readState (const juce::ValueTree& tree, bool changeSource)
{
    if (params == nullptr)
        return;

    for (const bool latencyPass : { true, false })
    {
        for (int i = 0; i < PluginParams::numFloats; ++i)
        {
            if (! isFloatSaved (i) || params->isLatencyParamFloat (i) != latencyPass)
                continue;

            if (isTransientFloat (i))
            {
                params->setFloat (i, true, nullptr, 0.0f);
                continue;
            }

            const auto current = params->getFloat (i);
            const auto value = static_cast<float> (tree.getProperty (idOfFloat (i), static_cast<double> (current)));

            if (! std::isnan (value)) // a corrupt number keeps the current value
                params->setFloat (i, changeSource, nullptr, value);
        }

        for (int i = 0; i < PluginParams::numInts; ++i)
        {
            if (! isIntSaved (i) || params->isLatencyParamInt (i) != latencyPass)
                continue;

            const auto id = idOfInt (i);

            if (! tree.hasProperty (id))
                continue; // keeps the current value

            if (const auto value = readStoredInt (tree.getProperty (id)))
                params->setInt (i, *value, changeSource, nullptr);
        }

        for (int i = 0; i < PluginParams::numBools; ++i)
        {
            if (! isBoolSaved (i) || params->isLatencyParamBool (i) != latencyPass)
                continue;

            const auto current = params->getBool (i);
            const auto value = static_cast<float> (tree.getProperty (idOfBool (i), current)) > 0.5f;
            params->setBool (i, value, changeSource, nullptr);
        }
    }

    migrate (tree, changeSource);
}

template <bool Variant>
void LoudnessStateSerializationBase<Variant>::migrate (const juce::ValueTree& stateTree, bool changeSource)
{
    auto& p = *params;
    const Tree tree { stateTree };

    const auto setInt = [&] (I index, int value) { p.setInt (index, value, changeSource, nullptr); };
    const auto setFloat = [&] (int index, float value) { p.setFloat (index, changeSource, nullptr, value); };
    const auto setBool = [&] (int index, bool value) { p.setBool (index, value, changeSource, nullptr); };

    // An int parameter whose id gained a suffix takes the old value unchanged.
    const auto copyInt = [&] (I index, const char* oldId, const char* newId) {
        if (isIntSaved (ii (index)) && tree.has (oldId) && ! tree.has (newId))
            if (const auto v = tree.getInt (oldId))
                setInt (index, *v);
    };

    copyInt (I::loudnessTypeV2, "loudnessType", "loudnessTypeV2");
    copyInt (I::meterTypeV2, "meterType", "meterTypeV2");
    copyInt (I::lookaheadModeV2, "lookaheadMode", "lookaheadModeV2");

    // Timing mode: the first form held 0..7, the upper four the low-latency variants.
    if (isIntSaved (ii (I::timingModeV3)))
    {
        if (tree.has ("timingMode") && ! tree.has ("timingModeV3"))
        {
            const auto v = tree.getInt ("timingMode").value_or (-1);
            setInt (I::timingModeV3, (v >= 0 && v <= 7) ? (v % 4) + 1 : 1);
        }
        else if (tree.has ("timingModeV2") && ! tree.has ("timingModeV3"))
        {
            const auto v = tree.getInt ("timingModeV2").value_or (-1);
            setInt (I::timingModeV3, (v >= 1 && v <= 3) ? v + 1 : 1);
        }
    }

    if (isBoolSaved (bi (B::timingLowLatency)) && tree.has ("timingMode") && ! tree.has ("timingLowLatency"))
    {
        const auto v = tree.getInt ("timingMode").value_or (-1);
        setBool (bi (B::timingLowLatency), v >= 4 && v <= 7);
    }

    if (isIntSaved (ii (I::lowLevelTypeV3)) && ! tree.has ("lowLevelTypeV3")
        && (tree.has ("lowLevelTypeV2") || tree.has ("lowLevelType")))
    {
        const auto v = tree.getInt (tree.has ("lowLevelTypeV2") ? "lowLevelTypeV2" : "lowLevelType").value_or (-1);

        if (v >= 0)
            setInt (I::lowLevelTypeV3, v == 1 ? 2 : (v == 2 ? 3 : 0));
    }

    copyInt (I::sidechainModeV2, "sidechainMode", "sidechainModeV2");

    if (isIntSaved (ii (I::historyLengthUnitsV2)) && tree.has ("historyLengthUnits") && ! tree.has ("historyLengthUnitsV2"))
    {
        const auto v = tree.getInt ("historyLengthUnits").value_or (-1);
        setInt (I::historyLengthUnitsV2, v == 1 ? 1 : (v == 2 ? 3 : 0));
    }

    copyInt (I::fftScaleTypeV2, "fftScaleType", "fftScaleTypeV2");

    // Before the gain mode existed, applyGain chose between gain control and a translation check.
    if (isBoolSaved (bi (B::applyGain)) && tree.has ("applyGain")
        && ! tree.has ("trueGainMode") && ! tree.has ("trueGainModeV2"))
        setInt (I::trueGainModeV2, tree.getBool ("applyGain") ? 0 : 2);

    copyInt (I::trueGainModeV2, "trueGainMode", "trueGainModeV2");

    // The IIR contour list gained an entry after K-weighting.
    if (isIntSaved (ii (I::IIRContourTypeV2)) && tree.has ("IIRContourType") && ! tree.has ("IIRContourTypeV2"))
    {
        if (const auto v = tree.getInt ("IIRContourType"))
            setInt (I::IIRContourTypeV2, (*v > 0 && *v < std::numeric_limits<int>::max()) ? *v + 1 : *v);
    }

    if (isFloatSaved (fi (F::bucketSize)) && tree.has ("bucketCount") && ! tree.has ("bucketSize"))
        setFloat (fi (F::bucketSize), tree.getFloat ("bucketCount") * 0.6944444f);

    if (isFloatSaved (fi (F::targetLoudnessV2)) && tree.has ("targetLoudness") && ! tree.has ("targetLoudnessV2"))
        setFloat (fi (F::targetLoudnessV2), tree.getFloat ("targetLoudness"));

    if (isFloatSaved (fi (F::lookaheadMsV2)) && tree.has ("lookaheadMs") && ! tree.has ("lookaheadMsV2"))
        setFloat (fi (F::lookaheadMsV2), tree.getFloat ("lookaheadMs"));

    const struct
    {
        F percent;
        const char* ratioId;
    } ratios[] = {
        { F::attackLookaheadPercent, "attackLookaheadRatio" },
        { F::releaseLookaheadPercent, "releaseLookaheadRatio" },
        { F::attackHoldLookaheadPercent, "attackHoldLookaheadRatio" },
        { F::releaseHoldLookaheadPercent, "releaseHoldLookaheadRatio" },
    };

    for (const auto& r : ratios)
        if (isFloatSaved (fi (r.percent)) && tree.has (r.ratioId) && ! tree.has (LoudnessParams::getFloatParamId (fi (r.percent))))
            setFloat (fi (r.percent), migrateRatioToPercent (tree.getFloat (r.ratioId)));

    // Parameters that older states lack entirely take the values those versions behaved with.
    if (isIntSaved (ii (I::ballisticsType)) && ! tree.has ("ballisticsType"))
        setInt (I::ballisticsType, 3);

    const struct
    {
        F window;
        float ms;
    } windows[] = {
        { F::rmsWindowMs, 300.0f },
        { F::momentaryWindowMs, 400.0f },
        { F::shortTermWindowMs, 3000.0f },
    };

    for (const auto& w : windows)
        if (isFloatSaved (fi (w.window)) && ! tree.has (LoudnessParams::getFloatParamId (fi (w.window))))
            setFloat (fi (w.window), w.ms);

    if (isFloatSaved (fi (F::limiterThreshold)))
    {
        if (! tree.has ("limiterThreshold"))
            setFloat (fi (F::limiterThreshold), p.getFloat (F::limiterCeiling));

        if (! tree.has ("thresholdLink"))
            setBool (bi (B::thresholdLink), true);
    }

    for (const int w : { windowIntegrated, windowShortTerm, windowMomentary, windowRms, windowPeak, windowTruePeak })
    {
        const auto threshold = LoudnessParams::getLimiterThresholdIndex (w);

        if (! isFloatSaved (threshold))
            continue;

        if (! tree.has (LoudnessParams::getFloatParamId (threshold)))
            setFloat (threshold, p.getFloat (LoudnessParams::getLimiterCeilingIndex (w)));

        const auto link = LoudnessParams::getThresholdLinkIndex (w);

        if (! tree.has (LoudnessParams::getBoolParamId (link)))
            setBool (link, true);
    }

    if (isBoolSaved (bi (B::showCompanion)) && ! tree.has ("showCompanion"))
        setBool (bi (B::showCompanion), false);
}

template class LoudnessStateSerializationBase<false>;
template class LoudnessStateSerializationBase<true>;
