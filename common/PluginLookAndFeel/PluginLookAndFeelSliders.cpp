// Sliders: layout, text box, linear and rotary drawing.

#include "PluginLookAndFeel/PluginLookAndFeel.h"

#include "PluginLookAndFeel/PluginLookAndFeelHelpers.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <algorithm>
#include <cmath>

using namespace PluginLookAndFeelHelpers;
using PluginWidgetGeometry::nearest;

namespace
{
// Lays out sliders and paints them, linear and rotary. getSliderLayout adjusts JUCE's split
// between text box and slider area, and the drawing methods then receive that area together with
// thumb positions or a proportion. Linear sliders take one of two paths: a light palette goes to
// the flat drawing, a dark one to a textured body, track, fill and thumbs, painted in that order.
// Both paths share the small style and span functions in the unnamed namespace. Disabled sliders
// are faded by an alpha that is passed down to the methods that paint the parts.
bool isRotaryStyle (juce::Slider::SliderStyle s)
{
    return s == juce::Slider::Rotary || s == juce::Slider::RotaryHorizontalDrag || s == juce::Slider::RotaryVerticalDrag
           || s == juce::Slider::RotaryHorizontalVerticalDrag;
}

// LinearBar counts as horizontal here. The remaining styles that aren't rotary, such as
// LinearVertical, fall through to the vertical part of getSliderLayout.
bool isHorizontalStyle (juce::Slider::SliderStyle s)
{
    return s == juce::Slider::LinearHorizontal || s == juce::Slider::LinearBar || s == juce::Slider::TwoValueHorizontal
           || s == juce::Slider::ThreeValueHorizontal;
}

bool isTwoValueStyle (juce::Slider::SliderStyle s)
{
    return s == juce::Slider::TwoValueHorizontal || s == juce::Slider::TwoValueVertical;
}

bool isThreeValueStyle (juce::Slider::SliderStyle s)
{
    return s == juce::Slider::ThreeValueHorizontal || s == juce::Slider::ThreeValueVertical;
}

// Under the mouse or dragged, or focused (itself or a child).
bool isSliderHot (juce::Slider& slider)
{
    // Doesn't test whether the slider is enabled, so a disabled slider under the mouse is hot too.
    // Callers that don't want that combine the result with isEnabled.
    return slider.isMouseOverOrDragging() || slider.hasKeyboardFocus (true);
}

// The position the fill of a single-value slider starts from.
float fillAnchor (juce::Slider& slider, float minSliderPos)
{
    // With this property the fill starts at the position of the range's minimum; otherwise the
    // position handed in by the caller is used unchanged.
    if (flag (slider, Property::minRelative))
        return (float) slider.getPositionOfValue (slider.getMinimum());

    return minSliderPos;
}

// A span [from, from + length) along the travel axis, across the whole track.
juce::Rectangle<float> spanOnTrack (juce::Rectangle<float> track, float from, float length, bool horizontal)
{
    if (horizontal)
        return { from, track.getY(), length, track.getHeight() };

    return { track.getX(), from, track.getWidth(), length };
}

// A span clipped to the track along the travel axis.
juce::Rectangle<float> clipSpanToTrack (juce::Rectangle<float> track, float from, float to, bool horizontal)
{
    const float start = std::max (from, horizontal ? track.getX() : track.getY());
    const float end = std::min (to, horizontal ? track.getRight() : track.getBottom());
    // On a track from 10 to 110, a span from 4 to 60 becomes 10 to 60. A span from 120 to 130
    // would give a negative length, so it becomes 0 and callers must be ready for an empty result.
    return spanOnTrack (track, start, std::max (0.0f, end - start), horizontal);
}
} // namespace

