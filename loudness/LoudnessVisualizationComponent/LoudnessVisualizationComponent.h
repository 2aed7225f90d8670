#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class LoudnessAudioProcessorEditor;

// The editor's visualisation area: the component in whose rectangle the
// OpenGL frame draws spectra, curves, meters and axes. It covers the whole
// standard GUI behind the page controls; the pages tell it where the
// visualisation goes (setVizRect).
//
// For now it draws nothing and takes no part in the OpenGL frame: it is the
// named place in the component tree that the page switch keeps in view, that
// double-clicks toggle to full size, and that the renderer will fill.
//
// Threads: message thread.
class LoudnessVisualizationComponent : public juce::Component
{
public:
    static constexpr const char* componentName = "LoudnessVisualizationComponent";

    explicit LoudnessVisualizationComponent (LoudnessAudioProcessorEditor* editorToUse);
    ~LoudnessVisualizationComponent() override = default;

    // The visualisation area in this component's coordinates; an empty
    // rectangle shows no visualisation (the Update and About pages).
    void setVizRect (juce::Rectangle<float> area);
    juce::Rectangle<float> getVizRect() const noexcept { return vizRect; }

    LoudnessAudioProcessorEditor* getEditor() const noexcept { return editor; }

private:
    LoudnessAudioProcessorEditor* editor;
    juce::Rectangle<float> vizRect;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessVisualizationComponent)
};
