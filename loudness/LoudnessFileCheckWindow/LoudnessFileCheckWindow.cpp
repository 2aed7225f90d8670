/*
 * Hosts the File Check dialog in a desktop window and hands file paths on to it. The window owns
 * the dialog as its content component and keeps a plain pointer beside it, which has to be null
 * whenever no dialog exists, because look-and-feel changes are forwarded through it.
 */
#include "LoudnessFileCheckWindow/LoudnessFileCheckWindow.h"

#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

LoudnessFileCheckWindow::LoudnessFileCheckWindow (PluginLookAndFeelManager& manager,
                                                  const std::optional<LoudnessFileCheck::Profile>& exportProfile)
    : juce::DocumentWindow ("QEL File Check", manager.getHighlightColour(), juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar (false);
    setResizable (true, false);
    dialog = new LoudnessFileCheckDialog (manager, exportProfile);
    setContentOwned (dialog, true);

    auto* laf = manager.getLookAndFeel (ThemeSlot::normal);
    manager.applyLookAndFeel (this, laf, ThemeSlot::normal, laf->changeCounter);
    // The look-and-feel's window colour applies, also after a theme change.
    removeColour (juce::ResizableWindow::backgroundColourId);

    // The content has already sized the window, so the current size becomes the minimum.
    setResizeLimits (getWidth(), getHeight(), maximumWidth, maximumHeight);
    centreWithSize (getWidth(), getHeight());
}

LoudnessFileCheckWindow::~LoudnessFileCheckWindow()
{
    // Deletes the dialog; the pointer is cleared before setLookAndFeel, whose change callback
    // would otherwise reach a deleted object.
    clearContentComponent();
    dialog = nullptr;
    setLookAndFeel (nullptr);
}

void LoudnessFileCheckWindow::showAndCheckFiles (const juce::StringArray& paths)
{
    setVisible (true);
    toFront (true);
    dialog->checkFiles (paths);
}

void LoudnessFileCheckWindow::closeButtonPressed()
{
    if (isCurrentlyModal())
        exitModalState (0);
    else
        setVisible (false);
}

void LoudnessFileCheckWindow::lookAndFeelChanged()
{
    juce::DocumentWindow::lookAndFeelChanged();
    if (dialog != nullptr)
        dialog->sendLookAndFeelChange();
}
