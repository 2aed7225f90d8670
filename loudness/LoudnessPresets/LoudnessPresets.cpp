/*
 * Writes stored presets and themes into the parameter store, and finds which stored item the
 * current parameters match. Applying runs through applyItem, which locks the state, handles "Full
 * Reset", upgrades old ids and then lets applyPasses set the values in two rounds before listeners
 * hear of the reload. Matching goes the other way: it converts each entry by the same rules and
 * compares it with the store. The two sides share matchHint, the name last applied, which settles
 * ties when several items match. Resetting before a load is a separate step that the caller runs
 * first.
 */
#include "LoudnessPresets/LoudnessPresets.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "LoudnessGlobals/LoudnessGlobals.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessParamsMigration/LoudnessParamsMigration.h"
#include "PluginViewSettings/PluginViewSettings.h"

namespace
{
// Inclusive bounds of the float indexes handled as colours, twelve in all. They are plain numbers
// rather than enum values, so they have to follow any renumbering of the parameters.
constexpr int firstColourFloat = 50;
constexpr int lastColourFloat = 61;

// The kind doubles as the index into sectionKeys and as the range of the upgrade loop, and
// findParameterIndex switches on the same numbers, so the three values must stay 0, 1 and 2.
constexpr int kindInt = 0;
constexpr int kindFloat = 1;
constexpr int kindBool = 2;

constexpr const char* sectionKeys[3] { "parametersInt", "parametersFloat", "parametersBool" };

constexpr int floatGainReduction = static_cast<int> (PluginParamFloat::gainReduction);
constexpr int floatGainChangeWrite = static_cast<int> (PluginParamFloat::gainChangeWrite);
constexpr int floatTrueGain = static_cast<int> (PluginParamFloat::trueGainV3);
constexpr int floatReferenceSPL = static_cast<int> (PluginParamFloat::referenceSPL);
constexpr int floatTargetSPL = static_cast<int> (PluginParamFloat::targetSPL);

// The true gain a target level turns into stays within what the gain stage can do.
constexpr float trueGainLimit = 48.0f;

// Booleans do not count as numbers here; toNumber accepts them separately, while the theme
// comparison and getVersion turn them down.
bool isNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// Preset values are outside input. Numbers and booleans convert naturally;
// anything else (texts, arrays, objects) and numbers no float can hold are
// skipped, so a broken entry leaves its parameter as it is.
std::optional<double> toNumber (const juce::var& value)
{
    if (value.isBool())
        return static_cast<bool> (value) ? 1.0 : 0.0;

    if (! isNumber (value))
        return std::nullopt;

    const auto d = value.isInt64() ? static_cast<double> (static_cast<juce::int64> (value)) : static_cast<double> (value);

    if (! std::isfinite (d) || std::abs (d) > static_cast<double> (std::numeric_limits<float>::max()))
        return std::nullopt;

    return d;
}

// Whole numbers as written; a fraction (a value once saved as a float)
// rounds to the nearest integer.
std::optional<int> toInt (const juce::var& value)
{
    if (value.isInt())
        return static_cast<int> (value);

    const auto d = toNumber (value);

    if (! d)
        return std::nullopt;

    // Limiting to the int range before rounding keeps the cast in range: 3000000000 becomes
    // 2147483647. Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
    const auto limited = juce::jlimit (static_cast<double> (std::numeric_limits<int>::min()),
                                       static_cast<double> (std::numeric_limits<int>::max()), *d);
    return static_cast<int> (std::lround (limited));
}

std::optional<bool> toBool (const juce::var& value)
{
    if (value.isBool())
        return static_cast<bool> (value);

    if (const auto d = toNumber (value))
        return *d != 0.0;

    return std::nullopt;
}

// The value converted to the kind, as it is stored in an upgraded preset.
juce::var toKindValue (int kind, const juce::var& value)
{
    switch (kind)
    {
        case kindInt:
            if (const auto v = toInt (value))
                return *v;
            break;
        case kindFloat:
            if (const auto v = toNumber (value))
                return *v;
            break;
        case kindBool:
            if (const auto v = toBool (value))
                return *v;
            break;
        default: break;
    }

    // A void result means the value cannot be converted; upgradeToCurrentIds then writes no entry
    // under the current id.
    return {};
}

const char* currentId (int kind, int index)
{
    switch (kind)
    {
        case kindInt: return LoudnessParams::getIntParamId (index);
        case kindFloat: return LoudnessParams::getFloatParamId (index);
        default: return LoudnessParams::getBoolParamId (index);
    }
}

bool isLookaheadTime (int index)
{
    return index == static_cast<int> (PluginParamFloat::lookaheadBudgetMs)
           || index == static_cast<int> (PluginParamFloat::lookaheadMs)
           || index == static_cast<int> (PluginParamFloat::lookaheadMsV2)
           || index == static_cast<int> (PluginParamFloat::attackBudgetMs);
}

bool isNear (double a, double b)
{
    // The tolerance absorbs the loss from storing a double and reading it back as a float: 0.1
    // against 0.1f matches, while 1.0 against 1.02 does not.
    return a == b || std::abs (a - b) < 0.01;
}

bool isFullReset (const juce::var& item)
{
    return item["name"].toString() == LoudnessGlobals::fullResetName;
}

bool getScaleLookahead (const juce::var& item)
{
    // Without options or without the flag the answer is false, and lookahead times are then used
    // exactly as stored.
    const auto options = item["options"];
    return options.getDynamicObject() != nullptr && options.hasProperty ("scaleLookahead")
           && static_cast<bool> (options["scaleLookahead"]);
}

// A section's properties, copied so that listeners told about a change
// cannot pull the object from under the loop.
juce::NamedValueSet propertiesOf (const juce::var& item, int kind)
{
    if (auto* section = item[sectionKeys[kind]].getDynamicObject())
        return section->getProperties();

    return {};
}

// Holds the engine's suspend barrier; the resume runs on every way out.
class SuspendScope
{
public:
    explicit SuspendScope (LoudnessPresetsEngine* e) : engine (e)
    {
        if (engine != nullptr)
            engine->suspendProcessing();
    }

