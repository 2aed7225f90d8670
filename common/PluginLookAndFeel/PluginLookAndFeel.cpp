/*
 * Derives a palette from four of the manager's colours (this slot's, source, normal and output)
 * and draws the shared parts of controls with it: shadows, combo bodies, raised panels and arrows.
 * updateColourScheme fills the palette, hands the colours to JUCE and raises changeCounter; the
 * drawing methods only read the palette, so it has to run before they paint and again after the
 * manager's colours change. The methods choose colours for a light or dark theme, and the free
 * functions at the end paint with just what they are passed.
 */
#include "PluginLookAndFeel/PluginLookAndFeel.h"

#include "PluginLookAndFeel/PluginLookAndFeelHelpers.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <algorithm>
#include <cmath>

using namespace PluginLookAndFeelHelpers;

namespace
{
// Largest of R, G, B over 255.
float brightnessOf (juce::Colour c) noexcept
{
    // The largest channel counts, not the perceived lightness: pure blue is as bright as white
    // here, at 1.0.
    return static_cast<float> (std::max ({ c.getRed(), c.getGreen(), c.getBlue() })) / 255.0f;
}
} // namespace

juce::Colour PluginLookAndFeel::Palette::get (int number) const noexcept
{
    switch (number)
    {
        case 0: return slotColour;
        case 1: return accentColour;
        case 2: return backgroundColour;
        case 3: return textColour;
        case 4: return raisedColour;
        case 5: return headerColour;
        case 6: return fillColour;
        case 7: return trackColour;
        case 8: return buttonOnColour;
        case 9: return outlineColour;
        case 10: return dividerColour;
        case 11: return selectionColour;
        case 12: return tooltipOutlineColour;
        case 13: return focusColour;
        case 14: return headerTextColour;
        // A default juce::Colour is fully transparent, so an unknown number paints nothing.
        default: return {};
    }
}

// Does not fill the palette: updateColourScheme has to be called before anything is drawn with it.
PluginLookAndFeel::PluginLookAndFeel (PluginLookAndFeelManager& m, int s)
    : manager (m), slot (s)
{
}

juce::Colour PluginLookAndFeel::getSlotColour() const
{
    // Asks the manager each time, so it can run ahead of palette.slotColour until the next
    // updateColourScheme.
    return manager.getColour (slot);
}

juce::Colour PluginLookAndFeel::getBaseSlotColour() const
{
    return manager.getBaseColour (slot);
}

