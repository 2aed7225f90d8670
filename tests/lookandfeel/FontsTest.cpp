#include "LookAndFeelFixture.h"

#include "PluginFonts/PluginFonts.h"

using LookAndFeelFonts = LookAndFeelFixture;

namespace
{
// Every icon tag and the code point it must draw.
const std::pair<const char*, juce::juce_wchar> iconTags[] = {
    { "<edit>", 0xe3c9 },
    { "<settings>", 0xe8b8 },
    { "<reset>", 0xf053 },
    { "<open>", 0xeaf3 },
    { "<close>", 0xe5cd },
    { "<play>", 0xe037 },
    { "<pause>", 0xe034 },
    { "<stop>", 0xe047 },
    { "<back>", 0xe5c4 },
    { "<next>", 0xe5c8 },
    { "<optimize>", 0xe5c8 },
    { "<export>", 0xe2c4 },
    { "<link>", 0xe157 },
    { "<link_off>", 0xe16f },
    { "<sync>", 0xe627 },
    { "<sync_disabled>", 0xe628 },
    { "<check_box>", 0xe834 },
    { "<check_box_outline_blank>", 0xe835 },
    { "<timer>", 0xe425 },
    { "<last_page>", 0xe5dd },
    { "<restart>", 0xf053 },
    { "<flash_on>", 0xe3e7 },
    { "<flash_off>", 0xe3e6 },
    { "<layers>", 0xe53b },
    { "<layers_clear>", 0xe53c },
    { "<tune>", 0xe429 },
    { "<graphic_eq>", 0xe1b8 },
    { "<fullscreen>", 0xe5d0 },
    { "<fullscreen_exit>", 0xe5d1 },
    { "<expand_less>", 0xe5ce },
    { "<expand_more>", 0xe5cf },
    { "<lock>", 0xe897 },
    { "<lock_open>", 0xe898 },
    { "<visibility>", 0xe8f4 },
    { "<search>", 0xe8b6 },
};
} // namespace

TEST_F (LookAndFeelFonts, FacesComeFromTheEmbeddedFontsAtTheirPointHeights)
{
    PluginLookAndFeelManager manager;

    const auto ui = manager.getFont (13.0f);
    const auto heading = manager.getHeadingFont (13.0f);
    const auto symbolic = manager.getSymbolicFont (13.0f);
    const auto display = getDisplayFont (13.0f);

    EXPECT_EQ (ui.getTypefacePtr()->getName(), "DejaVu Sans");
    EXPECT_EQ (heading.getTypefacePtr()->getName(), "DejaVu Sans");
    EXPECT_EQ (symbolic.getTypefacePtr()->getName(), "Material Icons");
    EXPECT_EQ (display.getTypefacePtr()->getName(), "DejaVu Sans");
    EXPECT_EQ (display.getTypefacePtr()->getStyle(), "Bold");

    EXPECT_NEAR (ui.getHeightInPoints(), 11.0f, 1.0e-3f);
    EXPECT_NEAR (heading.getHeightInPoints(), 11.0f, 1.0e-3f);
    EXPECT_NEAR (symbolic.getHeightInPoints(), 15.0f, 1.0e-3f);
    EXPECT_NEAR (display.getHeightInPoints(), 13.0f, 1.0e-3f);
    EXPECT_NEAR (getDisplayFont (20.0f).getHeightInPoints(), 20.0f, 1.0e-3f);
}

TEST_F (LookAndFeelFonts, CacheKeysAreHundredthsOfTheHeight)
{
    PluginLookAndFeelManager manager;

    const auto first = manager.getFont (13.0f);
    const auto sameKey = manager.getFont (13.004f);
    const auto nextKey = manager.getFont (13.01f);

    EXPECT_EQ (first.getTypefacePtr(), sameKey.getTypefacePtr()) << "one typeface per face and key";
    EXPECT_NEAR (sameKey.getHeightInPoints(), 11.0f, 1.0e-4f) << "built for the first height of its key";
    EXPECT_NEAR (nextKey.getHeightInPoints(), 11.01f, 1.0e-4f);
    EXPECT_EQ (manager.getSymbolicFont (13.0f).getTypefacePtr(), manager.getSymbolicFont (13.0f).getTypefacePtr());
}