    ~SuspendScope()
    {
        if (engine != nullptr)
            engine->resumeProcessing();
    }

    // Copying is ruled out because a second scope for the same engine would resume it once more
    // than it was suspended.
    SuspendScope (const SuspendScope&) = delete;
    SuspendScope& operator= (const SuspendScope&) = delete;

private:
    LoudnessPresetsEngine* engine;
};

// True means the parameter is held back from the reset and keeps its value. Booleans are never
// held back. The view settings are read on every call, so the answer follows the settings at that
// moment.
bool resetFilter (int kind, int index, bool forcedRanges)
{
    const auto view = PluginViewSettings::read();
    const auto ranges = forcedRanges ? false : view.loadPresetRanges;

    switch (kind)
    {
        case kindInt: return LoudnessParams::isIntExcludedFromPresetLoad (index, view.loadPresetVisuals, ranges, false);
        case kindFloat: return LoudnessParams::isFloatExcludedFromPresetLoad (index, view.loadPresetVisuals, ranges, false);
        default: return false;
    }
}
} // namespace

bool presetResetFilter (int kind, int index)
{
    return resetFilter (kind, index, false);
}

bool presetResetFilterForcedRanges (int kind, int index)
{
    return resetFilter (kind, index, true);
}

template <PresetType type>
juce::var LoudnessPresets<type>::getItems() const
{
    if (globals == nullptr)
        return {};

    const auto& data = globals->getData();
    return type == PresetType::presets ? data.presets["presets"] : data.themes["themes"];
}

template <PresetType type>
juce::var LoudnessPresets<type>::findByName (const juce::String& name) const
{
    // The comparison is exact, including case, and the first of several items with the same name
    // wins. Entries that are not objects or have no text as their name are passed over.
    if (const auto* items = getItems().getArray())
        for (const auto& item : *items)
            if (item.getDynamicObject() != nullptr && item["name"].isString() && item["name"].toString() == name)
                return item;

    return {};
}

template <PresetType type>
bool LoudnessPresets<type>::getForceLoadPresetRanges (const juce::var& preset)
{
    const auto options = preset["options"];

    if (options.getDynamicObject() == nullptr || ! options.hasProperty ("forceLoadPresetRanges"))
        return false;

    return static_cast<bool> (options["forceLoadPresetRanges"]);
}

template <PresetType type>
int LoudnessPresets<type>::getVersion (const juce::var& item)
{
    const auto options = item["options"];

    // An item without a numeric version counts as version 1, so its keys are looked up among the
    // old ids.
    if (options.getDynamicObject() != nullptr && isNumber (options["version"]))
        return static_cast<int> (options["version"]);

    return 1;
}