// Works in three steps that build on each other: the palette, JUCE's general colour scheme, then
// the colours of single widgets. Within the palette the order counts too, since later colours are
// mixed from earlier ones.
void PluginLookAndFeel::updateColourScheme()
{
    auto scheme = getCurrentColourScheme();
    auto& p = palette;

    p.slotColour = manager.getColour (slot);
    p.accentColour = manager.getColour (ThemeSlot::source);

    const auto normal = manager.getColour (ThemeSlot::normal);
    // A normal colour below half brightness is the background as it stands; a brighter one moves
    // halfway to white, so a channel of 155 becomes 205. Brightening never lowers a channel, so
    // the theme turns light exactly when the normal colour has a brightness of 0.5 or more.
    p.backgroundColour = brightnessOf (normal) < 0.5f ? normal : normal.brighter (1.0f);
    p.isLight = brightnessOf (p.backgroundColour) >= 0.5f;

    const auto output = manager.getColour (ThemeSlot::output);
    const bool light = p.isLight;
    const auto background = p.backgroundColour;
    const auto accent = p.accentColour;

    if (light)
    {
        // The light surfaces differ by how far they are mixed towards white. Leaving the slight
        // accent tint aside, the raised colour keeps 45% of the background's distance to white,
        // the header 0.45 * 0.58 = 26% and the fill 18%. The text colour has to be set before the
        // track and the outlines, the raised colour before the header, and the fill and focus
        // colours before buttonOnColour, which mixes them.
        p.textColour = output.interpolatedWith (black, 0.045f).withMultipliedSaturation (1.04f).withAlpha (0.98f);
        p.raisedColour = background.interpolatedWith (white, 0.55f).interpolatedWith (accent, 0.01f);
        p.headerColour = p.raisedColour.interpolatedWith (white, 0.42f);
        p.fillColour = background.interpolatedWith (white, 0.82f).interpolatedWith (accent, 0.004f);
        p.trackColour = background.interpolatedWith (p.textColour, 0.10f).interpolatedWith (accent, 0.008f);
        p.focusColour = accent.darker (0.08f);
        p.buttonOnColour = p.fillColour.interpolatedWith (p.focusColour, 0.16f);
        p.outlineColour = p.textColour.withAlpha (0.22f);
        p.dividerColour = p.textColour.withAlpha (0.18f);
        p.selectionColour = accent.withAlpha (0.13f);
        p.tooltipOutlineColour = p.textColour.withAlpha (0.30f);
        p.headerTextColour = p.textColour.withAlpha (0.84f);
    }
    else
    {
        // In the dark theme fill, track and outline are all the background itself, so they do not
        // set a control apart by colour; shading and shadows have to do that. The raised colour is
        // slightly transparent and lets through what lies beneath it. Focus takes the slot's
        // colour here, where the light theme uses the accent.
        p.textColour = output;
        p.raisedColour = background.withAlpha (0.91f);
        p.headerColour = background.brighter (0.08f);
        p.fillColour = background;
        p.trackColour = background;
        p.focusColour = p.slotColour;
        p.buttonOnColour = p.textColour;
        p.outlineColour = background;
        p.dividerColour = p.textColour.withAlpha (0.20f);
        p.selectionColour = accent.withAlpha (0.18f);
        p.tooltipOutlineColour = p.textColour;
        p.headerTextColour = p.textColour.withAlpha (0.84f);
    }

    const auto text = p.textColour;
    // A selection is white on a darkened accent in the light theme; in the dark one text and
    // background swap places.
    const auto highlightedText = light ? white : background;
    const auto highlightedFill = light ? p.focusColour.darker (0.12f) : text;

    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    scheme.setUIColour (UI::windowBackground, background);
    scheme.setUIColour (UI::widgetBackground, background.withAlpha (0.0f));
    scheme.setUIColour (UI::menuBackground, light ? p.fillColour : p.raisedColour);
    scheme.setUIColour (UI::outline, text.withAlpha (light ? 0.22f : 0.10f));
    scheme.setUIColour (UI::defaultText, text);
    scheme.setUIColour (UI::defaultFill, light ? p.fillColour : text);
    scheme.setUIColour (UI::highlightedText, highlightedText);
    scheme.setUIColour (UI::highlightedFill, highlightedFill);
    scheme.setUIColour (UI::menuText, text);
    // JUCE resets its standard widget colours from the scheme in this call, so the setColour calls
    // have to follow it; made earlier, those for the same ids would be overwritten.
    setColourScheme (scheme);

    using namespace juce;
    // These are defaults for components that use this look-and-feel: a colour set on a component
    // itself takes precedence over them.
    setColour (BooleanPropertyComponent::backgroundColourId, background);
    setColour (ResizableWindow::backgroundColourId, background);
    setColour (TabbedButtonBar::tabOutlineColourId, background.interpolatedWith (text, light ? 0.14f : 0.20f));
    setColour (TooltipWindow::backgroundColourId, p.fillColour);
    setColour (ProgressBar::backgroundColourId, p.trackColour);
    setColour (AlertWindow::backgroundColourId, background);
    setColour (TextEditor::backgroundColourId, p.fillColour);
    setColour (ComboBox::backgroundColourId, p.fillColour);
    setColour (ComboBox::outlineColourId, p.outlineColour);
    setColour (ListBox::backgroundColourId, p.fillColour);
    setColour (ListBox::outlineColourId, p.dividerColour);
    setColour (TableHeaderComponent::backgroundColourId, p.headerColour);
    setColour (TableHeaderComponent::outlineColourId, p.dividerColour);
    setColour (TableHeaderComponent::highlightColourId, p.selectionColour);
    setColour (Slider::backgroundColourId, p.fillColour);
    setColour (Slider::textBoxBackgroundColourId, p.fillColour);
    setColour (Slider::textBoxOutlineColourId, p.outlineColour);
    setColour (Slider::textBoxHighlightColourId, highlightedFill);
    setColour (TextButton::buttonColourId, p.fillColour);
    setColour (TextButton::buttonOnColourId, p.buttonOnColour);
    setColour (TabbedButtonBar::tabTextColourId, text);
    setColour (TabbedButtonBar::frontOutlineColourId, text.withAlpha (0.60f));
    setColour (TabbedButtonBar::frontTextColourId, text);
    setColour (ScrollBar::thumbColourId, light ? text.withAlpha (0.46f) : text);
    setColour (TooltipWindow::textColourId, text);
    setColour (TooltipWindow::outlineColourId, p.tooltipOutlineColour);
    setColour (ToggleButton::textColourId, text);
    setColour (ProgressBar::foregroundColourId, light ? accent.darker (0.08f) : text);
    setColour (AlertWindow::textColourId, text);
    setColour (AlertWindow::outlineColourId, p.tooltipOutlineColour);
    setColour (CaretComponent::caretColourId, text);
    setColour (TextEditor::outlineColourId, text.withAlpha (light ? 0.22f : 0.60f));
    // Only the light theme marks the focused editor by its outline colour; in the dark one both
    // outlines are the text colour at 0.60.
    setColour (TextEditor::focusedOutlineColourId,
               light ? accent.darker (0.08f).withAlpha (0.55f) : text.withAlpha (0.60f));
    setColour (TextEditor::highlightColourId, highlightedFill);
    setColour (TextEditor::highlightedTextColourId, highlightedText);
    setColour (ComboBox::arrowColourId, text);
    setColour (ComboBox::textColourId, text);
    setColour (Label::textColourId, text);
    setColour (ListBox::textColourId, text);
    setColour (TableHeaderComponent::textColourId, p.headerTextColour);
    setColour (TextEditor::textColourId, text);
    setColour (TextButton::textColourOffId, text);
    // A button that is on is filled with the text colour in the dark theme, so its label needs the
    // background colour to be readable. The light theme's fill is only tinted, and the normal text
    // still shows on it.
    setColour (TextButton::textColourOnId, light ? text : background);
    setColour (HyperlinkButton::textColourId, text);
    setColour (Slider::thumbColourId, p.slotColour);

    // Counts each run, even one that ends with the same colours; applyOwnLookAndFeel passes the
    // count on to the manager.
    ++changeCounter;
}

