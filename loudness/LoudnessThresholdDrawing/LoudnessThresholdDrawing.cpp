/*
 * Turns a threshold or a value range into flat coloured rectangles that are appended to the
 * caller's list. The make functions describe what to show as specs; draw checks one spec, maps its
 * values onto an area and adds the quads through Painter, which clips them. Fills are added before
 * edges, so painting the list in order puts the edges on top. Nothing is kept between calls:
 * geometry and strengths go back to the caller in a Result. A spec without an area of its own
 * takes the render rectangle of the context, and the limiter specs make use of that.
 */
#include "LoudnessThresholdDrawing/LoudnessThresholdDrawing.h"

#include "LoudnessParams/LoudnessParams.h"

#include <cmath>

namespace
{
using Quad = LoudnessThresholdDrawing::Quad;

// Comparisons with a value that is not a number are false, so such a size counts as having no
// area.
bool hasArea (juce::Rectangle<float> r) noexcept
{
    return r.getWidth() > 0.0f && r.getHeight() > 0.0f;
}

// The part of r inside a; empty when nothing (or not a number) is left.
bool clipTo (juce::Rectangle<float> r, juce::Rectangle<float> a, juce::Rectangle<float>& out) noexcept
{
    const float left = std::max (a.getX(), r.getX());
    const float width = std::min (a.getRight(), r.getRight()) - left;
    const float top = std::max (a.getY(), r.getY());
    const float height = std::min (a.getBottom(), r.getBottom()) - top;

    // Written as a negated comparison so that a width or height that is not a number is refused as
    // well. out is left untouched in that case.
    if (! (width > 0.0f) || ! (height > 0.0f))
        return false;

    out = { left, top, width, height };
    return true;
}

// Collects quads for one draw call. It refers to the caller's vector and must not outlive it.
// Strength and the three colours are used by edge alone and have to be set before its first call.
struct Painter
{
    juce::Rectangle<float> area;
    float lineWidth = 1.0f;
    float strength = 0.0f;
    juce::Colour line, shadow, core;
    std::vector<Quad>& quads;

    // Adds nothing when the rectangle lies wholly outside the area, so callers can pass geometry
    // that sticks out.
    void fill (juce::Rectangle<float> r, juce::Colour c) const
    {
        juce::Rectangle<float> cut;
        if (clipTo (r, area, cut))
            quads.push_back ({ cut, c });
    }

    // Builds a line from three layers, added back to front: a wide dark shadow, the line itself,
    // and a bright core one unit thick. s weights this edge against the common strength.
    void edge (juce::Rectangle<float> r, float s) const
    {
        juce::Rectangle<float> cut;
        if (! clipTo (r, area, cut))
            return;

        const float c = s * strength;
        // The longer side after clipping decides the direction of the line, and a square counts as
        // horizontal.
        const bool horizontal = cut.getWidth() >= cut.getHeight();
        const float g = 0.9f * lineWidth;

        const auto grown = horizontal ? juce::Rectangle<float> (cut.getX(), cut.getY() - g, cut.getWidth(),
                                                                std::max (cut.getHeight() + 2 * g, 0.0f))
                                      : juce::Rectangle<float> (cut.getX() - g, cut.getY(),
                                                                std::max (cut.getWidth() + 2 * g, 0.0f), cut.getHeight());
        // The grown rectangle can leave the area again, so it passes through the clipping of fill.
        // The line below is already cut and is added directly.
        fill (grown, shadow.withAlpha (0.45f * c));
        quads.push_back ({ cut, line.withAlpha (c) });

        const auto middle = horizontal
                                ? juce::Rectangle<float> (cut.getX(), cut.getCentreY() - 0.5f, cut.getWidth(), 1.0f)
                                : juce::Rectangle<float> (cut.getCentreX() - 0.5f, cut.getY(), 1.0f, cut.getHeight());
        fill (middle, core.withAlpha (0.85f * c));
    }
};
} // namespace

