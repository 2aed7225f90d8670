/*
 * Subclasses JUCE's standalone window and swaps in its own title-bar menu, close handling and
 * device notice. The constructor hides JUCE's button, adds the replacements, subscribes to the
 * device manager and then lays everything out. A click travels from the button through an
 * asynchronous menu to handleOptionsMenuResult, which calls the base class's plugin holder, the
 * reset callback or the save dialog. Device changes arrive as change messages and end in
 * updateDeviceNotice. Callbacks that may outlive the window hold a SafePointer to it.
 */
#include "PluginStandaloneFilterWindow/PluginStandaloneFilterWindow.h"

#include "PluginRunMode/PluginRunMode.h"
#include "PluginStateFile/PluginStateFile.h"

namespace
{
// With a title bar 26 pixels high this gives x 8, y 6, width 60 and height 18.
juce::Rectangle<int> optionsButtonBounds (int titleBarHeight)
{
    return { 8, 6, 60, titleBarHeight - 8 };
}
} // namespace

PluginStandaloneFilterWindow::PluginStandaloneFilterWindow (const juce::String& title, juce::Colour backgroundColour,
                                                            juce::PropertySet* settings,
                                                            std::function<void()> resetCallbackToUse,
                                                            std::function<void()> quitCallbackToUse)
    : juce::StandaloneFilterWindow (title, backgroundColour, settings, false, juce::String(), nullptr, {}, false),
      resetCallback (std::move (resetCallbackToUse)),
      quitCallback (std::move (quitCallbackToUse))
{
    // JUCE's own button opens JUCE's menu; it stays in the window but can neither be seen nor clicked.
    for (auto* child : getChildren())
    {
        // The search must run before optionsButton is added, since that button carries the same
        // text. If nothing matches, the pointer stays null, which later uses check for.
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Options")
        {
            juceOptionsButton = button;
            break;
        }
    }

    if (juceOptionsButton != nullptr)
    {
        juceOptionsButton->setVisible (false);
        juceOptionsButton->setInterceptsMouseClicks (false, false);
    }

    optionsButton.setTriggeredOnMouseDown (true);
    optionsButton.onClick = [this] { showOptionsMenu(); };
    // The qualified call goes past ResizableWindow's own version, which in debug builds asserts
    // against adding children directly instead of through a content component.
    Component::addAndMakeVisible (optionsButton);

    deviceNotice.setText (noDeviceText, juce::dontSendNotification);
    deviceNotice.setJustificationType (juce::Justification::centredLeft);
    // Clicks on the notice fall through to the window, so the title bar can still be dragged
    // there.
    deviceNotice.setInterceptsMouseClicks (false, false);
    Component::addChildComponent (deviceNotice);

    pluginHolder->deviceManager.addChangeListener (this);
    // Change messages report only later changes, so the state at start-up has to be read here.
    updateDeviceNotice();
    // A resize during base construction runs only the base version, so the new button and the
    // notice have no bounds until this call.
    resized();
}

PluginStandaloneFilterWindow::~PluginStandaloneFilterWindow()
{
    // The holder belongs to the base class and is still alive here; a listener left registered
    // would dangle.
    pluginHolder->deviceManager.removeChangeListener (this);
}

juce::PopupMenu PluginStandaloneFilterWindow::createOptionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem (audioSettings, "Audio/MIDI Settings...");
    menu.addSeparator();
    menu.addItem (saveState, "Save current state...");
    menu.addItem (loadState, "Load a saved state...");
    menu.addSeparator();
    menu.addItem (resetToDefaults, "Reset to defaults...");
    return menu;
}

void PluginStandaloneFilterWindow::showOptionsMenu()
{
    juce::Component::SafePointer<PluginStandaloneFilterWindow> window (this);
    createOptionsMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&optionsButton),
                                       [window] (int itemId) {
                                           if (window != nullptr)
                                               window->handleOptionsMenuResult (itemId);
                                       });
}

void PluginStandaloneFilterWindow::handleOptionsMenuResult (int itemId)
{
    switch (itemId)
    {
        case audioSettings: pluginHolder->showAudioSettingsDialog(); break;
        case saveState: askUserToSaveState(); break;
        case loadState: pluginHolder->askUserToLoadState(); break;
        case resetToDefaults:
            // Calling an empty std::function throws, so without a callback this item does nothing.
            if (resetCallback != nullptr)
                resetCallback();
            break;
        default: break;
    }
}

void PluginStandaloneFilterWindow::askUserToSaveState()
{
    // JUCE's holder asks the same way but writes through its own temporary file, which replaces
    // the file with one of this process's owner and default mode and a link with a file.
    stateChooser = std::make_unique<juce::FileChooser> ("Save current state", pluginHolder->getLastFile(), juce::String());
    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;
    juce::Component::SafePointer<PluginStandaloneFilterWindow> window (this);
    // launchAsync returns at once, so the chooser is kept in a member; destroying it would end the
    // dialog.
    stateChooser->launchAsync (flags, [window] (const juce::FileChooser& chooser) {
        // A cancelled dialog yields an empty File.
        if (window == nullptr || chooser.getResult() == juce::File())
            return;
        // Remembered before the write, so the next dialog starts from this choice even if saving
        // fails.
        window->pluginHolder->setLastFile (chooser);
        if (const auto saved = window->saveStateTo (chooser.getResult()); saved.failed())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error whilst saving", saved.getErrorMessage());
    });
}

juce::Result PluginStandaloneFilterWindow::saveStateTo (const juce::File& file)
{
    if (pluginHolder->processor == nullptr)
        return juce::Result::fail ("There is no processor to save.");
    return PluginStateFile::saveProcessorState (*pluginHolder->processor, file);
}

void PluginStandaloneFilterWindow::closeButtonPressed()
{
    // With a callback set, the base class's close handling does not run, and ending the
    // application is left to the callback.
    if (quitCallback != nullptr)
        quitCallback();
    else
        juce::StandaloneFilterWindow::closeButtonPressed();
}

void PluginStandaloneFilterWindow::resized()
{
    juce::StandaloneFilterWindow::resized();

    const auto bounds = optionsButtonBounds (getTitleBarHeight());
    optionsButton.setBounds (bounds);

    if (juceOptionsButton != nullptr)
        juceOptionsButton->setBounds (bounds);

    // Starts at x 76, 8 pixels right of the button. A window 600 wide gives a width of 160; at 280
    // or less the width is 0, never negative.
    deviceNotice.setBounds (bounds.getRight() + 8, bounds.getY(), juce::jmax (0, getWidth() / 2 - 140), bounds.getHeight());
}

void PluginStandaloneFilterWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateDeviceNotice();
}

void PluginStandaloneFilterWindow::updateDeviceNotice()
{
    const bool missing = pluginHolder->deviceManager.getCurrentAudioDevice() == nullptr;
    deviceNotice.setVisible (missing);
    // Set from the same reading as the label, so the notice and the run mode agree.
    PluginRunMode::setAudioDeviceMissing (missing);
}
