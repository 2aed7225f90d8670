// Buttons: backgrounds, texts and fonts, toggle buttons and tick boxes.

#include "PluginLookAndFeel/PluginLookAndFeel.h"

#include "PluginLookAndFeel/PluginLookAndFeelHelpers.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <algorithm>

using namespace PluginLookAndFeelHelpers;
using PluginWidgetGeometry::nearest;

namespace
{
// Any one of the three properties is enough to pick the switch look. In dark themes that sends the
// button to drawSwitchButton and drawSwitchText; in light themes it only lets
// drawFlatButtonBackground ask isEngaged about a button that isn't toggleable.
bool hasLevelerProperty (const juce::Component& c)
{
    return flag (c, Property::levelerLimiterMode) || flag (c, Property::levelerContourMode)
           || flag (c, Property::levelerCompensationAction);
}

// The edge flags are a bit mask, so any non-zero value means that at least one side touches a
// neighbour. A toggleable button that is joined gets the segmented look even without the
// "segmented" property, and the background and text routines both test this.
bool isJoined (const juce::Button& b)
{
    return b.getConnectedEdgeFlags() != 0;
}

// Together with isJoinedVertically this decides where the bar of an engaged segment goes: a button
// joined only at its top or bottom gets it on the right edge, every other one along the bottom. A
// button joined both ways therefore counts as part of a row.
bool isJoinedSideways (const juce::Button& b)
{
    return (b.getConnectedEdgeFlags() & (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight)) != 0;
}

bool isJoinedVertically (const juce::Button& b)
{
    return (b.getConnectedEdgeFlags() & (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom)) != 0;
}

// The engaged state of a switch-look button (and of leveler buttons in light
// themes): the toggle state of a toggleable button, else its text; the
// "...Active" properties override it for the limiter and compensation switches.
bool isEngaged (const juce::Button& button)
{
    // The text decides only for buttons that can't toggle. The result is then handed to flag as
    // the value to keep when the "...Active" property is absent. Contour switches have no such
    // property, so for them this first answer is final.
    bool engaged = button.isToggleable() ? button.getToggleState()
                                         : PluginWidgetGeometry::isEngagedText (button.getButtonText());

    // The limiter test comes first, so a button that carries both mode properties follows
    // levelerLimiterActive and its compensation property is not looked at.
    if (flag (button, Property::levelerLimiterMode))
        engaged = flag (button, Property::levelerLimiterActive, engaged);
    else if (flag (button, Property::levelerCompensationAction))
        engaged = flag (button, Property::levelerCompensationActionActive, engaged);

    return engaged;
}

// Callers work out the area by subtracting margins from the button size, so on very small buttons
// it can end up empty or negative; the text is then skipped. The line limit of 1 makes JUCE
// squeeze or shorten a long text instead of wrapping it.
void drawTextLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification j)
{
    if (area.getWidth() > 0 && area.getHeight() > 0)
        g.drawFittedText (text, area, j, 1);
}
} // namespace

//==============================================================================
void PluginLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                              bool hover, bool down)
{
    // Only an unthemed button in a dark theme leaves here for the JUCE drawing. In a light theme
    // an unthemed button carries on and gets the plug-in's body, although drawButtonText still
    // gives it the standard text.
    if (! flag (button, Property::themed) && ! palette.isLight)
    {
        LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, hover, down);
        return;
    }

    // Tested before the theme, so the combo look is the same path in light and dark. The body
    // colour comes from this look-and-feel's combo box colour id: the backgroundColour argument
    // reaches only the JUCE drawing above, so a button colour set on a component has no effect
    // from here on.
    if (flag (button, Property::comboBoxLike))
    {
        const bool enabled = button.isEnabled();
        drawComboLikeBody (g, findColour (juce::ComboBox::backgroundColourId), enabled, isHot (button, hover, down), down,
                           button.getLocalBounds().toFloat(), flag (button, Property::highlight), true);
        return;
    }

    if (palette.isLight)
    {
        drawFlatButtonBackground (g, button, hover, down);
        return;
    }

    // The order matters: a leveler switch that is also joined stays a switch, and a joined toggle
    // button becomes a segment before the plain look is considered. The toggle state is passed on
    // only for toggleable buttons, so a segment that merely triggers an action is drawn as off.
    // drawThemedButtonText makes the same split for the text colour, so the two have to change
    // together.
    if (hasLevelerProperty (button))
        drawSwitchButton (g, button, hover, down);
    else if (flag (button, Property::segmented) || (button.isToggleable() && isJoined (button)))
        drawSegmentedButton (g, button, button.isToggleable() && button.getToggleState(), hover, down);
    else
        drawPlainButton (g, button, button.isToggleable() && button.getToggleState(), hover, down);
}

