#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Loudness;

/** The batch export's question: the folder that receives the exports and the file-name pattern
    ("%filename%" stands for each input's name without extension; ".wav" is appended). "OK" stores
    both in the engine's export settings and ends the enclosing dialog window with 1, "Cancel" (and
    Escape, through the window) with 0.

    Message thread only. */
class LoudnessAudioFileExportDialog : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int defaultWidth = 600;
    static constexpr int defaultHeight = 140;

    explicit LoudnessAudioFileExportDialog (Loudness* engine);
    ~LoudnessAudioFileExportDialog() override;

    void resized() override;
    void buttonClicked (juce::Button* button) override;

    juce::TextEditor& getDirectoryEditor() noexcept { return directoryEditor; }
    juce::TextEditor& getPatternEditor() noexcept { return patternEditor; }
    juce::TextButton& getBrowseButton() noexcept { return browseButton; }
    juce::TextButton& getResetButton() noexcept { return resetButton; }
    juce::TextButton& getOkButton() noexcept { return okButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    const juce::Label& getNoteLabel() const noexcept { return noteLabel; }

private:
    void finish (int result);

    Loudness* const engine;
    juce::Label directoryLabel { "Export directory label", "Export Directory:" };
    juce::Label patternLabel { "Filename pattern label", "Filename Pattern:" };
    juce::TextEditor directoryEditor { "Export directory" };
    juce::TextEditor patternEditor { "Filename pattern" };
    juce::Label noteLabel { "Filename pattern note", "Note: Enter %filename% for input filename" };
    juce::TextButton browseButton { "Browse..." };
    juce::TextButton resetButton { "Reset" };
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioFileExportDialog)
};
