#include "LookAndFeelFixture.h"

#include "PluginFonts/PluginFonts.h"

#include <map>
#include <set>

using LookAndFeelFonts = LookAndFeelFixture;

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

    // Every tag draws a pictogram of the icon face, each a drawing of its own; only the two pairs of
    // synonyms share one.
    const auto tags = getIconTags();
    EXPECT_EQ (tags.size(), 35);
    std::map<juce::juce_wchar, juce::StringArray> tagsOfCodePoint;
    std::set<juce::String> outlines;
    for (const auto& tag : tags)
    {
        const auto glyph = iconTagToGlyph (tag);
        ASSERT_EQ (glyph.length(), 1) << tag;
        tagsOfCodePoint[glyph[0]].add (tag);

        juce::Path outline;
        iconFace->getOutlineForGlyph ((int) glyph[0], outline);
        EXPECT_FALSE (outline.isEmpty()) << tag;
        EXPECT_NE (outline.toString(), iconMissing) << tag;
        outlines.insert (outline.toString());
    }
    for (const auto& [codePoint, sharing] : tagsOfCodePoint)
        if (sharing.size() > 1)
            EXPECT_TRUE (sharing == juce::StringArray ({ "<next>", "<optimize>" }) || sharing == juce::StringArray ({ "<reset>", "<restart>" }))
                << sharing.joinIntoString (" ");
    EXPECT_EQ (tagsOfCodePoint.size(), 33u);
    EXPECT_EQ (outlines.size(), tagsOfCodePoint.size());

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
