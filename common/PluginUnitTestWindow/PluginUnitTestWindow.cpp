#include "PluginUnitTestWindow/PluginUnitTestWindow.h"

#include <juce_events/juce_events.h>

namespace
{
juce::Colour windowBackground()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
}
} // namespace

PluginUnitTestWindow::PluginUnitTestWindow (PluginUnitTestRegistry::Starter starter)
    : DocumentWindow ("QEL Tonlane", windowBackground(), juce::DocumentWindow::closeButton, true)
{
    testGui = new PluginTestGui();
    start (starter);
}

PluginUnitTestWindow::PluginUnitTestWindow (PluginUnitTestRegistry::Starter starter, const juce::StringArray& arguments)
    : DocumentWindow ("QEL Tonlane", windowBackground(), juce::DocumentWindow::closeButton, true)
{
    testGui = new PluginTestGui (arguments);
    start (starter);
}

void PluginUnitTestWindow::start (PluginUnitTestRegistry::Starter starter)
{
    setContentOwned (testGui, true);
    setResizable (true, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);

    PluginUnitTestRegistry registry;
    registry.addStarter (starter);
    registry.startAllTests (&testGui->getRunner());
}

void PluginUnitTestWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
