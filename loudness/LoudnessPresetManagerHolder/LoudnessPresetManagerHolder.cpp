#include "LoudnessPresetManagerHolder.h"

#include "LoudnessPresetManager/LoudnessPresetManager.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

namespace
{
juce::LookAndFeel* slotOne (PluginLookAndFeelManager* manager)
{
    return manager != nullptr ? manager->getLookAndFeel (1) : nullptr;
}
} // namespace

LoudnessPresetManagerHolder::LoudnessPresetManagerHolder (LoudnessInterfaceManager& interfaceManager,
                                                          LoudnessPresetHost& host,
                                                          PluginLookAndFeelManager* lookAndFeelManager, int modeToUse)
    : PluginToolWindow (modeToUse == 1 ? "Theme Manager" : "Preset Manager",
                        std::make_unique<LoudnessPresetManager> (interfaceManager, host, modeToUse),
                        slotOne (lookAndFeelManager)),
      mode (modeToUse),
      manager (*static_cast<LoudnessPresetManager*> (getContentComponent()))
{
}

LoudnessPresetManagerHolder::~LoudnessPresetManagerHolder() = default;
