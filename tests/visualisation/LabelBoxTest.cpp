/*
 * Checks where text boxes go and what is drawn of them. The plain tests follow the geometry: a
 * text size becomes a box size, a mode places the box by an anchor, and further steps clamp it
 * into bounds or move it off a hover rectangle. The fixture tests draw a whole overlay into an
 * image that starts transparent and judge it mostly by the extent of the pixels that were touched,
 * which avoids comparing glyphs.
 */
#include "LoudnessLabelBox/LoudnessLabelBox.h"
#include "PluginFonts/PluginFonts.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
using Box = LoudnessLabelBox;
// Used as a pointer position, it means that there is no pointer.
constexpr float inf = std::numeric_limits<float>::infinity();

Box::TextSize size (float maxWidth, int lines = 1, float font = 13.0f)
{
    Box::TextSize s;
    s.maxWidth = maxWidth;
    s.lines = lines;
    s.fontHeight = font;
    return s;
}

// The JUCE initialiser is declared first so that it is set up before the image and the fonts, and
// torn down after them.
struct LabelBoxDrawing : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceGui;
    juce::Image image { juce::Image::ARGB, 600, 300, true };

    // A neutral starting point: no texts, no pointer and no special mode. Each test then changes
    // just the fields it is about.
    Box::Overlay overlay()
    {
        Box::Overlay o;
        o.area = { 0.0f, 0.0f, 600.0f, 300.0f };
        o.font = createHeadingFont (13.0f);
        o.source = juce::Colour (61, 104, 130);
        o.normal = juce::Colour (241, 241, 241);
        o.output = juce::Colour (74, 79, 84);
        o.highlight = juce::Colours::white;
        o.hoverPosition = o.mouse = { inf, inf };
        return o;
    }

    // The bounding box of pixels that are not transparent, within r.
    juce::Rectangle<int> drawnWithin (juce::Rectangle<int> r)
    {
        // Stays empty when nothing was drawn, which the tests query with isEmpty.
        juce::Rectangle<int> found;
        bool any = false;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                {
                    const juce::Rectangle<int> p { x, y, 1, 1 };
                    found = any ? found.getUnion (p) : p;
                    any = true;
                }
        return found;
    }
};
} // namespace

TEST (LabelBox, Sizes)
{
    EXPECT_FLOAT_EQ (size (50.0f).textHeight(), 13.0f + 6.0f);
    // Three lines of 13, two gaps of 2 between them and 6 of padding: 39 + 4 + 6 = 49.
    EXPECT_FLOAT_EQ (size (50.0f, 3).textHeight(), 3 * 13.0f + 2 * 2.0f + 6.0f);
    // With true the box is 10 wider than the text and 3 higher than textHeight; with false it is 6
    // wider and no higher.
    EXPECT_EQ (size (50.0f).placementSize (true), juce::Point<float> (60.0f, 22.0f));
    EXPECT_EQ (size (50.0f).placementSize (false), juce::Point<float> (56.0f, 19.0f));
}

