#pragma once

#include <juce_core/juce_core.h>

// The display texts of a choice parameter, for its combo box.
struct IntParamChoices
{
    juce::StringArray choices; // item k is the text of value k; empty: list the range's numbers
    juce::String textWhenNothingSelected;
    bool highlight = false; // the combo box is drawn in the highlight style
};
