#pragma once

#include "PluginToolWindow/PluginToolWindow.h"

class LoudnessInterfaceManager;
class LoudnessPresetHost;
class LoudnessPresetManager;
class PluginLookAndFeelManager;

// The preset manager's window (mode 0, "Preset Manager") or the theme
// manager's (mode 1, "Theme Manager"), 800 x 480 of content, in the look of
// slot 1. The standard GUI keeps one per mode and destroys it on close.
//
// Threads: message thread only.
class LoudnessPresetManagerHolder : public PluginToolWindow
{
public:
    LoudnessPresetManagerHolder (LoudnessInterfaceManager& interfaceManager, LoudnessPresetHost& host,
                                 PluginLookAndFeelManager* lookAndFeelManager, int mode);
    ~LoudnessPresetManagerHolder() override;

    int getMode() const noexcept { return mode; }
    LoudnessPresetManager& getManager() const noexcept { return manager; }

private:
    const int mode;
    LoudnessPresetManager& manager; // the owned content

    JUCE_DECLARE_NON_COPYABLE (LoudnessPresetManagerHolder)
};
