#pragma once

#include "GuiComponentManager/GuiComponentManager.h"
#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"
#include "PluginDialogs/PluginDialogs.h"
#include "PluginParams/PluginParams.h"
#include "PluginParams/PluginParamsListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

class LoudnessInterfaceManager;
class LoudnessPresetHost;

// The content of the preset manager (mode 0, the "presets" data set) and the
// theme manager (mode 1, "themes"): a list of the items with buttons to load,
// edit in place against the live parameters, save the current parameters,
// delete, reorder, import, export, store the current settings as the default
// for new instances, and restore the factory list. In preset mode the first
// preset, "Full Reset", is never listed: row r is item r + 1.
//
// Every change is saved to the global settings file at once and read back,
// which keeps the built-in items first in their built-in order and only the
// user's items (marked "user": true, named unlike any built-in) after them.
// So that nothing the user does vanishes at that reload, changes to built-in
// items are saved as user copies under a new name, built-in names are refused
// for saved items, and imported items become the user's. Deleting, replacing
// and the factory reset ask first, naming what they remove; every failure
// (an unreadable import, an unwritable export, a settings file that could not
// be saved) is shown to the user.
//
// While an item is edited, parameter changes are recorded into its edit copy
// when it is committed: the notices, which arrive on whatever thread changed
// the parameter (host automation: the audio thread), only mark the parameter
// in lock-free bit sets; the message thread reads the marked parameters'
// current values into the copy. The audio thread never touches the copy.
//
// Threads: message thread only, except the parameter notices (any thread).
class LoudnessPresetManager : public GuiComponentManager,
                              public LoudnessInterfaceObserver,
                              public PluginParamsListener,
                              public juce::ListBoxModel
{
public:
    static constexpr int defaultWidth = 800;
    static constexpr int defaultHeight = 480;

    // Registers with the interface manager (the editor), which hands over the
    // engine, its look-and-feel manager and the processor.
    LoudnessPresetManager (LoudnessInterfaceManager& interfaceManager, LoudnessPresetHost& host, int mode);
    ~LoudnessPresetManager() override;

    int getMode() const noexcept { return mode; }
    int getRowOffset() const noexcept { return rowOffset; }
    const char* getKindName() const noexcept;    // "Preset" or "Theme"
    const char* getFilePattern() const noexcept; // "*.preset" or "*.theme"
    bool isEditing() const noexcept { return editing.load(); }
    const juce::var& getEditCopy() const noexcept { return editCopy; }

    // The mode's array (the data set's own, shared), or void for another mode.
    juce::var getItems() const;
    // Sets the array as the data set's "presets" or "themes" (unsaved).
    void storeItems (const juce::var& items);

    juce::ListBox& getList() { return *list; }
    juce::TextButton& getButton (const char* text); // by its face text, or "moveUp" / "moveDown"
    PluginDialogs& getDialogs() noexcept { return dialogs; }

    // The buttons' operations.
    void loadSelected();
    void editSelected();
    void commitEdit();
    void cancelEdit();
    void saveCurrent();
    void deleteSelected();
    void moveSelectedUp();
    void moveSelectedDown();
    void importFromFile();
    void exportSelected();
    void confirmSaveAsDefault();
    void saveAsDefault();
    void factoryReset();

    // Saves the settings (taking what other instances saved meanwhile) and
    // reads them back, then refreshes the list and the host's selectors.
    void afterItemsChanged();

    // The host-exposed parameters (all but "gainReduction" and
    // "gainChangeWrite") into the item's three maps; with the theme
    // restriction in theme mode only the twelve colour floats.
    void fillParameterMaps (juce::var& item, bool themeRestriction) const;
    // The object under key in the item, created when missing.
    static juce::var getParameterMap (juce::var& item, const char* key);

    // Every parameter change marked while editing goes into the edit copy
    // (commitEdit does this first).
    void recordMarkedParameters();

    // juce::Component
    void resized() override;

    // juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& e) override;

    // LoudnessInterfaceObserver
    void interfacesAboutToChange() override;
    void interfacesChanged() override;
    void managerDetached (LoudnessInterfaceManager& manager) override;

    // PluginParamsListener (any thread)
    void paramFloatChanged (int index, bool changeSource, float oldValue, float newValue) override;
    void paramIntChanged (int index, int oldValue, int newValue, bool changeSource) override;
    void paramBoolChanged (int index, bool oldValue, bool newValue, bool changeSource) override;

private:
    // One bit per parameter of a kind; any thread marks, the message thread takes.
    template <int count>
    struct MarkSet
    {
        std::array<std::atomic<std::uint64_t>, (count + 63) / 64> words {};

        void mark (int index) noexcept;
        bool take (int index) noexcept;
        void clear() noexcept;
    };

    bool isValidMode() const noexcept { return mode == 0 || mode == 1; }
    juce::String noun (int count) const; // "preset", "presets", "theme", "themes"
    int getFirstSelectedRow() const;
    bool isBuiltInName (const juce::String& name) const;
    int findUserItem (const juce::String& name) const;
    void selectOnly (int row);
    void attachToEngine();
    void detachFromEngine();
    void refreshFromSettingsFile();
    bool saveSettings();
    void setEditing (juce::var copy);
    bool askForUserName (const juce::String& title, const juce::String& message, const juce::String& proposal,
                         juce::String& name, bool& replacing);
    void importItems (const juce::File& file);
    void exportItems (juce::var items, const juce::File& chosen);
    void layoutButtonRow (juce::FlexBox& row);

    LoudnessInterfaceManager& interfaceManager;
    LoudnessPresetHost& host;
    const int mode;
    const int rowOffset;
    PluginDialogs dialogs;

    juce::var editCopy; // void while browsing; an object while editing
    std::atomic<bool> editing { false };
    MarkSet<PluginParams::numFloats> markedFloats;
    MarkSet<PluginParams::numInts> markedInts;
    MarkSet<PluginParams::numBools> markedBools;
    PluginParams* listenedStore = nullptr; // the store this listens to; message thread

    juce::GroupComponent* group = nullptr; // made by the first layout
    juce::ListBox* list = nullptr;

    JUCE_DECLARE_NON_COPYABLE (LoudnessPresetManager)
};
