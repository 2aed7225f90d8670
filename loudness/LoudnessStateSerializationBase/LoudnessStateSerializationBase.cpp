/*
 * Saves the parameters to a ValueTree and restores them, including states that use older ids and
 * value forms. The constructor matches the host's parameters to the store's indices, and those
 * slots decide which parameters are saved at all. writeState takes values from the host or the
 * store, while readState loads them in two passes and then calls migrate. migrate fills in what
 * the state lacks and relies on the values that readState has just loaded.
 */
#include "LoudnessStateSerializationBase/LoudnessStateSerializationBase.h"

#include "PluginAudioParameterState/PluginAudioParameterState.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

namespace
{
using F = PluginParamFloat;
using I = PluginParamInt;
using B = PluginParamBool;

// Short casts from the parameter enums to the plain indices that the store, the slots and the
// isSaved checks use.
constexpr int fi (F p) noexcept { return static_cast<int> (p); }
constexpr int ii (I p) noexcept { return static_cast<int> (p); }
constexpr int bi (B p) noexcept { return static_cast<int> (p); }

// These two values are not kept across sessions: writeState removes them from the tree and
// readState sets them to zero.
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
    // The limits lie one outside the int range because truncation follows: -2147483648.5 still
    // becomes -2147483648, and 2147483647.9 becomes 2147483647. NaN fails both comparisons.
    // Casting a value outside these limits would be undefined behaviour.
    if (! (v > -2147483649.0 && v < 2147483648.0))
        return std::nullopt;

    return static_cast<int> (v);
}

// Stored ints are read as floats and truncated, as older versions wrote them.
std::optional<int> readStoredInt (const juce::var& v) noexcept
{
    // A stored 3.9 gives 3 and -2.7 gives -2. Going through float also means that whole numbers
    // beyond 16777216 may be rounded, so 16777217 reads as 16777216.
    return toIntTruncated (static_cast<double> (static_cast<float> (v)));
}

// A typed view of a state for migrate. It keeps only a reference, so the tree must outlive it. A
// missing property reads as zero or false, which is why callers test has first.
struct Tree
{
    const juce::ValueTree& tree;

    bool has (const char* id) const { return tree.hasProperty (id); }
    std::optional<int> getInt (const char* id) const { return readStoredInt (tree.getProperty (id)); }
    float getFloat (const char* id) const { return static_cast<float> (tree.getProperty (id)); }
    bool getBool (const char* id) const { return static_cast<float> (tree.getProperty (id)) > 0.5f; }
};

// How a superseded int's stored value (nothing when it is no number) becomes its successor's value;
// nothing leaves the successor as it is.
using IntTranslation = std::optional<int> (*) (std::optional<int> stored);

std::optional<int> unchanged (std::optional<int> stored) noexcept
{
    return stored;
}

// The first timing form held 0..7, the upper four the low-latency variants of the lower four.
std::optional<int> timingModeFromFirstForm (std::optional<int> stored) noexcept
{
    // The low-latency half folds onto the same modes: 1 and 5 both give 2, and 3 and 7 both give
    // 4. Unreadable or out-of-range values give 1. migrate restores the low-latency part
    // separately through timingLowLatency.
    const auto v = stored.value_or (-1);
    return (v >= 0 && v <= 7) ? (v % 4) + 1 : 1;
}

// Stored 1, 2 and 3 become 2, 3 and 4. Anything else, including 0 and unreadable values, becomes
// 1, so this translation always yields a value.
std::optional<int> timingModeFromSecondForm (std::optional<int> stored) noexcept
{
    const auto v = stored.value_or (-1);
    return (v >= 1 && v <= 3) ? v + 1 : 1;
}

std::optional<int> lowLevelTypeFromEarlierForms (std::optional<int> stored) noexcept
{
    const auto v = stored.value_or (-1);

    // Negative or unreadable input sets nothing, so the successor keeps its current value.
    if (v < 0)
        return std::nullopt;

    // 1 becomes 2 and 2 becomes 3, while 0 and anything above 2 become 0.
    return v == 1 ? 2 : (v == 2 ? 3 : 0);
}

// 1 stays 1, 2 becomes 3 and everything else becomes 0, unreadable values included, so the
// successor is always set.
std::optional<int> historyLengthUnitsFromFirstForm (std::optional<int> stored) noexcept
{
    const auto v = stored.value_or (-1);
    return v == 1 ? 1 : (v == 2 ? 3 : 0);
}

// The IIR contour list gained an entry after K-weighting.
std::optional<int> iirContourTypeFromFirstForm (std::optional<int> stored) noexcept
{
    if (! stored)
        return std::nullopt;

    // 0 stays 0, 1 becomes 2 and 4 becomes 5. Negative values pass unchanged, and the largest int
    // is left alone because adding one would overflow.
    return (*stored > 0 && *stored < std::numeric_limits<int>::max()) ? *stored + 1 : *stored;
}

// One superseded int id, the parameter that replaced it and the conversion between their values. A
// successor may appear in several rows, and the table order then sets the priority.
struct IntRename
{
    I successor;
    const char* oldId;
    IntTranslation translate;
};

