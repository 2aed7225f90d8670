/*
 * Turns plugin parameters and plain geometry into the numbers the visualisation draws with: scaled
 * rectangles, axis strips, panel slices, level ranges and bucket sizes. Nothing is stored between
 * calls, so each result depends on the arguments alone. Panel geometry builds up in steps: the raw
 * layout mode is resolved, the resolved modes decide which panels count and in what order, and
 * getPanelRect combines that position with the slicing and the axis strips. Functions that count
 * or place panels have to agree on when a panel is shown, otherwise slices would overlap or leave
 * gaps.
 */
#include "LoudnessVisualizationLayout/LoudnessVisualizationLayout.h"

#include <algorithm>
#include <cmath>

namespace
{
using F = PluginParamFloat;
using I = PluginParamInt;
using B = PluginParamBool;

constexpr int autoMode = 1;

// The stored mode with Auto still in it. A panel without a mode parameter gives 0, which the
// callers treat as hidden.
int rawLayoutMode (const LoudnessParams& params, int panel)
{
    switch (panel)
    {
        case measurementSource: return params.getInt (I::layoutSourceMode);
        case measurementTarget: return params.getInt (I::layoutTargetMode);
        case measurementOutput: return params.getInt (I::layoutOutputMode);
        default: return 0;
    }
}

// A component without size gives scale 0, so scaled geometry collapses to zero instead of becoming
// infinite.
float scaleOf (int render, int component)
{
    return component > 0 ? (float) render / (float) component : 0.0f;
}
} // namespace

// With a 400 x 300 component rendered at 800 x 600, the area (10, 20, 100, 50) becomes (20, 40,
// 200, 100) with its centre at (120, 90).
LoudnessVisualizationLayout::Placement LoudnessVisualizationLayout::place (juce::Rectangle<float> area,
                                                                           juce::Point<int> renderSize,
                                                                           juce::Point<int> componentSize)
{
    const float sx = scaleOf (renderSize.x, componentSize.x);
    const float sy = scaleOf (renderSize.y, componentSize.y);
    Placement p;
    p.renderRect = { area.getX() * sx, area.getY() * sy, area.getWidth() * sx, area.getHeight() * sy };
    p.centre = { area.getX() * sx + 0.5f * area.getWidth() * sx, area.getY() * sy + 0.5f * area.getHeight() * sy };
    return p;
}

// The orientation changes which switch controls an edge, but the thickness belongs to the edge:
// the bottom strip takes frequencyAxisHeight and the right strip levelAxisWidth in both
// orientations.
LoudnessVisualizationLayout::AxisSizes LoudnessVisualizationLayout::getAxisSizes (const LoudnessParams& params,
                                                                                  float levelAxisWidth,
                                                                                  float frequencyAxisHeight)
{
    const bool axis = params.getBool (B::showAxis);
    const bool altAxis = params.getBool (B::showAltAxis);

    switch (params.getInt (I::rasterOrientation))
    {
        case 0: return { altAxis ? frequencyAxisHeight : 0.0f, axis ? levelAxisWidth : 0.0f };
        case 1: return { axis ? frequencyAxisHeight : 0.0f, altAxis ? levelAxisWidth : 0.0f };
        default: return {};
    }
}

LoudnessVisualizationLayout::Range LoudnessVisualizationLayout::getTargetRange (const LoudnessParams& params)
{
    const bool peak = params.isPeakTypeOrActive (params.getInt (I::loudnessTypeV2));
    Range r;
    r.min = params.getFloat (peak ? F::targetMinDBFS : F::targetMinLUFS);
    r.max = params.getFloat (peak ? F::targetMaxDBFS : F::targetMaxLUFS);
    // An inverted pair of parameters collapses to the single value min, so the span is never
    // negative.
    r.max = std::max (r.max, r.min);
    return r;
}

