#include "LoudnessChannelArrangementManagerHolder.h"

#include "LoudnessChannelArrangementManager/LoudnessChannelArrangementManager.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

LoudnessChannelArrangementManagerHolder::LoudnessChannelArrangementManagerHolder (
    LoudnessInterfaceManager& interfaceManager, PluginLookAndFeelManager* lookAndFeelManager)
    : PluginToolWindow ("Channel Arrangement", std::make_unique<LoudnessChannelArrangementManager> (interfaceManager),
                        lookAndFeelManager != nullptr ? lookAndFeelManager->getLookAndFeel (1) : nullptr),
      manager (*static_cast<LoudnessChannelArrangementManager*> (getContentComponent()))
{
}

LoudnessChannelArrangementManagerHolder::~LoudnessChannelArrangementManagerHolder() = default;