// Paints from back to front: shaded body, texture, outline, the bar of an engaged button, the
// sub-page stripe and last the hover or focus outline. The connected edge flags go into the
// outline path, which the body, the texture and both outlines share, so they keep the same
// corners.
void PluginLookAndFeel::drawPlainButton (juce::Graphics& g, juce::Button& button, bool toggled, bool hover, bool down) const
{
    const auto bounds = PluginWidgetGeometry::controlRectangle (button.getWidth(), button.getHeight());
    const auto outline = maskedRoundedPath (bounds, 6.0f, button.getConnectedEdgeFlags());
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const bool enabled = button.isEnabled();
    const bool focus = button.hasKeyboardFocus (true);
    const bool highlight = flag (button, Property::highlight);
    const bool subpage = flag (button, Property::subpage);

    // An engaged button is inverted: its body takes the text colour, and drawThemedButtonText
    // answers by writing in the background colour. Changing one without the other would leave text
    // and body in nearly the same colour. The toggled state also wins over the faint sub-page
    // tint.
    auto base = toggled ? palette.textColour
                        : (subpage ? palette.backgroundColour.interpolatedWith (palette.accentColour, 0.045f)
                                   : palette.backgroundColour);

    if (! enabled)
        base = base.withMultipliedAlpha (0.55f);

    if (down)
        base = recedeColour (base, 0.15f);
    else if (hover)
        base = raiseColour (base, 0.02f);

    // The last argument makes the gradient radial: its centre is the top left corner and its
    // radius reaches the bottom right one. For a body of 80 x 60 the radius is 100 px, so the
    // middle stop lies 55 px from the corner.
    juce::ColourGradient body (base.brighter (0.0275f), x, y, base.darker (0.175f), x + w, y + h, true);
    body.addColour (0.55, base.darker (0.07f));
    g.setGradientFill (body);
    g.fillPath (outline);

    textureOverlay (g, outline, bounds, hover ? 0.24f : 0.192f);

    {
        // The saved state keeps the gradient set for the outline from leaking into the drawing
        // that follows. The path is stroked twice, first in one even light colour and then with a
        // gradient running to the second colour, so the edge stays visible all round while still
        // looking lit from the top left.
        const juce::Graphics::ScopedSaveState state (g);
        const auto c = highlight ? palette.accentColour.interpolatedWith (palette.textColour, 0.5f) : base;
        const auto o1 = c.brighter (0.22f).withAlpha (0.3f);
        const auto o2 = highlight ? c.brighter (0.055f).withAlpha (0.4f) : recedeColour (c, 0.6f).withAlpha (0.4f);
        const float width = highlight ? 2.0f : 1.0f;
        strokePath (g, outline, o1, width);
        g.setGradientFill (juce::ColourGradient (o1, x, y, o2, x + w, y + h, true));
        g.strokePath (outline, juce::PathStrokeType (width));
    }

    // A faint 4 px bar lies under a stronger 2 px one that ends exactly on the bottom edge. Both
    // start 6 px in, the corner radius, so they stay on the straight part of the edge; below a
    // width of 12 px the clamp makes them empty. A disabled button shows its on state by the
    // inverted body alone.
    if (toggled && enabled)
    {
        const auto a = highlight ? palette.accentColour : palette.slotColour;
        fillRounded (g, { x + 6.0f, y + h - 3.0f, std::max (0.0f, w - 12.0f), 4.0f }, 1.0f, a.withAlpha (0.3f));
        fillRounded (g, { x + 6.0f, y + h - 2.0f, std::max (0.0f, w - 12.0f), 2.0f }, 1.0f, a.withAlpha (0.65f));
    }

    if (subpage)
    {
        // The gap above and below the stripe follows the height within limits: 20 px high gives
        // 3.6, raised to 4; 26 gives 4.68; 40 gives 7.2, cut to 7. The stripe sits 1 px inside the
        // left edge, or inside the right one for a back button, which is the side away from the
        // chevron that drawThemedButtonText draws.
        const float s = std::clamp (0.18f * h, 4.0f, 7.0f);
        const float sx = flag (button, Property::subpageBack) ? x + w - 3.5f : x + 1.0f;
        const float t = enabled ? ((down || hover || focus) ? 0.92f : 0.64f) : 0.24f;
        fillRounded (g, { sx - 1.0f, y + s - 1.5f, 4.5f, std::max (0.0f, h - 2.0f * s + 3.0f) }, 2.0f,
                     palette.accentColour.withAlpha (0.18f * t));
        fillRounded (g, { sx, y + s, 2.5f, std::max (0.0f, h - 2.0f * s) }, 1.25f, palette.accentColour.withAlpha (t));
    }

    if (enabled && (hover || focus))
        strokePath (g, outline, palette.textColour.withAlpha (0.12f), highlight ? 1.5f : 1.0f);
}