LoudnessVisualizationLayout::Range LoudnessVisualizationLayout::getDisplayRange (const LoudnessParams& params,
                                                                                 const std::array<Range, 4>& displayRanges,
                                                                                 int index, bool withMargin)
{
    // This also guards the array access below: an index outside 0 to 3 falls back to the global
    // entry instead of reading past the array.
    if (! params.getBool (B::rangePerPanel) || index < 0 || index > 3)
        index = measurementNormal;

    auto r = displayRanges[(size_t) index];

    if (withMargin)
    {
        // A range of -60 to 0 has a span of 60, so it widens by 6 on each side to -66 to 6. For an
        // inverted range m is negative, and the max below then makes both ends equal.
        const float m = 0.1f * (r.max - r.min);
        r = { r.min - m, std::max (r.max + m, r.min - m) };
    }

    return r;
}

bool LoudnessVisualizationLayout::isTransferShown (const LoudnessParams& params)
{
    return params.getInt (I::dynamicsType) != 0 || params.getBool (B::showTransfer);
}

// For a width of 300 and n = 3, slice 2 starts 200 to the right of the origin and is 100 wide. The
// guard also keeps n = 0 away from the division.
juce::Rectangle<float> LoudnessVisualizationLayout::getSlice (juce::Rectangle<float> r, int i, int n, bool vertical)
{
    if (n <= 0 || i < 0 || i >= n)
        return {};

    if (vertical)
    {
        const float h = r.getHeight() / (float) n;
        return { r.getX(), r.getY() + (float) i * h, r.getWidth(), h };
    }

    const float w = r.getWidth() / (float) n;
    return { r.getX() + (float) i * w, r.getY(), w, r.getHeight() };
}

juce::Rectangle<float> LoudnessVisualizationLayout::getPanelSlice (const LoudnessParams& params, juce::Rectangle<float> r,
                                                                   int i, int n)
{
    // Written as a negated test so that a NaN size is caught too.
    if (! (r.getWidth() > 0.0f && r.getHeight() > 0.0f))
        return r;

    // n is raised first, because the upper limit n - 1 would otherwise be below the lower limit 0.
    n = std::max (n, 1);
    return getSlice (r, juce::jlimit (0, n - 1, i), n, params.getInt (I::rasterOrientation) == 1);
}

float LoudnessVisualizationLayout::normaliseToRange (Range range, float value, bool clamp)
{
    // The order of min and max matters for odd input: a NaN value ends up as range.min, and so
    // does any value when max lies below min.
    if (clamp)
        value = std::max (range.min, std::min (value, range.max));

    // In a range of -60 to 0 the value -15 gives 0.75. Without clamping, 6 gives 1.1, so results
    // may lie outside 0 to 1.
    return (value - range.min) / (range.max - range.min);
}

juce::Point<float> LoudnessVisualizationLayout::toRenderUnits (juce::Point<float> point, juce::Point<int> renderSize,
                                                               juce::Point<int> componentSize)
{
    return { point.x * scaleOf (renderSize.x, componentSize.x), point.y * scaleOf (renderSize.y, componentSize.y) };
}

// The modes put in place of Auto have to match what panelShowsType does with raw mode 1, since
// that method does not call this one.
int LoudnessVisualizationLayout::getEffectiveLayoutMode (const LoudnessParams& params, int panel)
{
    const int mode = rawLayoutMode (params, panel);

    if (mode != autoMode)
        return mode;

    switch (panel)
    {
        case measurementSource: return 0;
        case measurementTarget: return 2;
        case measurementOutput: return 3;
        default: return 0;
    }
}

int LoudnessVisualizationLayout::getVisiblePanelCount (const LoudnessParams& params, bool excludingSource)
{
    // The resolved mode is never 1, so for modes from 0 up this test means the same as the "not 0"
    // test used for the other panels and in getPanelIndex.
    const bool sourceShown = getEffectiveLayoutMode (params, measurementSource) > 1;
    int count = (getEffectiveLayoutMode (params, measurementOutput) != 0 ? 1 : 0)
                + (getEffectiveLayoutMode (params, measurementTarget) != 0 ? 1 : 0) + (sourceShown ? 1 : 0);

    if (excludingSource && sourceShown)
        --count;

    return count;
}