template <PresetType type>
int LoudnessPresets<type>::findParameterIndex (int version, const juce::String& id, int kind) const
{
    // Without globals the lookups run against a default-constructed data set, which is kept static
    // so it is built only once. Callers treat a negative result as an unknown id and skip the
    // entry.
    static const LoudnessGlobalData noData;
    const auto& data = globals != nullptr ? globals->getData() : noData;

    switch (kind)
    {
        case 0: return LoudnessParamsMigration::findIntIndex (data.intIds, version, id);
        case 1: return LoudnessParamsMigration::findFloatIndex (data.floatIds, version, id);
        case 2: return LoudnessParamsMigration::findBoolIndex (data.boolIds, version, id);
        default: return -1;
    }
}

// Returns the matching item's index plus one, or 0 for no clear match, and leaves the plain index
// in currentIndex. Because currentIndex is also 0 when nothing matches, only the return value
// tells that apart from a match on item 0.
template <PresetType type>
int LoudnessPresets<type>::selectBestMatch (const std::function<bool (const juce::var&)>& matches)
{
    int best = -1, last = -1, count = 0;
    const auto items = getItems();

    for (int i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];

        if (item.getDynamicObject() == nullptr || isFullReset (item) || ! matches (item))
            continue;

        ++count;
        last = i;

        if (item["name"].toString() == matchHint)
            best = i;
    }

    // The item named by matchHint wins; otherwise a match counts only if it is the sole one. If
    // items 3 and 5 match and the hint names item 5, currentIndex becomes 5 and the result is 6;
    // if it names neither, both are 0.
    const int result = best >= 0 ? best : (count == 1 ? last : -1);
    currentIndex = result >= 0 ? result : 0;
    return result + 1;
}

template <PresetType type>
int LoudnessPresets<type>::findMatchingTheme (const PluginParams& store)
{
    return selectBestMatch ([this, &store] (const juce::var& item) {
        auto* floats = item["parametersFloat"].getDynamicObject();

        // A theme without a float section has nothing that could differ, so it matches any state.
        if (floats == nullptr)
            return true;

        const auto version = getVersion (item);

        for (const auto& property : floats->getProperties())
        {
            const int index = findParameterIndex (version, property.name.toString(), 1);

            if (index < firstColourFloat || index > lastColourFloat)
                continue;

            // A colour that is not a number cannot be the current colour.
            if (! isNumber (property.value)
                || ! (std::abs (static_cast<double> (property.value) - static_cast<double> (store.getFloat (index))) < 0.01))
                return false;
        }

        return true;
    });
}

template <PresetType type>
int LoudnessPresets<type>::findMatchingTheme() requires (type == PresetType::themes)
{
    if (params == nullptr)
    {
        currentIndex = 0;
        return 0;
    }

    return findMatchingTheme (*params);
}

//==============================================================================
template <PresetType type>
void LoudnessPresets<type>::applyPreset (const juce::var& preset, bool filterByOptions) requires (type == PresetType::presets)
{
    applyItem (preset, filterByOptions, false);
}

template <PresetType type>
void LoudnessPresets<type>::applyTheme (const juce::var& theme, bool coloursOnly) requires (type == PresetType::themes)
{
    applyItem (theme, false, coloursOnly);
}

template <PresetType type>
void LoudnessPresets<type>::applyDefaultPreset() requires (type == PresetType::presets)
{
    const auto stored = globals != nullptr ? globals->getData().defaultPreset : juce::var();

    // A default named "Full Reset" (an older settings file may hold one) would
    // apply the reset, which applies the default again, without end.
    if (stored.getDynamicObject() == nullptr || isFullReset (stored))
    {
        if (! stored.isVoid())
            juce::Logger::writeToLog ("Default preset ignored: "
                                      + juce::String (isFullReset (stored) ? "\"Full Reset\" cannot be the default preset"
                                                                           : "it is not a preset object"));

        // With no usable default stored, no parameter is touched; only the hint is set, so that
        // matching prefers the factory default's name.
        matchHint = globals != nullptr ? globals->getData().factoryDefaultPreset : juce::String();
        forcesPresetRanges = false;
        return;
    }

    // A copy: the upgrade of an old default preset must not change what is stored.
    applyPreset (stored.clone(), false);
}