//==============================================================================
juce::Colour PluginLookAndFeel::recedeColour (juce::Colour colour, float amount) const
{
    // Moves a colour towards the theme's own end of the scale, lighter on light and darker on
    // dark. An amount of 0.5 gives brighter (0.37) or darker (0.35).
    return palette.isLight ? colour.brighter (amount * 0.74f) : colour.darker (amount * 0.7f);
}

juce::Colour PluginLookAndFeel::raiseColour (juce::Colour colour, float amount) const
{
    // Goes the opposite way to recedeColour, with smaller factors: 0.5 gives darker (0.24) or
    // brighter (0.275). One does not undo the other, so keep the original colour instead of
    // converting back.
    return palette.isLight ? colour.darker (amount * 0.48f) : colour.brighter (amount * 0.55f);
}

void PluginLookAndFeel::applyOwnLookAndFeel (juce::Component& component)
{
    // The look-and-feel comes from the manager by slot, and the count is read from that object,
    // not from this one, so the two belong together. The manager must hold one for the slot, since
    // the pointer is used at once.
    auto* own = manager.getLookAndFeel (slot);
    manager.applyLookAndFeel (&component, own, slot, own->changeCounter);
}

void PluginLookAndFeel::textureOverlay (juce::Graphics& g, const juce::Path& clip, juce::Rectangle<float> r,
                                        float opacity) const
{
    // The texture is laid over a rectangle, and the clip cuts it to the path. The saved state
    // lifts the clip again on return; without it the caller's later drawing would be cut off too.
    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (clip);
    manager.fillWithTexture (g, r, false, PluginLookAndFeelManager::backgroundTexture, PluginLookAndFeelManager::textureRoundedRectangle, opacity, false);
}

