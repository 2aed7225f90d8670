/*
 * Works out where panels, axis strips and the transfer strip go, and the points of the transfer
 * curve. Rectangles arrive in render pixels counted from the bottom, while axis records leave in
 * component units counted from the top, so lengths are converted in both directions. Reserving
 * axes shrinks the caller's rectangle, so whatever is laid out afterwards must use the shrunken
 * one. Nothing is kept between calls.
 */
#include "LoudnessPanelLayout/LoudnessPanelLayout.h"

#include "LoudnessParams/LoudnessParams.h"

#include <algorithm>
#include <cmath>

juce::Rectangle<float> LoudnessPanelLayout::toLogicalRect (juce::Rectangle<float> rect, Sizes sizes, bool flip)
{
    // Guards the divisions below; a render target without size gives an empty rectangle.
    if (sizes.render.x <= 0 || sizes.render.y <= 0)
        return {};

    const float sx = (float) sizes.component.x / (float) sizes.render.x;
    const float sy = (float) sizes.component.y / (float) sizes.render.y;
    // The flipped y is the distance from the top to the rectangle's upper edge: with a render
    // height of 1000, y 100 and height 200 give 700, which a component height of 500 turns into
    // 350.
    const float y = flip ? (float) sizes.render.y - rect.getY() - rect.getHeight() : rect.getY();

    return { rect.getX() * sx, y * sy, rect.getWidth() * sx, rect.getHeight() * sy };
}

void LoudnessPanelLayout::reservePanelAxes (const LoudnessParams& params, juce::Rectangle<float>& rect, int type,
                                            Sizes sizes, AxisMetrics metrics, std::vector<LoudnessAxisRecord>& records)
{
    if (params.getBool (PluginParamBool::milkMode))
        return;

    const bool horizontal = params.getInt (PluginParamInt::rasterOrientation) == 1;
    const bool perPanel = params.getBool (PluginParamBool::rangePerPanel);

    // The bottom axis carries levels when the raster is horizontal, frequency when vertical.
    const auto shown = [&] (bool levelAxis, bool lines) {
        if (levelAxis)
            return params.getBool (lines ? PluginParamBool::showAxisLines : PluginParamBool::showAxis);
        return params.getBool (lines ? PluginParamBool::showAltAxisLines : PluginParamBool::showAltAxis);
    };
    const bool bottomLevel = horizontal;
    const bool rightLevel = ! horizontal;

    const bool bottomShown = shown (bottomLevel, false);
    const bool rightShown = shown (rightLevel, false);
    const bool bottomWanted = (bottomShown || shown (bottomLevel, true)) && type != 1;
    // With a range per panel the panels get the side axis and type 1 does not; otherwise only type
    // 1 does. A layout that calls this for the area and for its panels therefore reserves it once.
    const bool sideWanted = (rightShown || shown (rightLevel, true)) && ((type != 1) == perPanel);

    // Taken before rect shrinks, so both records start from the full rectangle, strips included.
    const auto logical = toLogicalRect (rect, sizes, true);
    const float axisWidth = metrics.levelAxisWidth, axisHeight = metrics.frequencyAxisHeight;

    if (bottomWanted)
    {
        LoudnessAxisRecord r;
        r.strip = { logical.getX(), logical.getBottom() - axisHeight, logical.getWidth(), std::max (axisHeight, 0.0f) };
        r.panel = logical;
        if (perPanel && rightShown)
            r.panel.setWidth (std::max (logical.getWidth() - axisWidth, 0.0f));

        if (bottomShown && sizes.component.y > 0)
        {
            const float bottom = rect.getBottom();
            // The origin is at the bottom, so the strip is cut by raising y while the upper edge,
            // saved in bottom, stays put. An axis height of 20 units at render 1000 and component
            // 500 takes 40 pixels.
            rect.setY (rect.getY() + axisHeight * (float) sizes.render.y / (float) sizes.component.y);
            rect.setHeight (std::max (bottom - rect.getY(), 0.0f));
        }

        // Unlike the strip, the ticks end where the panel ends, which keeps them out of the corner
        // shared with a per-panel side axis.
        r.ticks = { r.panel.getX(), r.panel.getBottom() - axisHeight, r.panel.getWidth(), std::max (axisHeight, 0.0f) };
        r.rangeIndex = type;
        r.bottom = true;
        r.level = bottomLevel;
        records.push_back (r);
    }

    if (sideWanted)
    {
        LoudnessAxisRecord r;
        r.strip = { logical.getRight() - axisWidth, logical.getY(), std::max (axisWidth, 0.0f), logical.getHeight() };
        r.panel = logical;
        // Also applies to type 1, which reserves no bottom axis itself: its side axis still has to
        // end above the bottom axes of the panels.
        if (bottomShown)
            r.panel.setHeight (std::max (logical.getHeight() - axisHeight, 0.0f));

        if (rightShown && sizes.component.x > 0)
            rect.setWidth (std::max (rect.getWidth() - axisWidth * (float) sizes.render.x / (float) sizes.component.x, 0.0f));

        r.ticks = { r.panel.getRight() - axisWidth, r.panel.getY(), std::max (axisWidth, 0.0f), r.panel.getHeight() };
        r.rangeIndex = type;
        r.bottom = false;
        r.level = rightLevel;
        records.push_back (r);
    }
}