template <PresetType type>
void LoudnessPresets<type>::resetBeforeLoad (const juce::var& preset) requires (type == PresetType::presets)
{
    // "Full Reset" is left out because applying it already resets everything without a filter.
    if (preset.getDynamicObject() == nullptr || isFullReset (preset))
        return;

    if (! PluginViewSettings::read().resetOnPresetLoad)
        return;

    resetParameters (getForceLoadPresetRanges (preset) ? presetResetFilterForcedRanges : presetResetFilter);
}

template <PresetType type>
void LoudnessPresets<type>::resetParameters (PluginParams::Filter filter)
{
    if (engine != nullptr)
    {
        // With an engine the whole reset is left to it. The code below serves a store used on its
        // own and has to clear the manual range itself.
        engine->resetParameters (true, true, false, filter);
        return;
    }

    if (params == nullptr)
        return;

    params->setDefaults (true, true, false, filter);

    // The manual range goes back to off together with rangeAuto, unless the filter holds that
    // parameter back. A null filter holds nothing back.
    if (globals != nullptr && (filter == nullptr || ! filter (kindBool, static_cast<int> (PluginParamBool::rangeAuto))))
        globals->rangeModeState.manualRange = false;
}

template <PresetType type>
void LoudnessPresets<type>::applyItem (const juce::var& itemToApply, bool filterByOptions, bool coloursOnly)
{
    // Our own reference: a listener may replace the data set the item came from.
    juce::var item = itemToApply;

    if (item.getDynamicObject() == nullptr || params == nullptr)
        return;

    // One whole-state change at a time: a host restoring a state or changing the program on
    // another thread waits until this preset is in, and this one waits for theirs.
    const std::lock_guard<std::recursive_mutex> stateLock (params->getStateChangeMutex());

    // Recorded before any value changes, so that a later search prefers this name among equal
    // items. For "Full Reset" in preset mode, the default preset applied below replaces it with
    // its own name.
    matchHint = item["name"].toString();

    if constexpr (type == PresetType::presets)
        forcesPresetRanges = getForceLoadPresetRanges (item);

    // Themes change only colours and display values: no barrier.
    const SuspendScope suspend (type == PresetType::presets ? engine : nullptr);

    if (isFullReset (item))
    {
        // Everything goes to its defaults first and the user's default preset is laid on top. In
        // preset mode that call enters applyItem again on this thread while the lock is held,
        // which is why the mutex must be recursive.
        resetParameters (nullptr);

        if constexpr (type == PresetType::presets)
            applyDefaultPreset();
        else if (presetsPart != nullptr)
            presetsPart->applyDefaultPreset();

        params->notifyParamsReloaded();
        return;
    }

    auto options = item["options"];

    // The options object is attached to the item because the upgrade records the new version in
    // it. A juce::var refers to its object rather than copying it, so writing through options also
    // changes the item.
    if (options.getDynamicObject() == nullptr)
    {
        options = juce::var (new juce::DynamicObject());
        item.getDynamicObject()->setProperty ("options", options);
    }

    const auto scaleLookahead = getScaleLookahead (item);
    auto version = options.hasProperty ("version") ? static_cast<int> (options["version"]) : 1;

    // The upgrade works on the item's shared object, so an item from the data set stays upgraded
    // in memory and later loads skip this step. Callers that must keep the original pass a clone,
    // as applyDefaultPreset does.
    if (version == 1)
    {
        upgradeToCurrentIds (item);
        options.getDynamicObject()->setProperty ("version", 2);
        version = 2;
    }

    applyPasses (item, version, scaleLookahead, filterByOptions, coloursOnly);
    params->notifyParamsReloaded();
}

template <PresetType type>
void LoudnessPresets<type>::upgradeToCurrentIds (juce::var& item)
{
    for (int kind = kindInt; kind <= kindBool; ++kind)
    {
        auto* section = item[sectionKeys[kind]].getDynamicObject();

        if (section == nullptr)
            continue;

        // Ordered by current id; of two old keys for one parameter the later wins.
        std::map<std::string, juce::var> mapped;

        // Results are collected in the map and written only after the loop, since adding
        // properties to the section while walking it would invalidate the iteration.
        for (const auto& property : section->getProperties())
        {
            const auto index = findParameterIndex (1, property.name.toString(), kind);

            if (index < 0)
                continue;

            // Values are normalised on the way: an integer parameter saved as 2.6 is stored as 3
            // under its current id.
            auto value = toKindValue (kind, property.value);

            if (! value.isVoid())
                mapped.insert_or_assign (currentId (kind, index), std::move (value));
        }

        // The old keys stay; in version 2 they name nothing.
        for (const auto& [id, value] : mapped)
            section->setProperty (juce::Identifier (id.c_str()), value);
    }
}

