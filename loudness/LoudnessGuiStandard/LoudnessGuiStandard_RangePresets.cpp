// The range and SPL preset boxes: entries of the global range data sets applied to the parameters,
// and the entry that matches the parameters shown.

#include "LoudnessGuiStandard/LoudnessGuiStandard.h"

#include "Loudness/Loudness.h"
#include "LoudnessAdaptiveSPLFeature/LoudnessAdaptiveSPLFeature.h"
#include "LoudnessParams/LoudnessParams.h"

#include <cmath>

namespace
{
// Doubles as the mark for "no ceiling given" and is compared by exact equality. While the ceiling
// still holds it, applying a target entry leaves the limiter alone and matching ignores maxDBTP.
constexpr float defaultCeiling = 6.0f; // no limiter ceiling
constexpr double matchTolerance = 0.01;

// Indexed by kind, so the order has to follow the range kind numbers.
const char* const rangeTooltips[] = { "Source range presets", "Target range presets", "Visual range presets",
                                      "Reference SPL presets", "Target SPL presets" };

// Clamps before the cast, so no value beyond 0 to 4 reaches the engine: -1 becomes 0 and 7 becomes
// 4.
RangeListKind listKind (int kind)
{
    return static_cast<RangeListKind> (juce::jlimit (0, 4, kind));
}

// A missing key, or an entry that is no object, counts as false.
bool flag (const juce::var& entry, const char* key)
{
    return (bool) entry.getProperty (key, false);
}

// Tells an absent key from one that is present but zero or false, which getProperty with a
// fallback cannot do. The null test covers entries that are not objects.
bool has (const juce::var& entry, const char* key)
{
    return entry.getDynamicObject() != nullptr && entry.getDynamicObject()->hasProperty (key);
}

// The fallback serves two cases, a missing key and a value that is infinite or not a number, so no
// such value gets into a parameter.
float number (const juce::var& entry, const char* key, float fallback)
{
    const auto value = entry.getProperty (key, fallback);
    const double d = (double) value;
    return std::isfinite (d) ? (float) d : fallback;
}

// The equality test comes first because two equal infinities differ by NaN, which would fail the
// tolerance test.
bool near (double a, double b)
{
    return a == b || std::abs (a - b) < matchTolerance;
}
} // namespace

// Refills each range box from the engine's lists, selects the entry that fits the current
// parameters and installs the handler that turns a user's pick into a pending request.
void LoudnessGuiStandard::reloadGlobalPresetsComboboxes()
{
    if (engine == nullptr)
        return;

    // Makes the next syncControls run its selector part even if no parameter was marked in the
    // meantime.
    selectorsStale = true;
    for (int kind = 0; kind < rangeKindCount; ++kind)
    {
        auto* box = settingsCombos[(size_t) kind].get();
        if (box == nullptr)
            continue;

        // Silent, because a notification would run onChange and mark the emptied box as a user's
        // pick.
        box->clear (juce::dontSendNotification);
        const int n = engine->getRangeListSize (listKind (kind));
        for (int i = 0; i < n; ++i)
        {
            // The id is the list index plus one, since a combo box uses id 0 for no selection. If
            // the third of four entries has no name, the ids are 1, 2 and 4, and id minus one
            // still finds the right entry.
            const auto name = engine->getRangeListItem (i, listKind (kind)).getProperty ("name", juce::var()).toString();
            if (name.isNotEmpty())
                box->addItem (name, i + 1);
            box->setTooltip (rangeTooltips[kind]);
        }

        // A result of 0 leaves the box without a selection.
        const int matched = findMatchingRangePreset (kind);
        if (matched != box->getSelectedId())
            box->setSelectedId (matched, juce::dontSendNotification);

        // The handler does not apply the entry itself. It sets the flag and lets syncControls
        // reach syncRangeCombo, which applies the entry and clears the flag.
        box->onChange = [this, kind] {
            rangePending[(size_t) kind] = true;
            syncControls();
        };
    }
}

// Works in two directions: a pending pick is written from the box to the parameters, otherwise the
// box is moved to the entry the parameters match.
void LoudnessGuiStandard::syncRangeCombo (int kind)
{
    auto* box = kind >= 0 && kind < rangeKindCount ? settingsCombos[(size_t) kind].get() : nullptr;
    if (box == nullptr || engine == nullptr)
        return;

    if (rangePending[(size_t) kind])
    {
        const int b = box->getSelectedId();
        // Without a selection the entry is an empty var, which applyRangePreset ignores; the
        // request still counts as handled.
        const auto entry = b > 0 ? engine->getRangeListItem (b - 1, listKind (kind)) : juce::var();
        applyRangePreset (entry, kind);

        // Picking a source or target entry also ends learning for that range. The visual and SPL
        // kinds have no learn switch here.
        if (kind == rangeSource)
            engine->setLearnSource (false);
        else if (kind == rangeTarget)
            engine->setLearnTarget (false);

        // Remembers the pick, so the next synchronisation moves the box only if the parameters
        // match some other entry.
        lastRangeIds[(size_t) kind] = b;
        // Cleared before the message goes out, so a synchronisation started from there would not
        // apply the entry again.
        rangePending[(size_t) kind] = false;
        sendAudioSourceChanged();
        return;
    }

    const int matched = findMatchingRangePreset (kind);
    if (matched != lastRangeIds[(size_t) kind])
    {
        lastRangeIds[(size_t) kind] = matched;
        box->setSelectedId (matched, juce::dontSendNotification);
    }
}

