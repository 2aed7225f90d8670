#pragma once

#include "PluginTestGuiStandard/PluginTestGuiStandard.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The component a front end shows for a self-test run: a 1280 x 720 area holding the runner's
    table. Destroying it first waits for the runner (see PluginTestGuiStandard).

    Threads: message thread. */
class PluginTestGui : public juce::Component
{
public:
    PluginTestGui();
    explicit PluginTestGui (const juce::StringArray& arguments);
    ~PluginTestGui() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage (int commandId) override;

    PluginTestGuiStandard& getRunner() noexcept { return standard; }

private:
    void build();

    PluginTestGuiStandard standard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginTestGui)
};
