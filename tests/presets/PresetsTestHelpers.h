#pragma once

#include "support/LogCapture.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "LoudnessGlobals/LoudnessGlobals.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessPresets/LoudnessPresets.h"
#include "PluginViewSettings/PluginViewSettings.h"

namespace presets
{
using Presets = LoudnessPresets<PresetType::presets>;
using Themes = LoudnessPresets<PresetType::themes>;

inline int idx (PluginParamFloat p) { return static_cast<int> (p); }
inline int idx (PluginParamInt p) { return static_cast<int> (p); }
inline int idx (PluginParamBool p) { return static_cast<int> (p); }

inline juce::var parse (const juce::String& text)
{
    return juce::JSON::parse (text);
}

// Stands in for the engine: counts the suspend barrier and resets the store
// the way the engine's one reset path does.
struct FakeEngine : LoudnessPresetsEngine
{
    explicit FakeEngine (LoudnessParams& s) : store (s) {}

    void suspendProcessing() override
    {
        ++suspended;
        ++suspendCalls;
    }
    void resumeProcessing() override { suspended = std::max (0, suspended - 1); }

    void resetParameters (bool all, bool timing, bool changeSource, PluginParams::Filter filter) override
    {
        resetFilters.push_back (filter);
        store.setDefaults (all, timing, changeSource, filter);
    }

    LoudnessParams& store;
    int suspended = 0;
    int suspendCalls = 0;
    std::vector<PluginParams::Filter> resetFilters;
};

// Records every change the store reports, in order, with whether the engine
// was suspended at that moment.
struct ChangeRecorder : PluginParamsListener
{
    struct Change
    {
        int kind; // 0 int, 1 float, 2 bool
        int index;
        bool suspended;
        bool operator== (const Change&) const = default;
    };

    void paramFloatChanged (int index, bool, float, float) override { record (1, index); }
    void paramIntChanged (int index, int, int, bool) override { record (0, index); }
    void paramBoolChanged (int index, bool, bool, bool) override { record (2, index); }
    void paramsReloaded() override { ++reloads; }

    void record (int kind, int index)
    {
        changes.push_back ({ kind, index, engine != nullptr && engine->suspended > 0 });

        if (onChange)
            onChange (kind, index);
    }

    const FakeEngine* engine = nullptr;
    std::vector<Change> changes;
    int reloads = 0;
    std::function<void (int, int)> onChange;
};

using LogCapture = qel_test::LogCapture;

// An engine's parts around a store at its defaults, with the data sets of a
// fresh install (no settings file is read or written). The process-wide view
// settings are restored after each test.
class PresetsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedView = PluginViewSettings::read();
        globals.loadDataSets (emptyFile);
        store.resetToDefaults (true, true, true);
        themes.setPresetsPart (&presets);
        recorder.engine = &engine;
        store.addListener (&recorder);
    }

    void TearDown() override
    {
        store.removeListener (&recorder);
        PluginViewSettings::update ([this] (PluginViewSettings::Values& v) { v = savedView; });
    }

    static void setView (bool visuals, bool ranges, bool resetOnLoad = true)
    {
        PluginViewSettings::update ([&] (PluginViewSettings::Values& v) {
            v.loadPresetVisuals = visuals;
            v.loadPresetRanges = ranges;
            v.resetOnPresetLoad = resetOnLoad;
        });
    }

    void addUserPreset (const juce::var& preset)
    {
        auto list = *globals.getData().presets["presets"].getArray();
        list.add (preset);
        LoudnessGlobals::setJsonProperty (globals.getData().presets, "presets", list);
    }

    juce::PropertiesFile emptyFile { juce::File(), juce::PropertiesFile::Options() };
    PluginViewSettings::Values savedView;
    LoudnessGlobals globals;
    LoudnessParams store;
    FakeEngine engine { store };
    Presets presets { &globals, &store, &engine };
    Themes themes { &globals, &store, &engine };
    ChangeRecorder recorder;
};
} // namespace presets