//==============================================================================
juce::Slider::SliderLayout PluginLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = LookAndFeel_V4::getSliderLayout (slider);
    const auto style = slider.getSliderStyle();

    // Tested before the style, so it holds for rotary sliders too: the text box takes the whole
    // component and the slider area is empty.
    if (flag (slider, Property::textboxOnly))
    {
        layout.sliderBounds = {};
        layout.textBoxBounds = slider.getLocalBounds();
        return layout;
    }

    if (isRotaryStyle (style))
        return layout;

    // A reference, so the changes below go straight into the layout that is returned.
    auto& area = layout.sliderBounds;

    if (isHorizontalStyle (style))
    {
        const bool condensed = flag (slider, Property::condensed);
        // Resizing keeps the top left corner where JUCE put it. It comes before the width test so
        // that the text box has its size even when the slider area is dropped.
        layout.textBoxBounds.setSize (condensed ? 40 : 90, 22);

        // Too narrow for a usable track, so the slider area is emptied. The linear drawing methods
        // draw nothing for a zero width.
        if (slider.getWidth() <= 80)
        {
            area.setSize (0, 0);
            return layout;
        }

        // The 50 px the narrow text box gives up go to the slider area. A text
        // box on the right moves to the right edge, so that it keeps its side.
        if (condensed && slider.getTextBoxPosition() == juce::Slider::TextBoxRight)
        {
            layout.textBoxBounds.setX (layout.textBoxBounds.getX() + 50);
            area.setWidth (area.getWidth() + 50);
        }
        else if (condensed)
        {
            // setLeft keeps the right edge in place, so the area grows to the left: one at x 100
            // and 100 px wide ends up at x 50 and 150 px wide.
            area.setLeft (area.getX() - 50);
        }

        // A two-value slider is shifted 4 px without changing its width. The other horizontal
        // styles lose 8 px at either end, so an area 100 px wide becomes 84, which leaves space
        // for what is painted past the ends of the travel.
        if (style == juce::Slider::TwoValueHorizontal)
            area.setX (area.getX() - 4);
        else
            area = { area.getX() + 8, area.getY(), std::max (0, area.getWidth() - 16), area.getHeight() };

        return layout;
    }

    layout.textBoxBounds.setSize (90, 22);

    // The vertical counterpart of the width test above, with a threshold of 24 px of height.
    if (slider.getHeight() <= 24)
    {
        area.setSize (0, 0);
        return layout;
    }

    if (style != juce::Slider::TwoValueVertical)
        area.setY (area.getY() - 2);

    return layout;
}

// The base class creates the label and the slider takes ownership of it. What follows restyles it
// to match this look-and-feel.
juce::Label* PluginLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setJustificationType (juce::Justification::centred);
    label->setFont (manager.getFont (13.0f));

    applyOwnLookAndFeel (*label);
    // The base class sets colours on the label itself, taken from the slider, and such colours win
    // over those of a look-and-feel. They are therefore replaced on the label too, copied once at
    // creation.
    label->setColour (juce::Label::outlineColourId, findColour (juce::Label::outlineColourId));
    label->setColour (juce::Label::backgroundWhenEditingColourId, findColour (juce::Label::backgroundWhenEditingColourId));
    label->getProperties().set (Property::themed, true);
    return label;
}