// Counts the shown panels that come before the requested one. With all three modes on Auto the
// source is hidden, so the target gets 0 and the output 1, out of a visible count of 2.
int LoudnessVisualizationLayout::getPanelIndex (const LoudnessParams& params, int type)
{
    if (type != measurementSource && type != measurementTarget && type != measurementOutput)
        return -1;

    if (getEffectiveLayoutMode (params, type) == 0)
        return -1;

    int index = 0;

    for (const int panel : { (int) measurementSource, (int) measurementTarget, (int) measurementOutput })
    {
        if (panel == type)
            return index;

        if (getEffectiveLayoutMode (params, panel) != 0)
            ++index;
    }

    return -1;
}

bool LoudnessVisualizationLayout::panelShowsType (const LoudnessParams& params, int panel, int type)
{
    // Uses the raw mode, so Auto is handled in each case: the source panel draws nothing, the
    // target panel acts as in mode 2 and the output panel as in mode 3.
    const int mode = rawLayoutMode (params, panel);
    const bool source = type == measurementSource, target = type == measurementTarget, output = type == measurementOutput;

    switch (panel)
    {
        case measurementSource:
            return (mode == 2 && source) || (mode == 3 && (source || target)) || (mode == 4 && (source || output));
        case measurementTarget:
            return ((mode == 1 || mode == 2) && target) || (mode == 3 && (source || target))
                   || (mode == 4 && (target || output));
        case measurementOutput:
            return (mode == 2 && output) || ((mode == 1 || mode == 3) && (source || output))
                   || (mode == 4 && (target || output));
        default:
            return false;
    }
}

juce::Rectangle<float> LoudnessVisualizationLayout::getPanelAreaWithoutAxes (juce::Rectangle<float> r, AxisSizes axes)
{
    return r.withSize (std::max (0.0f, r.getWidth() - axes.rightWidth), std::max (0.0f, r.getHeight() - axes.bottomHeight));
}

juce::Rectangle<float> LoudnessVisualizationLayout::getPanelRect (const LoudnessParams& params,
                                                                  const std::array<juce::Rectangle<float>, 4>& panelRects,
                                                                  juce::Rectangle<float> area, AxisSizes axes, int type)
{
    // Has to come before the array access, as type is used directly as the index.
    if (type < 0 || type > 3 || type == measurementNormal)
        return {};

    const auto stored = panelRects[(size_t) type];

    if (stored.getWidth() > 0.0f && stored.getHeight() > 0.0f)
        return stored;

    const int index = getPanelIndex (params, type);

    if (index < 0)
        return {};

    const int count = getVisiblePanelCount (params, false);

    // The order decides the panel size. Take a width of 300, a right strip of 30 and three panels
    // side by side: with separate ranges each panel has its own axis, giving widths of 70 at x =
    // 0, 100 and 200. With a shared range one strip is removed first, giving widths of 90 at x =
    // 0, 90 and 180.
    if (params.getBool (B::rangePerPanel))
        return getPanelAreaWithoutAxes (getPanelSlice (params, area, index, count), axes);

    return getPanelSlice (params, getPanelAreaWithoutAxes (area, axes), index, count);
}

float LoudnessVisualizationLayout::fitBucketSize (juce::Rectangle<float> renderRect, bool vertical, float size)
{
    const float extent = vertical ? renderRect.getHeight() : renderRect.getWidth();

    if (! (size > 0.0f) || ! (extent > 0.0f))
        return size;

    // Rounding up means the result never exceeds the requested size: an extent of 1000 and a size
    // of 300 give 4 buckets of 250. The lower limit of 1 prevents a division by zero when the
    // quotient is 0, as with an infinite size.
    const float n = std::max (1.0f, std::ceil (extent / size));
    return extent / n;
}
