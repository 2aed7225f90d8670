// The look-and-feel's sizes and places as plain numbers: no painting.

#include "PluginWidgetGeometry/PluginWidgetGeometry.h"

#include <gtest/gtest.h>

namespace geo = PluginWidgetGeometry;

namespace
{
void expectRect (juce::Rectangle<float> actual, float x, float y, float w, float h, const char* what)
{
    EXPECT_NEAR (actual.getX(), x, 1e-4f) << what;
    EXPECT_NEAR (actual.getY(), y, 1e-4f) << what;
    EXPECT_NEAR (actual.getWidth(), w, 1e-4f) << what;
    EXPECT_NEAR (actual.getHeight(), h, 1e-4f) << what;
}
} // namespace

TEST (WidgetGeometry, RoundingIsHalfToEven)
{
    EXPECT_EQ (geo::nearest (2.5f), 2.0f);
    EXPECT_EQ (geo::nearest (3.5f), 4.0f);
    EXPECT_EQ (geo::nearest (-0.5f), -0.0f);
    EXPECT_EQ (geo::nearest (4.3f), 4.0f);
    expectRect (snapToPixels ({ 0.5f, 1.5f, 10.5f, 11.5f }), 0.0f, 2.0f, 10.0f, 12.0f, "snapped");

    expectRect (geo::controlRectangle (100, 20), 0.0f, 0.0f, 99.0f, 19.0f, "control");
    expectRect (geo::controlRectangle (0, -3), 0.0f, 0.0f, 0.0f, 0.0f, "empty control");
    expectRect (geo::comboBodyRectangle ({ 0.0f, 0.0f, 120.0f, 24.0f }), 0.0f, 0.0f, 119.0f, 23.0f, "combo body");
    expectRect (geo::comboBodyRectangle ({ 3.0f, 1.0f, 0.4f, 0.0f }), 4.0f, 2.0f, 0.0f, 0.0f, "tiny combo body");
}

TEST (WidgetGeometry, FontSizesByControlHeight)
{
    const std::pair<int, float> cases[] = { { 20, 13.0f }, { 10, 8.0f }, { 4, 3.0f }, { 0, 13.0f }, { -5, 13.0f }, { 40, 13.0f }, { 15, 13.0f }, { 14, 12.0f }, { 1, 3.0f } };

    for (const auto& [height, size] : cases)
        EXPECT_EQ (geo::controlFontHeight (height), size) << "height " << height;
}

TEST (WidgetGeometry, EngagedTextRule)
{
    const std::pair<const char*, bool> cases[] = {
        { "On", true },
        { "Limit", true },
        { " Bypass ", false },
        { "BYPASS", false },
        { "off", false },
        { "Byp", false },
        { "out", false },
        { "Disabled", false },
        { "none", false },
        { "", false },
        { "   ", false },
        { "offset", true },
        { "\tNone\n", false },
    };

    for (const auto& [text, engaged] : cases)
        EXPECT_EQ (geo::isEngagedText (text), engaged) << "\"" << text << "\"";
}

