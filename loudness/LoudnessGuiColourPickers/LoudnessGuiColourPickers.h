#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <vector>

class PluginParams;
class PluginLookAndFeelManager;

/**
    The Theme page's colour pickers: a click on a colour button opens a colour selector in a
    call-out box beside it, and every change in the selector writes the three colour parameters
    of that colour (and nothing else). With dark mode on, the user is first asked to leave it
    while keeping the dark colours as the theme.

    The call-out boxes are desktop windows of their own and may outlive the editor. The pickers
    object is the selectors' listener, so its destructor stops listening to every selector still
    open and closes their boxes: a colour change that arrives later never reaches a destroyed
    GUI. The standard GUI owns one and forwards its colour buttons' clicks to showColourPicker.

    Threads: message thread only.
*/
class LoudnessGuiColourPickers : public juce::ChangeListener
{
public:
    // The selector names by look-and-feel slot: "source", "normal", "target", "output".
    static const char* getSelectorName (int slot);
    // The first of the three float parameters (red) a selector writes; -1 for other names.
    static int getFirstColourParameter (const juce::String& selectorName);

    LoudnessGuiColourPickers() = default;
    ~LoudnessGuiColourPickers() override;

    // The store the selectors write and the look-and-feel manager whose colours they show; the
    // GUI hands in its current ones (null: nothing is opened or written).
    void setTargets (PluginParams* params, PluginLookAndFeelManager* manager) noexcept;

    // Opens a picker for the colour slot at the button (see the class comment). Returns the
    // selector, or null when none was opened (dark mode kept, or no targets).
    juce::ColourSelector* showColourPicker (juce::Component& button, int slot, const juce::String& selectorName);

    // A change of a colour selector named as above writes its colour; anything else is ignored.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // The dark-mode question: 1 to leave dark mode keeping its colours, 0 to keep it. The
    // default runs the modal alert; tests answer it themselves.
    std::function<int (int slot)> askToLeaveDarkMode;

    // Selectors still open (closed ones are dropped as they go).
    int getNumOpenPickers();

private:
    int runDarkModeAlert (int slot);

    PluginParams* params = nullptr;
    PluginLookAndFeelManager* manager = nullptr;
    std::vector<juce::Component::SafePointer<juce::ColourSelector>> selectors;
    std::vector<juce::Component::SafePointer<juce::CallOutBox>> boxes;

    JUCE_DECLARE_NON_COPYABLE (LoudnessGuiColourPickers)
};
