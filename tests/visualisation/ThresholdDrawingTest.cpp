/*
 * Checks how value ranges become quads, how limiter settings become such ranges, and how an
 * overlay component passes mouse input on. The helpers spec() and context() supply a range and its
 * surroundings; Drawing::draw() puts the quads into the caller's vector and returns the geometry,
 * alphas and limited values it worked out. One vector serves several draws within a test, so it is
 * cleared before quads are read by index. The overlay test at the end shares nothing with the
 * drawing tests.
 */
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessThresholdDrawing/LoudnessThresholdDrawing.h"
#include "LoudnessThresholdOverlayComponent/LoudnessThresholdOverlayComponent.h"

#include <gtest/gtest.h>

namespace
{
using Drawing = LoudnessThresholdDrawing;

// The range -60 .. 0 over 300 pixels gives 5 pixels per unit when values run along y, with -60 at
// y = 0: the value -20 lands at y = 40 * 5 = 200.
LoudnessThresholdDrawSpec spec (float low, float high, int kind = 0)
{
    LoudnessThresholdDrawSpec s;
    s.rangeMin = -60.0f;
    s.rangeMax = 0.0f;
    s.area = { 0.0f, 0.0f, 400.0f, 300.0f };
    s.colour = juce::Colour (0xff3080c0);
    s.low = low;
    s.high = high;
    s.kind = kind;
    return s;
}

// The render rectangle is twice the size of the area set by spec(), so geometry taken from the
// wrong one of the two would miss the expected sizes.
Drawing::Context context (float line = 0.2f)
{
    Drawing::Context c;
    c.renderRect = { 0.0f, 0.0f, 800.0f, 600.0f };
    c.lineParameter = line;
    return c;
}
} // namespace

TEST (ThresholdDrawing, SingleUpperValue)
{
    // Kind 1 over -60 .. 0 with high -20 on a 400 x 300 area, value axis along y.
    std::vector<Drawing::Quad> quads;
    // The band runs from the range minimum up to the high value, 200 of 300 pixels, which gives a
    // thinness of 1 - 2/3 = 1/3. The fill alpha grows with the square of that, the line strength
    // with its square root.
    const auto r = Drawing::draw (spec (-20.0f, -20.0f, 1), context(), quads);
    ASSERT_TRUE (r.drawn);
    EXPECT_EQ (r.band, juce::Rectangle<float> (0.0f, 0.0f, 400.0f, 200.0f));
    EXPECT_NEAR (r.thinness, 1.0f / 3.0f, 1.0e-6f);
    EXPECT_NEAR (r.fillAlpha, 0.25f + 0.25f / 9.0f, 1.0e-6f);
    EXPECT_NEAR (r.lineStrength, 0.7f + 0.25f * std::sqrt (1.0f / 3.0f), 1.0e-6f);

    // Fill, then only the high edge: shadow, line (0, 200 - W, 400, W) and core.
    ASSERT_EQ (quads.size(), 4u);
    // The line lies inside the band and ends at its edge: with W = 2 it covers y = 198 .. 200.
    EXPECT_EQ (quads[2].rect, juce::Rectangle<float> (0.0f, 198.0f, 400.0f, 2.0f));
    for (const auto& q : quads)
        EXPECT_TRUE (r.area.contains (q.rect)) << q.rect.toString();
}

TEST (ThresholdDrawing, LineWidthEndCapsAndHatching)
{
    std::vector<Drawing::Quad> quads;
    EXPECT_EQ (Drawing::draw (spec (-30.0f, -20.0f), context (0.05f), quads).lineWidth, 1.0f);
    EXPECT_EQ (Drawing::draw (spec (-30.0f, -20.0f), context (0.25f), quads).lineWidth, 2.0f);

    // End caps on a band 10 pixels across (value axis along x: 400 px over 60 dB) with W = 2:
    // the first cap 8 pixels, the second 2.
    auto s = spec (-30.0f, -28.5f);
    s.endCaps = true;
    s.area = { 0.0f, 0.0f, 400.0f, 10.0f };
    auto c = context (0.25f);
    c.valueAxisAlongX = true;
    quads.clear();
    Drawing::draw (s, c, quads);
    // quads: fill, cap 1 (shadow, line, core), cap 2 (...), low edge, high edge.
    EXPECT_FLOAT_EQ (quads[2].rect.getHeight(), 8.0f);
    // Three quads per cap put the second cap's line at index 2 + 3 = 5. The heights 8 and 2 add up
    // to the area's 10 pixels, so the second cap gets only what the first leaves.
    EXPECT_FLOAT_EQ (quads[5].rect.getHeight(), 2.0f);

    // A hatched band 60 pixels across: centre stripe 13.2 wide, stripes at 1, 21 and 41, 8 wide.
    s = spec (-30.0f, -20.0f);
    s.style = 1;
    s.area = { 0.0f, 0.0f, 60.0f, 300.0f };
    quads.clear();
    Drawing::draw (s, context(), quads);
    // The centre stripe follows the fill and takes 0.22 of the 60 pixels. The others repeat every
    // 20 pixels from x = 1; a fourth would start at 61, outside the area.
    EXPECT_NEAR (quads[1].rect.getWidth(), 13.2f, 1.0e-4f);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR (quads[(size_t) (2 + i)].rect.getX(), 1.0f + 20.0f * (float) i, 1.0e-4f);
        EXPECT_NEAR (quads[(size_t) (2 + i)].rect.getWidth(), 8.0f, 1.0e-4f);
    }
}