TEST (WidgetGeometry, SwitchKnobOfAHundredByTwentyButton)
{
    const auto body = geo::controlRectangle (100, 20);
    EXPECT_FLOAT_EQ (geo::switchCorner (body), 6.0f);

    const auto knob = geo::switchKnob (body, false);
    expectRect (knob.bounds, 2.28f, 2.438f, 94.44f, 14.124f, "knob");
    EXPECT_FLOAT_EQ (knob.corner, 4.0f) << "0.45 x 14.124 capped at r - 2";
    EXPECT_NEAR (geo::switchKnob (body, true).bounds.getY(), 3.438f, 1e-4f) << "pressed: one pixel lower";

    // The switch text: a = 0.16 x 14.124 = 2.26, font 8.76 (clamped to 10 when drawn).
    const auto text = geo::switchTextBox (knob);
    EXPECT_NEAR (text.getY(), 2.438f + 2.26f, 1e-3f);
    EXPECT_NEAR (text.getHeight(), 14.124f - 2.0f * 2.25984f, 1e-3f);
    EXPECT_NEAR (text.getX(), 2.28f + 5.6664f, 1e-3f) << "p = 0.06 x 94.44";
    EXPECT_NEAR (geo::switchTextSize (knob), 8.757f, 1e-3f);

    // Insets clamp at 2 and 5; a flat knob has no corner.
    // 40 x 11: inset 1.2 clamps to 2; the knob of 6.6 px loses a pixel; its corner
    // 0.45 x 5.6 is capped at r - 2 = 1.5.
    expectRect (geo::switchKnob (geo::controlRectangle (40, 11), false).bounds, 2.0f, 2.2f, 35.0f, 5.6f, "small");
    EXPECT_FLOAT_EQ (geo::switchKnob (geo::controlRectangle (40, 11), false).corner, 1.5f);
    expectRect (geo::switchKnob (geo::controlRectangle (200, 60), false).bounds, 5.0f, 4.75f, 189.0f, 49.5f, "large");
    EXPECT_EQ (geo::switchKnob (geo::controlRectangle (10, 3), false).bounds.getHeight(), 0.0f);
    EXPECT_EQ (geo::switchKnob (geo::controlRectangle (10, 3), false).corner, 0.0f);
}

TEST (WidgetGeometry, TickBoxesAndToggleText)
{
    EXPECT_EQ (geo::toggleTickBox (24).getY(), 4.0f) << "nearest (4.3)";
    EXPECT_EQ (geo::toggleTickBox (20).getY(), 2.0f) << "nearest (2.3)";
    EXPECT_EQ (geo::toggleTickBox (26).getY(), 5.0f) << "nearest (5.3)";
    EXPECT_EQ (geo::toggleTickBox (24).getX(), 6.0f);
    EXPECT_FLOAT_EQ (geo::toggleTickBox (24).getWidth(), 15.4f);

    EXPECT_EQ (geo::toggleTextArea (200, 24), juce::Rectangle<int> (29, -1, 169, 24));
    EXPECT_TRUE (geo::toggleTextArea (31, 24).isEmpty()) << "no room for text";

    EXPECT_FLOAT_EQ (geo::lightTickBoxCorner (15.0f), 3.0f);
    EXPECT_FLOAT_EQ (geo::lightTickBoxCorner (8.0f), 2.0f);
    EXPECT_FLOAT_EQ (geo::darkTickBoxCorner (15.0f), 5.25f);
    EXPECT_FLOAT_EQ (geo::darkTickBoxCorner (30.0f), 6.0f);
}

TEST (WidgetGeometry, SubpageSpaceAndChevron)
{
    const std::pair<int, int> spaces[] = { { 20, 13 }, { 25, 13 }, { 26, 13 }, { 30, 15 }, { 37, 18 }, { 38, 18 }, { 60, 18 } };

    for (const auto& [height, space] : spaces)
        EXPECT_EQ (geo::subpageSpace (height), space) << "height " << height;

    EXPECT_FLOAT_EQ (geo::subpageChevronX (120, 15, false), 120.0f - 9.75f);
    EXPECT_FLOAT_EQ (geo::subpageChevronX (120, 15, true), 9.75f);
    EXPECT_FLOAT_EQ (geo::subpageChevronSize (20), 3.5f);
    EXPECT_FLOAT_EQ (geo::subpageChevronSize (30), 4.2f);
    EXPECT_FLOAT_EQ (geo::subpageChevronSize (60), 5.0f);

    EXPECT_EQ (geo::comboLikeTextArea (200, 24), juce::Rectangle<int> (7, 1, 170, 20));
    EXPECT_EQ (geo::comboLikeTextArea (20, 2), juce::Rectangle<int> (7, 1, 0, 0));
}

