#pragma once

#include <atomic>
#include <functional>

#include <juce_core/juce_core.h>

#include "LoudnessPresets/LoudnessPresetsEngine.h"

class LoudnessGlobals;
class LoudnessParams;
class PluginParams;

enum class PresetType
{
    presets = 0,
    themes = 1
};

template <PresetType type>
class LoudnessPresets;

// Reset filters for the reset before a preset load (true keeps the value;
// kind 0 int, 1 float, 2 bool). Both read the view settings under their mutex.
// presetResetFilter keeps the visual parameters while "loadPresetVisuals" is
// off and the range parameters while "loadPresetRanges" is off;
// presetResetFilterForcedRanges keeps every range parameter, since the preset
// about to load brings its own ranges. Switches are never kept.
bool presetResetFilter (int kind, int index);
bool presetResetFilterForcedRanges (int kind, int index);

// Presets and themes: found by name, applied to the parameter store, and
// matched against the current parameters. The data sets (built-in items
// first, then the user's) come from LoudnessGlobals; applying an old
// (version 1) item upgrades it in place to current ids, so the data set holds
// and later saves the upgraded form.
//
// The store, the engine and, for themes, the presets part are not owned; any
// may be null. Without a store nothing is applied or matched; without an
// engine the store is reset directly and no barrier is taken.
//
// Thread rules: message thread only, like the data sets it reads. Parameter
// setters notify the store's listeners synchronously on this thread.
template <PresetType type>
class LoudnessPresets
{
public:
    explicit LoudnessPresets (LoudnessGlobals* globalsToUse = nullptr,
                              LoudnessParams* paramsToUse = nullptr,
                              LoudnessPresetsEngine* engineToUse = nullptr) noexcept
        : globals (globalsToUse), params (paramsToUse), engine (engineToUse) {}
    virtual ~LoudnessPresets() = default;

    // Themes: the presets part whose default preset a theme named
    // "Full Reset" applies after the reset.
    void setPresetsPart (LoudnessPresets<PresetType::presets>* presets) noexcept { presetsPart = presets; }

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
    int findMatchingTheme() requires (type == PresetType::themes);

    //==============================================================================
    // Presets.

    // Applies a preset object (anything else is ignored) and remembers its
    // name in matchHint. "Full Reset" resets every parameter and then applies
    // the default preset. Otherwise the latency-flagged parameters are set
    // first, then the rest; with filterByOptions the groups that the
    // "loadPresetVisuals" and "loadPresetRanges" settings exclude stay as they
    // are. Values that are no number or boolean are skipped. Takes the
    // engine's suspend barrier for the whole application.
    void applyPreset (const juce::var& preset, bool filterByOptions) requires (type == PresetType::presets);

    // Applies a copy of the user's default preset without the option filter;
    // with none, matchHint becomes the factory default name. A stored default
    // that is no object or is named "Full Reset" (which would apply itself
    // without end) counts as none.
    void applyDefaultPreset() requires (type == PresetType::presets);

    // The reset that precedes a preset load when "resetOnPresetLoad" is on
    // (not for "Full Reset", which resets everything itself).
    void resetBeforeLoad (const juce::var& preset) requires (type == PresetType::presets);

    // Index + 1 of the preset that the current parameters match, 0 when none.
    // Of several matches the one named matchHint wins; without it, only a
    // single match counts. Also stores currentIndex.
    int findMatchingPreset() requires (type == PresetType::presets);

    //==============================================================================
    // Themes.

    // Applies a theme object (anything else is ignored) and remembers its
    // name in matchHint. coloursOnly limits it to the twelve colour floats;
    // otherwise every parameter it names is set. No barrier is taken.
    void applyTheme (const juce::var& theme, bool coloursOnly) requires (type == PresetType::themes);

    // Index of the item matched last (0 when none matched). A host reads the current program on its
    // own threads while a state restore on another stores it, hence atomic.
    std::atomic<int> currentIndex { 0 };
    bool forcesPresetRanges = false; // the last applied preset's "forceLoadPresetRanges"
    juce::String matchHint;          // the name of the last applied item

protected:
    LoudnessGlobals* globals;
    LoudnessParams* params;
    LoudnessPresetsEngine* engine;
    LoudnessPresets<PresetType::presets>* presetsPart = nullptr; // themes only

private:
    // Index + 1 of the item that matches: of several, the one named matchHint; without it, only a
    // single match counts. Items that are no object and "Full Reset" never match. Stores currentIndex.
    int selectBestMatch (const std::function<bool (const juce::var&)>& matches);
    void applyItem (const juce::var& item, bool filterByOptions, bool coloursOnly);
    void applyPasses (const juce::var& item, int version, bool scaleLookahead, bool filterByOptions, bool coloursOnly);
    void applyFloat (int index, double value, float window, int mode, bool scaleLookahead, bool specialCases);
    void upgradeToCurrentIds (juce::var& item);
    void resetParameters (PluginParams::Filter filter);
    void setFloatIfFinite (int index, float value);
};

extern template class LoudnessPresets<PresetType::presets>;
extern template class LoudnessPresets<PresetType::themes>;
