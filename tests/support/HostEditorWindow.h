#pragma once

// A host's plug-in window: the processor's editor made as a host makes it and shown in a window of its
// own on the desktop, and closed again. Needs a display.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace qel_test
{
/** Whether there is a display to open windows on. When there is, a program that is no JUCE
    application gets JUCE's X error handlers all the same: JUCE installs them only in applications,
    and without them the first window on a server without a window manager dies on a harmless X
    error (the application factory set here is never called). Call before the JUCE initialiser. */
inline bool readyForWindows()
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}

class HostEditorWindow
{
public:
    /** The processor's editor (throws when it makes none), in a window on the desktop. */
    explicit HostEditorWindow (juce::AudioProcessor& processor)
        : view (processor.createEditorIfNeeded())
    {
        if (view == nullptr)
            throw std::runtime_error ("the processor made no editor");
        window = std::make_unique<Window> (*view);
    }

    /** The window goes first, then the editor. */
    ~HostEditorWindow()
    {
        window.reset();
        view.reset();
    }

    HostEditorWindow (const HostEditorWindow&) = delete;
    HostEditorWindow& operator= (const HostEditorWindow&) = delete;

    juce::AudioProcessorEditor& getView() noexcept { return *view; }

private:
    class Window : public juce::DocumentWindow
    {
    public:
        explicit Window (juce::AudioProcessorEditor& content)
            : juce::DocumentWindow ("QEL Tonlane", juce::Colours::black, 0, true)
        {
            setUsingNativeTitleBar (true);
            setContentNonOwned (&content, true);
            setVisible (true);
        }
    };

    std::unique_ptr<juce::AudioProcessorEditor> view;
    std::unique_ptr<Window> window;
};
} // namespace qel_test
