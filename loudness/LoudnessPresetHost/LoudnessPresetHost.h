#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the preset and theme manager and the preset browser need of the
// editor's preset and theme selectors: the top bar's preset combo box (item
// id = preset index + 1) behind the preset button, the Theme page's colour-
// scheme box (item id = theme index + 1), and the ways they load and refill.
// The editor's standard GUI provides it; tests provide their own.
//
// Threads: message thread only.
class LoudnessPresetHost
{
public:
    virtual ~LoudnessPresetHost() = default;

    // Either may be null (not built yet).
    virtual juce::ComboBox* getPresetComboBox() const noexcept = 0;
    virtual juce::ComboBox* getThemeComboBox() const noexcept = 0;
    // The top bar's preset button (the browser opens against it and gives the
    // keyboard focus back to it); may be null.
    virtual juce::Component* getPresetButton() const noexcept = 0;

    // Selects the id without notification, marks the preset pending and
    // synchronises the controls, which applies it (with the reset and option
    // filters of a preset load); refreshes the preset button. Ids outside the
    // box's items do nothing.
    virtual void selectPresetById (int id) = 0;
    // Applies the selected preset (theme) again, as after a change of the
    // stored default.
    virtual void reapplySelectedPreset() = 0;
    virtual void reapplySelectedTheme() = 0;

    // Refill from the data sets and select the entry that matches the current
    // parameters; the preset refill also refreshes the preset browser.
    virtual void reloadPresetsCombobox() = 0;
    virtual void reloadThemesCombobox() = 0;
};