TEST (ThresholdDrawing, OpacityAndBadInputDrawNothing)
{
    std::vector<Drawing::Quad> quads;
    auto s = spec (-30.0f, -20.0f);
    s.absoluteOpacity = true;
    // With absoluteOpacity set, the spec's opacity is held to 0 .. 1: -0.5 leaves nothing to draw,
    // and 1.7 counts as 1.
    s.opacity = -0.5f;
    EXPECT_FALSE (Drawing::draw (s, context(), quads).drawn);
    s.opacity = 1.7f;
    EXPECT_FLOAT_EQ (Drawing::draw (s, context(), quads).opacity, 1.0f);

    // A zero opacity in the context hides even a valid spec.
    auto hidden = context();
    hidden.thresholdOpacity = 0.0f;
    EXPECT_FALSE (Drawing::draw (spec (-30.0f, -20.0f), hidden, quads).drawn);
    EXPECT_FALSE (Drawing::draw (spec (NAN, -20.0f), context(), quads).drawn);

    // Reversed values are drawn ordered; a band 0.1 pixel thick is drawn 2 pixels thick.
    const auto r = Drawing::draw (spec (-27.0f, -33.0f), context(), quads);
    EXPECT_EQ (r.low, -33.0f);
    EXPECT_EQ (r.high, -27.0f);
    EXPECT_EQ (Drawing::draw (spec (-30.0f, -29.99f), context(), quads).band.getHeight(), 2.0f);

    // A band reaching outside its area is cut at the area.
    quads.clear();
    // At 5 pixels per unit, -90 .. 30 would span y = -150 .. 450, while the area covers only 0 ..
    // 300.
    const auto wide = Drawing::draw (spec (-90.0f, 30.0f), context(), quads);
    for (const auto& q : quads)
        EXPECT_TRUE (wide.area.contains (q.rect)) << q.rect.toString();

    // A high value 0.0005 below the low one gives false. The flag 0x00000100 turns on the second
    // edge and leaves the first off.
    LoudnessThresholdDrawSpec range;
    EXPECT_FALSE (Drawing::makeRange (range, "x", {}, juce::Colours::red, 0, {}, -23.0f, -23.0005f));
    EXPECT_TRUE (Drawing::makeRange (range, "x", {}, juce::Colours::red, 0x00000100, {}, -23.0f, -20.0f));
    EXPECT_TRUE (range.edges[1] && ! range.edges[0]);
}

TEST (ThresholdDrawing, LimiterThresholds)
{
    LoudnessParams params;
    const std::array<juce::Colour, 4> theme { juce::Colours::red, juce::Colours::grey, juce::Colours::green,
                                              juce::Colours::blue };
    const juce::Rectangle<float> render { 0.0f, 0.0f, 400.0f, 200.0f };
    const LoudnessThresholdScale scale { 3, 7, -60.0f, 0.0f };

    params.set (PluginParamBool::thresholdLinkMomentary, false);
    auto specs = Drawing::makeLimiterThresholds (params, scale, 0, false, true, false, false, theme, render, false);
    ASSERT_EQ (specs.size(), 1u);
    EXPECT_EQ (specs[0].type, 13);
    EXPECT_TRUE (specs[0].area.isEmpty()); // the whole render rectangle

    // With both switches on and no link, each threshold gets half of the 400 pixel width, so the
    // two sit side by side.
    specs = Drawing::makeLimiterThresholds (params, scale, 0, true, true, false, false, theme, render, false);
    ASSERT_EQ (specs.size(), 2u);
    EXPECT_EQ (specs[0].area, juce::Rectangle<float> (0.0f, 0.0f, 200.0f, 200.0f));
    EXPECT_EQ (specs[1].area, juce::Rectangle<float> (200.0f, 0.0f, 200.0f, 200.0f));

    // Linking merges both into one spec with a joint label. Its colour is halfway between the
    // first theme colour and the fourth, the latter first moved a fifth of the way to white.
    params.set (PluginParamBool::thresholdLinkMomentary, true);
    specs = Drawing::makeLimiterThresholds (params, scale, 0, true, true, false, false, theme, render, false);
    ASSERT_EQ (specs.size(), 1u);
    EXPECT_STREQ (specs[0].label, "threshold/ceiling: ");
    EXPECT_EQ (specs[0].colour, theme[0].interpolatedWith (theme[3].interpolatedWith (juce::Colours::white, 0.2f), 0.5f));
    EXPECT_TRUE (Drawing::makeLimiterThresholds (params, scale, 0, false, false, false, false, theme, render, false).empty());
}

TEST (ThresholdOverlay, ClicksFallThroughUnlessTheCallbackHits)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Component parent;
    LoudnessThresholdOverlayComponent overlay (&parent);
    parent.setSize (100, 100);
    overlay.setBounds (10, 10, 80, 80);
    parent.addAndMakeVisible (overlay);

    EXPECT_FALSE (overlay.hitTest (5, 5));
    // The callback receives the overlay's own coordinates: (5, 5) passes p.x < 10, while the same
    // point in the parent, (15, 15), would not.
    overlay.hitTestCallback = [] (juce::Point<float> p) { return p.x < 10.0f; };
    EXPECT_TRUE (overlay.hitTest (5, 5));
    EXPECT_FALSE (overlay.hitTest (50, 5));

    // Events reach the callback in the target's coordinates.
    juce::Point<float> seen;
    // The target is the parent given to the constructor, so (5, 6) is shifted by the overlay's
    // position (10, 10) to (15, 16).
    overlay.onMouseDown = [&seen] (const juce::MouseEvent& e) { seen = e.position; };
    const auto now = juce::Time::getCurrentTime();
    overlay.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 6.0f },
                                         juce::ModifierKeys::leftButtonModifier, 1.0f, 0, 0, 0, 0, &overlay, &overlay,
                                         now, { 5.0f, 6.0f }, now, 1, false));
    EXPECT_EQ (seen, juce::Point<float> (15.0f, 16.0f));
}
