#pragma once

#include <juce_core/juce_core.h>

// The global data sets of one plug-in instance: the embedded JSON texts they
// start from and the data sets merged with the user's settings file.
//
// Thread rules: message thread only (construction, settings file, manager
// windows, preset application); there is no lock.
struct LoudnessGlobalData
{
    // Embedded texts; an embedded resource that is missing leaves its text empty.
    juce::String presetsText;                    // {"presets": [...]}
    juce::String themesText;                     // {"themes": [...]}
    juce::String shadersText;                    // {"shaders": {...}}
    juce::String paramsMigrationText;            // {"paramsMigration": {...}}
    juce::String channelArrangementPresetsText;  // {"channelArrangementPresets": []}
    juce::String channelArrangementDefaultsText; // {"channelArrangementDefaults": {"counts": []}}

    // "factoryDefaultPreset" of the embedded presets text (empty: it has none).
    juce::String factoryDefaultPreset;

    // The user's default preset object, or void.
    juce::var defaultPreset;

    // Each an object with one key of the same name; void until the settings file is loaded.
    juce::var presets, themes, shaders, paramsMigration, channelArrangementPresets, channelArrangementDefaults;

    // The old index order of each parameter kind, from "paramsMigration".
    juce::StringArray intIds, floatIds, boolIds;
};
