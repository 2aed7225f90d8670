#pragma once

#include "PluginTestGui/PluginTestGui.h"
#include "PluginUnitTestRegistry/PluginUnitTestRegistry.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A top-level window titled "QEL Tonlane" that shows a self-test run: it builds a PluginTestGui,
    registers the product's test starter and starts the run at once. The close button asks the
    application to quit; deleting the window waits for the runner (see PluginTestGuiStandard).

    Threads: message thread. */
class PluginUnitTestWindow : public juce::DocumentWindow
{
public:
    explicit PluginUnitTestWindow (PluginUnitTestRegistry::Starter starter);
    PluginUnitTestWindow (PluginUnitTestRegistry::Starter starter, const juce::StringArray& arguments);
    ~PluginUnitTestWindow() override = default;

    void closeButtonPressed() override;

    PluginTestGui& getTestGui() noexcept { return *testGui; }

private:
    void start (PluginUnitTestRegistry::Starter starter);

    PluginTestGui* testGui = nullptr; // owned by the window as its content

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginUnitTestWindow)
};
