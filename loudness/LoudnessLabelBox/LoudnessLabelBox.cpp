/*
 * Turns texts into measured, placed and painted labels, and chooses which overlay a frame shows. A
 * text goes through draw: it is split into lines, measured, given a rectangle by layout, and
 * painted over an optional background. Layout chains three geometry steps, place, clampInto and,
 * in mode 10, avoid, which work on plain rectangles without a graphics context. The overlay
 * routine shows one of three things, the OpenGL error, the calibration notice or the label groups,
 * and uses the width draw returns to shift the next label of a group to the left.
 */
#include "LoudnessLabelBox/LoudnessLabelBox.h"

#include <algorithm>
#include <cmath>

namespace
{
bool isFinitePoint (juce::Point<float> p) noexcept
{
    return std::isfinite (p.x) && std::isfinite (p.y);
}

// Rectangles without area count as not overlapping, so a keep-out area cut away entirely by the
// bounds moves nothing.
bool overlaps (juce::Rectangle<float> a, juce::Rectangle<float> b) noexcept
{
    return a.getWidth() > 0.0f && a.getHeight() > 0.0f && b.getWidth() > 0.0f && b.getHeight() > 0.0f
           && a.intersects (b);
}

// Replaces the hue alone and keeps saturation, brightness and alpha, so tinted labels follow the
// theme; a grey with zero saturation stays grey.
juce::Colour withHueOf (juce::Colour colour, juce::Colour hueSource)
{
    return colour.withHue (hueSource.getHue());
}
} // namespace

