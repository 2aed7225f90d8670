#include "VisualizerGuiStandard/VisualizerGuiStandard.h"

#include "LoudnessVisualizationComponent/LoudnessVisualizationComponent.h"

VisualizerGuiStandard::VisualizerGuiStandard() : LoudnessInterfaceObserver ("VisualizerGuiStandard")
{
    setSize (800, 420);
}

VisualizerGuiStandard::~VisualizerGuiStandard()
{
    if (auto* parent = getParentComponent())
        parent->removeMouseListener (this);
}

void VisualizerGuiStandard::createVisualization()
{
    if (auto* parent = getParentComponent())
        parent->addMouseListener (this, true);

    visualization = std::make_unique<LoudnessVisualizationComponent> (editor);
    addAndMakeVisible (*visualization);
    visualization->setBounds (0, 0, getWidth(), getHeight());
    visualization->setVizRect (juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), (float) getHeight()));
    visualization->toBack();

    if (processor != nullptr)
        layout();
}

void VisualizerGuiStandard::layout()
{
    if (processor == nullptr)
        return;

    for (auto* child : getChildren())
        if (child->getComponentID() == visualizationId)
            child->setTopLeftPosition (child->getX() - 10000, child->getY() - 10000);

    if (visualization != nullptr)
        visualization->setBounds (0, 0, getWidth(), getHeight());
}

void VisualizerGuiStandard::handleCommandMessage (int commandId)
{
    if (commandId == 0 && processor != nullptr)
        layout();
}

void VisualizerGuiStandard::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (50, 62, 68));
}
