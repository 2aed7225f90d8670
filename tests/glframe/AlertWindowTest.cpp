// The themed alerts as a user sees them, read back from the screen: each shows an opaque
// background, its message text and its button, with or without a theme loaded, at another desktop
// scale and over a host's window.

#include "GlHarness.h"
#include "ScreenGrab.h"

#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "support/Screenshots.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

using namespace gl_test;

namespace
{
juce::AlertWindow* shownAlert()
{
    return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
}

int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += channelDistance (image.getPixelAt (x, y), colour) <= tolerance ? 1 : 0;
    return n;
}

// Pixels where two pictures of the same size (give or take a rounded pixel) agree.
int countSame (const juce::Image& a, const juce::Image& b, int tolerance)
{
    int n = 0;
    for (int y = 0; y < std::min (a.getHeight(), b.getHeight()); ++y)
        for (int x = 0; x < std::min (a.getWidth(), b.getWidth()); ++x)
            n += channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) <= tolerance ? 1 : 0;
    return n;
}

juce::Rectangle<int> scaled (juce::Rectangle<int> r, float scale)
{
    return (r.toFloat() * scale).getSmallestIntegerContainer();
}
} // namespace

TEST (AlertWindow, EveryAlertShowsAnOpaqueBackgroundItsTextAndItsButtonOnTheScreen)
{
    juce::Component parent;
    parent.setBounds (100, 100, 700, 500);

    struct Case
    {
        const char* name;
        bool themed;
        juce::Component* over;
        float desktopScale;
    };
    // Alone on the desktop (as the snapshot menu's and the preset manager's messages are), before
    // any theme reached the look-and-feel manager and with a dark theme, at the desktop scale an
    // editor sets from its UI scale setting, and over a host's window.
    for (const auto& c : { Case { "no theme", false, nullptr, 1.0f }, Case { "dark theme", true, nullptr, 1.0f },
                           Case { "dark theme at 150 %", true, nullptr, 1.5f }, Case { "over a window", true, &parent, 1.0f } })
    {
        SCOPED_TRACE (c.name);
        PluginLookAndFeelManager manager;
        if (c.themed)
            manager.setBaseColours (juce::Colour (0xff2a9df4), juce::Colour (0xff202428), juce::Colour (0xff4caf50),
                                    juce::Colour (0xffff9800), false);
        juce::Desktop::getInstance().setGlobalScaleFactor (c.desktopScale);
        if (c.over != nullptr)
        {
            parent.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            parent.setVisible (true);
        }

        manager.showMessageBoxAsync (1, juce::MessageBoxIconType::WarningIcon, "Export snapshot: Source",
                                     "There is no snapshot of the source to export.", "OK", c.over);
        ASSERT_TRUE (pumpUntil ([] { return shownAlert() != nullptr && shownAlert()->isShowing(); }));
        auto* alert = shownAlert();
        juce::TextButton* button = nullptr;
        for (auto* child : alert->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child))
                button = b;
        ASSERT_NE (button, nullptr);
        EXPECT_EQ (button->getButtonText(), "OK");
        EXPECT_LE (button->getBottom(), alert->getHeight());

        const auto background = alert->findColour (juce::AlertWindow::backgroundColourId);
        const auto text = alert->findColour (juce::AlertWindow::textColourId);
        EXPECT_TRUE (background.isOpaque()) << background.toDisplayString (true);
        EXPECT_GT (channelDistance (background, text), 100) << "text " << text.toDisplayString (true) << " on " << background.toDisplayString (true);

        // What the alert paints, and what the screen shows once it is there (or after three seconds).
        const auto painted = alert->createComponentSnapshot (alert->getLocalBounds(), true, c.desktopScale);
        const auto onScreen = scaled (alert->getScreenBounds(), c.desktopScale);
        juce::Image screen;
        pumpUntil ([&] {
            screen = grabScreen (onScreen);
            return screen.isValid() && countSame (screen, painted, 24) > screen.getWidth() * screen.getHeight() * 9 / 10;
        },
                   3000);
        ASSERT_TRUE (screen.isValid());
        qel_test::saveScreenshot (screen, juce::String ("alert-") + juce::String (c.name).replace (" ", "-").replace ("%", "percent") + ".png");

        const int area = screen.getWidth() * screen.getHeight();
        const auto buttonArea = scaled (button->getBoundsInParent(), c.desktopScale);
        EXPECT_GT (countSame (screen, painted, 24), area * 9 / 10) << "the screen does not show what the alert paints";
        EXPECT_GT (countNear (screen, screen.getBounds(), background, 12), area / 3) << "background " << background.toDisplayString (true);
        EXPECT_GT (countNear (screen, screen.getBounds().withBottom (buttonArea.getY()), text, 60), 30) << "no message text";
        EXPECT_GT (buttonArea.getWidth() * buttonArea.getHeight() - countNear (screen, buttonArea, background, 40), 20) << "no button";

        button->triggerClick();
        ASSERT_TRUE (pumpUntil ([] { return shownAlert() == nullptr; }));
        parent.removeFromDesktop();
    }
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
}
