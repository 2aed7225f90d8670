#include "LookAndFeelFixture.h"

using LookAndFeelPalette = LookAndFeelFixture;

// The built-in default theme: light normal colour (241, 241, 241).
// Expected values worked out by hand from the colour operations:
// brighter (1.0) maps 241 to 255 - (255 - 241) / 2 = 248; darker (0.08)
// divides by 1.08 and truncates; withAlpha rounds alpha x 255.
TEST_F (LookAndFeelPalette, LightThemePalette)
{
    PluginLookAndFeelManager manager;
    manager.setBaseColours (juce::Colour (61, 104, 130), juce::Colour (241, 241, 241), juce::Colour (114, 137, 151),
                            juce::Colour (74, 79, 84), false);
    auto* laf = manager.getLookAndFeel (ThemeSlot::target);
    const auto& p = laf->getPalette();

    EXPECT_TRUE (p.isLight);
    EXPECT_EQ (p.backgroundColour, juce::Colour (248, 248, 248));
    EXPECT_EQ (manager.getHighlightColour(), p.backgroundColour);
    EXPECT_EQ (p.slotColour, juce::Colour (114, 137, 151));
    EXPECT_EQ (p.accentColour, juce::Colour (61, 104, 130));
    EXPECT_EQ (p.focusColour, juce::Colour (56, 96, 120)) << "accent darker by 0.08";
    // Output pulled 4.5 % towards black, a little more saturated, alpha 0.98.
    EXPECT_TRUE (colourNear (p.textColour, { 71, 76, 80 }, 250, 2));
    // 82 % of the way to white, then a trace of accent.
    EXPECT_TRUE (colourNear (p.fillColour, { 253, 253, 253 }, 255, 1));
    // 16 % from the fill towards the focus colour.
    EXPECT_TRUE (colourNear (p.buttonOnColour, { 221, 228, 232 }, 255, 2));
    EXPECT_TRUE (colourNear (p.outlineColour, { p.textColour.getRed(), p.textColour.getGreen(), p.textColour.getBlue() }, 56, 0));
    EXPECT_TRUE (colourNear (p.selectionColour, { 61, 104, 130 }, 33, 0));
    EXPECT_TRUE (colourNear (p.headerTextColour, { p.textColour.getRed(), p.textColour.getGreen(), p.textColour.getBlue() }, 214, 0));

    EXPECT_EQ (laf->findColour (juce::TextButton::textColourOnId), p.textColour);
    EXPECT_EQ (laf->findColour (juce::ResizableWindow::backgroundColourId), p.backgroundColour);
    EXPECT_EQ (laf->findColour (juce::Slider::thumbColourId), p.slotColour);
    EXPECT_EQ (laf->findColour (juce::PopupMenu::backgroundColourId), p.fillColour) << "menu background from the scheme";
}

// The opaque dark grey (32, 32, 32): used as it is.
TEST_F (LookAndFeelPalette, DarkThemePaletteAndSlotDifferences)
{
    PluginLookAndFeelManager manager;
    const juce::Colour source (200, 80, 40), normal (32, 32, 32), target (90, 160, 200), output (220, 220, 220);
    manager.setBaseColours (source, normal, target, output, true);

    const auto& p = manager.getLookAndFeel (ThemeSlot::normal)->getPalette();
    EXPECT_FALSE (p.isLight);
    EXPECT_EQ (p.backgroundColour, normal);
    EXPECT_EQ (p.textColour, output);
    EXPECT_TRUE (colourNear (p.raisedColour, { 32, 32, 32 }, 232, 0));
    EXPECT_EQ (p.headerColour, juce::Colour (48, 48, 48)) << "255 - (255 - 32) / 1.08, truncated";
    EXPECT_EQ (p.fillColour, normal);
    EXPECT_EQ (p.buttonOnColour, output);
    EXPECT_TRUE (colourNear (p.selectionColour, { 200, 80, 40 }, 46, 0));
    EXPECT_TRUE (colourNear (p.dividerColour, { 220, 220, 220 }, 51, 0));
    EXPECT_EQ (manager.getLookAndFeel (ThemeSlot::normal)->findColour (juce::TextButton::textColourOnId), normal);

    // The four look-and-feels differ only in the slot colour, the focus colour and the thumb.
    const std::array<juce::Colour, 4> slots { source, normal, target, output };

    for (int slot = 0; slot < 4; ++slot)
    {
        auto* laf = manager.getLookAndFeel (slot);
        const auto& q = laf->getPalette();
        EXPECT_EQ (q.slotColour, slots[(size_t) slot]);
        EXPECT_EQ (q.focusColour, slots[(size_t) slot]);
        EXPECT_EQ (laf->findColour (juce::Slider::thumbColourId), slots[(size_t) slot]);

        for (int n = 1; n < PluginLookAndFeel::Palette::colourCount; ++n)
        {
            if (n != 13)
            {
                EXPECT_EQ (q.get (n), p.get (n)) << "slot " << slot << " colour c" << n;
            }
        }

        EXPECT_EQ (laf->findColour (juce::Label::textColourId), p.textColour);
    }
}

TEST_F (LookAndFeelPalette, BrightnessHalfwayDecidesLightOrDark)
{
    PluginLookAndFeelManager manager;
    const juce::Colour other (10, 10, 10);

    // Largest channel 128 (0.502): brightened by 1.0 and light.
    manager.setBaseColours (other, juce::Colour (128, 20, 20), other, other, false);
    EXPECT_TRUE (manager.getLookAndFeel (ThemeSlot::normal)->getPalette().isLight);
    EXPECT_EQ (manager.getHighlightColour(), juce::Colour (191, 137, 137));

    // Largest channel 127 (0.498): used unchanged and dark.
    manager.setBaseColours (other, juce::Colour (127, 20, 20), other, other, false);
    EXPECT_FALSE (manager.getLookAndFeel (ThemeSlot::normal)->getPalette().isLight);
    EXPECT_EQ (manager.getHighlightColour(), juce::Colour (127, 20, 20));
}

TEST_F (LookAndFeelPalette, RederivingChangesNothingButTheCounter)
{
    PluginLookAndFeelManager manager;
    manager.setBaseColours (juce::Colour (61, 104, 130), juce::Colour (241, 241, 241), juce::Colour (114, 137, 151),
                            juce::Colour (74, 79, 84), false);
    auto* laf = manager.getLookAndFeel (ThemeSlot::source);
    EXPECT_EQ (laf->changeCounter, 1);
    EXPECT_EQ (manager.getLookAndFeel (ThemeSlot::source), laf) << "created once per slot";
    const auto before = laf->getPalette();

    manager.refreshLookAndFeel (ThemeSlot::source);
    manager.refreshLookAndFeel (ThemeSlot::source);

    EXPECT_EQ (laf->changeCounter, 3);

    for (int n = 0; n < PluginLookAndFeel::Palette::colourCount; ++n)
        EXPECT_EQ (laf->getPalette().get (n), before.get (n)) << "c" << n;
}
