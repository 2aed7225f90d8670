#pragma once

#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <limits>
#include <vector>

/** One axis of one panel (or of the whole area), as the panel layout reserves it and the axis
    drawing reads it; logical coordinates, top-left origin. */
struct LoudnessAxisRecord
{
    juce::Rectangle<float> panel; // the panel, less the strip of the other axis where that is shown
    juce::Rectangle<float> strip; // the whole strip along the panel's edge (its background)
    juce::Rectangle<float> ticks; // where ticks and labels are placed
    int rangeIndex = 1;           // the MeasurementType whose display range a level axis uses
    bool bottom = true;           // along the bottom edge (else along the right edge)
    bool level = false;           // carries levels in dB (else frequency)
};

/**
    Ticks and labels of the visualisation's axes: the level tick step chosen from the room the
    labels have, the level ticks of a display range, the frequency ticks of each frequency scale,
    the tick texts and a tick's position along its axis.

    Every tick list is bounded: a range that is empty, inverted or not finite gives no ticks, and
    no list grows beyond maxTicks, so the axis drawing (render thread, under the render mutex)
    always ends.

    Plain functions without state; no OpenGL, no component.
*/
struct LoudnessAxisScale
{
    struct Range
    {
        float min = 0.0f;
        float max = 0.0f;
    };

    struct Tick
    {
        float value = 0.0f;
        bool labelled = false;
    };

    /** More ticks than this are never drawn on one axis. */
    static constexpr int maxTicks = 4096;

    /** Level tick steps in dB, in order of preference. */
    static constexpr float levelTickSteps[] = { 0.1f, 0.5f, 1.0f, 2.0f, 3.0f, 6.0f, 12.0f,
                                                18.0f, 24.0f, 30.0f, 36.0f, 48.0f, 60.0f };

    /** The number of labels the tightest level axis has room for: a bottom axis fits
        ticks.width / bottomLabelSize labels, a right-hand one ticks.height / lineHeight, at least
        one each. 0 when there is no level axis. */
    static int countLevelLabels (const std::vector<LoudnessAxisRecord>& records, float bottomLabelSize, float lineHeight);

    /** The first step s with labelCount >= span / s (60 when none fits); -inf without a level axis
        (labelCount < 1). */
    static float chooseLevelTickStep (Range range, int labelCount);

    /** The display range widened by 10 % of its span on each side (max never below the new min). */
    static Range withMargin (Range display);

    /** The level ticks of a display range: with R = withMargin (display) and s its tick step,
        every multiple of s from the range's lower end (rounded down to 0.01 and to s) up to its
        upper end (rounded up), all labelled. Empty when the range or the step is not finite. */
    static std::vector<Tick> getLevelTicks (Range display, int labelCount);

    /** The frequency range an axis shows: low raised to 10 Hz when not above it, high raised to low. */
    static PluginFrequencyRange clampAxisRange (PluginFrequencyRange range);

    /** Frequency ticks of the scale ("fftScaleTypeV2": 0 linear, 1 log10, 2 note, 3 mel) over the
        range (already clamped by clampAxisRange). Linear: every 1 kHz from 0, labelled at the
        multiples of 5 kHz; log10: 1..9 times each decade strictly above the low end, labelled at
        the decades after the first; note: the Cs, all labelled; mel: every 250 mel, labelled at
        even steps. */
    static std::vector<Tick> getFrequencyTicks (PluginFrequencyRange range, int scale);

    /** Where a level lies along its axis, 0..1; false when it lies outside (by more than 1e-4) or
        the range has no finite positive span. */
    static bool getLevelPosition (Range range, float value, float& position);
    /** Where a frequency lies along its scaled axis, clamped to 0..1 (0 for an empty range). */
    static float getFrequencyPosition (PluginFrequencyRange range, int scale, float frequency);

    /** The tick text: right-hand or bottom axis, level or frequency (with the note scale's C
        labels and kHz from 1000 Hz on). */
    static juce::String formatLabel (bool bottom, bool level, int scale, float value);

    /** The note number of a frequency, 12 log2(f / 440) + 69 rounded. */
    static int getNoteNumber (double frequency);
};