//==============================================================================
void PluginLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
{
    if (width <= 0 || height <= 0)
        return;

    // The flat path handles all linear styles, including three-value ones, and does its own hot
    // and enabled tests.
    if (palette.isLight)
    {
        drawFlatLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    // The textured path has no drawing for three thumbs, so JUCE's own is used.
    if (isThreeValueStyle (style))
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const bool horizontal = slider.isHorizontal();

    if (horizontal && width < PluginWidgetGeometry::minimumLinearSliderWidth)
        return;

    const bool enabled = slider.isEnabled();
    const bool hot = isSliderHot (slider);
    // Passed along beside the faded colours because withAlpha replaces a colour's alpha. Parts
    // drawn that way would lose the fading of surface and ink unless alpha is multiplied in again.
    const float alpha = enabled ? 1.0f : 0.55f;

    auto surface = palette.backgroundColour;
    auto ink = palette.textColour.interpolatedWith (palette.slotColour, 0.5f);
    auto slotTint = palette.slotColour;

    if (! enabled)
    {
        surface = surface.withMultipliedAlpha (0.55f);
        ink = ink.withMultipliedAlpha (0.35f);
        slotTint = slotTint.withMultipliedAlpha (0.45f);
    }

    const auto parts = PluginWidgetGeometry::linearSliderParts ((float) x, (float) y, (float) width, (float) height, horizontal);
    const auto& track = parts.track;
    const float r = parts.corner;
    juce::Rectangle<float> fill;

    if (isTwoValueStyle (style))
    {
        const float from = std::min (minSliderPos, maxSliderPos);
        auto span = clipSpanToTrack (track, from, from + std::max (maxSliderPos - minSliderPos, 0.0f), horizontal);
        const float length = horizontal ? span.getWidth() : span.getHeight();

        // Pulls both ends in by the corner radius: with r at 4, a span of 50 px becomes 42. A span
        // no longer than two radii is left alone, since nothing would remain of it.
        if (length > 2.0f * r)
            span = horizontal ? span.reduced (r, 0.0f) : span.reduced (0.0f, r);

        fill = length > 0.0f ? span : juce::Rectangle<float>();
    }
    else
    {
        const float anchor = fillAnchor (slider, minSliderPos);
        const float from = std::min (anchor, sliderPos);
        // Works on either side of the anchor, because from is the smaller coordinate. With r at 4,
        // an anchor at 20 and a thumb at 80 give a fill from 20 to 76.
        float length = std::abs (sliderPos - anchor);

        if (length > r)
            length -= r;

        fill = spanOnTrack (track, from, length, horizontal);
    }

    // The order is the stacking order: the track lies in the body, the fill in the track, and the
    // thumbs come last so that they cover the end of the fill.
    drawSliderBody (g, slider, parts.body, surface, alpha);
    drawSliderTrack (g, track, surface, alpha, hot, enabled);
    drawSliderFill (g, track, fill, surface, ink, slotTint, alpha, hot);

    // A two-value slider has a thumb at each end of its range and no use for sliderPos.
    if (isTwoValueStyle (style))
    {
        drawSliderThumb (g, slider, PluginWidgetGeometry::linearSliderThumb (parts, minSliderPos, horizontal), surface, ink, slotTint, alpha, hot, enabled);
        drawSliderThumb (g, slider, PluginWidgetGeometry::linearSliderThumb (parts, maxSliderPos, horizontal), surface, ink, slotTint, alpha, hot, enabled);
    }
    else
    {
        drawSliderThumb (g, slider, PluginWidgetGeometry::linearSliderThumb (parts, sliderPos, horizontal), surface, ink, slotTint, alpha, hot, enabled);
    }
}

void PluginLookAndFeel::drawSliderBody (juce::Graphics& g, juce::Component& slider, juce::Rectangle<float> body,
                                        juce::Colour surface, float alpha) const
{
    if (body.isEmpty())
        return;

    // The shadow goes first, so that the face covers the part of it that falls inside the body.
    drawControlShadow (g, slider, body);

    const float x = body.getX(), y = body.getY(), w = body.getWidth(), h = body.getHeight();
    juce::ColourGradient face (surface.brighter (0.0825f), x + 0.18f * w, y + 0.1f * h, surface.darker (0.77f), x + w, y + h, true);
    face.addColour (0.55, surface.darker (0.385f));
    g.setGradientFill (face);
    g.fillRoundedRectangle (body, 6.0f);

    const float m = 0.12f * std::min (w, h);
    // The rim is 12% of the shorter side. A body 20 px high has m 2.4, so the inner outline is
    // inset by 2.9 with a corner of 3.6. Below about 8.3 px m is no more than 1, and the fixed
    // values 1.5 and 5 take over.
    const float inset = m > 1.0f ? m + 0.5f : 1.5f;
    const float innerCorner = m > 1.0f ? std::max (6.0f - m, 1.0f) : 5.0f;
    const juce::Rectangle<float> outer (x + 0.5f, y + 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f));
    const auto inner = shrunk (body, inset);

    juce::Path ring;
    ring.addRoundedRectangle (outer, 6.0f);
    ring.addRoundedRectangle (inner, innerCorner);
    // Even-odd filling makes the inner rectangle a hole. Under the non-zero rule both rectangles,
    // added in the same direction, would fill as one and cover the face.
    ring.setUsingNonZeroWinding (false);
    g.setGradientFill (juce::ColourGradient (surface.brighter (0.3025f).withAlpha (0.95f), outer.getX() + 0.2f * outer.getWidth(),
                                             outer.getY() + 0.1f * outer.getHeight(), surface.darker (0.875f).withAlpha (0.95f),
                                             outer.getRight(), outer.getBottom(), false));
    g.fillPath (ring);

    strokeRounded (g, outer, 6.0f, surface.brighter (0.33f).withAlpha (0.45f * alpha), 1.0f);
    strokeRounded (g, inner, innerCorner, surface.darker (0.735f).withAlpha (0.75f * alpha), 1.0f);
}

