#pragma once

#include "LoudnessCaptureView/LoudnessCaptureView.h"

class LoudnessAudioProcessorEditor;

/** What the capture's script commands ask of the product's editor, carried out on its main GUI:
    the zoom is the full-size visualisation, pages and sections are the main GUI's tabs (each
    selection rebuilds the page), the preset browser is placed and opened, and a parameter's
    control is found among the main GUI's bound controls. The caption goes to the editor's
    OpenGL frame, whose renderers draw it over the visualisation.

    Thread rules: the message thread, while the editor exists. */
class LoudnessEditorCaptureView : public LoudnessCaptureView
{
public:
    explicit LoudnessEditorCaptureView (LoudnessAudioProcessorEditor& editor);

    /** Kept, and handed to the editor's frame, whose renderers draw it. */
    void setCaptureCaption (const juce::String& caption) override;
    const juce::String& getCaptureCaption() const noexcept { return captureCaption; }
    void setZoom (bool on) override;
    bool hasMainGui() const override;
    void selectPage (int page) override;
    void selectLevelerSection (int section) override;
    void selectLimiterMeasure (int measure) override;
    void showPresetBrowser() override;
    std::optional<juce::Rectangle<float>> getControlBounds (int kind, int index) const override;

private:
    LoudnessAudioProcessorEditor& editor;
    juce::String captureCaption;
};
