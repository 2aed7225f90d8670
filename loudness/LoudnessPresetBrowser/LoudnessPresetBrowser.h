#pragma once

#include "PluginCatalogBrowser/PluginCatalogBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class Loudness;
class LoudnessPresetHost;

// The panel over the editor that the top bar's preset button opens: the
// presets of the engine's "presets" data set in the framework's catalog
// browser (categories left, presets right, search, details), with buttons in
// the header slot to load the previous or next preset or "Full Reset", and in
// the footer slot the toggles of the process-wide settings that decide what a
// preset load brings along. Clicking a preset loads it through the host's
// preset selector and closes the panel.
//
// User presets are listed under the category "User" (sorted right after
// "All"), whatever category they carry; the row and the details still show
// their own category.
//
// Threads: message thread only. The option toggles read and write the
// process-wide view settings under their own mutex.
class LoudnessPresetBrowser : public PluginCatalogBrowser
{
public:
    static constexpr int headerSlotWidth = 92;
    static constexpr int footerSlotHeight = 26;
    static constexpr int userOrder = -1000;
    static constexpr int missingOrder = 100000;

    // Built hidden; engine may be null (no presets).
    LoudnessPresetBrowser (LoudnessPresetHost& host, Loudness* engine);
    ~LoudnessPresetBrowser() override;

    // Configures the catalog browser and shows the presets, the current one marked.
    void showBrowser();
    // New items for the open (or hidden) browser, as after a change of the presets.
    void refreshItems();
    std::vector<Item> buildItems() const;
    void syncOptionToggles();
    // Loads the neighbouring listed preset (wrapping) and keeps the panel open.
    void stepPreset (int step);
    // Loads "Full Reset" and closes the panel.
    void loadFullReset();
    void restoreFocus();

    // The open callback: ids at or below 0, or beyond the preset selector, load nothing.
    void loadPresetById (const juce::String& id);

    // The preset's fields as the browser lists them.
    static juce::String getCategory (const juce::var& preset);
    static int getCategoryOrder (const juce::var& preset);
    static juce::String getDescription (const juce::var& preset);
    static juce::String getTags (const juce::var& preset);

    juce::TextButton& getPreviousButton() noexcept { return previousButton; }
    juce::TextButton& getNextButton() noexcept { return nextButton; }
    juce::TextButton& getResetButton() noexcept { return resetButton; }
    juce::ToggleButton& getResetOnLoadToggle() noexcept { return resetOnLoadToggle; }
    juce::ToggleButton& getLoadVisualsToggle() noexcept { return loadVisualsToggle; }
    juce::ToggleButton& getLoadRangesToggle() noexcept { return loadRangesToggle; }

    void resized() override;

private:
    juce::String currentId() const;
    static int idealToggleWidth (const juce::ToggleButton& toggle);

    LoudnessPresetHost& host;
    Loudness* const engine;

    juce::TextButton previousButton, nextButton, resetButton;
    juce::ToggleButton resetOnLoadToggle { "Reset on preset load" };
    juce::ToggleButton loadVisualsToggle { "Load preset visuals" };
    juce::ToggleButton loadRangesToggle { "Load preset ranges" };

    JUCE_DECLARE_NON_COPYABLE (LoudnessPresetBrowser)
};