// Paints the groove from the bottom up: gradient, edge lines, glow and finally the texture over
// all of them.
void PluginLookAndFeel::drawSliderTrack (juce::Graphics& g, juce::Rectangle<float> track, juce::Colour surface, float alpha,
                                         bool hot, bool enabled) const
{
    if (track.isEmpty())
        return;

    const float x = track.getX(), y = track.getY(), w = track.getWidth(), h = track.getHeight();
    // Half the shorter side gives fully round ends, until the cap of 5 is reached: a track 8 px
    // thick gets 4, one 20 px thick gets 5.
    const float c = std::min (0.5f * std::min (w, h), 5.0f);

    // The second point sets the radius of this radial gradient. For a track 200 x 8 it is about 70
    // px around x 30, so the right half shows the end colour throughout.
    juce::ColourGradient groove (hot ? surface.brighter (0.055f) : surface.brighter (0.033f), x + 0.15f * w, y + 0.1f * h,
                                 hot ? surface.darker (0.826f) : surface.darker (1.001f), x + 0.5f * w, y + 1.15f * h, true);
    groove.addColour (0.4, hot ? surface.darker (0.406f) : surface.darker (0.504f));
    g.setGradientFill (groove);
    g.fillRoundedRectangle (track, c);

    // A dark line half a pixel outside the edge and a light one half a pixel inside it make the
    // groove look sunken.
    strokeRounded (g, track.expanded (0.5f), c, surface.darker (0.945f).withAlpha ((hot ? 0.5f : 0.62f) * alpha), 1.0f);
    strokeRounded (g, shrunk (track, 0.5f), c, surface.brighter (0.165f).withAlpha ((hot ? 0.2f : 0.12f) * alpha), 1.0f);

    // hot may be true for a disabled slider here, since drawLinearSlider doesn't mask it, so
    // enabled is tested as well.
    if (hot && enabled)
    {
        // The glow at 0.55 x alpha of its own strength.
        const auto glow = palette.textColour.interpolatedWith (palette.backgroundColour, 0.6f);
        drawInnerGlow (g, roundedPath (shrunk (track, 0.5f), c), glow.withMultipliedAlpha (0.55f * alpha), 3, 2.0f, { -1.0f, -1.0f });
    }

    manager.fillWithTexture (g, track, false, PluginLookAndFeelManager::sliderTexture, PluginLookAndFeelManager::textureRoundedRectangle,
                             hot ? 0.4416f : 0.3936f, false);
}