// In the order they are carried over; of two rows for one successor the first present old id wins.
constexpr IntRename intRenames[] = {
    { I::loudnessTypeV2, "loudnessType", unchanged },
    { I::meterTypeV2, "meterType", unchanged },
    { I::lookaheadModeV2, "lookaheadMode", unchanged },
    { I::timingModeV3, "timingMode", timingModeFromFirstForm },
    { I::timingModeV3, "timingModeV2", timingModeFromSecondForm },
    { I::lowLevelTypeV3, "lowLevelTypeV2", lowLevelTypeFromEarlierForms },
    { I::lowLevelTypeV3, "lowLevelType", lowLevelTypeFromEarlierForms },
    { I::sidechainModeV2, "sidechainMode", unchanged },
    { I::historyLengthUnitsV2, "historyLengthUnits", historyLengthUnitsFromFirstForm },
    { I::fftScaleTypeV2, "fftScaleType", unchanged },
    { I::trueGainModeV2, "trueGainMode", unchanged },
    { I::IIRContourTypeV2, "IIRContourType", iirContourTypeFromFirstForm },
};

float sameFloat (float stored) noexcept
{
    return stored;
}

// A stored count of 144 gives a size of about 100.
float bucketSizeFromCount (float count) noexcept
{
    return count * 0.6944444f;
}

// Like IntRename, but the conversion cannot decline: a float found under an old id is always
// passed on.
struct FloatRename
{
    F successor;
    const char* oldId;
    float (*translate) (float stored);
};

// Each successor appears once here, so the loop in migrate needs no check for earlier rows. A
// second old id for the same successor would overwrite the first.
constexpr FloatRename floatRenames[] = {
    { F::bucketSize, "bucketCount", bucketSizeFromCount },
    { F::targetLoudnessV2, "targetLoudness", sameFloat },
    { F::lookaheadMsV2, "lookaheadMs", sameFloat },
    // The look-ahead shares were ratios before they were percentages.
    { F::attackLookaheadPercent, "attackLookaheadRatio", LoudnessStateSerializationBase<false>::migrateRatioToPercent },
    { F::releaseLookaheadPercent, "releaseLookaheadRatio", LoudnessStateSerializationBase<false>::migrateRatioToPercent },
    { F::attackHoldLookaheadPercent, "attackHoldLookaheadRatio", LoudnessStateSerializationBase<false>::migrateRatioToPercent },
    { F::releaseHoldLookaheadPercent, "releaseHoldLookaheadRatio", LoudnessStateSerializationBase<false>::migrateRatioToPercent },
};

// Fills slots so that position i holds the host parameter whose id equals idOf(i). Host parameters
// of another type or with an unknown id are passed over, and positions without a match stay null,
// which later excludes them from saving and loading.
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

// Without a processor every index counts as saved and values come from the store alone. With one,
// only parameters the host exposes take part. The slots are plain pointers gathered once, so the
// processor must outlive this object and later additions to its parameters are not seen.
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

// The range test comes first and guards the vector access, so callers may pass an index that is
// out of range. The int and bool versions follow the same rule.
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

    // A request for host values falls back to the store when there is no host, so the slots are
    // not read in that case.
    const auto fromHost = useHostValues && hasHost;

    // Every write below goes through here, so the excluded listener is left out of all property
    // changes, not just some.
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
            // A tree that already holds such a value, for example from an earlier save, loses it
            // here.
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
        // A float widens to double without loss, so readState gets the same float back when it
        // narrows the number.
        put (id, static_cast<double> (value));
    }

    for (int i = 0; i < PluginParams::numInts; ++i)
    {
        // With a host present this check passes only non-null slots, which is what makes reading
        // the host value below valid. The bool loop relies on the same rule.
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
    // The tree is new and has no listeners or history yet, so neither an excluded listener nor an
    // undo manager is needed.
    writeState (tree, useHostValues, nullptr, nullptr);
    return tree;
}

//==============================================================================
template <bool Variant>
void LoudnessStateSerializationBase<Variant>::readState (const juce::ValueTree& tree, bool changeSource)
{
    if (params == nullptr)
        return;

    // Each saved parameter is handled in exactly one of the two passes, so all saved latency
    // parameters are set before the first of the others.
    for (const bool latencyPass : { true, false })
    {
        for (int i = 0; i < PluginParams::numFloats; ++i)
        {
            if (! isFloatSaved (i) || params->isLatencyParamFloat (i) != latencyPass)
                continue;

            if (isTransientFloat (i))
            {
                // Cleared whatever the state contains, and with a fixed true instead of the
                // caller's changeSource.
                params->setFloat (i, true, nullptr, 0.0f);
                continue;
            }

            const auto current = params->getFloat (i);
            // A missing property yields the current value, which is then set again. Missing ints,
            // in contrast, are skipped without a call to setInt.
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

            // A number that cannot become an int leaves the parameter unchanged, as a missing one
            // does.
            if (const auto value = readStoredInt (tree.getProperty (id)))
                params->setInt (i, *value, changeSource, nullptr);
        }

        for (int i = 0; i < PluginParams::numBools; ++i)
        {
            if (! isBoolSaved (i) || params->isLatencyParamBool (i) != latencyPass)
                continue;

            const auto current = params->getBool (i);
            // Booleans are compared as numbers, so a stored true, 1 or 0.8 all read as true and
            // 0.5 reads as false.
            const auto value = static_cast<float> (tree.getProperty (idOfBool (i), current)) > 0.5f;
            params->setBool (i, value, changeSource, nullptr);
        }
    }

    // Has to follow both passes: migrate copies limiter ceilings into missing thresholds and needs
    // the ceilings of this state, not the previous ones.
    migrate (tree, changeSource);
}