float LoudnessLabelBox::measureWidth (const juce::Font& font, const juce::String& text)
{
    // The bounding box is asked to include whitespace, so leading and trailing blanks count. The
    // padded axis sample in measureAxisMetrics relies on that for its margins.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

LoudnessLabelBox::AxisMetrics LoudnessLabelBox::measureAxisMetrics (juce::Font headingFont)
{
    AxisMetrics m;
    m.font = headingFont;
    // A font height of 13 gives a line height of 19 and a frequency axis height of 38.
    m.lineHeight = headingFont.getHeight() + 6.0f;
    m.levelAxisWidth = measureWidth (headingFont, " - -140.00 ");
    m.frequencyAxisHeight = 2.0f * m.lineHeight;
    return m;
}

float LoudnessLabelBox::TextSize::textHeight() const noexcept
{
    // One line of height 13 gives 13 + 0 + 6 = 19; three lines give 39 + 2 * 2 + 6 = 49.
    return (float) lines * fontHeight + (float) (lines - 1) * spacing() + 6.0f;
}

juce::Point<float> LoudnessLabelBox::TextSize::placementSize (bool box) const noexcept
{
    return box ? juce::Point<float> { maxWidth + 10.0f, textHeight() + 3.0f }
               : juce::Point<float> { maxWidth + 6.0f, textHeight() };
}

// The result is a left and a bottom edge, with y growing downwards, so adding the height to
// anchor.y puts the label below the anchor. Modes 1, 5 and 8 centre the label horizontally only if
// anchor.x is the right edge of the bounds: with bounds from 100 to 500 and a width of 100, 500 -
// 50 - 200 = 250, and the label spans 250 to 350.
juce::Point<float> LoudnessLabelBox::place (int mode, juce::Point<float> anchor, juce::Point<float> size, float fontHeight,
                                            juce::Rectangle<float> bounds)
{
    const float width = size.x, height = size.y;

    switch (mode)
    {
        case 0: return { anchor.x, anchor.y + height };
        case 1: return { anchor.x - width / 2 - bounds.getWidth() / 2, anchor.y + height };
        case 2: return { anchor.x - width / 2, anchor.y + height };
        case 3: return { anchor.x - width, anchor.y - height };
        case 4: return { anchor.x, anchor.y - height / 2 };
        case 5: return { anchor.x - width / 2 - bounds.getWidth() / 2, anchor.y + bounds.getHeight() / 2 - height / 2 };
        case 6: return { anchor.x - width, anchor.y + fontHeight / 2 + 6 };
        // The label spans 1.5 to 2.5 heights below the anchor, which leaves half a height free
        // under a mode 1 label at the same anchor.
        case 8: return { anchor.x - width / 2 - bounds.getWidth() / 2, anchor.y + 2.5f * height };
        case 9: return { anchor.x - width, anchor.y };
        case 10: return { anchor.x - width / 2, anchor.y - 10 };
        default: return anchor;
    }
}

juce::Rectangle<float> LoudnessLabelBox::clampInto (juce::Rectangle<float> box, juce::Rectangle<float> bounds)
{
    // The inner max keeps a box wider than the bounds at their left edge instead of pushing it
    // out. In bounds from 0 to 400, a box of width 100 at 350 moves to 300; one of width 500
    // starts at 0 and is cut to 400.
    const float x = box.getX() < bounds.getX() ? bounds.getX()
                                               : std::min (box.getX(), bounds.getX() + std::max (bounds.getWidth() - box.getWidth(), 0.0f));
    const float y = box.getY() < bounds.getY()
                        ? bounds.getY()
                        : std::min (box.getY(), bounds.getY() + std::max (bounds.getHeight() - box.getHeight(), 0.0f));
    return { x, y, std::min (box.getWidth(), bounds.getWidth()), std::min (box.getHeight(), bounds.getHeight()) };
}

juce::Rectangle<float> LoudnessLabelBox::avoid (juce::Rectangle<float> box, juce::Rectangle<float> avoidRect,
                                                juce::Rectangle<float> bounds, bool clamp)
{
    const juce::Rectangle<float> grown { avoidRect.getX() - 12.0f, avoidRect.getY() - 12.0f,
                                         std::max (avoidRect.getWidth() + 24.0f, 0.0f),
                                         std::max (avoidRect.getHeight() + 24.0f, 0.0f) };
    // Cutting to the bounds comes after growing, so the candidates are measured from the visible
    // part of the highlight.
    const auto keepOut = grown.getIntersection (bounds);

    if (! overlaps (box, keepOut))
        return box;

    // Each moved candidate leaves another 12 between itself and the keep-out area. The order
    // matters because ties go to the earlier entry: right before left, left before below, below
    // before above.
    const juce::Rectangle<float> candidates[] {
        box,
        box.withX (keepOut.getRight() + 12.0f),
        box.withX (keepOut.getX() - 12.0f - box.getWidth()),
        box.withY (keepOut.getBottom() + 12.0f),
        box.withY (keepOut.getY() - 12.0f - box.getHeight()),
    };

    const auto centre = box.getCentre();
    juce::Rectangle<float> best;
    bool bestOverlaps = false;
    float bestArea = 0.0f, bestDistance = 0.0f;

    for (size_t i = 0; i < std::size (candidates); ++i)
    {
        // Clamping can push a candidate back into the keep-out area, so overlap is tested on the
        // clamped box. A label of height 22 above an area starting at y = 20 would sit at -14, is
        // moved to 0 and overlaps by 2.
        const auto c = clamp ? clampInto (candidates[i], bounds) : candidates[i];
        const bool o = overlaps (c, keepOut);
        const auto cut = c.getIntersection (keepOut);
        const float area = o ? cut.getWidth() * cut.getHeight() : 0.0f;
        const float distance = c.getCentre().getDistanceSquaredFrom (centre);

        // A free candidate beats an overlapping one. Two overlapping ones compare area, then
        // distance, and two free ones compare distance only. With a box of width 100 at x = 140
        // and an area from 180 to 220, right moves it by 92 and left by 72, so left wins between
        // those two.
        const bool better = i == 0 || (bestOverlaps && ! o)
                            || (bestOverlaps && o && (area < bestArea || (area == bestArea && distance < bestDistance)))
                            || (! bestOverlaps && ! o && distance < bestDistance);

        if (better)
        {
            best = c;
            bestOverlaps = o;
            bestArea = area;
            bestDistance = distance;
        }
    }

    return best;
}

juce::Rectangle<float> LoudnessLabelBox::layout (const TextSize& size, int mode, juce::Point<float> anchor, bool box,
                                                 bool clamp, juce::Rectangle<float> bounds, juce::Rectangle<float> avoidRect)
{
    const auto corner = place (mode, anchor, size.placementSize (box), size.fontHeight, bounds);
    // The rectangle has the boxed size whether or not a background is painted. In mode 0 at y =
    // 30, one line of height 13 has its top at 30 with the box and at 27 without it, because
    // placementSize is 3 lower there.
    const float height = size.textHeight() + 3.0f;
    juce::Rectangle<float> r { std::round (corner.x), std::round (corner.y) - height, size.maxWidth + 10.0f, height };

    // Clamping comes first, so that avoid tests the box where it would really be drawn.
    if (clamp)
        r = clampInto (r, bounds);

    if (mode == 10)
        r = avoid (r, avoidRect, bounds, clamp);

    return r;
}

juce::StringArray LoudnessLabelBox::splitLines (const juce::String& text, bool multiLine)
{
    juce::StringArray lines;

    if (multiLine)
    {
        lines.addLines (text);
        while (lines.size() > 1 && lines[lines.size() - 1].isEmpty())
            lines.remove (lines.size() - 1);
    }

    // Guarantees at least one line, possibly an empty one, which textHeight and the lines[0]
    // access in draw depend on.
    if (lines.isEmpty())
        lines.add (text);

    return lines;
}

float LoudnessLabelBox::draw (juce::Graphics& g, const Style& style, juce::Rectangle<float> bounds,
                              const juce::String& text, int mode, bool box, juce::Point<float> anchor, bool clamp,
                              bool multiLine, juce::Rectangle<float> avoidRect)
{
    const auto lines = splitLines (text, multiLine);

    TextSize size;
    size.lines = lines.size();
    size.fontHeight = style.font.getHeight();
    for (const auto& line : lines)
        size.maxWidth = std::max (size.maxWidth, measureWidth (style.font, line));

    const float placementWidth = size.placementSize (box).x;

    // The width is returned even though nothing is painted, so a caller can still advance along
    // its row.
    if (! isFinitePoint (anchor))
        return placementWidth;

    const auto r = layout (size, mode, anchor, box, clamp, bounds, avoidRect).toNearestInt();

    if (box)
    {
        // The theme's own alpha is scaled, not replaced: 0.5 becomes 0.475.
        g.setColour (style.normal.withMultipliedAlpha (0.95f));
        g.fillRoundedRectangle (r.toFloat(), 8.0f);
        g.setColour (style.text);
        g.drawRoundedRectangle (r.toFloat(), 8.0f, 1.0f);
    }

    g.setFont (style.font);
    g.setColour (style.text);
    // A whole-pixel step keeps the line distances equal: height 13 with spacing 2 gives 15.
    const int step = (int) std::round (size.fontHeight + size.spacing());

    // Text starts 5 inside the box but may use the full box width, so it normally fits; a box
    // shrunk by clampInto ends it with an ellipsis.
    if (lines.size() == 1)
        g.drawText (lines[0], r.getX() + 5, r.getY() + 5, r.getWidth(), r.getHeight(), juce::Justification::topLeft,
                    true);
    else
        for (int i = 0; i < lines.size(); ++i)
            g.drawText (lines[i], r.getX() + 5, r.getY() + 5 + i * step, r.getWidth(), step,
                        juce::Justification::topLeft, true);

    return placementWidth;
}

juce::Rectangle<float> LoudnessLabelBox::getInnerRect (juce::Rectangle<float> area, juce::Point<float> axisSizes)
{
    // An area of 800 by 400 with axis strips of 60 and 38 leaves 724 by 346. Strips larger than
    // the area give a size of zero, not a negative one.
    return { area.getX() + 8.0f, area.getY() + 8.0f,
             std::max (area.getWidth() - std::min (area.getWidth(), axisSizes.x) - 16.0f, 0.0f),
             std::max (area.getHeight() - std::min (area.getHeight(), axisSizes.y) - 16.0f, 0.0f) };
}

void LoudnessLabelBox::drawCalibrationNotice (juce::Graphics& g, const Overlay& o, juce::Rectangle<float> inner)
{
    const juce::String first = o.audioDeviceMissing ? calibrationWithoutDeviceText : calibrationActiveText;
    const auto& second = o.calibrationInstruction;
    const float w = std::max (measureWidth (o.font, first), measureWidth (o.font, second)) + 6.0f;
    const float fontHeight = o.font.getHeight();
    // The height is two lines plus three gaps of 6, above, between and below them: 44 for a font
    // height of 13. The box is centred without clamping, so a small inner rectangle does not
    // shrink it.
    const float width = w + 12.0f, height = 2.0f * fontHeight + 18.0f;
    const juce::Rectangle<float> box { inner.getCentreX() - width / 2, inner.getCentreY() - height / 2, width, height };

    g.setColour (o.normal.withMultipliedAlpha (0.95f));
    g.fillRoundedRectangle (box, 8.0f);
    g.setColour (o.output);
    g.drawRoundedRectangle (box, 8.0f, 1.0f);

    g.setFont (o.font);
    g.drawText (first, juce::Rectangle<float> (box.getX() + 6, box.getY() + 6, w, fontHeight).toNearestInt(),
                juce::Justification::centred, false);
    g.setColour (o.source.interpolatedWith (o.output, 0.5f));
    g.drawText (second, juce::Rectangle<float> (box.getX() + 6, box.getY() + 12 + fontHeight, w, fontHeight).toNearestInt(),
                juce::Justification::centred, false);
}

void LoudnessLabelBox::drawTextOverlays (juce::Graphics& g, const Overlay& o)
{
    const auto inner = getInnerRect (o.area, o.axisSizes);
    Style style { o.font, o.output, o.normal };

    if (! o.openGLSupported)
    {
        g.fillAll (o.highlight);
        style.text = withHueOf (o.output, juce::Colours::red);
        draw (g, style, inner, incompatibleOpenGLText, 5, true, { inner.getRight(), inner.getY() + 12.0f }, true, false);
        return;
    }

    if (o.calibrationActive)
    {
        drawCalibrationNotice (g, o, inner);
        return;
    }

    // Indexed by placement mode, 0 to 10, hence eleven entries; each mode keeps its own running
    // shift.
    std::array<float, 11> offsets {};

    for (size_t group = 0; group < o.lists.size(); ++group)
    {
        static constexpr int modes[] { 5, 1, 8, 10 };
        const int mode = modes[group];
        style.text = group == 0   ? withHueOf (o.output, juce::Colours::red)
                     : group == 1 ? withHueOf (o.output, juce::Colours::orange)
                                  : o.output;

        for (const auto& text : o.lists[group])
        {
            juce::Point<float> anchor { inner.getRight() - offsets[(size_t) mode], inner.getY() + 12.0f };

            // An explicit hover position wins over the pointer, and the pointer is ignored in
            // capture mode. With neither, the text is skipped.
            if (group == 3)
            {
                if (isFinitePoint (o.hoverPosition))
                    anchor = o.hoverPosition;
                else if (! o.captureMode && isFinitePoint (o.mouse))
                    anchor = o.mouse;
                else
                    continue;
            }

            const float width = draw (g, style, inner, text, mode, true, anchor, true, group == 3,
                                      group == 3 ? o.hoverRectangle : juce::Rectangle<float>());
            // A text 100 wide returns 110 with its box, so the next anchor of that mode lies 122
            // further left. Hover labels replace the anchor and do not use the shift.
            offsets[(size_t) mode] += width + 12.0f;
        }
    }
}