// A segment at rest looks sunken, one that is hot or toggled looks raised. On top of either body
// come the seam to the previous segment, the bar of an engaged segment and the accent or focus
// outline. It is reached only in dark themes, where recedeColour darkens and raiseColour
// brightens.
void PluginLookAndFeel::drawSegmentedButton (juce::Graphics& g, juce::Button& button, bool toggled, bool hover,
                                             bool down) const
{
    const auto bounds = PluginWidgetGeometry::controlRectangle (button.getWidth(), button.getHeight());
    const auto outline = maskedRoundedPath (bounds, 6.0f, button.getConnectedEdgeFlags());
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const bool enabled = button.isEnabled();
    const bool focus = button.hasKeyboardFocus (true);
    const bool highlight = flag (button, Property::highlight);
    const bool hot = isHot (button, hover, down);
    const auto a = highlight ? palette.accentColour : palette.slotColour;
    const auto f = palette.backgroundColour.darker (0.2f);

    auto c = toggled ? f.brighter (0.08f).interpolatedWith (a, highlight ? 0.1f : 0.07f) : hot ? f.brighter (0.03f)
                                                                                               : f;

    if (! enabled)
        c = c.withMultipliedAlpha (0.55f);

    if (down)
        c = c.darker (0.1f);

    // The sunken look comes from turning the light around: the vertical gradient is darkest at the
    // top and slightly raised at the bottom, as if the upper edge threw a shadow into the segment.
    if (! toggled && ! hot)
    {
        juce::ColourGradient body (recedeColour (c, 0.55f), x, y, raiseColour (c, 0.06f), x, y + h, false);
        body.addColour (0.45, recedeColour (c, 0.35f));
        g.setGradientFill (body);
        g.fillPath (outline);
        strokePath (g, outline, black.withAlpha (0.26f), 1.0f);
    }
    else
    {
        // k scales the strength of the raised look, full when toggled and 0.55 when only hot. The
        // bottom right corner thus recedes by 0.28 + 0.3 = 0.58 when toggled but by 0.445 when
        // hot, and the middle stop by 0.32 against 0.257.
        const float k = toggled ? 1.0f : 0.55f;
        const float q = toggled ? 0.2f : 0.146f;
        juce::ColourGradient body (raiseColour (c, q), x + 0.2f * w, y + 0.1f * h, recedeColour (c, 0.28f + 0.3f * k),
                                   x + w, y + h, true);
        body.addColour (0.55, recedeColour (c, 0.14f * k + 0.18f));
        g.setGradientFill (body);
        g.fillPath (outline);

        textureOverlay (g, outline, bounds, 0.048f * k * (hot ? 1.1f : 1.0f));

        strokePath (g, outline, white.withAlpha (0.08f * k), 1.0f);
        strokeRounded (g, shrunk (bounds, 1.0f), 5.0f, black.withAlpha (0.3f * k), 1.0f);

        if (toggled && enabled)
        {
            // The sheen covers the upper 55 % of the inner height: a segment 24 px high gets 0.55
            // x 20 = 11 px. At 4 px or less the height is set to 0, so it can't go negative.
            drawSheen (g, { x + 2.0f, y + 2.0f, std::max (0.0f, w - 4.0f), h > 4.0f ? 0.55f * (h - 4.0f) : 0.0f }, 4.0f,
                       white.withAlpha (0.08f));
            strokePath (g, outline, a.withAlpha (0.12f), 2.5f);
            strokePath (g, outline, a.withAlpha (0.3f), 1.5f);
        }
    }

    // Each segment draws the seam only on its left or top side and ignores its right and bottom
    // flags, so two neighbours share one seam instead of doubling it. A dark line with a faint
    // light line beside it reads as a groove. When both flags are set, only the left seam is
    // drawn.
    const int joined = button.getConnectedEdgeFlags();

    if ((joined & juce::Button::ConnectedOnLeft) != 0)
    {
        g.setColour (black.withAlpha (0.32f));
        g.fillRect (juce::Rectangle<float> (x, y, 1.0f, h));
        g.setColour (white.withAlpha (0.05f));
        g.fillRect (juce::Rectangle<float> (x + 1.0f, y, 1.0f, h));
    }
    else if ((joined & juce::Button::ConnectedOnTop) != 0)
    {
        g.setColour (black.withAlpha (0.32f));
        g.fillRect (juce::Rectangle<float> (x, y, w, 1.0f));
        g.setColour (white.withAlpha (0.05f));
        g.fillRect (juce::Rectangle<float> (x, y + 1.0f, w, 1.0f));
    }

    if (toggled && enabled)
    {
        // The bar starts out empty and stays so when the segment is too short for it. With 6 px
        // kept free at both ends, a side has to be longer than 13 px; a vertical segment that
        // fails this gets no bar at all and does not fall back to the bottom edge.
        juce::Rectangle<float> bar;

        if (isJoinedVertically (button) && ! isJoinedSideways (button))
        {
            if (h - 12.0f > 1.0f)
                bar = { x + w - 3.0f, y + 6.0f, 3.0f, h - 12.0f };
        }
        else if (w - 12.0f > 1.0f)
        {
            bar = { x + 6.0f, y + h - 3.0f, w - 12.0f, 3.0f };
        }

        if (! bar.isEmpty())
        {
            fillRounded (g, { bar.getX(), bar.getY() - 2.0f, bar.getWidth(), bar.getHeight() + 4.0f }, 1.0f, a.withAlpha (0.28f));
            fillRounded (g, bar, 1.0f, a.withAlpha (0.9f));
        }
    }

    if (enabled)
    {
        if (highlight)
            strokePath (g, outline, a.withAlpha (focus ? 0.22f : 0.16f), 1.5f);
        else if (focus)
            strokePath (g, outline, a.withAlpha (0.22f), 1.0f);
    }
}

// Draws a translucent body with a dark knob on it. The knob comes from switchKnob for the control
// rectangle and the pressed state, and drawSwitchText repeats that same call to place its text, so
// both have to use the same inputs or the text would drift off the knob while pressed.
void PluginLookAndFeel::drawSwitchButton (juce::Graphics& g, juce::Button& button, bool hover, bool down) const
{
    const auto bounds = PluginWidgetGeometry::controlRectangle (button.getWidth(), button.getHeight());
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const bool enabled = button.isEnabled();
    const bool focus = button.hasKeyboardFocus (true);
    const bool hot = isHot (button, hover, down);
    const bool engaged = isEngaged (button);
    const float k = enabled ? 1.0f : 0.55f;
    // Opacities of the body when hot, at rest and engaged. The disabled values are the enabled
    // ones times 0.55: 0.6 becomes 0.33, 0.52 becomes 0.286 and 0.68 becomes 0.374. Engaged wins
    // over hot when one is picked below.
    const float la = enabled ? 0.6f : 0.33f, lb = enabled ? 0.52f : 0.286f, le = enabled ? 0.68f : 0.374f;

    auto face = engaged ? palette.backgroundColour.interpolatedWith (palette.accentColour, 0.07f) : palette.backgroundColour;
    const float l = engaged ? le : hot ? la
                                       : lb;

    if (hot)
        face = face.brighter (0.02f);

    if (down)
        face = face.darker (0.08f);

    const float r = PluginWidgetGeometry::switchCorner (bounds);
    const auto outline = maskedRoundedPath (bounds, r, button.getConnectedEdgeFlags());

    // Only a free-standing switch throws a shadow; around a joined one it would spread over the
    // neighbour it touches.
    if (! isJoined (button))
        drawControlShadow (g, button, bounds);

    const auto tint = face.interpolatedWith (palette.accentColour, engaged ? 0.1f : hot ? 0.05f
                                                                                        : 0.02f);
    juce::ColourGradient body (face.brighter (0.022f).withAlpha (l), x + 0.2f * w, y, face.darker (0.084f).withAlpha (l), x + w,
                               y + h, true);
    body.addColour (0.55, tint.darker (0.1f).withAlpha (0.92f * l));
    g.setGradientFill (body);
    g.fillPath (outline);

    textureOverlay (g, outline, bounds, hot ? 0.01848f : 0.0168f);
    strokePath (g, outline, black.withAlpha (0.24f * k), 1.0f);

    // The inner ring is one pixel in and its corner one pixel smaller, so it runs parallel to the
    // outer edge. The white copy moved down by 2 px puts a faint highlight beside the dark ring,
    // which gives the rim some depth. The knob gets the same pair of rings further down.
    const auto innerOutline = roundedPath (shrunk (bounds, 1.0f), std::max (1.0f, r - 1.0f));
    strokePath (g, innerOutline, black.withAlpha (0.15f * k), 1.0f);
    strokePath (g, translated (innerOutline, 0.0f, 2.0f), white.withAlpha (0.05f * k), 1.0f);

    const auto knob = PluginWidgetGeometry::switchKnob (bounds, down);
    const auto& knobBounds = knob.bounds;

    auto n = palette.backgroundColour.interpolatedWith (black, 0.55f);
    n = engaged ? n.interpolatedWith (palette.accentColour, 0.1f) : n.interpolatedWith (palette.textColour, 0.04f);

    if (hot)
        n = n.brighter (0.01f);

    if (! enabled)
        n = n.withMultipliedAlpha (0.6f);

    juce::ColourGradient knobFill (n.brighter (0.055f), knobBounds.getX(), knobBounds.getY(), n.darker (0.385f), knobBounds.getX(), knobBounds.getBottom(), false);
    knobFill.addColour (0.55, n.interpolatedWith (black, 0.18f));
    g.setGradientFill (knobFill);
    g.fillRoundedRectangle (knobBounds, knob.corner);
    strokeRounded (g, knobBounds, knob.corner, black.withAlpha (0.85f * k), 1.0f);

    const float innerCorner = std::max (1.0f, knob.corner - 1.0f);
    const auto innerKnob = shrunk (knobBounds, 1.0f);
    strokeRounded (g, innerKnob, innerCorner, black.withAlpha (0.55f * k), 1.0f);
    strokeRounded (g, innerKnob.translated (0.0f, 2.0f), innerCorner, white.withAlpha (0.04f * k), 1.0f);

    drawSheen (g, { knobBounds.getX() + 1.0f, knobBounds.getY() + 1.0f, std::max (0.0f, knobBounds.getWidth() - 2.0f), 0.55f * std::max (0.0f, knobBounds.getHeight() - 2.0f) },
               innerCorner, white.withAlpha (0.05f * k));

    // Two accent strokes, a wide faint one and a narrow stronger one, form the glow of the rim.
    // The values for a switch that is only hot are 0.65 of the engaged ones, for example 0.08
    // becomes 0.052 and, with focus, 0.22 becomes 0.143.
    if (enabled && (engaged || hot))
    {
        float first, second;

        if (engaged)
            first = focus ? 0.12f : 0.08f, second = focus ? 0.22f : 0.15f;
        else
            first = focus ? 0.078f : 0.052f, second = focus ? 0.143f : 0.0975f;

        strokePath (g, outline, palette.accentColour.withAlpha (first * k), 1.5f);
        strokePath (g, outline, palette.accentColour.withAlpha (second * k), 1.0f);
    }
}