// Adjusts only what the state does not hold under its current id. Since readState leaves absent
// parameters at their present values, an older state would otherwise pick up whatever was set
// before the load. Requires a non-null params, which readState has checked.
template <bool Variant>
void LoudnessStateSerializationBase<Variant>::migrate (const juce::ValueTree& stateTree, bool changeSource)
{
    auto& p = *params;
    const Tree tree { stateTree };

    const auto setInt = [&] (I index, int value) { p.setInt (index, value, changeSource, nullptr); };
    const auto setFloat = [&] (int index, float value) { p.setFloat (index, changeSource, nullptr, value); };
    const auto setBool = [&] (int index, bool value) { p.setBool (index, value, changeSource, nullptr); };

    // Superseded ints pass their stored value on to their successors. Where several old ids lead to
    // one successor, the first of them that the state holds decides, even when it sets nothing.
    const auto decidedByAnEarlierRow = [&tree] (const IntRename& rename) {
        // The loop ends by comparing addresses, so rename must refer to an element of intRenames
        // itself. Given a copy, it would run past the end of the table.
        for (const auto* earlier = std::begin (intRenames); earlier != &rename; ++earlier)
            if (earlier->successor == rename.successor && tree.has (earlier->oldId))
                return true;
        return false;
    };

    for (const auto& rename : intRenames)
    {
        // A value stored under the successor's own id wins over any old id. For a state with
        // timingMode 6 and timingModeV2 2, the first row sets 6 % 4 + 1 = 3 and the second is
        // skipped.
        if (! isIntSaved (ii (rename.successor)) || ! tree.has (rename.oldId)
            || tree.has (LoudnessParams::getIntParamId (ii (rename.successor))) || decidedByAnEarlierRow (rename))
            continue;

        if (const auto v = rename.translate (tree.getInt (rename.oldId)))
            setInt (rename.successor, *v);
    }

    // The first timing form held the low-latency variants in its upper four values.
    if (isBoolSaved (bi (B::timingLowLatency)) && tree.has ("timingMode") && ! tree.has ("timingLowLatency"))
    {
        // A stored timingMode of 6 sets the flag and 2 clears it, while both lead to mode 3 in the
        // table above. An unreadable value also clears it.
        const auto v = tree.getInt ("timingMode").value_or (-1);
        setBool (bi (B::timingLowLatency), v >= 4 && v <= 7);
    }

    // Before the gain mode existed, applyGain chose between gain control and a translation check.
    if (isBoolSaved (bi (B::applyGain)) && tree.has ("applyGain")
        && ! tree.has ("trueGainMode") && ! tree.has ("trueGainModeV2"))
        setInt (I::trueGainModeV2, tree.getBool ("applyGain") ? 0 : 2);

    // Same rule as for the ints: an old value is used only when the successor's own id is absent.
    for (const auto& rename : floatRenames)
        if (isFloatSaved (fi (rename.successor)) && tree.has (rename.oldId)
            && ! tree.has (LoudnessParams::getFloatParamId (fi (rename.successor))))
            setFloat (fi (rename.successor), rename.translate (tree.getFloat (rename.oldId)));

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

    // A state without a window length gets the fixed one from the list, not the length currently
    // set.
    for (const auto& w : windows)
        if (isFloatSaved (fi (w.window)) && ! tree.has (LoudnessParams::getFloatParamId (fi (w.window))))
            setFloat (fi (w.window), w.ms);

    if (isFloatSaved (fi (F::limiterThreshold)))
    {
        // A state with a limiter ceiling of -1 and no threshold ends with a threshold of -1, equal
        // to its ceiling.
        if (! tree.has ("limiterThreshold"))
            setFloat (fi (F::limiterThreshold), p.getFloat (F::limiterCeiling));

        if (! tree.has ("thresholdLink"))
            setBool (bi (B::thresholdLink), true);
    }

    // Repeats the threshold and link rules above for each window's own limiter parameters.
    for (const int w : { windowIntegrated, windowShortTerm, windowMomentary, windowRms, windowPeak, windowTruePeak })
    {
        const auto threshold = LoudnessParams::getLimiterThresholdIndex (w);

        // Skips the link as well, so a window whose threshold is not saved is left entirely alone.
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

// The member templates are defined in this source file, so other translation units can link only
// against the two variants instantiated here.
template class LoudnessStateSerializationBase<false>;
template class LoudnessStateSerializationBase<true>;