template <PresetType type>
void LoudnessPresets<type>::applyPasses (const juce::var& item, int version, bool scaleLookahead,
                                         bool filterByOptions, bool coloursOnly)
{
    // Read once, so both passes filter by the same settings.
    const auto view = PluginViewSettings::read();
    const auto force = type == PresetType::presets && forcesPresetRanges;

    const auto ints = propertiesOf (item, kindInt);
    const auto floats = propertiesOf (item, kindFloat);
    const auto bools = propertiesOf (item, kindBool);

    // Parameters that change latency or block structure first, so the rest
    // is set against the new structure.
    for (const bool latencyPass : { true, false })
    {
        if (! coloursOnly)
        {
            for (const auto& property : ints)
            {
                const auto index = findParameterIndex (version, property.name.toString(), kindInt);

                // Each parameter's latency flag equals latencyPass in one of the two rounds only,
                // so no entry is applied twice. Unknown ids drop out here as well.
                if (index < 0 || params->isLatencyParamInt (index) != latencyPass)
                    continue;

                if (filterByOptions && LoudnessParams::isIntExcludedFromPresetLoad (index, view.loadPresetVisuals, view.loadPresetRanges, force))
                    continue;

                if (const auto value = toInt (property.value))
                    params->setInt (index, *value, false, nullptr);
            }
        }

        // Read anew per pass: the first pass may have changed the loudness type or the mode.
        const auto window = params->getWindowMs (13, false);
        // The integers of this pass are already set, so a mode carried by the preset decides how
        // the gain and target entries below are interpreted.
        const auto mode = params->getInt (PluginParamInt::trueGainModeV2);

        for (const auto& property : floats)
        {
            const auto index = findParameterIndex (version, property.name.toString(), kindFloat);

            if (index < 0 || params->isLatencyParamFloat (index) != latencyPass)
                continue;

            // These two are never loaded from an item, and findMatchingPreset ignores them too.
            if (index == floatGainReduction || index == floatGainChangeWrite)
                continue;

            if (coloursOnly && (index < firstColourFloat || index > lastColourFloat))
                continue;

            if (filterByOptions && LoudnessParams::isFloatExcludedFromPresetLoad (index, view.loadPresetVisuals, view.loadPresetRanges, force))
                continue;

            if (const auto value = toNumber (property.value))
                applyFloat (index, *value, window, mode, scaleLookahead, ! coloursOnly);
        }

        if (! coloursOnly)
        {
            // Booleans have no exclusion test, so a preset's booleans load whatever the view
            // settings say.
            for (const auto& property : bools)
            {
                const auto index = findParameterIndex (version, property.name.toString(), kindBool);

                if (index < 0 || params->isLatencyParamBool (index) != latencyPass)
                    continue;

                if (const auto value = toBool (property.value))
                    params->setBool (index, *value, false, nullptr);
            }
        }
    }
}

// Redirects the target level and the true gain to whichever of the two the current mode uses; any
// other float is set directly. If an item holds both, they write the same parameter and the later
// entry wins. In a mode outside 0 to 3 neither is written.
template <PresetType type>
void LoudnessPresets<type>::applyFloat (int index, double value, float window, int mode, bool scaleLookahead, bool specialCases)
{
    const auto followsTarget = mode == 1 || mode == 2; // the gain follows a target level
    const auto followsGain = mode == 0 || mode == 3;   // the gain is set directly

    if (specialCases && index == floatTargetSPL)
    {
        if (followsTarget)
            setFloatIfFinite (floatTargetSPL, static_cast<float> (value));
        else if (followsGain)
            setFloatIfFinite (floatTrueGain, juce::jlimit (-trueGainLimit, trueGainLimit,
                                                           static_cast<float> (params->getFloat (floatReferenceSPL) - value)));
        return;
    }

    if (specialCases && index == floatTrueGain)
    {
        // With a reference of 80, a gain of -6 gives a target of 74.
        if (followsTarget)
            setFloatIfFinite (floatTargetSPL, static_cast<float> (params->getFloat (floatReferenceSPL) + value));
        else if (followsGain)
            setFloatIfFinite (floatTrueGain, static_cast<float> (value));
        return;
    }

    // Scaled times are stored as multiples of the window: 0.5 with a window of 400 ms becomes 200
    // ms.
    if (scaleLookahead && isLookaheadTime (index))
        value *= window;

    setFloatIfFinite (index, static_cast<float> (value));
}