// Takes fractions and stores percentages: 0.1 and 0.95 become 10 and 95.
void LoudnessGuiStandard::applySourcePercentiles (float minimumFraction, float maximumFraction)
{
    // The product derives no source range from the measured percentiles: the entry sets the two
    // percentile parameters only.
    engine->setFloat (PluginParamFloat::sourceMaxPercentile, false, nullptr, 100.0f * maximumFraction);
    engine->setFloat (PluginParamFloat::sourceMinPercentile, false, nullptr, 100.0f * minimumFraction);
}

// The order of the tests matters: visual modes first, then SPL entries, then percentile entries,
// and last the plain ranges. Each earlier kind returns before the range code, which would
// otherwise overwrite limits the entry does not describe.
void LoudnessGuiStandard::applyRangePreset (const juce::var& entry, int kind)
{
    if (engine == nullptr || ! entry.isObject())
        return;

    // A reference into the engine's state, shared with findMatchingRangePreset; writing it here
    // decides which entry is matched later.
    auto& manual = engine->rangeModeState.manualRange;

    if (kind == rangeVisual)
    {
        if (flag (entry, "autoGlobal"))
        {
            engine->setRangeAuto (true);
            engine->setRangePerPanel (false);
            manual = false;
            return;
        }
        if (flag (entry, "autoPerPanel"))
        {
            engine->setRangeAuto (true);
            engine->setRangePerPanel (true);
            manual = false;
            return;
        }
        // Both automatic modes go off first, because matching tests them before anything else and
        // would not recognise a manual or fixed entry while they are on.
        engine->setRangeAuto (false);
        engine->setRangePerPanel (false);
        if (flag (entry, "manual"))
        {
            manual = true;
            return;
        }
        // A fixed range continues to the code below. Left true, the flag would make matching look
        // for the manual entry alone.
        manual = false;
    }

    if (kind == rangeReferenceSpl || kind == rangeTargetSpl)
    {
        const auto spl = (float) LoudnessAdaptiveSPLFeature::readSplValue (entry);
        engine->setFloat (kind == rangeReferenceSpl ? PluginParamFloat::referenceSPL : PluginParamFloat::targetSPL, false,
                          nullptr, spl);
        return;
    }

    // With a maximum alone, the minimum is taken as 0.
    if (has (entry, "sourceMaxPercentile"))
    {
        applySourcePercentiles (number (entry, "sourceMinPercentile", 0.0f), number (entry, "sourceMaxPercentile", 1.0f));
        return;
    }

    // An entry without targetLUFS writes this full span, which findMatchingRangePreset recognises
    // by the same two numbers.
    float low = -160.0f, high = 40.0f, ceiling = defaultCeiling;
    if (has (entry, "targetLUFS"))
    {
        // rangeLUFS is the half width: target -17 with range 4.5 gives -21.5 to -12.5, whose
        // middle is -17 again when matching.
        const float t = number (entry, "targetLUFS", -17.0f);
        const float r = number (entry, "rangeLUFS", 4.5f);
        low = t - r;
        high = t + r;
        if (has (entry, "maxDBTP"))
            ceiling = number (entry, "maxDBTP", -1.0f);
    }

    switch (kind)
    {
        case rangeSource:
            engine->setFloat (PluginParamFloat::sourceMinLUFS, false, nullptr, low);
            engine->setFloat (PluginParamFloat::sourceMaxLUFS, false, nullptr, high);
            break;
        case rangeTarget:
            engine->setFloat (PluginParamFloat::targetMinLUFS, false, nullptr, low);
            engine->setFloat (PluginParamFloat::targetMaxLUFS, false, nullptr, high);
            // True only if the entry brought its own maxDBTP. With -1, threshold and ceiling both
            // become -1 and the look-ahead 3 ms; otherwise the user's limiter settings stay.
            if (ceiling != defaultCeiling)
            {
                engine->setFloat (PluginParamFloat::limiterThreshold, false, nullptr, ceiling);
                engine->setFloat (PluginParamFloat::limiterCeiling, false, nullptr, ceiling);
                engine->setFloat (PluginParamFloat::limiterLookaheadMs, false, nullptr, 3.0f);
            }
            break;
        case rangeVisual:
            engine->setFloat (PluginParamFloat::loudnessMin, false, nullptr, low);
            engine->setFloat (PluginParamFloat::loudnessMax, false, nullptr, high);
            break;
        default:
            break;
    }
}

