#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Keeps one asynchronous file dialog and its result callback alive while the
// dialog is open. Launching again replaces both: the earlier chooser is
// deleted (closing a dialog still open, whose result is then never delivered).
//
// Threads: message thread only; the callback runs there once, after the user
// closes the dialog.
class PluginFileChooser
{
public:
    using Callback = std::function<void (const juce::FileChooser&)>;

    PluginFileChooser() = default;
    ~PluginFileChooser() = default;

    void launch (const juce::String& title, const juce::File& initialFile, const juce::String& patterns, int browserFlags,
                 Callback callback, bool useNativeDialog, bool treatFilePackagesAsDirectories, juce::Component* parent);

    bool isOpen() const noexcept { return chooser != nullptr; }

private:
    Callback pending;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE (PluginFileChooser)
};
