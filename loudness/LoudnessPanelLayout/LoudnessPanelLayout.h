#pragma once

#include "LoudnessAxisScale/LoudnessAxisScale.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

class LoudnessParams;

/**
    Geometry of the panel layout: render rectangles (render-target pixels, bottom-left origin)
    turned into logical ones (component units, top-left origin), the axis strips a panel or the
    whole area reserves with their axis records, the transfer-curve strip at the right edge and
    the transfer curve's bucket records.

    Plain functions of the parameters and the sizes they are given: no OpenGL, no component.
*/
struct LoudnessPanelLayout
{
    static constexpr float transferStripWidth = 150.0f; // render pixels

    /** The frame's sizes: the component (logical units) and the render target (pixels). */
    struct Sizes
    {
        juce::Point<int> component;
        juce::Point<int> render;
    };

    /** x and widths scale by component / render size; with flip, y counts from the top. */
    static juce::Rectangle<float> toLogicalRect (juce::Rectangle<float> rect, Sizes sizes, bool flip);

    /** The axis strips' sizes in logical units. */
    struct AxisMetrics
    {
        float levelAxisWidth = 0.0f;
        float frequencyAxisHeight = 0.0f;
    };

    /** Reserves the axis strips of one panel (type 0, 2, 3) or of the whole area (type 1) in rect
        and appends their axis records. Bottom axes are per panel; the right-hand axis per panel
        with "rangePerPanel", else once for the whole area. Only an axis that is shown (not merely
        its lines) takes room; "milkMode" reserves nothing. */
    static void reservePanelAxes (const LoudnessParams& params, juce::Rectangle<float>& rect, int type, Sizes sizes,
                                  AxisMetrics metrics, std::vector<LoudnessAxisRecord>& records);

    /** The transfer strip is shown: "dynamicsType" not 0, or "showTransfer". */
    static bool isTransferShown (const LoudnessParams& params);

    /** Splits the 150-pixel transfer strip off the right of area when it is shown and the area is
        at least that wide: true, with the strip and what remains for the panels. */
    static bool splitTransferStrip (const LoudnessParams& params, juce::Rectangle<float> area,
                                    juce::Rectangle<float>& strip, juce::Rectangle<float>& remaining);

    /** Slice k of n of area, side by side (n at least 1). */
    static juce::Rectangle<float> getPanelSlice (juce::Rectangle<float> area, int k, int n);

    /** The transfer curve's input and output levels of bucket i of N over (lo, lo + span). */
    struct TransferPoint
    {
        float in = 0.0f;
        float out = 0.0f;
    };
    static TransferPoint getTransferPoint (const LoudnessParams& params, float lo, float span, int i, int bucketCount);

    /** Records (i, (out - lo) / span, 0, 1) of the transfer curve over the global display range
        with its 10 % margin; bucketCount buckets along the strip's width. */
    static void computeTransferRecords (const LoudnessParams& params, float displayMin, float displayMax,
                                        int bucketCount, float* records);

    /** "transfer function: -20.00 LUFS => -18.00 LUFS". */
    static juce::String formatTransferHover (float in, float out, const juce::String& unit);
};
