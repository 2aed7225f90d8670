#pragma once

// Compiled only into the standalone application, where JUCE's plug-in client is configured.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// The window class needs the modules above first.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <functional>

/** The standalone application's window: JUCE's standalone window (the processor's editor, the
    audio player and devices, the remembered position), with the product's own "Options" menu,
    a reset and a close that go through the application, and a notice in the title bar while no
    audio device is open (processing is then idle).

    JUCE's holder creates the processor with the standalone wrapper type, main buses only and
    44100 Hz / 512 samples until the device reports its own, restores "audioSetup",
    "shouldMuteInput" and "filterState" and starts playing; destroying it stores "windowX",
    "windowY", "audioSetup" and "shouldMuteInput".

    Message thread. */
class PluginStandaloneFilterWindow : public juce::StandaloneFilterWindow,
                                     private juce::ChangeListener
{
public:
    /** The settings are not owned. */
    PluginStandaloneFilterWindow (const juce::String& title, juce::Colour backgroundColour,
                                  juce::PropertySet* settings, std::function<void()> resetCallback,
                                  std::function<void()> quitCallback);
    ~PluginStandaloneFilterWindow() override;

    enum MenuItem
    {
        audioSettings = 1,
        saveState = 2,
        loadState = 3,
        resetToDefaults = 4
    };

    /** The items of the "Options" menu. */
    static juce::PopupMenu createOptionsMenu();
    /** Runs a menu item's action; 0 (the menu dismissed) does nothing. */
    void handleOptionsMenuResult (int itemId);

    juce::TextButton& getOptionsButton() noexcept { return optionsButton; }
    /** The title-bar notice shown while no audio device is open. */
    const juce::Label& getDeviceNotice() const noexcept { return deviceNotice; }

    /** Writes the processor's state to the file as every file is written (PluginStateFile, through
        PluginOutputFile): what "Save current state..." does with the file the user chose. */
    juce::Result saveStateTo (const juce::File& file);

    void closeButtonPressed() override;
    void resized() override;

    static constexpr const char* noDeviceText = "No audio device - processing is idle";

private:
    void showOptionsMenu();
    void askUserToSaveState();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void updateDeviceNotice();

    std::function<void()> resetCallback;
    std::function<void()> quitCallback;
    juce::TextButton optionsButton { "Options" };
    juce::Button* juceOptionsButton = nullptr; // JUCE's own, hidden
    juce::Label deviceNotice;
    std::unique_ptr<juce::FileChooser> stateChooser;

    JUCE_DECLARE_NON_COPYABLE (PluginStandaloneFilterWindow)
};
