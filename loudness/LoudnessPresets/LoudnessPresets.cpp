#include "LoudnessPresets/LoudnessPresets.h"

#include <cmath>

#include "LoudnessGlobals/LoudnessGlobals.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessParamsMigration/LoudnessParamsMigration.h"

namespace
{
constexpr int firstColourFloat = 50;
constexpr int lastColourFloat = 61;

bool isNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}
} // namespace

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

    if (options.getDynamicObject() != nullptr && isNumber (options["version"]))
        return static_cast<int> (options["version"]);

    return 1;
}

template <PresetType type>
int LoudnessPresets<type>::findParameterIndex (int version, const juce::String& id, int kind) const
{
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

template <PresetType type>
int LoudnessPresets<type>::findMatchingTheme (const PluginParams& store)
{
    int best = -1, last = -1, count = 0;
    const auto items = getItems();

    for (int i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];

        if (item.getDynamicObject() == nullptr || item["name"].toString() == LoudnessGlobals::fullResetName)
            continue;

        const auto version = getVersion (item);
        bool matches = true;

        if (auto* floats = item["parametersFloat"].getDynamicObject())
        {
            for (const auto& property : floats->getProperties())
            {
                const int index = findParameterIndex (version, property.name.toString(), 1);

                if (index < firstColourFloat || index > lastColourFloat)
                    continue;

                // A colour that is not a number cannot be the current colour.
                if (! isNumber (property.value)
                    || ! (std::abs (static_cast<double> (property.value) - static_cast<double> (store.getFloat (index))) < 0.01))
                {
                    matches = false;
                    break;
                }
            }
        }

        if (! matches)
            continue;

        ++count;
        last = i;

        if (item["name"].toString() == matchHint)
            best = i;
    }

    const int result = best >= 0 ? best : (count == 1 ? last : -1);
    currentIndex = result >= 0 ? result : 0;
    return result + 1;
}

template class LoudnessPresets<PresetType::presets>;
template class LoudnessPresets<PresetType::themes>;