// The flat body for every light-theme button except the combo-like ones: plain, segmented and
// leveler buttons differ only in fill, outline and bar. No knob is drawn here, which is why
// drawButtonText treats leveler buttons like ordinary themed ones in light themes.
void PluginLookAndFeel::drawFlatButtonBackground (juce::Graphics& g, juce::Button& button, bool hover, bool down) const
{
    const auto bounds = PluginWidgetGeometry::controlRectangle (button.getWidth(), button.getHeight());
    const auto shape = maskedRoundedPath (bounds, 6.0f, button.getConnectedEdgeFlags());
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const bool highlight = flag (button, Property::highlight);
    const bool subpage = flag (button, Property::subpage);
    const bool leveler = hasLevelerProperty (button);
    const bool segmentedLook = flag (button, Property::segmented) || (button.isToggleable() && isJoined (button));
    const bool enabled = button.isEnabled();
    const float k = enabled ? 1.0f : 0.42f;
    const bool hot = isHot (button, hover, down);
    const bool focus = button.hasKeyboardFocus (true);

    // isEngaged is asked only for toggleable and leveler buttons. For any other button it would
    // judge the text, and an ordinary action button could look switched on just because of its
    // wording.
    bool engaged = false;

    if (button.isToggleable() || leveler)
        engaged = isEngaged (button);

    const auto a = highlight ? palette.accentColour.darker (0.08f) : (slot == ThemeSlot::normal ? palette.focusColour : palette.slotColour);

    auto f = segmentedLook ? palette.raisedColour : palette.fillColour;

    // The first state that applies sets the fill: engaged, then hot, then sub-page, then
    // highlight. An engaged button therefore doesn't change its fill on hover, and a hovered
    // sub-page button starts from the normal fill and not from the raised one. Pressing is added
    // afterwards, so it shows in every state.
    if (engaged)
    {
        f = palette.buttonOnColour.interpolatedWith (a, 0.035f);
    }
    else if (hot)
    {
        f = f.interpolatedWith (a, 0.055f);
    }
    else if (subpage)
    {
        f = palette.raisedColour;

        if (highlight)
            f = f.interpolatedWith (a, 0.03f);
    }
    else if (highlight)
    {
        f = f.interpolatedWith (a, 0.03f);
    }

    if (down)
        f = f.interpolatedWith (palette.textColour, 0.055f);

    g.setColour (f.withMultipliedAlpha (k));
    g.fillPath (shape);

    // The outline follows a similar order, but highlight comes before hot and handles hover
    // itself. The factor k is applied on top, so a disabled engaged button ends at 0.42 x 0.42,
    // about 0.18. Keyboard focus changes only the thickness, never the colour.
    const auto outline = engaged     ? a.withAlpha (0.42f)
                         : highlight ? a.withAlpha (hot ? 0.3f : 0.22f)
                         : hot       ? a.withAlpha (0.3f)
                                     : palette.textColour.withAlpha (0.15f);
    strokePath (g, shape, outline.withMultipliedAlpha (k), focus ? 1.5f : 1.0f);

    const int joined = button.getConnectedEdgeFlags();
    g.setColour (palette.textColour.withAlpha (0.1f * k));

    // As in the dark look, only the left or top side draws a line, so a shared edge is marked
    // once.
    if ((joined & juce::Button::ConnectedOnLeft) != 0)
        g.fillRect (juce::Rectangle<float> (x, y, 1.0f, h));
    else if ((joined & juce::Button::ConnectedOnTop) != 0)
        g.fillRect (juce::Rectangle<float> (x, y, w, 1.0f));

    if (enabled && segmentedLook && engaged)
    {
        const auto bar = isJoinedVertically (button) && ! isJoinedSideways (button)
                             ? juce::Rectangle<float> (x + w - 2.0f, y + 6.0f, 2.0f, std::max (0.0f, h - 12.0f))
                             : juce::Rectangle<float> (x + 6.0f, y + h - 2.0f, std::max (0.0f, w - 12.0f), 2.0f);
        fillRounded (g, bar, 1.0f, a.withAlpha (0.88f));
    }

    if (subpage)
    {
        const float s = std::clamp (0.18f * h, 4.0f, 7.0f);
        const float sx = flag (button, Property::subpageBack) ? x + w - 3.0f : x + 1.0f;
        fillRounded (g, { sx, y + s, 2.0f, std::max (0.0f, h - 2.0f * s) }, 1.0f,
                     a.withAlpha (hot ? 0.9f : enabled ? 0.62f
                                                       : 0.22f));
    }
}

