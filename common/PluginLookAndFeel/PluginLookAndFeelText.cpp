// Text editors and labels.

#include "PluginLookAndFeel/PluginLookAndFeel.h"

#include "PluginLookAndFeel/PluginLookAndFeelHelpers.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <algorithm>

using namespace PluginLookAndFeelHelpers;

namespace
{
// The outline rectangle: half a pixel inside the drawing rectangle.
juce::Rectangle<float> outlineRectangle (int width, int height)
{
    // A width of 100 gives a box from 0.5 to 98.5, so a 1 px line centred on its edge fills pixel
    // columns 0 and 98 exactly and leaves the last column free. Sizes below 2 give 0 instead of a
    // negative extent.
    return { 0.5f, 0.5f, (float) std::max (0, width - 2), (float) std::max (0, height - 2) };
}

bool isEditorHot (const juce::TextEditor& editor)
{
    // A disabled editor is never hot. The true argument also counts focus held by a child
    // component, while the false one counts the mouse only over the editor itself.
    return editor.isEnabled() && (editor.hasKeyboardFocus (true) || editor.isMouseOver (false));
}
} // namespace

// JUCE calls this from the editor's paint, before the text, and calls drawTextEditorOutline after
// the children have painted. Fills therefore belong here and lines there; an opaque fill moved to
// the other method would hide the text. Both methods take the same three routes: flat, light
// palette, dark palette.
void PluginLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto background = editor.findColour (juce::TextEditor::backgroundColourId);

    if (flag (editor, Property::flat))
    {
        if (! background.isTransparent())
            g.fillAll (background);

        return;
    }

    const auto bounds = PluginWidgetGeometry::controlRectangle (width, height);
    const bool hot = isEditorHot (editor);
    auto c = background.interpolatedWith (black, palette.isLight ? 0.012f : 0.28f);

    // The fade goes in before the palettes part. In the dark branch it carries through the
    // gradient stops, but in the light branch the 78% blend towards fillColour restores most of
    // the opacity: with both colours opaque, alpha ends near 0.55 × 0.22 + 0.78 = 0.90.
    if (! editor.isEnabled())
        c = c.withMultipliedAlpha (0.55f);

    if (palette.isLight)
    {
        auto f = c.interpolatedWith (palette.fillColour, 0.78f);

        if (hot)
            f = f.interpolatedWith (palette.focusColour, 0.025f);

        fillRounded (g, bounds, 6.0f, f);
        return;
    }

    // The shadow has to come before the gradient fill, which then covers the part of it lying
    // under the field.
    drawControlShadow (g, editor, bounds);

    const auto outline = roundedPath (bounds, 6.0f);
    // The gradient line is slanted: for a 100 by 20 field at the origin it runs from (18, 0) to
    // (82, 20). On a wide field the shade therefore changes more from left to right than from top
    // to bottom.
    juce::ColourGradient field (c.brighter (0.055f), bounds.getX() + 0.18f * bounds.getWidth(), bounds.getY(), c.darker (0.294f),
                                bounds.getX() + 0.82f * bounds.getWidth(), bounds.getBottom(), false);
    field.addColour (0.55, c.interpolatedWith (palette.slotColour, 0.04f).darker (0.1f));
    g.setGradientFill (field);
    g.fillPath (outline);

    textureOverlay (g, outline, bounds, hot ? 0.0552f : 0.048f);
    // The sheen sits 2 px inside the field and covers 55% of the remaining height, so a 24 px
    // field gets 0.55 × 20 = 11 px. At 4 px or less the height becomes 0, never negative.
    drawSheen (g, { bounds.getX() + 2.0f, bounds.getY() + 2.0f, std::max (0.0f, bounds.getWidth() - 4.0f), bounds.getHeight() > 4.0f ? 0.55f * (bounds.getHeight() - 4.0f) : 0.0f },
               4.0f, white.withAlpha (0.07f));
}

void PluginLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const bool enabled = editor.isEnabled();

    if (flag (editor, Property::flat))
    {
        // A disabled flat editor gets no outline at all, rather than a faded one.
        if (enabled)
        {
            g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
            g.drawRect (0, 0, width, height, 1);
        }

        return;
    }

    const bool hot = isEditorHot (editor);
    const auto outlineBox = outlineRectangle (width, height);

    if (palette.isLight)
    {
        const auto colour = hot ? palette.focusColour.withAlpha (0.4f) : palette.textColour.withAlpha (0.18f);
        // Hot implies enabled, so the 0.42 factor can only meet the plain text-colour outline,
        // giving an alpha of about 0.18 × 0.42 = 0.076.
        strokeRounded (g, outlineBox, 6.0f, colour.withMultipliedAlpha (enabled ? 1.0f : 0.42f), hot ? 1.5f : 1.0f);
        return;
    }

    drawBevelRings (g, PluginWidgetGeometry::controlRectangle (width, height), 6.0f, 5.0f, 0.34f, 0.2f);

    if (hot)
    {
        // Two strokes follow the same path, a wide faint one and then a narrower, stronger one.
        // Where they overlap the alpha builds up to about 1 - 0.86 × 0.7 = 0.40, and the wider
        // stroke leaves a soft rim around it.
        const auto r = palette.slotColour.interpolatedWith (palette.textColour, 0.35f);
        strokeRounded (g, outlineBox, 6.0f, r.withAlpha (0.14f), 2.5f);
        strokeRounded (g, outlineBox, 6.0f, r.withAlpha (0.3f), 1.5f);
    }
}

//==============================================================================
namespace
{
// The label's text colour with the "highlight" and "accent" rules applied.
juce::Colour labelTextColour (const juce::Label& label, const PluginLookAndFeel::Palette& palette)
{
    auto tc = label.findColour (juce::Label::textColourId);

    if (flag (label, Property::highlight))
        tc = palette.accentColour.interpolatedWith (palette.textColour, 0.5f);

    // This test comes after the highlight test and replaces its result, so accent wins when both
    // flags are set.
    if (flag (label, Property::accent))
        tc = palette.isLight ? palette.accentColour.darker (0.08f) : palette.accentColour;

    return tc;
}

float mutedFactor (const juce::Label& label)
{
    // The result is a multiplier, so it combines with the caller's disabled factor: a muted,
    // disabled label in drawLabel ends at 0.84 × 0.5 = 0.42 of its alpha.
    return flag (label, Property::muted) ? 0.84f : 1.0f;
}
} // namespace

void PluginLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (flag (label, Property::themed))
    {
        drawThemedLabel (g, label);
        return;
    }

    const float a = label.isEnabled() ? 1.0f : 0.5f;
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // During editing the label's child editor shows the text, so drawing it here as well would
    // show it twice.
    if (! label.isBeingEdited())
    {
        g.setColour (labelTextColour (label, palette).withMultipliedAlpha (mutedFactor (label) * a));
        // The font must be set before drawLabelText, which reads the current font's height from
        // the graphics context to work out how many wrapped lines fit.
        g.setFont (getLabelFont (label));
        drawLabelText (g, label, getLabelBorderSize (label).subtractedFrom (label.getLocalBounds()));
        // This only selects the colour; the rectangle itself is drawn after the branches.
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (a));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds(), 1);
}

// Tells drawThemedLabel whether the label is the value text of a knob-like slider, which is drawn
// without a box. Only the direct parent is examined, so a label nested deeper inside a slider does
// not count.
bool PluginLookAndFeel::isKnobReadout (const juce::Label& label)
{
    auto* slider = dynamic_cast<juce::Slider*> (label.getParentComponent());

    if (slider == nullptr)
        return false;

    const auto style = slider->getSliderStyle();
    const bool knobStyle = style == juce::Slider::Rotary || style == juce::Slider::RotaryHorizontalDrag
                           || style == juce::Slider::RotaryVerticalDrag
                           || style == juce::Slider::RotaryHorizontalVerticalDrag
                           || style == juce::Slider::LinearBarVertical;

    if (! knobStyle)
        return false;

    // The slider's own look and feel supplies the layout, since it may differ from this one. A
    // slider whose body has no area shows only its text box, so its label is treated as an
    // ordinary one.
    const auto area = slider->getLookAndFeel().getSliderLayout (*slider).sliderBounds;
    return area.getWidth() > 0 && area.getHeight() > 0;
}