void PluginLookAndFeel::drawSliderFill (juce::Graphics& g, juce::Rectangle<float> track, juce::Rectangle<float> fill,
                                        juce::Colour surface, juce::Colour ink, juce::Colour slotTint, float alpha, bool hot) const
{
    // Catches the empty fill of a range without length, and slivers too thin to show a gradient.
    if (fill.getWidth() <= 1.0f || fill.getHeight() <= 1.0f)
        return;

    const float k = std::min (0.5f * std::min (track.getWidth(), track.getHeight()), 4.0f);
    const auto fillTint = ink.interpolatedWith (slotTint, hot ? 0.28f : 0.18f);

    const juce::Graphics::ScopedSaveState state (g);
    // The fill of a single-value slider isn't clipped by its caller. This keeps the fill and its
    // glow within the rounded track; the saved state restores the old clip on return.
    g.reduceClipRegion (roundedPath (track, k));

    // A soft halo reaching up to 2 px past the fill. It is painted first, so the face covers its
    // middle.
    const auto glow = track.expanded (2.0f).getIntersection (fill.expanded (2.0f));

    if (! glow.isEmpty())
        fillRounded (g, glow, k, fillTint.withAlpha ((hot ? 0.2f : 0.14f) * alpha));

    juce::ColourGradient face (fillTint.brighter (0.099f).withAlpha (0.95f * alpha), fill.getX(), fill.getY(),
                               fillTint.darker (0.77f).withAlpha (0.95f * alpha), fill.getRight(), fill.getBottom(), true);
    // The middle stop mixes in some of the surface colour, which ties the fill to the body around
    // it.
    face.addColour (0.55, fillTint.interpolatedWith (surface.brighter (0.33f), 0.35f).withAlpha (0.95f * alpha));
    g.setGradientFill (face);
    g.fillRoundedRectangle (fill, k);

    strokeRounded (g, fill, k, fillTint.brighter (0.2475f).withAlpha ((hot ? 0.2f : 0.14f) * alpha), 1.0f);
    manager.fillWithTexture (g, fill, false, PluginLookAndFeelManager::sliderTexture, PluginLookAndFeelManager::textureRoundedRectangle, 0.36f, false);
    drawInnerGlow (g, roundedPath (fill, k), palette.textColour.interpolatedWith (palette.backgroundColour, 0.6f), 3, 2.0f,
                   { -1.0f, -1.0f });
}

// Used for the single thumb and for both thumbs of a two-value slider; its proportions derive from
// the shorter side m, so it works for either orientation.
void PluginLookAndFeel::drawSliderThumb (juce::Graphics& g, juce::Component& slider, juce::Rectangle<float> thumb,
                                         juce::Colour surface, juce::Colour ink, juce::Colour slotTint, float alpha, bool hot,
                                         bool enabled) const
{
    if (thumb.isEmpty())
        return;

    const float x = thumb.getX(), y = thumb.getY(), w = thumb.getWidth(), h = thumb.getHeight();
    const float m = std::min (w, h);
    const float k = std::min (0.5f * m, 5.0f);

    drawControlShadow (g, slider, thumb);

    g.setGradientFill (juce::ColourGradient (surface.brighter (0.055f), x + 0.25f * w, y + 0.1f * h, surface.darker (0.805f),
                                             x + 0.5f * w, y + h, true));
    g.fillRoundedRectangle (thumb, k);
    strokeRounded (g, thumb, k, surface.brighter (0.22f).withAlpha (0.16f * alpha), 1.0f);

    const float gi = 0.18f * m;
    // A pale highlight shifted to the top left. On a thumb of 20 x 12, m is 12 and gi 2.16, so it
    // starts 1.2 px from the left and 0.96 px from the top and measures 15.68 x 7.68.
    fillRounded (g, { x + gi - 0.08f * m, y + gi - 0.1f * m, std::max (0.0f, w - 2.0f * gi), std::max (0.0f, h - 2.0f * gi) },
                 std::min (0.35f * m, k), white.withAlpha ((enabled ? 0.1f : 0.06f) * alpha));

    strokeRounded (g, shrunk (thumb, 2.0f), k, ink.interpolatedWith (slotTint, 0.35f).withAlpha ((hot ? 0.55f : 0.4f) * alpha), 1.0f);

    if (enabled)
    {
        const float s = 0.3f * m;
        g.setColour (ink.withAlpha ((hot ? 0.55f : 0.4f) * alpha));

        // The grip line runs along the longer side, and a square thumb counts as wide. On a thumb
        // of 20 x 12 it is 12.8 px long, 3.6 px from either end.
        if (w >= h)
            g.fillRect (juce::Rectangle<float> (x + s, y + h * 0.5f - 0.5f, std::max (0.0f, w - 2.0f * s), 1.0f));
        else
            g.fillRect (juce::Rectangle<float> (x + w * 0.5f - 0.5f, y + s, 1.0f, std::max (0.0f, h - 2.0f * s)));
    }

    manager.fillWithTexture (g, thumb, false, PluginLookAndFeelManager::sliderTexture, PluginLookAndFeelManager::textureRoundedRectangle, 0.408f, false);

    if (hot)
        drawInnerGlow (g, roundedPath (thumb, k), palette.textColour.interpolatedWith (palette.backgroundColour, 0.6f), 3, 2.0f,
                       { -1.0f, -1.0f });
}

