#pragma once

#include "LoudnessFileCheckDialog/LoudnessFileCheckDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The desktop window of the File Check: "QEL File Check", with its own title bar and a close button,
    resizable by its border from the dialog's size up to 2400 x 1600, centred on the screen. Closing hides
    it (or ends its modal state), so its rows survive until its owner deletes it.

    Threading: message thread.
*/
class LoudnessFileCheckWindow : public juce::DocumentWindow
{
public:
    LoudnessFileCheckWindow (PluginLookAndFeelManager& manager, const std::optional<LoudnessFileCheck::Profile>& exportProfile);
    ~LoudnessFileCheckWindow() override;

    /** Shows the window in front with keyboard focus and checks the files. */
    void showAndCheckFiles (const juce::StringArray& paths);

    LoudnessFileCheckDialog& getDialog() noexcept { return *dialog; }

    void closeButtonPressed() override;
    /** A restyle of the window (its owner's reaction to a theme change) reaches every control inside. */
    void lookAndFeelChanged() override;

    static constexpr int maximumWidth = 2400;
    static constexpr int maximumHeight = 1600;

private:
    LoudnessFileCheckDialog* dialog = nullptr; // owned as the content component
    juce::TooltipWindow tooltips { this, 1500 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessFileCheckWindow)
};