//==============================================================================
juce::Font PluginLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // The size depends on the button height alone, and symbolic buttons take the same size from
    // the icon font. The standard, combo-like and themed texts all get their font here;
    // drawSwitchText doesn't, because its size follows the knob.
    const float size = PluginWidgetGeometry::controlFontHeight (buttonHeight);
    return flag (button, Property::symbolic) ? manager.getSymbolicFont (size) : manager.getFont (size);
}

void PluginLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool hover, bool down)
{
    // Unlike the background, this test ignores the theme: an unthemed button gets the standard
    // text in light themes too, in the colours set on the button itself.
    if (! flag (button, Property::themed))
    {
        drawStandardButtonText (g, button);
        return;
    }

    if (flag (button, Property::comboBoxLike))
    {
        g.setFont (getTextButtonFont (button, button.getHeight()));
        g.setColour (findColour (juce::ComboBox::textColourId).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
        drawTextLine (g, button.getButtonText(), PluginWidgetGeometry::comboLikeTextArea (button.getWidth(), button.getHeight()),
                      juce::Justification::centredLeft);
        return;
    }

    if (hasLevelerProperty (button) && ! palette.isLight)
        drawSwitchText (g, button, hover, down);
    else
        drawThemedButtonText (g, button, hover, down);
}

void PluginLookAndFeel::drawStandardButtonText (juce::Graphics& g, juce::TextButton& button)
{
    const int width = button.getWidth(), height = button.getHeight();
    const auto font = getTextButtonFont (button, height);
    g.setFont (font);
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // The side margins follow JUCE's habit of growing with the button. For 100 x 30, c is 15, so a
    // free side gets 2 + 15 / 2 = 9 px and a connected side 2 + 15 / 4 = 5 px in whole-number
    // division, both limited to 60 % of the font height. The vertical margin is 30 % of the height
    // but at most 4 px, so 10 px high gives 3.
    const int yIndent = std::min (4, (int) nearest (0.3f * (float) height));
    const int c = std::min (width, height) / 2;
    const int fh = (int) nearest (font.getHeight() * 0.6f);
    const int left = std::min (fh, 2 + c / (button.isConnectedOnLeft() ? 4 : 2));
    const int right = std::min (fh, 2 + c / (button.isConnectedOnRight() ? 4 : 2));

    if (width - left - right > 0)
        drawTextLine (g, button.getButtonText(), { left, yIndent, width - left - right, height - 2 * yIndent }, juce::Justification::centred);
}

// Builds the lettering on the knob from several copies of the same text: shadow or glow copies
// first, the real text last. A disabled switch gets only the last copy. Text that is blank after
// trimming draws nothing.
void PluginLookAndFeel::drawSwitchText (juce::Graphics& g, juce::TextButton& button, bool hover, bool down)
{
    const auto text = button.getButtonText().trim();

    if (text.isEmpty())
        return;

    const bool enabled = button.isEnabled();
    const bool hot = isHot (button, hover, down);
    const bool engaged = isEngaged (button);
    const float k = enabled ? 1.0f : 0.45f;

    const auto knob = PluginWidgetGeometry::switchKnob (PluginWidgetGeometry::controlRectangle (button.getWidth(), button.getHeight()), down);
    const auto textBox = PluginWidgetGeometry::switchTextBox (knob);
    g.setFont (manager.getFont (std::clamp (PluginWidgetGeometry::switchTextSize (knob), 10.0f, 18.0f)).withExtraKerningFactor (0.08f));

    // The dimming multiplies: text that is not engaged has alpha 0.7, and on a disabled switch 0.7
    // x 0.45 = 0.315.
    auto col = engaged ? palette.accentColour : palette.textColour.withMultipliedAlpha (0.7f);

    if (hot)
        col = col.brighter (0.07f);

    col = col.withMultipliedAlpha (k);

    // Text areas are whole pixels, so the moved box is rounded. The offsets used below are whole
    // pixels as well, which keeps each copy exactly one pixel away from the main text; a
    // fractional offset could be rounded away.
    const auto layer = [&] (juce::Colour colour, float dx, float dy) {
        g.setColour (colour);
        drawTextLine (g, text, textBox.translated (dx, dy).toNearestInt(), juce::Justification::centred);
    };

    // The glow is four copies, one pixel up, down, left and right, plus a weaker one in the
    // middle. kk scales all five: a hot switch that is not engaged uses 0.3, so its outer copies
    // have alpha 0.32 x 0.3 = 0.096, while an engaged one uses the full strength.
    const auto glow = [&] (float strength, float kk) {
        for (const auto offset : { juce::Point<float> (0.0f, -1.0f), { 0.0f, 1.0f }, { -1.0f, 0.0f }, { 1.0f, 0.0f } })
            layer (palette.accentColour.withAlpha (strength * kk), offset.x, offset.y);

        layer (palette.accentColour.withAlpha ((hot ? 0.18f : 0.14f) * kk), 0.0f, 0.0f);
    };

    if (enabled && ! engaged)
    {
        layer (black.withAlpha (0.55f * k), 0.0f, 1.0f);
        layer (white.withAlpha (0.04f * k), 0.0f, -1.0f);

        if (hot)
            glow (0.32f, 0.3f * k);
    }
    else if (enabled)
    {
        glow (hot ? 0.32f : 0.26f, k);
    }

    layer (col, 0.0f, 0.0f);
}

// Picks the colour by kind of button, tints it for sub-pages, then draws the text and, for a
// sub-page button, the chevron. Light-theme leveler buttons come through here too; one that isn't
// toggleable keeps the plain text colour, so its engaged state shows in the background only.
void PluginLookAndFeel::drawThemedButtonText (juce::Graphics& g, juce::TextButton& button, bool hover, bool down)
{
    const int width = button.getWidth(), height = button.getHeight();
    const bool enabled = button.isEnabled();
    const bool subpage = flag (button, Property::subpage);
    const bool back = flag (button, Property::subpageBack);
    const bool symbolic = flag (button, Property::symbolic);
    const bool act = button.isMouseOver (true) || button.hasKeyboardFocus (true) || hover || down;

    juce::Colour col;

    if (! button.isToggleable())
    {
        col = palette.textColour.withMultipliedAlpha (enabled ? 1.0f : 0.5f);
    }
    else if (! flag (button, Property::segmented) && ! isJoined (button))
    {
        const bool on = button.getToggleState();
        // In dark themes drawPlainButton fills an engaged button with the text colour, so the text
        // switches to the background colour. The flat light body isn't inverted and keeps the
        // normal text colour.
        col = (on && ! palette.isLight) ? palette.backgroundColour : palette.textColour;
        col = col.withMultipliedAlpha (enabled ? (on ? 1.0f : 0.85f) : 0.5f);
    }
    else
    {
        const bool on = button.getToggleState();
        auto a = flag (button, Property::highlight) ? palette.accentColour : palette.slotColour;

        if (palette.isLight)
            a = a.darker (0.2f);

        const bool hot = isHot (button, hover, down);
        col = palette.textColour;
        // Left without a value on purpose: each path below has to set it before withAlpha uses it,
        // so a new branch must do the same.
        float alpha;

        if (enabled && on)
        {
            col = palette.textColour.interpolatedWith (a, 0.28f);

            if (palette.isLight)
                col = col.darker (0.05f);

            alpha = 1.0f;
        }
        else if (palette.isLight)
        {
            // An enabled segment that is on was already handled above, so on means disabled here.
            // Its text is a little darker than that of a disabled segment that is off, at the same
            // alpha of 0.45.
            if (on)
            {
                col = palette.textColour.darker (0.05f);
                alpha = 0.45f;
            }
            else
            {
                alpha = hot ? 0.92f : enabled ? 0.78f
                                              : 0.45f;
            }
        }
        else
        {
            alpha = hot ? 0.88f : enabled ? 0.7f
                                          : 0.45f;
        }

        col = col.withAlpha (alpha);
    }

    const auto subpageColour = palette.isLight ? palette.accentColour.darker (0.12f) : palette.accentColour;

    if (subpage && enabled)
        col = col.interpolatedWith (subpageColour, act ? 0.34f : 0.18f);

    const auto font = getTextButtonFont (button, height);
    g.setFont (font);
    g.setColour (col);

    const int yIndent = (int) nearest (0.3f * (float) height);
    const int fh = (int) nearest (font.getHeight() * 0.6f);
    // The chevron takes its space from the text: on the left for a back button, on the right
    // otherwise. The text box also starts one pixel further left than the margin: a free button
    // 100 px wide, with 5 px on each side, gives a box from 4 to 94. Icon glyphs are set one pixel
    // lower.
    int left = std::min (fh, button.isConnectedOnLeft() ? 3 : 5);
    int right = std::min (fh, button.isConnectedOnRight() ? 3 : 5);
    const int space = PluginWidgetGeometry::subpageSpace (height);

    if (subpage)
        (back ? left : right) += space;

    if (width - left - right > 0)
    {
        const int yi = std::min (yIndent, 4);
        drawTextLine (g, button.getButtonText(), { left - 1, yi + (symbolic ? 1 : 0), width - left - right, height - 2 * yi },
                      juce::Justification::centred);
    }

    if (subpage)
    {
        // The chevron is drawn even when no room was left for the text. dir mirrors it, so the tip
        // points right to open and left to go back. With s = 5 it is 10 px high and 5.5 px wide.
        // While the button is down it moves one pixel lower, but the text stays put.
        const float cx = PluginWidgetGeometry::subpageChevronX (width, space, back);
        const float cy = 0.5f * (float) height + (down ? 1.0f : 0.0f);
        const float s = PluginWidgetGeometry::subpageChevronSize (height);
        const float hw = 0.55f * s;
        const float dir = back ? -1.0f : 1.0f;

        juce::Path chevron;
        chevron.startNewSubPath (cx - dir * hw, cy - s);
        chevron.lineTo (cx + dir * hw, cy);
        chevron.lineTo (cx - dir * hw, cy + s);

        g.setColour (subpageColour.withAlpha (enabled ? (act ? 0.95f : 0.72f) : 0.3f));
        g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

//==============================================================================
void PluginLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool hover, bool down)
{
    const int width = button.getWidth(), height = button.getHeight();
    const bool noshadow = flag (button, Property::noshadow);
    const bool highlight = flag (button, Property::highlight);
    const bool enabled = button.isEnabled();
    const bool hot = isHot (button, hover, down);
    const bool on = button.getToggleState();
    const float k = enabled ? 1.0f : 0.5f;

    // Light themes use the darkened accent colour whatever the slot, the same shade that
    // drawLightTickBox fills a ticked box with, so text tint and box match.
    const auto a = palette.isLight ? palette.accentColour.darker (0.08f) : (highlight ? palette.accentColour : palette.slotColour);

    auto tc = button.findColour (juce::ToggleButton::textColourId).withMultipliedAlpha (k);

    if (enabled && on)
        tc = tc.interpolatedWith (a, hot ? 0.18f : 0.12f);

    if (! noshadow)
    {
        // A light-theme toggle button has no panel at rest; only a hot one gets a thin wash of
        // colour, stronger while pressed. The clamps keep the size from going negative on a button
        // without width or height.
        if (palette.isLight)
        {
            if (hot)
                fillRounded (g, { 0.5f, 0.5f, (float) std::max (0, width - 1), (float) std::max (0, height - 1) }, 6.0f,
                             a.withAlpha (down ? 0.075f : 0.045f));
        }
        else
        {
            const auto bounds = PluginWidgetGeometry::controlRectangle (width, height);
            const auto outline = roundedPath (bounds, 6.0f);

            const auto base = stateShade (palette.backgroundColour.interpolatedWith (black, 0.18f), enabled, down, hot);
            const auto tint = base.interpolatedWith (a, on ? (hot ? 0.1f : 0.08f) : (hot ? 0.04f : 0.02f));
            // The RaisedPanel is filled by position: base, tint, lightX, darkX, lighten, darken,
            // tintDarken, sheenShare, sheenAlpha. Most fields are plain floats, so reordering them
            // in the struct would still compile but shade the panel differently.
            drawRaisedPanel (g, outline, bounds, { base, tint, 0.18f, 0.82f, 0.055f, 0.294f, 0.1f, 0.55f, 0.07f }, hot);

            if (enabled && (hot || highlight))
            {
                const auto q = highlight ? palette.accentColour : palette.slotColour;
                strokePath (g, outline, q.withAlpha (hot ? 0.12f : 0.09f), 2.5f);
                strokePath (g, outline, q.withAlpha (hot ? 0.26f : 0.2f), highlight ? 1.5f : 1.0f);
            }

            if (on && enabled)
            {
                const float bw = std::max (0.0f, bounds.getWidth() - 20.0f);
                // The 7 px glow runs from 5 px above the bottom edge to 2 px below it, with the 3
                // px bar flush on the edge. Both keep 10 px free on each side.
                fillRounded (g, { bounds.getX() + 10.0f, bounds.getBottom() - 5.0f, bw, 7.0f }, 1.0f, a.withAlpha (0.26f));
                fillRounded (g, { bounds.getX() + 10.0f, bounds.getBottom() - 3.0f, bw, 3.0f }, 1.0f, a.withAlpha (0.85f));
            }
        }
    }

    const auto box = PluginWidgetGeometry::toggleTickBox (height);
    drawTickBox (g, button, box.getX(), box.getY(), box.getWidth(), box.getHeight(), on, enabled, hover, down);

    g.setFont (manager.getFont (13.0f));
    g.setColour (tc);
    const auto textArea = PluginWidgetGeometry::toggleTextArea (width, height);

    if (! textArea.isEmpty())
        g.drawFittedText (button.getButtonText(), textArea, juce::Justification::centredLeft, 0);
}

void PluginLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                     bool ticked, bool isEnabled, bool hover, bool down)
{
    // Position and size are rounded one by one, so the box lies on whole pixels and its thin
    // outlines stay sharp. Hover, focus and press count only for an enabled box; both variants
    // rely on hot already including that.
    const juce::Rectangle<float> box (nearest (x), nearest (y), nearest (w), nearest (h));
    const bool hot = isEnabled && (component.isMouseOver (true) || component.hasKeyboardFocus (true) || hover || down);

    if (palette.isLight)
        drawLightTickBox (g, box, ticked, isEnabled, hot, down);
    else
        drawDarkTickBox (g, component, box, ticked, isEnabled, hot, down);
}

// An empty box is a pale fill with an outline and returns early; a ticked one is filled with the
// accent colour and gets a white tick. While pressed, the empty box darkens towards the text
// colour instead of taking the hover tint.
void PluginLookAndFeel::drawLightTickBox (juce::Graphics& g, juce::Rectangle<float> box, bool ticked, bool enabled,
                                          bool hot, bool down) const
{
    const float s = std::min (box.getWidth(), box.getHeight());
    const float c = PluginWidgetGeometry::lightTickBoxCorner (s);
    const float k = enabled ? 1.0f : 0.55f;
    const auto a = palette.accentColour.darker (0.08f);
    const auto outlineBox = shrunk (box, 0.5f);

    if (! ticked)
    {
        auto f = palette.fillColour;

        if (down)
            f = f.interpolatedWith (palette.textColour, 0.04f);
        else if (hot)
            f = f.interpolatedWith (a, 0.055f);

        fillRounded (g, box, c, f.withMultipliedAlpha (k));
        strokeRounded (g, outlineBox, c, (hot ? a.withAlpha (0.42f) : palette.textColour.withAlpha (0.24f)).withMultipliedAlpha (k),
                       hot ? 1.5f : 1.0f);
        return;
    }

    fillRounded (g, box, c, (down ? a.interpolatedWith (palette.textColour, 0.2f) : a).withMultipliedAlpha (k));
    strokeRounded (g, outlineBox, c, a.withAlpha (0.72f).withMultipliedAlpha (k), hot ? 1.5f : 1.0f);

    // The tick keeps 23 % of the smaller side free all round. For a 16 px box at 0 the inset is
    // 3.68, so the tick starts at 4, is 8.64 wide and, rounded, 9 high. Its points are then about
    // (4.7, 8.5), (7.5, 12.3) and (12.6, 4.5).
    const float inset = 0.23f * s;
    const float tw = std::max (0.0f, box.getWidth() - 2.0f * inset);
    const float th = box.getHeight() - 2.0f * inset > 0.0f ? nearest (box.getHeight() - 2.0f * inset) : 0.0f;
    const float tx = nearest (box.getX() + inset), ty = nearest (box.getY() + inset);

    juce::Path tick;
    tick.startNewSubPath (tx + 0.08f * tw, ty + 0.5f * th);
    tick.lineTo (tx + 0.4f * tw, ty + th - 0.08f * th);
    tick.lineTo (tx + tw, ty + 0.06f * th);
    g.setColour (white.withAlpha (0.95f * k));
    g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Draws a dark well with a smaller core set into it. The core carries the state: tinted with the
// slot or accent colour when ticked, almost the background colour when not. Everything belonging
// to the core is clipped to it, and only the hover ring goes on top of the whole box.
void PluginLookAndFeel::drawDarkTickBox (juce::Graphics& g, juce::Component& component, juce::Rectangle<float> box,
                                         bool ticked, bool enabled, bool hot, bool down) const
{
    const float x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
    const float s = std::min (w, h);
    const float c = PluginWidgetGeometry::darkTickBoxCorner (s);
    const float k = enabled ? 1.0f : 0.55f;
    const auto a = flag (component, Property::highlight) ? palette.accentColour : palette.slotColour;

    const auto outline = roundedPath (box, c);
    const auto b = stateShade (palette.backgroundColour.interpolatedWith (black, 0.24f), enabled, down, hot);

    juce::ColourGradient well (b.brighter (0.055f), x + 0.18f * w, y, b.darker (0.294f), x + 0.82f * w, y + h, false);
    well.addColour (0.55, b.darker (0.126f));
    g.setGradientFill (well);
    g.fillPath (outline);

    textureOverlay (g, outline, box, hot ? 0.0552f : 0.048f);

    drawBevelRings (g, box, c, std::max (1.0f, c - 1.0f), 0.3f, 0.18f);

    // The core's corner is reduced by the same 2 px as its inset, so its curve follows the well.
    // Pressing moves the core one pixel right and down inside the well, which itself doesn't move,
    // so the box seems pushed in.
    auto core = shrunk (box, 2.0f);
    const float cc = std::max (1.0f, c - 2.0f);

    if (down)
        core = { core.getX() + 1.0f, core.getY() + 1.0f, nearest (core.getWidth()), nearest (core.getHeight()) };

    auto n = ticked ? a.brighter (0.06f)
                    : palette.backgroundColour.darker (0.18f).interpolatedWith (black, 0.22f).interpolatedWith (a, hot ? 0.06f : 0.03f);

    if (ticked && hot)
        n = n.brighter (0.06f);

    if (! enabled)
        n = n.withMultipliedAlpha (0.65f);

    {
        // The clip cuts the oversized glow, the texture, the sheen and the strokes off at the
        // core's rounded edge. It has to end with this block, because the hover ring below lies
        // outside the core and would be clipped away.
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (roundedPath (core, cc));

        if (ticked && enabled)
            fillRounded (g, { core.getX() - 2.0f, core.getY() - 2.0f, std::max (0.0f, core.getWidth() + 4.0f), std::max (0.0f, core.getHeight() + 4.0f) },
                         cc + 2.0f, n.withAlpha (0.22f * k));

        g.setGradientFill (juce::ColourGradient (n.brighter (ticked ? 0.099f : 0.055f).withAlpha (0.95f * k), core.getX(), core.getY(),
                                                 n.darker (ticked ? 0.385f : 0.28f).withAlpha (0.95f * k), core.getRight(),
                                                 core.getBottom(), false));
        g.fillRoundedRectangle (core, cc);

        manager.fillWithTexture (g, core, false, PluginLookAndFeelManager::sliderTexture, PluginLookAndFeelManager::textureRoundedRectangle,
                                 (ticked ? 0.168f : 0.0864f) * k, false);

        // Sizes the sheen from the core less 40 % of the box side. In a 16 px box the core is 12
        // px, which leaves 5.6 and gives a sheen of 3 x 2 px after rounding. When nothing is left,
        // the size is set to 0 and the ellipse is skipped.
        const float ew = core.getWidth() - 0.4f * s, eh = core.getHeight() - 0.4f * s;
        const juce::Rectangle<float> sheen (nearest (core.getX() + 0.2f * s), nearest (core.getY() + 0.15f * s),
                                            ew > 0.0f ? nearest (0.55f * ew) : 0.0f, eh > 0.0f ? nearest (0.4f * eh) : 0.0f);

        if (! sheen.isEmpty())
        {
            g.setGradientFill (juce::ColourGradient (white.withAlpha (ticked ? 0.28f : 0.1f), sheen.getX(), sheen.getY(),
                                                     white.withAlpha (0.0f), sheen.getRight(), sheen.getBottom(), false));
            g.fillEllipse (sheen);
        }

        strokeRounded (g, shrunk (core, 0.5f), cc, n.brighter (0.22f).withAlpha ((hot ? 0.45f : ticked ? 0.32f
                                                                                                       : 0.16f)
                                                                                 * k),
                       1.0f);
        strokeRounded (g, core, cc, black.withAlpha (0.26f), 1.0f);

        if (ticked && enabled)
        {
            fillRounded (g, { core.getX() + 2.0f, core.getBottom() - 4.0f, std::max (0.0f, core.getWidth() - 4.0f), 4.0f }, 1.0f, a.withAlpha (0.3f));
            fillRounded (g, { core.getX() + 2.0f, core.getBottom() - 3.0f, std::max (0.0f, core.getWidth() - 4.0f), 2.0f }, 1.0f, a.withAlpha (0.8f));
        }

        if (ticked)
        {
            // The tick keeps 4 px free on each side of the core, so a 12 px core leaves a 4 x 4 px
            // area, and a core of 8 px or less leaves none. It is drawn after the glowing bar, so
            // it stays on top where they meet.
            const float tw = std::max (0.0f, core.getWidth() - 8.0f), th = std::max (0.0f, core.getHeight() - 8.0f);
            const float tx = nearest (core.getX() + 4.0f), ty = nearest (core.getY() + 4.0f);
            juce::Path tick;
            tick.startNewSubPath (tx + 0.18f * tw, ty + 0.5f * th);
            tick.lineTo (tx + 0.42f * tw, ty + th - 0.22f * th);
            tick.lineTo (tx + tw - 0.14f * tw, ty + 0.22f * th);
            g.setColour (white.withAlpha (0.9f * k));
            g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }

    if (enabled && hot)
        strokeRounded (g, shrunk (box, 0.5f), c, a.withAlpha (0.18f), 1.0f);
}
