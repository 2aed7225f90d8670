#pragma once

#include "PluginFileChooser/PluginFileChooser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class PluginLookAndFeelManager;

// Everything a window asks the user goes through one of these replaceable
// functions: a line of text, a confirmation, a message, a file. The defaults
// show the product's themed alert windows (look-and-feel slot 1) and a native
// file dialog; tests replace them with answers, so no test opens a dialog or
// waits for a person.
//
// Text and confirmation questions are modal (the caller waits for the answer);
// messages and file dialogs return at once, and the file arrives through its
// callback (a default juce::File when cancelled). A window that owns these
// must outlive any file dialog it opened: the dialog's callback is dropped with
// the owner's chooser.
//
// Threads: message thread only.
class PluginDialogs
{
public:
    struct TextQuestion
    {
        juce::String title, message, label, initialText;
    };

    struct FileRequest
    {
        juce::String title;
        juce::File initialFile; // a folder to start in, or a file name to propose
        juce::String patterns;  // "*.preset"
        bool save = false;
    };

    using FileCallback = std::function<void (const juce::File& chosen)>;

    explicit PluginDialogs (PluginLookAndFeelManager* lookAndFeelManager = nullptr, juce::Component* associatedComponent = nullptr);

    // The look and the component the alerts are placed against; either may be
    // null (JUCE's look, the screen's centre).
    void setLookAndFeelManager (PluginLookAndFeelManager* manager) noexcept { lookAndFeelManager = manager; }
    void setAssociatedComponent (juce::Component* component) noexcept { associatedComponent = component; }

    // Nothing when cancelled.
    std::function<std::optional<juce::String> (const TextQuestion&)> askText;
    // True when the user chose confirmText.
    std::function<bool (const juce::String& title, const juce::String& message, const juce::String& confirmText)> confirm;
    // An error or a result the user should see; returns at once.
    std::function<void (const juce::String& title, const juce::String& message)> showMessage;
    // Opens the dialog and returns at once; the callback gets the choice.
    std::function<void (const FileRequest&, FileCallback)> chooseFile;

private:
    std::optional<juce::String> showTextQuestion (const TextQuestion& question);
    bool showConfirmation (const juce::String& title, const juce::String& message, const juce::String& confirmText);
    void showMessageWindow (const juce::String& title, const juce::String& message);
    void showFileDialog (const FileRequest& request, FileCallback callback);

    PluginLookAndFeelManager* lookAndFeelManager;
    juce::Component* associatedComponent;
    PluginFileChooser fileChooser;

    JUCE_DECLARE_NON_COPYABLE (PluginDialogs)
};
