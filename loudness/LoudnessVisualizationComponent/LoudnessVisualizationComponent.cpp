#include "LoudnessVisualizationComponent/LoudnessVisualizationComponent.h"

LoudnessVisualizationComponent::LoudnessVisualizationComponent (LoudnessAudioProcessorEditor* editorToUse)
    : editor (editorToUse)
{
    setName (componentName);
    // Drawn by the OpenGL frame beneath the component tree, never by the software painter.
    setOpaque (false);
}

void LoudnessVisualizationComponent::setVizRect (juce::Rectangle<float> area)
{
    if (area != vizRect)
        vizRect = area;
}
