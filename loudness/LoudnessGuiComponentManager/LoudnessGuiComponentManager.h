#pragma once

#include "GuiComponentManager/GuiComponentManager.h"
#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"

// The framework's component manager joined with the product's interface set:
// every component it makes takes its font and colours from the look-and-feel
// manager of the set it was last given. Base of every tabbed page object (the
// standard GUI, the manager windows).
//
// Components are made through it only once the set names a look-and-feel
// manager (from the owning GUI's manager-attached builders on); before that
// getFont falls back to the framework's font and styles apply nothing.
//
// Threads: message thread only.
class LoudnessGuiComponentManager : public LoudnessInterfaceObserver,
                                    public GuiComponentManager
{
public:
    LoudnessGuiComponentManager() : LoudnessInterfaceObserver ("LoudnessGuiComponentManager") {}
    ~LoudnessGuiComponentManager() override = default;

    // The UI font at 13 points.
    juce::Font getFont() override;

    // 0 and 1: look-and-feel slot 1; 2: slot 3; 3: list-box colours (outline
    // and text in the output colour, background the normal colour at 60 %),
    // then slot 3; anything else: nothing.
    void styleComponent (juce::Component& component, int style) override;

    // Gives a component the look-and-feel of a colour slot (0 to 3).
    void applySlot (juce::Component* component, int slot);

    // Labels and buttons whose texts are a parameter's label.
    juce::Label& addParamLabel (int floatIndex, const char* name);
    juce::FlexItem addParamSizedLabel (int floatIndex, const char* name, float width);
    juce::TextButton& addParamButton (int boolIndex, const char* name);
    juce::TextButton& addParamIconButton (int boolIndex, const char* iconTag, const char* name);
};
