#pragma once

#include "LoudnessAxisScale/LoudnessAxisScale.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

/**
    Draws the visualisation's axes from the frame's axis records: per axis the strip background
    when the axis is shown, its labelled ticks (levels on the display range with its margin,
    frequencies on the scale of "fftScaleTypeV2") and its grid lines as three-pixel triplets across
    the panel; and the key that tells when the cached axes image must be drawn again.

    Everything the drawing reads is in Inputs, so it draws into any juce::Graphics (the overlay's
    axes image, a test image) without a component.
*/
struct LoudnessAxes
{
    struct Range
    {
        float min = 0.0f, max = 0.0f;
    };

    struct Inputs
    {
        std::vector<LoudnessAxisRecord> records;
        std::array<Range, 4> displayRanges; // per MeasurementType, 1 global
        bool rangePerPanel = false;
        int frequencyScale = 0;                                     // "fftScaleTypeV2"
        PluginFrequencyRange frequencyRange;                        // of the sample rate
        bool levelAxisShown = true, levelLinesShown = true;         // "showAxis", "showAxisLines"
        bool frequencyAxisShown = true, frequencyLinesShown = true; // "showAltAxis", "showAltAxisLines"
        bool preferDark = true;
        bool openGLSupported = true;
        juce::Font font;
        float lineHeight = 0.0f, levelAxisWidth = 0.0f, frequencyAxisHeight = 0.0f;
        juce::Colour normal, target, output, highlight;
    };

    /** The level tick step of the frame: from the tightest level axis's room. */
    static int countLabels (const Inputs& inputs);

    static void draw (juce::Graphics& g, const Inputs& inputs);

    /** One tick of one axis at value v (a level in dB or a frequency in Hz). */
    static void drawTick (juce::Graphics& g, const Inputs& inputs, const LoudnessAxisRecord& record, bool label,
                          float labelPosition, float v);

    /** A hash over everything the drawing depends on (only equality matters). */
    static std::uint64_t getKey (const Inputs& inputs, juce::Rectangle<float> area, juce::Point<int> renderSize);

    /** The level range a level axis draws against: its display range with the 10 % margin. */
    static Range getLevelRange (const Inputs& inputs, const LoudnessAxisRecord& record);
};
