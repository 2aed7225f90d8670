#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

class LoudnessParams;

/** One threshold to draw: a band from low to high, or a single value, over a panel's value axis. */
struct LoudnessThresholdDrawSpec
{
    const char* label = nullptr; // null: no hover text
    float rangeMin = 0.0f, rangeMax = 0.0f;
    juce::Rectangle<float> area;      // render pixels, bottom-left origin; empty: the render rectangle
    juce::Rectangle<float> hoverArea; // empty: the area
    juce::Colour colour;
    int style = 0;              // 1 hatched, else solid
    const char* unit = nullptr; // null: the current loudness type's unit
    float low = 0.0f, high = 0.0f;
    float opacity = 1.0f;
    std::array<bool, 4> edges {}; // flags 1 and 4 select the low edge, 2 and 3 the high edge
    bool faint = false;
    bool endCaps = false;
    bool absoluteOpacity = false;
    int kind = 0; // 0 band, 1 single upper value (from range min), 2 single lower value (to range max)
    int type = 0; // 0: not hittable
    int panel = 1;
    int drawId = -1;
    int parameterIndex = -1, secondParameterIndex = -1;
};

/** What the entry points take from their caller about the panel. */
struct LoudnessThresholdScale
{
    int panel = 1;
    int drawId = -1;
    float rangeMin = 0.0f, rangeMax = 0.0f;
};

/**
    The geometry of a threshold: a translucent band across the panel with bright edge lines
    (shadow, line, core), optionally hatched, with soft end caps, every quad cut to the area; and
    the descriptions the three entry points (a plain range, one parameter value, the limiter's
    threshold and ceiling) fill in.

    Plain functions into a quad list; the visualisation adds the quads to the editor's batch,
    registers the target and offers the hover text.
*/
struct LoudnessThresholdDrawing
{
    struct Quad
    {
        juce::Rectangle<float> rect;
        juce::Colour colour;
    };

    /** The frame's part of a threshold draw. */
    struct Context
    {
        float thresholdOpacity = 1.0f; // the visualisation's threshold opacity
        juce::Rectangle<float> renderRect;
        bool valueAxisAlongX = false; // "rasterOrientation" 1
        float lineParameter = 0.0f;   // "shaderParam3"
    };

    /** What a draw produced, for registration and hover. */
    struct Result
    {
        bool drawn = false;
        juce::Rectangle<float> area, band;
        float low = 0.0f, high = 0.0f; // the values as shown (ordered, single values widened)
        float opacity = 0.0f, lineWidth = 0.0f, thinness = 0.0f, fillAlpha = 0.0f, lineStrength = 0.0f;
    };

    static Result draw (const LoudnessThresholdDrawSpec& spec, const Context& context, std::vector<Quad>& quads);

    /** A band from a to b; nothing (false) when either is not finite or they lie within 0.001. */
    static bool makeRange (LoudnessThresholdDrawSpec& spec, const char* label, const LoudnessThresholdScale& scale,
                           juce::Colour colour, int edgeFlags, juce::Rectangle<float> area, float a, float b);

    /** A single lower value held in a parameter. */
    static LoudnessThresholdDrawSpec makeValue (const LoudnessThresholdScale& scale, int type, const char* label,
                                                juce::Colour colour, int parameterIndex, float value,
                                                juce::Rectangle<float> area);

    /** The limiter's threshold and ceiling of measurement m: one linked threshold, or the threshold
        and the ceiling side by side (each in half the render rectangle when both are shown). */
    static std::vector<LoudnessThresholdDrawSpec> makeLimiterThresholds (const LoudnessParams& params,
                                                                         const LoudnessThresholdScale& scale,
                                                                         int measurement, bool showThreshold,
                                                                         bool showCeiling, bool targetColour,
                                                                         bool outputColour,
                                                                         const std::array<juce::Colour, 4>& themeColours,
                                                                         juce::Rectangle<float> renderRect,
                                                                         bool slicesAlongY);
};
