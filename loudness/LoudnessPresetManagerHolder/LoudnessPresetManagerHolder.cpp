/*
 * Builds a tool window around a newly made LoudnessPresetManager, titled for themes when the mode
 * is 1 and for presets otherwise. The base class receives the content first, and the manager
 * reference is then taken from it.
 */
#include "LoudnessPresetManagerHolder.h"

#include "LoudnessPresetManager/LoudnessPresetManager.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

namespace
{
juce::LookAndFeel* normalLookAndFeel (PluginLookAndFeelManager* manager)
{
    return manager != nullptr ? manager->getLookAndFeel (ThemeSlot::normal) : nullptr;
}
} // namespace

// The downcast relies on the content handed to the base being a LoudnessPresetManager, so both
// places must change together.
LoudnessPresetManagerHolder::LoudnessPresetManagerHolder (LoudnessInterfaceManager& interfaceManager,
                                                          LoudnessPresetHost& host,
                                                          PluginLookAndFeelManager* lookAndFeelManager, int modeToUse)
    : PluginToolWindow (modeToUse == 1 ? "Theme Manager" : "Preset Manager",
                        std::make_unique<LoudnessPresetManager> (interfaceManager, host, modeToUse),
                        normalLookAndFeel (lookAndFeelManager)),
      mode (modeToUse),
      manager (*static_cast<LoudnessPresetManager*> (getContentComponent()))
{
}

LoudnessPresetManagerHolder::~LoudnessPresetManagerHolder() = default;
