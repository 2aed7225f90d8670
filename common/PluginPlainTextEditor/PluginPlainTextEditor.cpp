#include "PluginPlainTextEditor/PluginPlainTextEditor.h"

void PluginPlainTextEditor::lookAndFeelChanged()
{
    juce::TextEditor::lookAndFeelChanged();
    applyTextColour();
}

void PluginPlainTextEditor::colourChanged()
{
    juce::TextEditor::colourChanged();
    applyTextColour();
}

void PluginPlainTextEditor::applyTextColour()
{
    const auto colour = findColour (juce::TextEditor::textColourId);

    if (appliedColour == colour)
        return;

    // Typing goes on in the editor's current colour, which is this one anyway.
    applyColourToAllText (colour, false);
    appliedColour = colour;
}