TEST (LabelBox, PlacementModes)
{
    const juce::Rectangle<float> B { 0.0f, 0.0f, 400.0f, 200.0f };
    const juce::Point<float> a { 100.0f, 50.0f };
    const juce::Point<float> s { 60.0f, 22.0f };
    struct Case
    {
        int mode;
        float x, y;
    };
    // Expected positions for the anchor (100, 50) and a box of 60 x 22. Mode 10, for instance,
    // gives x = 100 - 60 / 2 = 70 and y = 50 - 10 = 40. The results are not yet limited to the
    // bounds: modes 1, 5 and 8 give x = 100 - 200 - 30 = -130. Keeping a box inside is left to
    // clampInto.
    const Case cases[] {
        { 0, 100, 72 },
        { 1, -130, 72 },
        { 2, 70, 72 },
        { 3, 40, 28 },
        { 4, 100, 39 },
        { 5, -130, 139 },
        { 6, 40, 62.5 },
        { 7, 100, 50 },
        { 8, -130, 105 },
        { 9, 40, 50 },
        { 10, 70, 40 },
        { 11, 100, 50 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Box::place (c.mode, a, s, 13.0f, B), juce::Point<float> (c.x, c.y)) << c.mode;

    // Anchored at the right edge, modes 1, 5 and 8 centre the box in the bounds.
    EXPECT_FLOAT_EQ (Box::place (1, { 400.0f, 50.0f }, s, 13.0f, B).x, 200.0f - 30.0f);
}

TEST (LabelBox, ClampKeepsTheBoxInsideTheBounds)
{
    const juce::Rectangle<float> B { 10.0f, 10.0f, 100.0f, 50.0f };
    EXPECT_EQ (Box::clampInto ({ 0, 0, 20, 10 }, B), juce::Rectangle<float> (10, 10, 20, 10));
    // The far edges of the bounds are 110 and 60, so the box moves back to 110 - 20 = 90 and 60 -
    // 10 = 50.
    EXPECT_EQ (Box::clampInto ({ 105, 55, 20, 10 }, B), juce::Rectangle<float> (90, 50, 20, 10));
    // A box larger than the bounds cannot be moved inside, so it shrinks to them.
    EXPECT_EQ (Box::clampInto ({ 0, 0, 300, 100 }, B), juce::Rectangle<float> (10, 10, 100, 50));
}

TEST (LabelBox, AvoidanceMovesOutOfTheHoverRectangle)
{
    const juce::Rectangle<float> B { 0.0f, 0.0f, 600.0f, 300.0f };
    const juce::Rectangle<float> avoid { 200.0f, 100.0f, 20.0f, 100.0f }; // grown: 188 .. 232, 88 .. 212
    // The hover rectangle grows by 12 on each side, and a moved box keeps another 12 from that. To
    // the right this gives x = 232 + 12 = 244, a move of 44; below it would be y = 212 + 12 = 224,
    // a move of 104.
    const juce::Rectangle<float> box { 200.0f, 120.0f, 60.0f, 22.0f };

    // Room on the right, the nearest side: right of the grown rectangle, at x 244.
    EXPECT_EQ (Box::avoid (box, avoid, B, true), juce::Rectangle<float> (244, 120, 60, 22));

    // No room on the right (bounds end at 260, the right candidate is clamped back onto it): of
    // left (84 away) and above (66 away), the nearer.
    EXPECT_EQ (Box::avoid (box, avoid, { 0, 0, 260, 300 }, true), juce::Rectangle<float> (200, 54, 60, 22));

    // Not overlapping: unchanged.
    EXPECT_EQ (Box::avoid ({ 400, 20, 60, 22 }, avoid, B, true), juce::Rectangle<float> (400, 20, 60, 22));

    // Every candidate overlaps equally (bounds no larger than the grown rectangle): the unmoved box wins.
    const juce::Rectangle<float> tight { 188.0f, 88.0f, 44.0f, 124.0f };
    const juce::Rectangle<float> small { 190.0f, 100.0f, 40.0f, 20.0f };
    // The bounds equal the grown rectangle, so wherever the box is clamped to, its whole 40 x 20
    // area overlaps.
    EXPECT_EQ (Box::avoid (small, avoid, tight, true), small);
}

TEST (LabelBox, LinesOfAText)
{
    // Trailing empty lines are dropped, so that they do not make a box taller. With false the text
    // stays one line, whatever breaks it holds.
    EXPECT_EQ (Box::splitLines ("a\nb\n\n", true).size(), 2);
    EXPECT_EQ (Box::splitLines ("a\nb", false).size(), 1);
    // Even an empty text counts as one line, and so does one made of breaks alone, so the height
    // formula never sees zero lines.
    EXPECT_EQ (Box::splitLines ("", true).size(), 1);
    EXPECT_EQ (Box::splitLines ("\n\n", true).size(), 1);
}

TEST_F (LabelBoxDrawing, AxisMetricsFollowTheUiScale)
{
    EXPECT_FLOAT_EQ (Box::getLabelFontSize (1.5f), 19.5f);
    EXPECT_FLOAT_EQ (Box::getLabelFontSize (1.0f), 13.0f);

    const auto m = Box::measureAxisMetrics (createHeadingFont (Box::getLabelFontSize (1.5f)));
    // Compared with the height the font reports rather than with the requested 19.5, as the two
    // need not be equal.
    EXPECT_FLOAT_EQ (m.lineHeight, m.font.getHeight() + 6.0f);
    EXPECT_FLOAT_EQ (m.frequencyAxisHeight, 2.0f * m.lineHeight);
    EXPECT_GT (m.levelAxisWidth, Box::measureAxisMetrics (createHeadingFont (13.0f)).levelAxisWidth);
}

TEST_F (LabelBoxDrawing, StatusTextsRunRightToLeftAlongTheTop)
{
    auto o = overlay();
    o.lists[1] = { "bypassed", "delta" };
    {
        // The inner scope ends the Graphics before any pixel is read, so that drawing it may still
        // hold back has reached the image.
        juce::Graphics g (image);
        Box::drawTextOverlays (g, o);
    }

    // Two boxes along the top, inside the inner rectangle (8 from the edges), the first to the
    // right of the second with room between them; nothing in the lower half.
    const auto drawn = drawnWithin ({ 0, 0, 600, 150 });
    EXPECT_GE (drawn.getX(), 8);
    EXPECT_LE (drawn.getRight(), 592);
    EXPECT_TRUE (drawnWithin ({ 0, 150, 600, 150 }).isEmpty());

    int gaps = 0;
    bool inBox = false;
    // A scan along the middle row counts the steps from drawn to empty. The right box's end is not
    // counted, because the loop stops at the edge of the drawn area, so two separate boxes give
    // exactly one gap.
    const int y = drawn.getCentreY();
    for (int x = drawn.getX(); x < drawn.getRight(); ++x)
    {
        const bool on = image.getPixelAt (x, y).getAlpha() > 0;
        gaps += (inBox && ! on) ? 1 : 0;
        inBox = on;
    }
    EXPECT_EQ (gaps, 1);
}

TEST_F (LabelBoxDrawing, CalibrationNoticeReplacesTheLabels)
{
    auto o = overlay();
    o.lists[1] = { "bypassed" };
    o.calibrationActive = true;
    o.calibrationInstruction = "adjust trim";
    {
        juce::Graphics g (image);
        Box::drawTextOverlays (g, o);
    }
    // The status text is still in its list, yet the top stays empty; the notice sits around the
    // image centre at (300, 150) instead.
    EXPECT_TRUE (drawnWithin ({ 0, 0, 600, 100 }).isEmpty());
    EXPECT_TRUE (drawnWithin ({ 290, 140, 20, 20 }).contains (juce::Point<int> { 300, 150 }));

    // Without an audio device the notice says that nothing plays: its own, longer first line.
    const auto withDevice = drawnWithin ({ 0, 0, 600, 300 });
    // Without clearing, the second measurement would cover both notices together.
    image.clear (image.getBounds());
    o.audioDeviceMissing = true;
    {
        juce::Graphics g (image);
        Box::drawTextOverlays (g, o);
    }
    const auto withoutDevice = drawnWithin ({ 0, 0, 600, 300 });
    // Both notices share the same padding and instruction, so their widths differ by as much as
    // their first lines do. The 2 pixels allow for rounding at the edges.
    EXPECT_NEAR (withoutDevice.getWidth() - withDevice.getWidth(),
                 Box::measureWidth (o.font, Box::calibrationWithoutDeviceText) - Box::measureWidth (o.font, Box::calibrationActiveText), 2.0);
}

TEST_F (LabelBoxDrawing, HoverLabelFollowsThePointerOutsideCaptures)
{
    auto o = overlay();
    // The two trailing breaks must not add height: the box is expected to hold two lines, not
    // four.
    o.lists[3] = { "source: [1.00 kHz, 1.05 kHz)\nsecond line\n\n" };
    o.mouse = { 300.0f, 200.0f };
    {
        juce::Graphics g (image);
        Box::drawTextOverlays (g, o);
    }
    // Mode 10 puts the box's bottom 10 above the pointer, centred on it.
    const auto drawn = drawnWithin ({ 0, 0, 600, 300 });
    EXPECT_NEAR (drawn.getCentreX(), 300, 2);
    EXPECT_NEAR (drawn.getBottom(), 190, 2);
    // Two lines of text: 2 F + S + 9 high.
    EXPECT_NEAR (drawn.getHeight(), 2 * o.font.getHeight() + 2 + 9, 3);

    image.clear (image.getBounds());
    // The text and the pointer stay as they were, so the flag alone must suppress the label.
    o.captureMode = true;
    {
        juce::Graphics g (image);
        Box::drawTextOverlays (g, o);
    }
    EXPECT_TRUE (drawnWithin ({ 0, 0, 600, 300 }).isEmpty());
}

TEST_F (LabelBoxDrawing, WithoutOpenGLOnlyTheErrorShows)
{
    auto o = overlay();
    o.openGLSupported = false;
    o.lists[1] = { "bypassed" };
    {
        juce::Graphics g (image);
        Box::drawTextOverlays (g, o);
    }
    // This pixel is 5 from the left and bottom edges, outside the margin of 8 that the status
    // texts keep, so no status box can account for its colour.
    EXPECT_EQ (image.getPixelAt (5, 295), juce::Colours::white);
}
