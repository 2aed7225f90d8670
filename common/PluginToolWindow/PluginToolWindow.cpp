#include "PluginToolWindow.h"

PluginToolWindow::PluginToolWindow (const juce::String& title, std::unique_ptr<juce::Component> content,
                                    juce::LookAndFeel* lookAndFeel)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::closeButton, true)
{
    if (lookAndFeel != nullptr)
        setLookAndFeel (lookAndFeel);

    setBackgroundColour (findColour (juce::ResizableWindow::backgroundColourId));
    setUsingNativeTitleBar (false);
    setResizable (true, false);

    const int w = content->getWidth();
    const int h = content->getHeight();
    setContentOwned (content.release(), false);
    centreWithSize (w, h);

    // The content area gets the content's size; the title bar and the border come on top.
    const auto border = getContentComponentBorder();
    setBounds (getX(), getY(), w + border.getLeftAndRight(), h + border.getTopAndBottom());
    setResizeLimits (getWidth(), getHeight(), std::numeric_limits<int>::max() / 2, std::numeric_limits<int>::max() / 2);
    setAlwaysOnTop (true);
    setVisible (true);
}

PluginToolWindow::~PluginToolWindow()
{
    clearContentComponent();
    setLookAndFeel (nullptr);
}

void PluginToolWindow::closeButtonPressed()
{
    if (onClose != nullptr)
        onClose();
}