void PluginLookAndFeel::drawControlShadow (juce::Graphics& g, const juce::Component& component,
                                           juce::Rectangle<float> r) const
{
    if (r.getWidth() <= 0.0f || r.getHeight() <= 0.0f)
        return;

    const bool enabled = component.isEnabled();

    if (palette.isLight)
    {
        const auto s = black.withAlpha (enabled ? 0.15f : 0.09f);
        const juce::Rectangle<float> grown (r.getX() - 0.5f, r.getY() - 0.5f, std::max (0.0f, r.getWidth() + 1.0f),
                                            std::max (0.0f, r.getHeight() + 1.0f));
        // A wide, centred shadow at half strength goes down first, then a tighter one shifted 1.5
        // down. For an enabled control the alphas are about 0.075 and 0.15, before drawSoftShadow
        // scales them by 0.8.
        drawSoftShadow (g, s.withAlpha (s.getFloatAlpha() * 0.5f), grown, { 0.0f, 0.0f }, 10.0f);
        drawSoftShadow (g, s, grown, { 0.0f, 1.5f }, 8.0f);
    }
    else
    {
        // The dark theme has one shadow, tinted by the background and shifted right and down. It
        // needs a much higher alpha than the light theme's to show on a dark surface.
        const auto s = palette.backgroundColour.interpolatedWith (black, 0.42f).withAlpha (enabled ? 0.42f : 0.25f);
        const juce::Rectangle<float> grown (r.getX() - 1.0f, r.getY() - 1.0f, std::max (0.0f, r.getWidth() + 2.0f),
                                            std::max (0.0f, r.getHeight() + 2.0f));
        drawSoftShadow (g, s, grown, { 1.5f, 1.75f }, 6.0f);
    }
}

void PluginLookAndFeel::drawUpDownArrows (juce::Graphics& g, float x, float y, float w, float h) const
{
    // The larger pair, almost entirely in the background colour, forms a rim behind the smaller,
    // clearer pair drawn after it. In a 14 by 14 box they get 11 and 9 units of height, both
    // centred on the same point.
    drawArrowPair (g, palette.textColour, palette.backgroundColour, { x + 1.5f, y + 1.5f },
                   { std::max (0.0f, w - 3.0f), std::max (0.0f, h - 3.0f) }, 0.8f);
    drawArrowPair (g, palette.textColour, palette.backgroundColour, { x + 2.5f, y + 2.5f },
                   { std::max (0.0f, w - 5.0f), std::max (0.0f, h - 5.0f) }, 0.0f);
}

void PluginLookAndFeel::drawComboLikeBody (juce::Graphics& g, juce::Colour colour, bool enabled, bool hot, bool down,
                                           juce::Rectangle<float> r, bool highlight, bool withArrows) const
{
    using PluginWidgetGeometry::nearest;
    const auto body = PluginWidgetGeometry::comboBodyRectangle (r);
    const auto shape = roundedPath (body, 6.0f);
    // The arrows' box is 14 wide and starts 20 before the right edge, which leaves about 6 beside
    // it. It is centred in height: a body 30 high has 8 above and below.
    const float arrowX = nearest (body.getX() + body.getWidth() - 20.0f);
    const float arrowY = body.getY() + (body.getHeight() - 14.0f) / 2.0f;

    if (palette.isLight)
    {
        const float k = enabled ? 1.0f : 0.42f;
        // The colour for hover, press and outline: the accent when highlighted, otherwise the
        // slot's colour, with the focus colour standing in for the normal slot.
        const auto a = highlight ? palette.accentColour.darker (0.08f) : (slot == ThemeSlot::normal ? palette.focusColour : palette.slotColour);

        // Only 18% of the caller's colour remains, so differently coloured controls look nearly
        // alike in the light theme.
        auto f = colour.interpolatedWith (palette.fillColour, 0.82f);

        if (down)
            f = f.interpolatedWith (a, 0.08f);
        else if (hot)
            f = f.interpolatedWith (a, 0.035f);

        g.setColour (f.withMultipliedAlpha (k));
        g.fillPath (shape);

        // Hover is tested first, so a highlighted control under the mouse gets the stronger hover
        // outline.
        const auto outline = hot ? a.withAlpha (0.36f) : highlight ? a.withAlpha (0.26f)
                                                                   : palette.textColour.withAlpha (0.17f);
        strokePath (g, shape, outline.withMultipliedAlpha (k), hot ? 1.5f : 1.0f);

        if (withArrows)
        {
            g.setColour (palette.textColour.withAlpha (0.08f * k));
            g.fillRect (juce::Rectangle<float> (arrowX, nearest (body.getY()), 1.0f, nearest (body.getHeight())));
            drawUpDownArrows (g, arrowX, arrowY, 14.0f, 14.0f);
        }

        return;
    }

    // From here on the theme is dark. The state is shaded into the base before the tint is mixed
    // from it, so both ends of the panel's gradient follow a press or hover.
    const auto base = stateShade (colour.interpolatedWith (black, 0.22f), enabled, down, hot);
    const auto tint = base.interpolatedWith (palette.slotColour, highlight ? 0.06f : 0.03f);
    drawRaisedPanel (g, shape, body, { base, tint, 0.34f, 0.66f, 0.0385f, 0.224f, 0.08f, 0.42f, 0.05f }, hot);

    if (enabled && (highlight || hot))
    {
        const auto q = highlight ? palette.accentColour.interpolatedWith (palette.textColour, 0.5f) : palette.slotColour;
        const float first = highlight ? (hot ? 0.14f : 0.1f) : 0.14f;
        // A wide, faint stroke below a narrower one makes the edge glow. Disabled controls never
        // reach this, whatever their other flags say.
        strokePath (g, shape, q.withAlpha (first), 2.5f);
        strokePath (g, shape, q.withAlpha (hot ? 0.3f : 0.24f), highlight ? 1.5f : 1.0f);
    }

    if (withArrows)
        drawUpDownArrows (g, arrowX, arrowY, 14.0f, 14.0f);
}