// Returns the matching entry's index plus one, ready for use as a combo box id, or 0 if none fits.
int LoudnessGuiStandard::findMatchingRangePreset (int kind)
{
    if (engine == nullptr || kind < 0 || kind >= rangeKindCount)
        return 0;

    auto& matchedIds = engine->rangeModeState.values;
    const int n = engine->getRangeListSize (listKind (kind));

    if (kind == rangeReferenceSpl || kind == rangeTargetSpl)
    {
        // SPL entries are a single value, so the first one within the tolerance wins.
        const float current = engine->getFloat (kind == rangeReferenceSpl ? PluginParamFloat::referenceSPL : PluginParamFloat::targetSPL);
        for (int i = 0; i < n; ++i)
            if (near (LoudnessAdaptiveSPLFeature::readSplValue (engine->getRangeListItem (i, listKind (kind))), current))
                return i + 1;
        if (kind < (int) matchedIds.size())
            matchedIds[(size_t) kind] = 0;
        return 0;
    }

    const int type = engine->getActiveLoudnessType();
    // Source and target have separate limits in dBFS for peak types; the pair of the active type
    // is the one compared.
    const bool peak = PluginParams::isPeakType (type);
    float low = 0.0f, high = 0.0f, ceiling = defaultCeiling;
    bool autoGlobalMode = false, autoPerPanelMode = false;

    if (kind == rangeSource)
    {
        low = engine->getFloat (peak ? PluginParamFloat::sourceMinDBFS : PluginParamFloat::sourceMinLUFS);
        high = engine->getFloat (peak ? PluginParamFloat::sourceMaxDBFS : PluginParamFloat::sourceMaxLUFS);
    }
    else if (kind == rangeTarget)
    {
        low = engine->getFloat (peak ? PluginParamFloat::targetMinDBFS : PluginParamFloat::targetMinLUFS);
        high = engine->getFloat (peak ? PluginParamFloat::targetMaxDBFS : PluginParamFloat::targetMaxLUFS);
        const int limiterMode = engine->getInt (PluginParamInt::limiterMode);
        // The ceiling takes part only in these two limiter modes. In others it keeps the default,
        // and an entry matches whatever its maxDBTP is.
        if (limiterMode == 1 || limiterMode == 2)
            ceiling = engine->getFloat (PluginParamFloat::limiterCeiling);
    }
    else
    {
        low = engine->getFloat (PluginParamFloat::loudnessMin);
        high = engine->getFloat (PluginParamFloat::loudnessMax);
        const bool rangeAuto = engine->getRangeAuto(), perPanel = engine->getRangePerPanel();
        // At most one of the two is true, and with automatic range off neither is.
        autoGlobalMode = rangeAuto && ! perPanel;
        autoPerPanelMode = rangeAuto && perPanel;
    }

    // Exact comparison works because applyRangePreset writes these same numbers.
    const bool atDefaults = low == -160.0f && high == 40.0f;
    auto& manual = engine->rangeModeState.manualRange;

    for (int i = 0; i < n; ++i)
    {
        const auto entry = engine->getRangeListItem (i, listKind (kind));
        bool match = false;

        // An active mode accepts only entries with its own flag. Otherwise figures decide: limits
        // -21.5 and -12.5 have the middle -17 and fit targetLUFS -17. A manual entry reached this
        // way takes the match and switches the manual state on, so list order counts. An entry
        // with none of these keys stands for the full span.
        if (autoPerPanelMode)
            match = flag (entry, "autoPerPanel");
        else if (autoGlobalMode)
            match = flag (entry, "autoGlobal");
        else if (manual)
            match = flag (entry, "manual");
        else if (has (entry, "sourceMaxPercentile"))
            match = false; // no range is derived from percentiles in this product
        else if (has (entry, "targetLUFS"))
            match = near (number (entry, "targetLUFS", -17.0f), (low + high) / 2.0)
                    && (ceiling == defaultCeiling || (has (entry, "maxDBTP") && near (number (entry, "maxDBTP", -1.0f), ceiling)));
        else if (flag (entry, "autoGlobal") || flag (entry, "autoPerPanel"))
            match = false;
        else if (flag (entry, "manual"))
            match = manual = true;
        else
            match = atDefaults;

        // The first match ends the search, so of two fitting entries the earlier is shown.
        if (match)
        {
            matchedIds[(size_t) kind] = i + 1;
            return i + 1;
        }
    }

    // Nothing fits: the stored id is reset too, so it does not keep naming an earlier entry.
    matchedIds[(size_t) kind] = 0;
    return 0;
}
