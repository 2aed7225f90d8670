/*
 * Wraps the runner's table in a plain component: both constructors share one set-up, resizing
 * stretches the table over the whole area, and command messages are passed on to it.
 */
#include "PluginTestGui/PluginTestGui.h"

PluginTestGui::PluginTestGui()
{
    build();
}

PluginTestGui::PluginTestGui (const juce::StringArray& arguments) : standard (arguments)
{
    build();
}

void PluginTestGui::build()
{
    addAndMakeVisible (standard);
    setSize (1280, 720);
}

void PluginTestGui::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff505050));
}

void PluginTestGui::resized()
{
    standard.setBounds (getLocalBounds());
}

void PluginTestGui::handleCommandMessage (int commandId)
{
    standard.handleCommandMessage (commandId);
}
