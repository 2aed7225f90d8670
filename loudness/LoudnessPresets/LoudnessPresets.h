#pragma once

#include <juce_core/juce_core.h>

class LoudnessGlobals;
class PluginParams;

enum class PresetType
{
    presets = 0,
    themes = 1
};

// Presets and themes by name, and the theme that matches the current colours.
// The data sets (built-in items first, then the user's) come from
// LoudnessGlobals; this part only reads them.
//
// Thread rules: message thread only, like the data sets it reads.
template <PresetType type>
class LoudnessPresets
{
public:
    explicit LoudnessPresets (LoudnessGlobals* globalsToUse = nullptr) noexcept : globals (globalsToUse) {}
    virtual ~LoudnessPresets() = default;

    // The presets (themes) array of the data set; void without one.
    juce::var getItems() const;

    // The first item whose "name" equals name exactly, or void.
    juce::var findByName (const juce::String& name) const;

    // "options" "forceLoadPresetRanges" as a boolean; false when absent.
    static bool getForceLoadPresetRanges (const juce::var& preset);

    // The version an item's ids are written in: "options" "version", 1 when absent.
    static int getVersion (const juce::var& item);

    // The parameter index an id names (kind 0 int, 1 float, 2 bool), -1 when
    // none. Decimal ids are old indexes, translated through the migration
    // tables in version 1 only; any other id is matched exactly.
    int findParameterIndex (int version, const juce::String& id, int kind) const;

    // Themes: index + 1 of the theme whose colours (floats 50 to 61) are
    // within 0.01 of the store's, 0 when none. Of several matches the one
    // named matchHint wins; without it, only a single match counts. Also
    // stores currentIndex.
    int findMatchingTheme (const PluginParams& store);

    int currentIndex = 0;              // index of the item matched last (0 when none matched)
    bool forcesPresetRanges = false;   // the last applied preset's "forceLoadPresetRanges"
    juce::String matchHint;            // the name of the last applied item

protected:
    LoudnessGlobals* globals;
};

extern template class LoudnessPresets<PresetType::presets>;
extern template class LoudnessPresets<PresetType::themes>;