//==============================================================================
void PluginLookAndFeel::drawFlatLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                              float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                              juce::Slider& slider) const
{
    const bool enabled = slider.isEnabled();
    // Unlike in the textured path, a disabled slider is never hot here, so the thumb method needs
    // no enabled flag.
    const bool hot = enabled && isSliderHot (slider);
    const float alpha = enabled ? 1.0f : 0.42f;
    const auto accent = (slot == ThemeSlot::normal ? palette.focusColour : palette.slotColour).withMultipliedAlpha (alpha);
    const bool horizontal = slider.isHorizontal();

    // The track is 18% of the size across the travel, kept between 4 and 6 px, with a corner of
    // half that. A height of 20 gives 3.6 and so 4 with corner 2; 30 gives 5.4 with 2.7; 40 gives
    // 7.2 and so 6 with 3.
    float t = 0.18f * (float) (horizontal ? height : width);
    float corner;

    if (t < 4.0f)
        t = 4.0f, corner = 2.0f;
    else if (t > 6.0f)
        t = 6.0f, corner = 3.0f;
    else
        corner = t / 2.0f;

    // The track extends 4 px past both ends of the travel: x 10 and width 100 make it run from 6
    // to 114 before nearest is applied. Subtracting corner, half the thickness, centres it across.
    const auto track = horizontal ? juce::Rectangle<float> (nearest ((float) x - 4.0f), nearest ((float) y + (float) height / 2.0f - corner),
                                                            nearest ((float) width + 8.0f), nearest (t))
                                  : juce::Rectangle<float> (nearest ((float) x + (float) width / 2.0f - corner), nearest ((float) y - 4.0f),
                                                            nearest (t), nearest ((float) height + 8.0f));

    fillRounded (g, track, corner, palette.trackColour.withMultipliedAlpha (alpha));
    strokeRounded (g, shrunk (track, 0.5f), corner, palette.textColour.withAlpha (0.12f * alpha), 1.0f);

    float from, to;

    if (isTwoValueStyle (style) || isThreeValueStyle (style))
    {
        // Sorted because on a vertical slider the greater value has the smaller y coordinate.
        from = std::min (minSliderPos, maxSliderPos);
        to = std::max (minSliderPos, maxSliderPos);
    }
    else
    {
        const float anchor = fillAnchor (slider, minSliderPos);
        from = std::min (anchor, sliderPos);
        to = std::max (anchor, sliderPos);
    }

    const auto fill = clipSpanToTrack (track, from, to, horizontal);

    if ((horizontal ? fill.getWidth() : fill.getHeight()) > 0.0f)
        fillRounded (g, fill, corner, accent);

    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    if (isTwoValueStyle (style) || isThreeValueStyle (style))
    {
        drawFlatSliderThumb (g, fx, fy, fw, fh, minSliderPos, horizontal, false, hot, alpha, accent);
        drawFlatSliderThumb (g, fx, fy, fw, fh, maxSliderPos, horizontal, false, hot, alpha, accent);
    }

    // The middle thumb of a three-value slider is drawn last, so it stays visible where it
    // overlaps an end thumb.
    if (! isTwoValueStyle (style))
        drawFlatSliderThumb (g, fx, fy, fw, fh, sliderPos, horizontal, isThreeValueStyle (style), hot, alpha, accent);
}