// The early returns hand back a default Result and leave quads as it was. Only a spec that passes
// all the checks adds to the list.
LoudnessThresholdDrawing::Result LoudnessThresholdDrawing::draw (const LoudnessThresholdDrawSpec& spec,
                                                                 const Context& context, std::vector<Quad>& quads)
{
    Result result;

    float opacity = 0.0f;
    if (spec.absoluteOpacity)
    {
        // Refuses negative opacities and those that are not a number. An absolute opacity ignores
        // the one in the context; otherwise the two are multiplied, so 0.5 and 0.8 give 0.4.
        if (! (spec.opacity >= 0.0f))
            return result;
        opacity = std::min (spec.opacity, 1.0f);
    }
    else
    {
        opacity = context.thresholdOpacity * juce::jlimit (0.0f, 1.0f, spec.opacity);
    }
    if (! (opacity > 0.0f))
        return result;

    const auto area = hasArea (spec.area) ? spec.area : context.renderRect;
    // The span is a divisor further down, so an empty or reversed range draws nothing.
    const float span = spec.rangeMax - spec.rangeMin;
    if (! hasArea (area) || ! (span > 0.0f) || ! std::isfinite (spec.rangeMin) || ! std::isfinite (spec.rangeMax)
        || ! std::isfinite (spec.low) || ! std::isfinite (spec.high))
        return result;

    // The bounds may come in either order. Kind 1 then stretches the band down to the start of the
    // range and kind 2 up to its end, so each of them uses just one of the two bounds.
    float low = std::min (spec.low, spec.high), high = std::max (spec.low, spec.high);
    if (spec.kind == 1)
        low = spec.rangeMin;
    if (spec.kind == 2)
        high = spec.rangeMax;

    // Positions as fractions of the range. In a range of -60 to 0, the values -20 and -10 give
    // 0.667 and 0.833; on an area 300 wide the band starts at 200 and is 50 wide. Values outside
    // the range fall below 0 or above 1 and are cut off by Painter.
    const float u0 = (low - spec.rangeMin) / span, u1 = (high - spec.rangeMin) / span;
    const bool alongX = context.valueAxisAlongX;
    // The low value sits at the smaller coordinate on both axes. A thickness of at least 2 keeps a
    // band visible when its bounds coincide.
    const auto band = alongX ? juce::Rectangle<float> (area.getX() + u0 * area.getWidth(), area.getY(),
                                                       std::max (2.0f, (u1 - u0) * area.getWidth()), area.getHeight())
                             : juce::Rectangle<float> (area.getX(), area.getY() + u0 * area.getHeight(), area.getWidth(),
                                                       std::max (2.0f, (u1 - u0) * area.getHeight()));
    const float extent = alongX ? area.getWidth() : area.getHeight();

    // Rounded down to whole units, but never below 1: a parameter of 0.25 gives 2.
    const float lineWidth = std::max (1.0f, std::floor (10.0f * context.lineParameter));
    float coverage = alongX ? band.getWidth() : band.getHeight();
    if (extent > 1.0f)
        coverage /= extent;
    // f is the share of the axis that the band leaves free. A band of 50 on an axis of 300 gives
    // about 0.83; one that fills the axis gives 0.
    const float f = 1.0f - juce::jlimit (0.0f, 1.0f, coverage);

    const bool faint = spec.style == 1 || spec.faint;
    const bool anyFlag = spec.edges[0] || spec.edges[1] || spec.edges[2] || spec.edges[3];
    bool lowEdge = false, highEdge = false;
    // For kind 0, flags 0 and 3 ask for the low edge and flags 1 and 2 for the high one; without
    // any flag both are drawn. The other kinds get a line only at the bound they use, and none
    // when faint.
    if (spec.kind == 0)
    {
        lowEdge = spec.edges[0] || spec.edges[3] || ! anyFlag;
        highEdge = spec.edges[1] || spec.edges[2] || ! anyFlag;
    }
    else if (! faint)
    {
        highEdge = spec.kind == 1;
        lowEdge = spec.kind == 2;
    }

    // Narrow bands are filled more strongly than wide ones. The normal alpha runs from 0.25 at f =
    // 0 to 0.5 at f = 1, with 0.3125 at f = 0.5; the faint one runs from 0.03 to 0.14.
    const float a = faint ? 0.03f + 0.11f * f * f : 0.25f + 0.25f * f * f;
    const auto& c = spec.colour;
    Painter painter { area, lineWidth, 0.0f, {}, {}, {}, quads };

    if (spec.style != 1)
    {
        painter.fill (band, c.withMultipliedSaturation (0.75f).withMultipliedBrightness (1.05f).withAlpha (a * opacity));
        // Lines also gain strength as the band narrows, from 0.7 to 0.95 of the opacity; f = 0.25
        // gives 0.825.
        painter.strength = f > 0.0f ? opacity * (0.7f + 0.25f * std::sqrt (f)) : 0.7f * opacity;
        painter.line = c.interpolatedWith (juce::Colours::white, 0.55f);
        painter.shadow = c.interpolatedWith (juce::Colours::black, 0.7f);
        painter.core = c.interpolatedWith (juce::Colours::white, 0.8f);

        // The caps close the two sides that the low and high edges leave open, so they appear only
        // where both of those edges are drawn by default.
        if (spec.endCaps && ! faint && spec.kind == 0 && ! anyFlag)
        {
            if (alongX)
            {
                const float s1 = std::min (band.getHeight(), 4.0f * lineWidth);
                // The second cap takes only what the first has left, so the two do not overlap.
                // With a height of 10 and a line width of 2 they are 8 and 2 high.
                const float s2 = std::min (band.getHeight() - s1, 4.0f * lineWidth);
                painter.edge ({ band.getX(), band.getBottom() - s1, band.getWidth(), s1 }, 0.16f);
                painter.edge ({ band.getX(), band.getY(), band.getWidth(), s2 }, 0.16f);
            }
            else
            {
                const float s1 = std::min (band.getWidth(), 4.0f * lineWidth);
                const float s2 = std::min (band.getWidth() - s1, 4.0f * lineWidth);
                painter.edge ({ band.getX(), band.getY(), s1, band.getHeight() }, 0.16f);
                painter.edge ({ band.getRight() - s2, band.getY(), s2, band.getHeight() }, 0.16f);
            }
        }
    }
    else
    {
        painter.fill (band, c.withMultipliedSaturation (0.48f).withMultipliedBrightness (0.94f).withAlpha (0.82f * a * opacity));

        // The stripes run along the value axis, across the band's cross size.
        if (alongX)
        {
            // A central stripe takes 22 percent of the cross size, but at least 2 units.
            const float m = std::max (2.0f, 0.22f * band.getHeight());
            painter.fill ({ band.getX(), band.getCentreY() - m / 2, band.getWidth(), m }, c.withAlpha (0.1f * opacity));
            // The cross size is split into six lanes, and lanes 0, 2 and 4 get a stripe over 80
            // percent of their width. For a height of 60 the stripes start at 1, 21 and 41 and are
            // 8 thick.
            const float col = band.getHeight() / 6.0f;
            for (int i : { 0, 2, 4 })
                painter.fill ({ band.getX(), band.getY() + (float) i * col + 0.1f * col, band.getWidth(), std::max (1.0f, 0.8f * col) },
                              c.withAlpha (0.09f * opacity));
        }
        else
        {
            // Same pattern with the axes swapped: the stripes now stand upright and are spaced
            // across the width.
            const float m = std::max (2.0f, 0.22f * band.getWidth());
            painter.fill ({ band.getCentreX() - m / 2, band.getY(), m, band.getHeight() }, c.withAlpha (0.1f * opacity));
            const float col = band.getWidth() / 6.0f;
            for (int i : { 0, 2, 4 })
                painter.fill ({ band.getX() + (float) i * col + 0.1f * col, band.getY(), std::max (1.0f, 0.8f * col), band.getHeight() },
                              c.withAlpha (0.09f * opacity));
        }

        // Style 1 has 0.72 of the normal line strength and mixes less white and black into its
        // line colours.
        painter.strength = f > 0.0f ? 0.72f * opacity * (0.7f + 0.25f * std::sqrt (f)) : 0.72f * 0.7f * opacity;
        painter.line = c.interpolatedWith (juce::Colours::white, 0.34f);
        painter.shadow = c.interpolatedWith (juce::Colours::black, 0.55f);
        painter.core = c.interpolatedWith (juce::Colours::white, 0.6f);
    }

    // Both edge lines are laid from the band's ends inwards and come after the fills, which would
    // otherwise cover them.
    if (lowEdge)
        painter.edge (alongX ? juce::Rectangle<float> (band.getX(), band.getY(), lineWidth, band.getHeight())
                             : juce::Rectangle<float> (band.getX(), band.getY(), band.getWidth(), lineWidth),
                      1.0f);
    if (highEdge)
        painter.edge (alongX ? juce::Rectangle<float> (band.getRight() - lineWidth, band.getY(), lineWidth, band.getHeight())
                             : juce::Rectangle<float> (band.getX(), band.getBottom() - lineWidth, band.getWidth(), lineWidth),
                      1.0f);

    // The values are listed in the order of the fields of Result, so a change there has to be
    // matched here. The band is reported before clipping and may reach beyond the area.
    result = { true, area, band, low, high, opacity, lineWidth, f, a, painter.strength };
    return result;
}

