#include "PluginFileChooser/PluginFileChooser.h"

void PluginFileChooser::launch (const juce::String& title, const juce::File& initialFile, const juce::String& patterns,
                                int browserFlags, Callback callback, bool useNativeDialog,
                                bool treatFilePackagesAsDirectories, juce::Component* parent)
{
    pending = std::move (callback);
    chooser = std::make_unique<juce::FileChooser> (title, initialFile, patterns, useNativeDialog,
                                                   treatFilePackagesAsDirectories, parent);
    chooser->launchAsync (browserFlags, pending);
}