bool LoudnessPanelLayout::isTransferShown (const LoudnessParams& params)
{
    return params.getInt (PluginParamInt::dynamicsType) != 0 || params.getBool (PluginParamBool::showTransfer);
}

bool LoudnessPanelLayout::splitTransferStrip (const LoudnessParams& params, juce::Rectangle<float> area,
                                              juce::Rectangle<float>& strip, juce::Rectangle<float>& remaining)
{
    remaining = area;

    // The same as asking for a width of at least 150: 149.9 gives 0 and is refused, while 150
    // gives 1 and leaves a remaining width of 0. On refusal strip is left untouched.
    if (! isTransferShown (params) || std::floor (area.getWidth() / transferStripWidth) < 1.0f)
        return false;

    strip = { area.getRight() - transferStripWidth, area.getY(), transferStripWidth, area.getHeight() };
    remaining = area.withWidth (area.getWidth() - transferStripWidth);
    return true;
}

juce::Rectangle<float> LoudnessPanelLayout::getPanelSlice (juce::Rectangle<float> area, int k, int n)
{
    n = std::max (n, 1);
    const float w = area.getWidth() / (float) n;
    return { area.getX() + (float) k * w, area.getY(), w, area.getHeight() };
}

LoudnessPanelLayout::TransferPoint LoudnessPanelLayout::getTransferPoint (const LoudnessParams& params, float lo,
                                                                          float span, int i, int bucketCount)
{
    // The level at the bucket's start, not its middle: lo -60, span 60 and 120 buckets put bucket
    // 30 at -45, and the last bucket stops one step short of the upper end.
    const float in = lo + span / (float) std::max (bucketCount, 1) * (float) i;
    return { in, params.getTransferLoudness (in, in, 0.0f) + params.getFloat (PluginParamFloat::outputGainV2) };
}

void LoudnessPanelLayout::computeTransferRecords (const LoudnessParams& params, float displayMin, float displayMax,
                                                  int bucketCount, float* records)
{
    const float margin = 0.1f * (displayMax - displayMin);
    const float lo = displayMin - margin;
    // For a display range of -60 .. 0 the margin is 6, lo is -66 and span is 72. An inverted range
    // ends up with span 0 instead of a negative one.
    const float span = std::max (displayMax + margin, lo) - lo;

    for (int i = 0; i < bucketCount; ++i)
    {
        const auto p = getTransferPoint (params, lo, span, i, bucketCount);
        float* r = records + 4 * i;
        r[0] = (float) i;
        // An output of -30 in that range gives 36 / 72 = 0.5. The result is not clamped, so levels
        // beyond the range fall below 0 or above 1.
        r[1] = span > 0.0f ? (p.out - lo) / span : 0.0f;
        r[2] = 0.0f;
        r[3] = 1.0f;
    }
}

juce::String LoudnessPanelLayout::formatTransferHover (float in, float out, const juce::String& unit)
{
    return "transfer function: " + juce::String (in, 2) + unit + " => " + juce::String (out, 2) + unit;
}
