#pragma once

#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"

#include <juce_graphics/juce_graphics.h>

#include <limits>
#include <optional>

/**
    The spectral histogram of one panel, as numbers: the displayed frequency range cut into
    buckets of equal width along the panel, each bucket's level (the strongest FFT bin it covers,
    averaged over the displayed channels), the four-float bucket records the raster shader reads,
    the bar rectangles the hover test uses, the hover test itself and the hover texts.

    The bucket count never exceeds the width of the sample buffer's rows (the canvas width), so a
    batch never writes into the next row.

    Plain functions; they allocate nothing except the hover texts, which are built only for the
    bucket under the pointer.
*/
struct LoudnessHistogramView
{
    /** Where bars are anchored across the panel. */
    enum ChannelType
    {
        centred = 0, // on the panel's middle line, growing to both sides
        farEdge = 1, // at the top (vertical) or right (horizontal), growing towards the near edge
        nearEdge = 2 // at the bottom or left, growing away from it (what the panels use)
    };

    /** One channel's spectrum: size accumulated magnitudes and their weight (the magnitude shown
        is value / weight); for peak spectra the weight is not used. */
    struct ChannelSpectrum
    {
        const float* values = nullptr;
        int size = 0;
        float weight = 0.0f;
    };

    static constexpr float silentLevel = -160.0f; // levels below it show no bar

    /** N = ceil(extent / bucketSize), at least 1 and at most maxBuckets (the canvas width); a
        bucket size that is not positive counts as 1 pixel. */
    static int getBucketCount (float extent, float bucketSize, int maxBuckets);

    /** The levels in dB of bucketCount buckets over the range on the scale ("fftScaleTypeV2") for
        an FFT of binCount bins at sampleRate: per bucket the largest, over the bins whose span
        [b, b + 1) x sampleRate / F overlaps it, of the average over the contributing channels.
        Running spectra contribute when they have values and a positive weight; peak spectra
        (peaks true) when they hold at least binCount values, each finite value as it is.
        -inf where no bin contributed or the level is below -160 dB. */
    static void computeLevels (float* levels, int bucketCount, PluginFrequencyRange range, int scale,
                               float sampleRate, int binCount, const ChannelSpectrum* channels, int channelCount,
                               bool peaks);

    /** The level scale of a display range: 10 % margin below and above; lo, the pixels per dB over
        extent and the inverse span (both 0 for a span that is not positive). */
    struct LevelScale
    {
        float lo = 0.0f;
        float pixelsPerDb = 0.0f;
        float inverse = 0.0f;
    };
    static LevelScale getLevelScale (float displayMin, float displayMax, float extent);

    /** Writes 4 floats per bucket (slot, upper, lower, presence): a bar, a zero-length bar beside
        a bar (so the outline closes at the anchor), or -inf for nothing to draw. */
    static void computeRecords (const float* levels, int bucketCount, const LevelScale& scale, int channelType,
                                float* records);

    /** Length of bucket i's bar in pixels (before it is limited to the panel). */
    static float getBarLength (const float* levels, int i, const LevelScale& scale);

    /** The bar rectangle of bucket i (render pixels, bottom-left origin). */
    static juce::Rectangle<float> getBarRect (juce::Rectangle<float> render, int i, float pitch, float length,
                                              bool vertical, int channelType);

    /** The hover highlight a hit sets (render pixels, top-left origin; markers +inf for none). */
    struct Highlight
    {
        juce::Rectangle<float> rectangle;
        float markerX = std::numeric_limits<float>::infinity();
        float markerY = std::numeric_limits<float>::infinity();
    };

    /** The pointer and the frame's geometry for a hover test. */
    struct HoverGeometry
    {
        juce::Point<float> mouse; // component coordinates; non-finite: outside
        juce::Point<int> componentSize;
        juce::Point<int> renderSize;       // the render target, W x H
        juce::Rectangle<float> renderRect; // bottom-left origin
    };

    /** The hit test of a drawn element against the pointer. kind 0: the bar's rows across the
        area; 1: the bar's columns; 2: a horizontal bar's rows, marker at its end; 3: a vertical
        bar's columns, marker at its top. The area (render pixels, bottom-left; empty: the render
        rectangle) must hold the pointer. */
    static std::optional<Highlight> hitTest (const HoverGeometry& geometry, juce::Rectangle<float> bar, int kind,
                                             juce::Rectangle<float> area);

    /** "[lo, hi)" with the fewest decimals (from 0, or 1 at and above 1 kHz, at most 7 more) that
        tell the two bounds apart; kHz from 1000 Hz on. */
    static juce::String formatSpan (float low, float high);

    /** The nearest note's name, "C6" for 1023 Hz; empty for a frequency that is not positive. */
    static juce::String getNoteName (float frequency);

    /** "type: [lo, hi) = x.xx dB @ Note" for bucket i of bucketCount over the range on the scale;
        the level part only for a finite level. */
    static juce::String formatHoverText (const juce::String& typeName, PluginFrequencyRange range, int scale, int bucket,
                                         int bucketCount, float level);
};