bool LoudnessThresholdDrawing::makeRange (LoudnessThresholdDrawSpec& spec, const char* label,
                                          const LoudnessThresholdScale& scale, juce::Colour colour, int edgeFlags,
                                          juce::Rectangle<float> area, float a, float b)
{
    // Bounds that are not finite or lie closer than 0.001 make no range; the caller's spec is then
    // left as it was.
    if (! std::isfinite (a) || ! std::isfinite (b) || a == b || std::abs (a - b) < 0.001f)
        return false;

    // Starts from defaults, so a reused spec carries nothing over from its last use.
    spec = {};
    spec.label = label;
    spec.rangeMin = scale.rangeMin;
    spec.rangeMax = scale.rangeMax;
    spec.area = area;
    spec.colour = colour;
    spec.low = a;
    spec.high = b;
    // The flags are packed one to a byte, lowest byte first: 0x0101 sets edges 0 and 1. Any
    // nonzero byte counts as set.
    for (int i = 0; i < 4; ++i)
        spec.edges[(size_t) i] = ((edgeFlags >> (8 * i)) & 0xff) != 0;
    spec.endCaps = true;
    return true;
}

// Both bounds hold the value and the kind is 2, so draw fills from the value to the end of the
// range and, unless the spec is faint, puts a line at the value.
LoudnessThresholdDrawSpec LoudnessThresholdDrawing::makeValue (const LoudnessThresholdScale& scale, int type,
                                                               const char* label, juce::Colour colour,
                                                               int parameterIndex, float value,
                                                               juce::Rectangle<float> area)
{
    LoudnessThresholdDrawSpec spec;
    spec.label = label;
    spec.rangeMin = scale.rangeMin;
    spec.rangeMax = scale.rangeMax;
    spec.area = area;
    spec.colour = colour;
    spec.low = spec.high = value;
    spec.kind = 2;
    spec.type = type;
    spec.panel = scale.panel;
    spec.drawId = scale.drawId;
    spec.parameterIndex = parameterIndex;
    return spec;
}

