#include "VisualizerGui/VisualizerGui.h"

#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"

VisualizerGui::VisualizerGui() : LoudnessInterfaceObserver ("VisualizerGui")
{
    setSize (800, 420);
    standard.setSize (800, 420);
    addAndMakeVisible (standard);
}

void VisualizerGui::managerAttached (LoudnessInterfaceManager& manager)
{
    manager.addObserver (standard);
}

void VisualizerGui::managerDetached (LoudnessInterfaceManager& manager)
{
    manager.removeObserver (standard);
}

void VisualizerGui::handleCommandMessage (int commandId)
{
    if (commandId == 0)
        standard.handleCommandMessage (0);
}

void VisualizerGui::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (80, 80, 80));
}

void VisualizerGui::resized()
{
    standard.setBounds (getLocalBounds());
}