// Draws in the order box, text, explicit outline, so the box never covers the text. Both palette
// branches return early while the label is being edited, which leaves the text to the child
// editor.
void PluginLookAndFeel::drawThemedLabel (juce::Graphics& g, juce::Label& label)
{
    const int width = label.getWidth(), height = label.getHeight();
    const auto bounds = PluginWidgetGeometry::controlRectangle (width, height);
    const auto outlineBox = outlineRectangle (width, height);
    const bool enabled = label.isEnabled();
    const bool active = enabled && (label.hasKeyboardFocus (true) || label.isMouseOver (false));
    const bool knob = isKnobReadout (label);
    const bool noshadow = flag (label, Property::noshadow);
    const bool highlight = flag (label, Property::highlight);
    // This is the fade for a disabled label. The light branch applies it to the box too; the dark
    // branch fades its box background separately by 0.55 and leaves this factor to the text and
    // the final outline.
    const float k = palette.isLight ? (enabled ? 1.0f : 0.45f) : (enabled ? 1.0f : 0.5f);

    if (palette.isLight)
    {
        if (label.isBeingEdited())
        {
            if (enabled)
                strokeRounded (g, outlineBox, 6.0f, palette.focusColour.withAlpha (0.44f), 1.5f);

            return;
        }

        if (active)
        {
            // The knob test comes before noshadow, so a hovered or focused readout gets its faint
            // wash even with that flag set. An idle readout gets no background.
            if (knob)
            {
                fillRounded (g, bounds, 6.0f, palette.textColour.withAlpha (0.07f));
            }
            else if (! noshadow)
            {
                const auto f = (highlight ? palette.buttonOnColour : palette.fillColour).interpolatedWith (palette.focusColour, 0.035f);
                fillRounded (g, bounds, 6.0f, f.withMultipliedAlpha (k));
                strokeRounded (g, outlineBox, 6.0f, palette.focusColour.withAlpha (0.34f).withMultipliedAlpha (k), 1.5f);
            }
        }
        else if (! knob && ! noshadow)
        {
            if (highlight)
            {
                fillRounded (g, bounds, 6.0f, palette.buttonOnColour.withMultipliedAlpha (k));
                strokeRounded (g, outlineBox, 6.0f, palette.focusColour.withAlpha (0.25f).withMultipliedAlpha (k), 1.0f);
            }
            else
            {
                fillRounded (g, bounds, 6.0f, palette.fillColour.withMultipliedAlpha (k));
                strokeRounded (g, outlineBox, 6.0f, palette.textColour.withAlpha (0.16f).withMultipliedAlpha (k), 1.0f);
            }
        }
    }
    else
    {
        if (label.isBeingEdited())
        {
            if (enabled)
            {
                g.setColour (label.findColour (juce::Label::outlineColourId));
                g.drawRect (label.getLocalBounds(), 1);
            }

            return;
        }

        if (knob)
        {
            if (active)
                fillRounded (g, bounds, 6.0f, palette.textColour.withAlpha (0.07f));
        }
        else if (! noshadow)
        {
            const auto b = enabled ? palette.backgroundColour : palette.backgroundColour.withMultipliedAlpha (0.55f);
            const auto shape = roundedPath (bounds, 6.0f);
            // Both end points share the same x, so the shading is purely vertical. In a box 20 px
            // high the middle stop at 0.45 lies 9 px down.
            juce::ColourGradient box (recedeColour (b, 0.65f), bounds.getX(), bounds.getY(), raiseColour (b, 0.06f), bounds.getX(),
                                      bounds.getBottom(), false);
            box.addColour (0.45, recedeColour (b, 0.4f));
            g.setGradientFill (box);
            g.fillPath (shape);

            textureOverlay (g, shape, bounds, active ? 0.0768f : 0.096f);

            drawBevelRings (g, bounds, 6.0f, 5.0f, 0.3f, 0.26f);

            // A highlighted label keeps its ring when idle, at alpha 0.14 instead of 0.18, while a
            // plain one has a ring only when active. Disabled labels get neither.
            if (enabled && (active || highlight))
            {
                if (highlight)
                    strokeRounded (g, outlineBox, 6.0f,
                                   palette.accentColour.interpolatedWith (palette.textColour, 0.5f).withAlpha (active ? 0.18f : 0.14f), 1.5f);
                else
                    strokeRounded (g, outlineBox, 6.0f, palette.textColour.withAlpha (0.18f), 1.0f);
            }
        }
    }

    const auto border = getLabelBorderSize (label);
    // The text area is moved up by 1 px but keeps its height: a 20 px label with 1 px borders gets
    // y = 0 and height 18. Borders larger than the label make the size negative, which
    // drawLabelText rejects.
    const juce::Rectangle<int> area (border.getLeft(), border.getTop() - 1, width - border.getLeftAndRight(),
                                     height - border.getTopAndBottom());
    g.setFont (getLabelFont (label));
    g.setColour (labelTextColour (label, palette).withMultipliedAlpha (mutedFactor (label) * k));
    drawLabelText (g, label, area);

    const auto outline = label.findColour (juce::Label::outlineColourId);

    if (! knob && ! outline.isTransparent())
        strokeRounded (g, outlineBox, 6.0f, outline.withMultipliedAlpha (k), 1.0f);
}