// Gives no spec when nothing is to be shown, one when the two are linked or only one is wanted,
// and otherwise the threshold followed by the ceiling.
std::vector<LoudnessThresholdDrawSpec> LoudnessThresholdDrawing::makeLimiterThresholds (
    const LoudnessParams& params, const LoudnessThresholdScale& scale, int m, bool showThreshold, bool showCeiling,
    bool targetColour, bool outputColour, const std::array<juce::Colour, 4>& theme, juce::Rectangle<float> renderRect,
    bool slicesAlongY)
{
    std::vector<LoudnessThresholdDrawSpec> specs;
    if (! showThreshold && ! showCeiling)
        return specs;

    // An m outside 0 to 5 falls back to 0, so the parameter lookups below stay within their six
    // entries. The link flags are consecutive: k = 3 reads parameter 51.
    const int k = (m >= 0 && m <= 5) ? m : 0;
    const int thresholdIndex = LoudnessParams::getLimiterThresholdIndex (k);
    const int ceilingIndex = LoudnessParams::getLimiterCeilingIndex (k);
    const bool linked = params.getBool (48 + k);
    const float t = params.getFloat (thresholdIndex), c = params.getFloat (ceilingIndex);

    const auto CT = theme[0];
    // Target wins over output, and without either the panel chooses the colour. The limit to 0 to
    // 3 keeps the index inside the four theme colours.
    const int ceilingRole = targetColour ? 2 : outputColour ? 3
                                                            : juce::jlimit (0, 3, scale.panel);
    const auto CC = theme[(size_t) ceilingRole].interpolatedWith (juce::Colours::white, 0.2f);

    if (linked)
    {
        // Linked values share one spec that carries the threshold's value and parameter index,
        // even if only the ceiling is shown. The colour tells which are meant: an even blend for
        // both, otherwise the colour of the one shown.
        const auto colour = showThreshold && showCeiling ? CT.interpolatedWith (CC, 0.5f) : showCeiling ? CC
                                                                                                        : CT;
        specs.push_back (makeValue (scale, 12, "threshold/ceiling: ", colour, thresholdIndex, t, {}));
        return specs;
    }

    // Half 0 is the first slice and half 1 the second: with a width of 200 cut along x, the second
    // starts 100 further right.
    const auto half = [&] (int i) {
        const float w = slicesAlongY ? renderRect.getHeight() / 2 : renderRect.getWidth() / 2;
        return slicesAlongY ? renderRect.withY (renderRect.getY() + (float) i * w).withHeight (w)
                            : renderRect.withX (renderRect.getX() + (float) i * w).withWidth (w);
    };
    // The area is divided only when both are drawn, so that they do not cover each other. A single
    // one gets an empty rectangle, which draw replaces with the full render rectangle.
    const bool both = showThreshold && showCeiling;

    if (showThreshold)
        specs.push_back (makeValue (scale, 12, "threshold: ", CT, thresholdIndex, t, both ? half (0) : juce::Rectangle<float>()));
    if (showCeiling)
        specs.push_back (makeValue (scale, 13, "ceiling: ", CC, ceilingIndex, c, both ? half (1) : juce::Rectangle<float>()));

    return specs;
}
