#pragma once

#include "ChannelRow/ChannelRow.h"
#include "GuiComponentManager/GuiComponentManager.h"
#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"
#include "PluginDialogs/PluginDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

class LoudnessInterfaceManager;

// The content of the channel-arrangement window: one row per channel of the
// engine's layout with its type (Auto follows the host's layout, or a fixed
// channel type), and whether it is processed, soloed or muted; the arrangement
// presets (four built-in ones, then the user's) to load or save; the default
// arrangement for this channel count or for all counts; and the per-instance
// override, which every row edit and every preset load sets and "Clear
// Override" removes.
//
// Only a row edit by the user changes the override: refilling the rows' type
// boxes (when the channel count changed) sends no change notification.
//
// Before an audio device has prepared the engine (the standalone application
// without a device) the rows are those of the processor's main bus layout
// (stereo unless changed), and a note beside the buttons says so; without
// such a layout the note says that the channels appear once a device is
// chosen.
//
// Threads: message thread only.
class LoudnessChannelArrangementManager : public GuiComponentManager,
                                          public LoudnessInterfaceObserver,
                                          public juce::ListBoxModel
{
public:
    static constexpr int defaultWidth = 900;
    static constexpr int defaultHeight = 520;

    // The component of one list row: label, type box and the P, S and M toggles.
    class ChannelRowComponent : public juce::Component
    {
    public:
        explicit ChannelRowComponent (LoudnessChannelArrangementManager& manager);

        // Binds the component; refreshes it when the index changes.
        void setRowIndex (int index);
        int getRowIndex() const noexcept { return rowIndex; }
        // Shows the row's values without notification.
        void refresh();

        juce::Label& getLabel() noexcept { return label; }
        juce::ComboBox& getTypeBox() noexcept { return typeBox; }
        juce::TextButton& getProcessButton() noexcept { return processButton; }
        juce::TextButton& getSoloButton() noexcept { return soloButton; }
        juce::TextButton& getMuteButton() noexcept { return muteButton; }

        void resized() override;

    private:
        LoudnessChannelArrangementManager& manager;
        int rowIndex = -1;
        int filledChoices = 0;
        juce::Label label;
        juce::ComboBox typeBox;
        juce::TextButton processButton { "P" }, soloButton { "S" }, muteButton { "M" };
    };

    // A thin double line between the preset row and the column headers.
    class SectionDividerComponent : public juce::Component
    {
    public:
        SectionDividerComponent();
        void paint (juce::Graphics& g) override;
    };

    explicit LoudnessChannelArrangementManager (LoudnessInterfaceManager& interfaceManager);
    ~LoudnessChannelArrangementManager() override;

    void refreshFromEngine();
    void rebuildTypeChoices();
    void reloadPresetCombobox();
    void loadSelectedPreset();
    void savePreset();
    void clearOverride();
    void saveDefault (bool all);
    void commitRowsAsOverride();

    void setRowType (int row, int type);
    void setRowProcess (int row, bool on);
    void setRowSolo (int row, bool on);
    void setRowMute (int row, bool on);

    juce::String getChannelLabel (int row) const;
    // The note on where the rows come from: empty while the engine runs with a
    // device, else the reason the rows are the bus layout's or missing.
    juce::String getNote() const { return note.getText(); }

    const ChannelRows& getRows() const noexcept { return rows; }
    int getChannelCount() const noexcept { return (int) rows.size(); }
    const std::vector<std::pair<int, juce::String>>& getTypeChoices() const noexcept { return typeChoices; }
    const juce::var& getArrangementPresets() const noexcept { return arrangementPresets; }
    juce::ComboBox& getPresetBox() noexcept { return presetBox; }
    juce::ListBox& getList();
    juce::TextButton& getButton (const char* text);
    PluginDialogs& getDialogs() noexcept { return dialogs; }

    // juce::Component
    void resized() override;

    // juce::ListBoxModel
    int getNumRows() override { return getChannelCount(); }
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;

    // LoudnessInterfaceObserver
    void interfacesChanged() override;

private:
    void updateButtons();
    void refreshList();

    LoudnessInterfaceManager& interfaceManager;
    PluginDialogs dialogs;
    juce::ComboBox presetBox;
    std::unique_ptr<SectionDividerComponent> divider;
    juce::var arrangementPresets;
    ChannelRows rows;
    // The channel types of the bus layout the rows show while no device has
    // prepared the engine (the engine's own channel names are empty then).
    juce::Array<juce::AudioChannelSet::ChannelType> busLayoutTypes;
    juce::Label note;
    std::vector<std::pair<int, juce::String>> typeChoices;

    JUCE_DECLARE_NON_COPYABLE (LoudnessChannelArrangementManager)
};
