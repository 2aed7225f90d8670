#include "PluginDialogs/PluginDialogs.h"

#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

PluginDialogs::PluginDialogs (PluginLookAndFeelManager* manager, juce::Component* component)
    : lookAndFeelManager (manager), associatedComponent (component)
{
    askText = [this] (const TextQuestion& q) { return showTextQuestion (q); };
    confirm = [this] (const juce::String& t, const juce::String& m, const juce::String& c) { return showConfirmation (t, m, c); };
    showMessage = [this] (const juce::String& t, const juce::String& m) { showMessageWindow (t, m); };
    chooseFile = [this] (const FileRequest& r, FileCallback cb) { showFileDialog (r, std::move (cb)); };
}

std::optional<juce::String> PluginDialogs::showTextQuestion (const TextQuestion& question)
{
#if JUCE_MODAL_LOOPS_PERMITTED
    std::unique_ptr<juce::AlertWindow> window;

    if (lookAndFeelManager != nullptr)
    {
        window = lookAndFeelManager->createAlertWindow (ThemeSlot::normal, juce::MessageBoxIconType::NoIcon, question.title,
                                                        question.message, "OK", "Cancel", associatedComponent);
    }
    else
    {
        window = std::make_unique<juce::AlertWindow> (question.title, question.message, juce::MessageBoxIconType::NoIcon,
                                                      associatedComponent);
        window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    }

    window->addTextEditor ("text", question.initialText, question.label);

    if (auto* editor = window->getTextEditor ("text"))
    {
        editor->setSelectAllWhenFocused (true);
        window->setVisible (true);
        editor->grabKeyboardFocus();
        editor->selectAll();
    }

    if (window->runModalLoop() != 1)
        return std::nullopt;

    return window->getTextEditorContents ("text");
#else
    juce::ignoreUnused (question);
    return std::nullopt;
#endif
}

bool PluginDialogs::showConfirmation (const juce::String& title, const juce::String& message, const juce::String& confirmText)
{
    if (lookAndFeelManager != nullptr)
        return lookAndFeelManager->showOkCancelBox (ThemeSlot::normal, juce::MessageBoxIconType::NoIcon, title, message,
                                                    confirmText, "Cancel", associatedComponent);
#if JUCE_MODAL_LOOPS_PERMITTED
    return juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::NoIcon, title, message, confirmText,
                                               "Cancel", associatedComponent);
#else
    return false;
#endif
}

void PluginDialogs::showMessageWindow (const juce::String& title, const juce::String& message)
{
    if (lookAndFeelManager != nullptr)
        lookAndFeelManager->showMessageBoxAsync (ThemeSlot::normal, juce::MessageBoxIconType::WarningIcon, title, message, "OK",
                                                 associatedComponent);
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "OK",
                                                associatedComponent);
}

void PluginDialogs::showFileDialog (const FileRequest& request, FileCallback callback)
{
    const int flags = (request.save ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode)
                      | juce::FileBrowserComponent::canSelectFiles;

    fileChooser.launch (
        request.title, request.initialFile, request.patterns, flags,
        [callback = std::move (callback)] (const juce::FileChooser& chooser) {
            const auto url = chooser.getURLResult();
            callback (url.isLocalFile() ? url.getLocalFile() : juce::File());
        },
        true, false, nullptr);
}
