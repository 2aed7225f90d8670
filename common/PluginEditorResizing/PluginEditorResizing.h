#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Makes a plug-in editor resizable by its host with only a minimum size (no
// maximum, no fixed aspect ratio). It draws its own bottom-right corner
// resizer only inside a plug-in host: a standalone window resizes by its own
// border. The size itself is remembered through PluginEditorState.
void makeEditorResizable (juce::AudioProcessorEditor& editor, int minimumWidth, int minimumHeight);