// Sizes the thumb from the room across the travel and centres it on pos. The hot state changes
// just the outline; the caller has already taken the enabled state into account.
void PluginLookAndFeel::drawFlatSliderThumb (juce::Graphics& g, float x, float y, float width, float height, float pos,
                                             bool horizontal, bool mainOfThree, bool hot, float alpha,
                                             juce::Colour accent) const
{
    const float span = horizontal ? height : width;
    const float c = std::clamp (nearest (0.64f * span), 14.0f, 20.0f);
    // The unrounded thickness is kept for centring, so that nearest acts on the final position
    // alone and not on an already rounded half. A span of 30 gives 10.2 here.
    const float eExact = std::clamp (0.34f * span, 8.0f, 11.0f);
    const float e = std::clamp (nearest (0.34f * span), 8.0f, 11.0f);

    const auto thumb = horizontal ? juce::Rectangle<float> (nearest (pos - eExact / 2.0f), nearest (y + height / 2.0f - c / 2.0f), e, c)
                                  : juce::Rectangle<float> (nearest (x + width / 2.0f - c / 2.0f), nearest (pos - eExact / 2.0f), c, e);
    const float k = std::min (0.45f * std::min (thumb.getWidth(), thumb.getHeight()), 4.0f);

    // A flat shadow: the same shape 1.5 px lower, painted before the thumb covers most of it.
    fillRounded (g, thumb.translated (0.0f, 1.5f), k, black.withAlpha (0.1f * alpha));
    fillRounded (g, thumb, k, (mainOfThree ? palette.buttonOnColour : palette.headerColour).withMultipliedAlpha (alpha));

    if (hot)
        strokeRounded (g, shrunk (thumb, 0.5f), k, accent.withAlpha (0.52f * alpha), 1.5f);
    else
        strokeRounded (g, shrunk (thumb, 0.5f), k, palette.textColour.withAlpha (0.22f * alpha), 1.0f);
}