template <PresetType type>
void LoudnessPresets<type>::setFloatIfFinite (int index, float value)
{
    // The store does not clamp what is not a finite number.
    if (std::isfinite (value))
        params->setFloat (index, false, nullptr, value);
}

// Compares every preset with the live store without changing any parameter. Entries that loading
// would skip, such as unknown ids, excluded parameters and unreadable values, are ignored here as
// well, so they cannot prevent a match. Integers and booleans must be equal; floats may differ by
// just under 0.01.
template <PresetType type>
int LoudnessPresets<type>::findMatchingPreset() requires (type == PresetType::presets)
{
    if (params == nullptr)
    {
        currentIndex = 0;
        return 0;
    }

    // The live values are read once up front and serve for all presets, so each one is judged
    // under the mode now in the store and not under the mode it carries.
    const auto view = PluginViewSettings::read();
    const auto window = params->getWindowMs (13, false);
    const auto mode = params->getInt (PluginParamInt::trueGainModeV2);
    const auto gain = static_cast<double> (params->clampTrueGain (params->getFloat (floatTrueGain)));
    const auto referenceSPL = static_cast<double> (params->getFloat (floatReferenceSPL));
    const auto targetSPL = static_cast<double> (params->getFloat (floatTargetSPL));

    const auto matches = [&] (const juce::var& item) {
        // The force flag comes from the item being tested, because forcesPresetRanges belongs to
        // the preset applied last.
        const auto force = getForceLoadPresetRanges (item);
        const auto version = getVersion (item);
        const auto scaleLookahead = getScaleLookahead (item);

        for (const auto& property : propertiesOf (item, kindInt))
        {
            const auto index = findParameterIndex (version, property.name.toString(), kindInt);

            if (index < 0 || LoudnessParams::isIntExcludedFromPresetLoad (index, view.loadPresetVisuals, view.loadPresetRanges, force))
                continue;

            if (const auto value = toInt (property.value); value && *value != params->getInt (index))
                return false;
        }

        for (const auto& property : propertiesOf (item, kindFloat))
        {
            const auto index = findParameterIndex (version, property.name.toString(), kindFloat);

            if (index < 0 || index == floatGainReduction || index == floatGainChangeWrite
                || LoudnessParams::isFloatExcludedFromPresetLoad (index, view.loadPresetVisuals, view.loadPresetRanges, force))
                continue;

            auto value = toNumber (property.value);

            if (! value)
                continue;

            double expected = 0.0;

            if (index == floatTargetSPL || index == floatTrueGain)
            {
                // Works out what the entry would have to be for the current state, following
                // applyFloat's conversions. In mode 0 with a reference of 80 and a gain of 6, a
                // stored target matches at 74. In a mode outside 0 to 3 the entry is not compared,
                // as loading would not write it.
                if (mode == 1 || mode == 2)
                    expected = index == floatTargetSPL ? targetSPL : targetSPL - referenceSPL;
                else if (mode == 0 || mode == 3)
                    expected = index == floatTargetSPL ? referenceSPL - gain : gain;
                else
                    continue;
            }
            else
            {
                // The stored multiple is turned into milliseconds first, since the store holds the
                // scaled time.
                if (scaleLookahead && isLookaheadTime (index))
                    *value *= window;

                expected = params->getFloat (index);
            }

            if (! isNear (*value, expected))
                return false;
        }

        for (const auto& property : propertiesOf (item, kindBool))
        {
            const auto index = findParameterIndex (version, property.name.toString(), kindBool);

            if (index < 0)
                continue;

            if (const auto value = toBool (property.value); value && *value != params->getBool (index))
                return false;
        }

        return true;
    };

    return selectBestMatch (matches);
}

// The template bodies live in this file, so other files can link only against the two kinds
// instantiated here. Members whose requires clause does not hold for a kind are left out of its
// instantiation.
template class LoudnessPresets<PresetType::presets>;
template class LoudnessPresets<PresetType::themes>;
