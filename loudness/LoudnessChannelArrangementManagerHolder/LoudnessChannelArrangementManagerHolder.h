#pragma once

#include "PluginToolWindow/PluginToolWindow.h"

class LoudnessChannelArrangementManager;
class LoudnessInterfaceManager;
class PluginLookAndFeelManager;

// The channel-arrangement window ("Channel Arrangement"), 900 x 520 of
// content, in the look of slot 1. The standard GUI keeps it in its own slot
// and destroys it on close.
//
// Threads: message thread only.
class LoudnessChannelArrangementManagerHolder : public PluginToolWindow
{
public:
    LoudnessChannelArrangementManagerHolder (LoudnessInterfaceManager& interfaceManager,
                                             PluginLookAndFeelManager* lookAndFeelManager);
    ~LoudnessChannelArrangementManagerHolder() override;

    LoudnessChannelArrangementManager& getManager() const noexcept { return manager; }

private:
    LoudnessChannelArrangementManager& manager; // the owned content

    JUCE_DECLARE_NON_COPYABLE (LoudnessChannelArrangementManagerHolder)
};
