#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// A top-level window of its own beside the editor (the manager windows): a
// drawn title bar with a close button only, resizable without a corner
// resizer, always on top, with a tooltip window of its own. It opens centred
// with its content area at the content's size; that window size becomes the
// minimum, with no maximum.
//
// The close button calls onClose, which the owner uses to destroy the window
// (nothing happens without one).
//
// Threads: message thread only.
class PluginToolWindow : public juce::DocumentWindow
{
public:
    // Takes ownership of content; lookAndFeel (may be null) is the window's
    // and the content's look.
    PluginToolWindow (const juce::String& title, std::unique_ptr<juce::Component> content, juce::LookAndFeel* lookAndFeel);
    ~PluginToolWindow() override;

    std::function<void()> onClose;

    void closeButtonPressed() override;

private:
    juce::TooltipWindow tooltips { this, 1500 };

    JUCE_DECLARE_NON_COPYABLE (PluginToolWindow)
};