//==============================================================================
void PluginLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                          float startAngle, float endAngle, juce::Slider& slider)
{
    // Needs more than 12 px both ways; anything smaller is left blank.
    if (width - 12 <= 0 || height - 12 <= 0)
        return;

    const auto geo = PluginWidgetGeometry::rotaryGeometry ((float) x, (float) y, (float) width, (float) height);
    const float d = geo.diameter;
    const float radius = d / 2.0f;
    const float cx = geo.left + radius, cy = geo.top + radius;
    const bool enabled = slider.isEnabled();
    const bool hot = enabled && isSliderHot (slider);
    const float alpha = enabled ? 1.0f : 0.42f;
    const bool light = palette.isLight;
    const auto accent = (slot == ThemeSlot::normal ? (light ? palette.focusColour : palette.accentColour) : palette.slotColour).withMultipliedAlpha (alpha);
    const auto text = palette.textColour;

    // The angle grows linearly with the proportion: from 4 to 8 radians, a proportion of 0.25
    // lands on 5.
    const float valueAngle = startAngle + proportion * (endAngle - startAngle);
    float anchorAngle = startAngle;
    bool zeroTick = false;

    // A range that lies on both sides of zero is filled from zero instead of from its start,
    // unless minRelative is set. For -10 to 10 without skew, zero has proportion 0.5 and the
    // anchor is halfway round; a range of 0 to 10 starts at startAngle.
    if (! flag (slider, Property::minRelative) && slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
    {
        anchorAngle = startAngle + (float) slider.valueToProportionOfLength (0.0) * (endAngle - startAngle);
        zeroTick = true;
    }

    const float thickness = geo.thickness;
    const float half = thickness / 2.0f;
    const float ar = geo.arcRadius;
    const juce::PathStrokeType arcStroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (cx, cy, ar, ar, 0.0f, startAngle, endAngle, true);
    g.setColour (text.withAlpha ((light ? 0.13f : 0.11f) * alpha));
    g.strokePath (background, arcStroke);

    // Marks zero across the full thickness of the arc. It comes before the value arc, which may
    // cover part of it.
    if (zeroTick)
    {
        const auto inner = PluginWidgetGeometry::pointOnCircle (cx, cy, ar - half, anchorAngle);
        const auto outer = PluginWidgetGeometry::pointOnCircle (cx, cy, ar + half, anchorAngle);
        g.setColour (text.withAlpha (0.45f * alpha));
        g.drawLine ({ inner, outer }, 1.5f);
    }

    // With rounded caps even an arc of almost no length would leave a dot at the anchor, so it is
    // skipped when the value rests there.
    if (std::abs (valueAngle - anchorAngle) > 0.001f)
    {
        juce::Path value;
        // Values below the anchor have the smaller angle, so the two are sorted to draw from the
        // lower to the higher one.
        value.addCentredArc (cx, cy, ar, ar, 0.0f, std::min (anchorAngle, valueAngle), std::max (anchorAngle, valueAngle), true);
        g.setColour (hot ? accent.interpolatedWith (text, 0.2f) : accent);
        g.strokePath (value, arcStroke);
    }

    const float i = geo.faceInset;
    const juce::Rectangle<float> face (geo.left + i, geo.top + i, std::max (0.0f, d - 2.0f * i), std::max (0.0f, d - 2.0f * i));
    g.setColour ((light ? palette.headerColour : palette.backgroundColour.interpolatedWith (text, 0.08f)).withMultipliedAlpha (alpha));
    g.fillEllipse (face);

    // The light theme keeps the face plain; on dark ones the texture goes above the face and below
    // its outline and pointer.
    if (! light)
        manager.fillWithTexture (g, face, false, PluginLookAndFeelManager::sliderTexture, PluginLookAndFeelManager::textureEllipse, 0.24f * alpha, true);

    if (hot)
    {
        g.setColour (accent.withAlpha (0.55f * alpha));
        g.drawEllipse (shrunk (face, 0.5f), 1.5f);
    }
    else
    {
        g.setColour (text.withAlpha ((light ? 0.16f : 0.1f) * alpha));
        g.drawEllipse (shrunk (face, 0.5f), 1.0f);
    }

    const float f = face.getWidth() / 2.0f;
    juce::Path pointer;
    // The pointer covers 40% to 84% of the face radius: on a face 40 px wide it runs from 8 to
    // 16.8 px off the centre. It uses the same valueAngle as the arc, so the two agree.
    pointer.startNewSubPath (PluginWidgetGeometry::pointOnCircle (cx, cy, 0.4f * f, valueAngle));
    pointer.lineTo (PluginWidgetGeometry::pointOnCircle (cx, cy, 0.84f * f, valueAngle));
    g.setColour (text.withAlpha (0.88f * alpha));
    // The width is 7% of the radius within limits: radius 20 gives 1.4 and so 2, 40 gives 2.8, and
    // 60 gives 4.2 and so 3.5.
    g.strokePath (pointer, juce::PathStrokeType (std::clamp (0.07f * radius, 2.0f, 3.5f), juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
}