// Expects the caller to have set the font and colour already. The wordWrap flag is tested first
// and so takes priority over multiline.
void PluginLookAndFeel::drawLabelText (juce::Graphics& g, juce::Label& label, juce::Rectangle<int> area)
{
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return;

    const auto text = label.getText();
    const auto justification = label.getJustificationType();

    if (flag (label, Property::wordWrap))
    {
        const int lines = PluginWidgetGeometry::labelMaxLines (area.getHeight(), g.getCurrentFont().getHeight());
        g.drawFittedText (text, area, justification, lines, label.getMinimumHorizontalScale());
        return;
    }

    // A newline in the text selects the line-by-line route below even when the multiline flag is
    // not set.
    if (! flag (label, Property::multiline) && ! text.containsChar ('\n'))
    {
        g.drawFittedText (text, area, justification, 1, label.getMinimumHorizontalScale());
        return;
    }

    const auto lines = PluginWidgetGeometry::splitLabelLines (text);
    const int lineHeight = PluginWidgetGeometry::labelLineHeight (area.getHeight(), lines.size());
    int top = area.getY();

    for (const auto& line : lines)
    {
        // Only a line's top is tested, so the last one drawn may reach past the area. With an area
        // 30 px high and 12 px lines, lines start at 0, 12 and 24, and the loop stops at 36.
        if (top >= area.getBottom())
            break;

        g.drawFittedText (line, { area.getX(), top, area.getWidth(), lineHeight }, justification, 1);
        top += lineHeight;
    }
}

juce::Font PluginLookAndFeel::getLabelFont (juce::Label& label)
{
    auto font = label.getFont();

    // The default sans-serif name is taken to mean that no typeface was chosen. Such a label gets
    // the manager's font at a size derived from the label's height, and its own font height is
    // ignored.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        return manager.getFont (PluginWidgetGeometry::controlFontHeight (label.getHeight()));

    const auto border = getLabelBorderSize (label);
    const int inner = label.getHeight() - border.getTopAndBottom();

    // A chosen font is only ever shrunk: with 16 px between the borders, a 20 px font becomes 16
    // px and a 12 px font stays as it is. The first test avoids setting a zero or negative height.
    if (inner > 0 && (float) inner < font.getHeight())
        font.setHeight ((float) inner);

    return font;
}