TEST_F (LookAndFeelFonts, EveryIconTagHasItsGlyphInTheIconFace)
{
    // Without a fallback face a missing glyph cannot be borrowed from a system font.
    const auto fallback = juce::Font::getFallbackFontName();
    juce::Font::setFallbackFontName ("qel-no-such-font");

    auto iconFace = createSymbolicFont (13.0f).getTypefacePtr();
    auto uiFace = createUiFont (13.0f).getTypefacePtr();
    ASSERT_NE (iconFace, nullptr);

    // A face draws its "missing glyph" box for a code point it lacks, so a
    // present glyph is one whose outline differs from that box.
    const auto missingGlyph = [] (juce::Typeface& face) {
        juce::Path box;
        face.getOutlineForGlyph (0x10fffd, box);
        return box.toString();
    };
    const auto iconMissing = missingGlyph (*iconFace);

    for (const auto& [tag, codePoint] : iconTags)
    {
        const auto glyph = iconTagToGlyph (tag);
        ASSERT_EQ (glyph.length(), 1) << tag;
        EXPECT_EQ (glyph[0], codePoint) << tag;

        juce::Path outline;
        iconFace->getOutlineForGlyph ((int) codePoint, outline);
        EXPECT_FALSE (outline.isEmpty()) << tag;
        EXPECT_NE (outline.toString(), iconMissing) << tag;
    }

    // The list of tags others draw from is exactly this table.
    const auto listed = getIconTags();
    EXPECT_EQ (listed.size(), (int) std::size (iconTags));

    for (const auto& entry : iconTags)
        EXPECT_TRUE (listed.contains (entry.first)) << entry.first;

    // The check can fail: the text face has no such pictogram.
    juce::Path none;
    uiFace->getOutlineForGlyph (0xe5c8, none);
    EXPECT_EQ (none.toString(), missingGlyph (*uiFace));

    juce::Font::setFallbackFontName (fallback);

    EXPECT_EQ (iconTagToGlyph ("<next>"), iconTagToGlyph ("<optimize>"));
    EXPECT_EQ (iconTagToGlyph ("<reset>"), iconTagToGlyph ("<restart>"));

    for (const char* text : { "Open", "<Next>", " <next>", "<next> ", "", "<unknown>" })
        EXPECT_EQ (iconTagToGlyph (text), juce::String (text)) << "'" << text << "'";
}

// The chevron tags draw the icon font's glyphs of those names: "<expand_less>" points up (the
// preset manager's move up, the browser's previous preset) and "<expand_more>" points down.
TEST_F (LookAndFeelFonts, ExpandLessPointsUpAndExpandMoreDown)
{
    auto face = createSymbolicFont (13.0f).getTypefacePtr();
    ASSERT_NE (face, nullptr);

    // Ink width of the glyph's top and bottom quarter: a chevron is narrow at its apex.
    const auto apexAtTop = [&face] (const char* tag) {
        juce::Path outline;
        face->getOutlineForGlyph ((int) iconTagToGlyph (tag)[0], outline);
        outline.applyTransform (outline.getTransformToScaleToFit (0.0f, 0.0f, 64.0f, 64.0f, true));
        juce::Image image (juce::Image::SingleChannel, 64, 64, true);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.fillPath (outline);
        }
        const auto inkWidth = [&image] (int top, int bottom) {
            int left = 64, right = -1;
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < 64; ++x)
                    if (image.getPixelAt (x, y).getAlpha() > 128)
                        left = std::min (left, x), right = std::max (right, x);
            return right - left;
        };
        const auto ink = outline.getBounds().toNearestInt();
        const int quarter = std::max (1, ink.getHeight() / 4);
        return inkWidth (ink.getY(), ink.getY() + quarter) < inkWidth (ink.getBottom() - quarter, ink.getBottom());
    };

    EXPECT_TRUE (apexAtTop ("<expand_less>"));
    EXPECT_FALSE (apexAtTop ("<expand_more>"));
}

TEST_F (LookAndFeelFonts, MeasuredWidthsAreTextPlusMargin)
{
    juce::TextButton button;
    juce::Label label;
    juce::ComboBox comboBox;

    EXPECT_EQ (measureButtonTextWidth (button), 36);
    EXPECT_EQ (measureLabelTextWidth (label), 10);
    EXPECT_EQ (measureComboBoxTextWidth (comboBox), 30);
    EXPECT_EQ (measureSymbolicButtonTextWidth (button), 24);

    button.setButtonText ("Reset");
    label.setText ("Reset", juce::dontSendNotification);
    const int button36 = measureButtonTextWidth (button);
    EXPECT_GT (button36, 36);
    EXPECT_EQ (measureLabelTextWidth (label), button36 - 26);
    EXPECT_EQ (measureSymbolicButtonTextWidth (button), button36 - 12);

    comboBox.setTextWhenNothingSelected ("Reset");
    EXPECT_EQ (measureComboBoxTextWidth (comboBox), button36 - 6);
    comboBox.addItem ("Reset and more", 1);
    comboBox.setSelectedId (1, juce::dontSendNotification);
    EXPECT_GT (measureComboBoxTextWidth (comboBox), button36 - 6) << "the selected item's text counts";

    // An icon glyph is measured in the icon face once the button says so.
    button.setButtonText (iconTagToGlyph ("<play>"));
    const int asText = measureSymbolicButtonTextWidth (button);
    button.getProperties().set ("symbolic", true);
    const int asIcon = measureSymbolicButtonTextWidth (button);
    EXPECT_NE (asIcon, asText);
    EXPECT_GT (asIcon, 24);
}