void PluginLookAndFeel::drawRaisedPanel (juce::Graphics& g, const juce::Path& body, juce::Rectangle<float> r,
                                         const RaisedPanel& style, bool hot) const
{
    // Runs from a lightened base on the top edge to a darkened one on the bottom edge, slanting
    // where lightX and darkX differ, with the tint just past the middle. Texture, bevel and sheen
    // are painted over it in that order.
    juce::ColourGradient gradient (style.base.brighter (style.lighten), r.getX() + style.lightX * r.getWidth(), r.getY(),
                                   style.base.darker (style.darken), r.getX() + style.darkX * r.getWidth(), r.getBottom(), false);
    gradient.addColour (0.55, style.tint.darker (style.tintDarken));
    g.setGradientFill (gradient);
    g.fillPath (body);

    textureOverlay (g, body, r, hot ? 0.0552f : 0.048f);

    drawBevelRings (g, r, 6.0f, 5.0f, 0.32f, 0.2f);

    // The sheen keeps 2 clear on each side, and its height is a share of what remains: a panel 24
    // high with a share of 0.5 gets 10. At a height of 4 or less it has none.
    const float sheenHeight = r.getHeight() > 4.0f ? style.sheenShare * (r.getHeight() - 4.0f) : 0.0f;
    drawSheen (g, { r.getX() + 2.0f, r.getY() + 2.0f, std::max (0.0f, r.getWidth() - 4.0f), sheenHeight }, 4.0f,
               white.withAlpha (style.sheenAlpha));
}

//==============================================================================
void drawSoftShadow (juce::Graphics& g, juce::Colour colour, int layers, juce::Rectangle<float> r, float radius,
                     juce::Point<float> offset, float spread)
{
    if (r.getWidth() <= 0.0f || r.getHeight() <= 0.0f || layers < 1 || spread <= 0.0f)
        return;

    // Scales the alpha to 80% in whole byte steps: 128 becomes 102, which is 0.4.
    const auto alphaByte = (juce::uint8) std::min (255, juce::roundToInt (colour.getAlpha() * 0.8f));
    const float a = (float) alphaByte / 255.0f;
    const auto base = colour.withAlpha (1.0f);

    // A single layer is drawn apart, because the loop divides by layers - 1.
    if (layers == 1)
    {
        g.setColour (base.withAlpha (a));
        g.fillRoundedRectangle (r.translated (offset.x, offset.y), radius);
        return;
    }

    // Paints from the widest layer to the tightest, and the overlaps add up to a shadow that
    // darkens inwards. With seven layers the outermost has alpha 0, the middle one (t = 0.5) grows
    // by half the spread at a quarter of the alpha, and the last has the rectangle's own size at
    // full alpha. The corner radius grows along, which keeps the corners concentric.
    for (int i = layers - 1; i >= 0; --i)
    {
        const float t = (float) i / (float) (layers - 1);
        const float grow = spread * t;
        g.setColour (base.withAlpha (a * (1.0f - t) * (1.0f - t)));
        g.fillRoundedRectangle ({ r.getX() - grow + offset.x, r.getY() - grow + offset.y,
                                  std::max (0.0f, r.getWidth() + 2.0f * grow), std::max (0.0f, r.getHeight() + 2.0f * grow) },
                                radius + grow);
    }
}

