#include "PluginEditorResizing/PluginEditorResizing.h"

#include <limits>

void makeEditorResizable (juce::AudioProcessorEditor& editor, int minimumWidth, int minimumHeight)
{
    constexpr int unlimited = std::numeric_limits<int>::max();
    editor.setResizable (true, ! juce::JUCEApplicationBase::isStandaloneApp());
    editor.setResizeLimits (minimumWidth, minimumHeight, unlimited, unlimited);
}
