/*
 * Fills two combo boxes from an engine's preset and theme lists and keeps counters and id lists
 * that tests compare with what they expect. Preset loads are recorded when requested by id, theme
 * changes when the box sends a notification. The engine is held by reference and must outlive the
 * stub.
 */
#pragma once

#include "Loudness/Loudness.h"
#include "LoudnessPresetHost/LoudnessPresetHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The editor's preset and theme selectors as the managers and the browser see
// them: combo boxes filled from the engine's data sets (id = index + 1) and a
// record of what was asked of them.
class PresetHostStub : public LoudnessPresetHost
{
public:
    explicit PresetHostStub (Loudness& engineToUse) : engine (engineToUse)
    {
        reloadPresetsCombobox();
        reloadThemesCombobox();
        // The two fills above are set-up, so the counters start again from zero.
        presetReloads = themeReloads = 0;
        themes.onChange = [this] { appliedThemes.push_back (themes.getSelectedId()); };
    }

    juce::ComboBox* getPresetComboBox() const noexcept override { return &presets; }
    juce::ComboBox* getThemeComboBox() const noexcept override { return &themes; }
    juce::Component* getPresetButton() const noexcept override { return &presetButton; }

    void selectPresetById (int id) override
    {
        // The limit is the number of entries, not the highest id: seven presets with a nameless
        // last one give six entries, so 7 is ignored.
        if (id >= 1 && id <= presets.getNumItems())
        {
            presets.setSelectedId (id, juce::dontSendNotification);
            loadedPresets.push_back (id);
        }
    }

    void reapplySelectedPreset() override { ++presetReapplies; }
    void reapplySelectedTheme() override { ++themeReapplies; }

    void reloadPresetsCombobox() override
    {
        ++presetReloads;
        fill (presets, static_cast<LoudnessPresets<PresetType::presets>&> (engine).getItems());
    }

    void reloadThemesCombobox() override
    {
        ++themeReloads;
        fill (themes, static_cast<LoudnessPresets<PresetType::themes>&> (engine).getItems());
    }

    Loudness& engine;
    // Mutable because the const getters hand out non-const pointers.
    mutable juce::ComboBox presets, themes;
    mutable juce::TextButton presetButton { "preset" };
    std::vector<int> loadedPresets, appliedThemes;
    int presetReapplies = 0, themeReapplies = 0, presetReloads = 0, themeReloads = 0;

private:
    static void fill (juce::ComboBox& box, const juce::var& items)
    {
        // Read before clear(), which drops the selection.
        const int selected = box.getSelectedId();
        box.clear (juce::dontSendNotification);

        for (int i = 0; i < items.size(); ++i)
            if (const auto name = items[i].getProperty ("name", {}).toString(); name.isNotEmpty())
                box.addItem (name, i + 1);

        box.setSelectedId (selected, juce::dontSendNotification);
    }
};
