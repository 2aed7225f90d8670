#pragma once

#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessTypes/LoudnessTypes.h"

#include <array>

#include <juce_graphics/juce_graphics.h>

/**
    The value utilities of the visualisation area: where the drawing area lies
    in render pixels, how the panels (source, target, output, by
    MeasurementType) share it, how much room the axes take, and the ranges the
    views draw against. Plain functions of the parameters and the geometry
    they are given, so they need neither OpenGL nor a component.

    Conventions: component rectangles have a top-left origin; the render
    rectangle is the same area in render-target pixels (also top-left). Panel
    layout modes are the int parameters "layoutSourceMode",
    "layoutTargetMode" and "layoutOutputMode" (1 is Auto).

    Threads: none of its own; the parameters are read without a lock.
*/
struct LoudnessVisualizationLayout
{
    /** A (min, max) pair in dB. */
    struct Range
    {
        float min = -std::numeric_limits<float>::infinity();
        float max = std::numeric_limits<float>::infinity();
        bool operator== (const Range&) const = default;
    };

    /** The room the axes take: a strip along the bottom and one along the right. */
    struct AxisSizes
    {
        float bottomHeight = 0.0f;
        float rightWidth = 0.0f;
        bool operator== (const AxisSizes&) const = default;
    };

    /** The render rectangle and centre of a visualisation area. */
    struct Placement
    {
        juce::Rectangle<float> renderRect;
        juce::Point<float> centre;
    };

    /** The area in render pixels: scaled by render size / component size per axis;
        the centre is the scaled rectangle's centre. */
    static Placement place (juce::Rectangle<float> area, juce::Point<int> renderSize, juce::Point<int> componentSize);

    /** By "rasterOrientation": 0 bottom = frequency axis when "showAltAxis", right = level axis when
        "showAxis"; 1 the two switches the other way round; anything else no axes. */
    static AxisSizes getAxisSizes (const LoudnessParams& params, float levelAxisWidth, float frequencyAxisHeight);

    /** "targetMin/MaxDBFS" for a peak loudness type, else "targetMin/MaxLUFS"; max raised to min. */
    static Range getTargetRange (const LoudnessParams& params);

    /** Panel index's display range (the global entry 1 when "rangePerPanel" is off); with margin,
        10 % of the span on each side (the maximum never below the widened minimum). */
    static Range getDisplayRange (const LoudnessParams& params, const std::array<Range, 4>& displayRanges, int index,
                                  bool withMargin);

    /** "dynamicsType" not 0, else "showTransfer". */
    static bool isTransferShown (const LoudnessParams& params);

    /** Slice i of n equal slices (vertical: stacked along y); empty when i is outside 0 .. n-1. */
    static juce::Rectangle<float> getSlice (juce::Rectangle<float> r, int i, int n, bool vertical);

    /** The panels' slicing: n at least 1, i limited to 0 .. n-1, stacked along y when
        "rasterOrientation" is 1; a rectangle without positive size comes back unchanged. */
    static juce::Rectangle<float> getPanelSlice (const LoudnessParams& params, juce::Rectangle<float> r, int i, int n);

    /** (value - min) / (max - min), the value first limited to the range when clamp is set. */
    static float normaliseToRange (Range range, float value, bool clamp);

    /** A point scaled by render size / component size per axis. */
    static juce::Point<float> toRenderUnits (juce::Point<float> point, juce::Point<int> renderSize,
                                             juce::Point<int> componentSize);

    /** A panel's layout mode with Auto (1) resolved: source 0, target 2, output 3. Type 1 (no panel) gives 0. */
    static int getEffectiveLayoutMode (const LoudnessParams& params, int panel);

    /** Shown panels; with excludingSource, one less when the source panel is shown. */
    static int getVisiblePanelCount (const LoudnessParams& params, bool excludingSource);

    /** The type's panel's position among the shown panels (source, target, output); -1 when it is
        not shown and for type 1. */
    static int getPanelIndex (const LoudnessParams& params, int type);

    /** Whether a panel draws a measurement type under its layout mode. */
    static bool panelShowsType (const LoudnessParams& params, int panel, int type);

    /** The rectangle less the axis strips (never below zero size), same origin. */
    static juce::Rectangle<float> getPanelAreaWithoutAxes (juce::Rectangle<float> r, AxisSizes axes);

    /** The stored panel rectangle when it has a positive size; otherwise the panel's slice of the
        area, the axis strips taken from the slice ("rangePerPanel" on) or from the whole area first
        (off). Empty for type 1 and a hidden panel. */
    static juce::Rectangle<float> getPanelRect (const LoudnessParams& params,
                                                const std::array<juce::Rectangle<float>, 4>& panelRects,
                                                juce::Rectangle<float> area, AxisSizes axes, int type);

    /** The bucket size that divides the render rectangle's height (vertical) or width evenly:
        n = ceil(extent / size) buckets of extent / n. */
    static float fitBucketSize (juce::Rectangle<float> renderRect, bool vertical, float size);
};