TEST (WidgetGeometry, LabelLines)
{
    EXPECT_EQ (geo::labelLineHeight (30, 2), 15);
    EXPECT_EQ (geo::labelLineHeight (30, 3), 10);
    EXPECT_EQ (geo::labelLineHeight (30, 0), 30);
    EXPECT_EQ (geo::labelLineHeight (2, 5), 1);
    EXPECT_EQ (geo::labelMaxLines (30, 14.0f), 2);
    EXPECT_EQ (geo::labelMaxLines (10, 14.0f), 1);

    EXPECT_EQ (geo::splitLabelLines ("one\r\ntwo"), juce::StringArray ({ "one", "two" }));
    EXPECT_EQ (geo::splitLabelLines ("a\rb\nc"), juce::StringArray ({ "a", "b", "c" }));
    EXPECT_EQ (geo::splitLabelLines ("a\n\nb"), juce::StringArray ({ "a", "", "b" }));
    EXPECT_EQ (geo::splitLabelLines (""), juce::StringArray ({ "" }));
    EXPECT_EQ (geo::splitLabelLines ("trailing\n"), juce::StringArray ({ "trailing" }));
}

TEST (WidgetGeometry, LinearSliderBands)
{
    // 28 px band, centred: a 40 px high slider starts its band 2 px above centre.
    const auto tall = geo::linearSliderParts (10.0f, 0.0f, 200.0f, 40.0f, true);
    EXPECT_FLOAT_EQ (tall.bandSize, 28.0f);
    EXPECT_FLOAT_EQ (tall.bandStart, 4.0f);
    expectRect (tall.body, 2.0f, 11.0f, 216.0f, 16.0f, "body");
    expectRect (tall.track, 4.5f, 13.5f, 211.0f, 11.0f, "track");
    EXPECT_FLOAT_EQ (tall.corner, 3.08f);
    expectRect (geo::linearSliderThumb (tall, 50.0f, true), 44.0f, 7.0f, 12.0f, 24.0f, "thumb");

    const auto low = geo::linearSliderParts (0.0f, 0.0f, 100.0f, 12.0f, true);
    EXPECT_EQ (low.body.getHeight(), 0.0f) << "band 12 leaves no body";
    EXPECT_EQ (low.track.getHeight(), 0.0f);
    EXPECT_FLOAT_EQ (low.corner, 1.0f);

    const auto vertical = geo::linearSliderParts (0.0f, 10.0f, 60.0f, 100.0f, false);
    EXPECT_FLOAT_EQ (vertical.bandStart, 15.0f);
    expectRect (vertical.body, 23.0f, 2.0f, 14.0f, 116.0f, "vertical body");
    expectRect (geo::linearSliderThumb (vertical, 40.0f, false), 18.0f, 34.0f, 24.0f, 12.0f, "vertical thumb");

    EXPECT_EQ (geo::minimumLinearSliderWidth, 21);
}

TEST (WidgetGeometry, RotaryKnob)
{
    const auto knob = geo::rotaryGeometry (0.0f, 0.0f, 92.0f, 80.0f);
    EXPECT_FLOAT_EQ (knob.diameter, 68.0f);
    EXPECT_FLOAT_EQ (knob.left, 12.0f) << "centred horizontally";
    EXPECT_FLOAT_EQ (knob.top, 6.0f);
    EXPECT_FLOAT_EQ (knob.thickness, 3.74f);
    EXPECT_FLOAT_EQ (knob.arcRadius, 34.0f - 1.87f - 0.5f);
    EXPECT_FLOAT_EQ (knob.faceInset, 2.805f + 3.74f + 0.5f);

    EXPECT_FLOAT_EQ (geo::rotaryGeometry (0, 0, 30, 30).thickness, 3.0f) << "at least 3";
    EXPECT_FLOAT_EQ (geo::rotaryGeometry (0, 0, 200, 200).thickness, 7.0f) << "at most 7";

    const auto top = geo::pointOnCircle (10.0f, 10.0f, 5.0f, 0.0f);
    EXPECT_NEAR (top.x, 10.0f, 1e-5f);
    EXPECT_NEAR (top.y, 5.0f, 1e-5f);
    const auto right = geo::pointOnCircle (10.0f, 10.0f, 5.0f, juce::MathConstants<float>::halfPi);
    EXPECT_NEAR (right.x, 15.0f, 1e-5f) << "clockwise from 12 o'clock";
    EXPECT_NEAR (right.y, 10.0f, 1e-5f);
}

