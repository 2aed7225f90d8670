#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// A text editor that keeps all of its text in its current text colour. JUCE's
// editor stores a colour with every piece of text when it is typed or set, so
// after a theme change old text would keep the old colour; this one recolours
// everything whenever its text colour (its own or its look-and-feel's) changes.
//
// Threads: message thread only.
class PluginPlainTextEditor : public juce::TextEditor
{
public:
    using juce::TextEditor::TextEditor;

    void lookAndFeelChanged() override;
    void colourChanged() override;

private:
    void applyTextColour();

    std::optional<juce::Colour> appliedColour; // the colour last applied to all text
};
