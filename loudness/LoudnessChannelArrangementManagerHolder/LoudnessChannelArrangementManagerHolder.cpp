/*
 * Builds a tool window around a new arrangement manager, which the window base takes over and this
 * class only refers to.
 */
#include "LoudnessChannelArrangementManagerHolder.h"

#include "LoudnessChannelArrangementManager/LoudnessChannelArrangementManager.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

// The base is constructed before the manager member, so getContentComponent() already returns the
// new content when the cast runs.
LoudnessChannelArrangementManagerHolder::LoudnessChannelArrangementManagerHolder (
    LoudnessInterfaceManager& interfaceManager, PluginLookAndFeelManager* lookAndFeelManager)
    : PluginToolWindow ("Channel Arrangement", std::make_unique<LoudnessChannelArrangementManager> (interfaceManager),
                        lookAndFeelManager != nullptr ? lookAndFeelManager->getLookAndFeel (ThemeSlot::normal) : nullptr),
      manager (*static_cast<LoudnessChannelArrangementManager*> (getContentComponent()))
{
}

LoudnessChannelArrangementManagerHolder::~LoudnessChannelArrangementManagerHolder() = default;