TEST (WidgetGeometry, ComboBoxesAndMenus)
{
    EXPECT_EQ (geo::comboLabelBounds (120, 24), juce::Rectangle<int> (2, 1, 100, 22));
    EXPECT_EQ (geo::comboLabelBounds (15, 2), juce::Rectangle<int> (2, 1, 1, 1)) << "at least 1 px";

    EXPECT_FALSE (geo::popupAttachesToParent (103));
    EXPECT_TRUE (geo::popupAttachesToParent (104));

    const std::pair<int, int> margins[] = { { 19, 0 }, { 20, 1 }, { 59, 2 }, { 99, 4 }, { 100, 5 }, { 400, 5 } };

    for (const auto& [width, margin] : margins)
        EXPECT_EQ (geo::popupItemMargin (width), margin) << "width " << width;

    EXPECT_EQ (geo::popupPanelArea (200, 100, true), juce::Rectangle<int> (0, 0, 200, 100));
    EXPECT_EQ (geo::popupPanelArea (200, 100, false), juce::Rectangle<int> (2, 2, 196, 96));
    EXPECT_EQ (geo::popupPanelArea (3, 3, false), juce::Rectangle<int> (2, 2, 0, 0));
}

TEST (WidgetGeometry, TooltipPlacement)
{
    EXPECT_EQ (geo::tooltipWrapWidth ({}), 388.0f);
    EXPECT_EQ (geo::tooltipWrapWidth ({ 0, 0, 100, 500 }), 120.0f) << "lower clamp";
    EXPECT_EQ (geo::tooltipWrapWidth ({ 0, 0, 300, 500 }), 288.0f);
    EXPECT_EQ (geo::tooltipWrapWidth ({ 0, 0, 1000, 500 }), 420.0f) << "upper clamp";

    const juce::Rectangle<int> area (0, 0, 800, 600);
    // Left half, upper half: 24 px right of the mouse and 6 px below it.
    EXPECT_EQ (geo::placeTooltip (100.0f, 20.0f, { 100, 100 }, area), juce::Rectangle<int> (124, 106, 114, 26));
    // Right half, lower half: to the left (12 px gap) and above (6 px gap).
    EXPECT_EQ (geo::placeTooltip (100.0f, 20.0f, { 600, 500 }, area), juce::Rectangle<int> (474, 468, 114, 26));
    // Kept inside the area.
    EXPECT_EQ (geo::placeTooltip (500.0f, 20.0f, { 380, 10 }, area), juce::Rectangle<int> (286, 16, 514, 26))
        << "kept inside on the right";
    EXPECT_EQ (geo::placeTooltip (100.0f, 20.0f, { 50, 10 }, { 40, 0, 800, 600 }).getX(), 74);
    // Without an area: a 400 x 400 square around the mouse, to the right and below.
    EXPECT_EQ (geo::placeTooltip (100.0f, 20.0f, { 1000, 1000 }, {}), juce::Rectangle<int> (1024, 1006, 114, 26));
    // A tooltip wider than its area starts at the area and is cut to it.
    EXPECT_EQ (geo::placeTooltip (120.0f, 40.0f, { 30, 30 }, { 0, 0, 100, 300 }), juce::Rectangle<int> (0, 36, 100, 46));
}

TEST (WidgetGeometry, TabsAndGroups)
{
    juce::Rectangle<int> text (10, 5, 80, 20);
    EXPECT_EQ (geo::tabExtraComponentBounds (text), juce::Rectangle<int> (10, 7, 24, 20));
    EXPECT_EQ (text, juce::Rectangle<int> (33, 6, 56, 20));

    juce::Rectangle<int> narrow (0, 0, 10, 20);
    EXPECT_EQ (geo::tabExtraComponentBounds (narrow).getWidth(), 10);
    EXPECT_EQ (narrow, juce::Rectangle<int> (9, 1, 0, 20)) << "no text width left, 9 px further right";

    EXPECT_EQ (geo::untitledGroupLine (50, 30), std::optional (juce::Rectangle<int> (2, 15, 46, 1)));
    EXPECT_EQ (geo::untitledGroupLine (30, 50), std::optional (juce::Rectangle<int> (15, 2, 1, 46)));
    EXPECT_EQ (geo::untitledGroupLine (50, 50), std::nullopt);
}