void drawSoftShadow (juce::Graphics& g, juce::Colour colour, juce::Rectangle<float> r, juce::Point<float> offset,
                     float spread)
{
    drawSoftShadow (g, colour, 7, r, 5.0f, offset, spread);
}

void drawInnerGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, int count, float width,
                    juce::Point<float> offset)
{
    if (width <= 0.0f || count <= 0)
        return;

    const float a = colour.getFloatAlpha();
    const auto base = colour.withAlpha (1.0f);
    const juce::Graphics::ScopedSaveState state (g);
    // The strokes run along the outline, and the clip keeps only their inner part. An offset
    // shifts the strokes but not the clip, so moving them down makes the glow thicker at the top.
    g.reduceClipRegion (path);

    const auto glow = (offset.x != 0.0f || offset.y != 0.0f) ? translated (path, offset.x, offset.y) : path;
    const float w1 = std::max (1.0f, width * 5.0f);
    const auto stroke = [&] (float thickness, float alpha) {
        g.setColour (base.withAlpha (alpha));
        g.strokePath (glow, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };

    if (count == 1)
    {
        stroke (w1, a * 0.22f);
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        const float t = (float) i / (float) (count - 1);
        // Goes from wide and faint to narrow and strong. A width of 2 with three strokes gives
        // thicknesses 10, 5.5 and 1 at 0.06, 0.17 and 0.28 of the colour's alpha.
        stroke (w1 + t * (1.0f - w1), (0.22f * t + 0.06f) * a);
    }
}

std::array<juce::Colour, 3> arrowPairColours (juce::Colour a, juce::Colour b, float blend)
{
    std::array<juce::Colour, 3> colours;
    auto e = a.interpolatedWith (b, 0.4f);

    for (int i = 0; i < 3; ++i)
    {
        if (blend > 0.0f)
            e = e.interpolatedWith (b, blend);

        // The first colour is b alone and the second is a. The third depends on blend: at 0 it is
        // 60% b; at 0.8 the running mix e goes from 0.4 to 0.88, 0.976 and 0.995, so it is almost
        // b. The mix has to advance in the middle round too, although that round does not use it.
        colours[(size_t) i] = i == 1 ? a : e.interpolatedWith (b, 1.0f - (float) i / 3.0f);
    }

    return colours;
}

void drawArrowPair (juce::Graphics& g, juce::Colour a, juce::Colour b, juce::Point<float> position,
                    juce::Point<float> size, float blend)
{
    // Two triangles point away from each other across a gap of 2. A height of 14 gives half = 7, t
    // = 6 and hw = 3: the upper runs from 6 to its tip at 0, the lower from 8 to 14. The width
    // only centres them.
    const float half = size.y / 2.0f;
    const float cx = position.x + size.x / 2.0f;
    const float t = half - 1.0f;
    const float hw = t / 2.0f;
    const float py = position.y;

    juce::Path up, down;
    up.addTriangle (cx - hw, py + half - 1.0f, cx, py + half - 1.0f - t, cx + hw, py + half - 1.0f);
    down.addTriangle (cx - hw, py + half + 1.0f, cx, py + half + 1.0f + t, cx + hw, py + half + 1.0f);

    // Each colour covers the same triangles, so the last one dominates and the earlier ones show
    // mainly at the smoothed edges.
    for (const auto colour : arrowPairColours (a, b, blend))
    {
        g.setColour (colour);
        g.fillPath (up);
        g.fillPath (down);
    }
}
