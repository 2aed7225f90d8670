#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// A horizontal strip of equal-width chips, as the compact equaliser and
// limiter panels show their choices: rounded cells with a centred label, an
// optional indicator column with an on/off lamp at the left, a selected and an
// active state. Stateless: the owner keeps the strip's rectangle and builds the
// chip list each time it paints or tests a point.
//
// Geometry: every chip column is width / n wide; chip i occupies
// (x + i * width / n + 1, y + 1, width / n - 2, height - 2), so one pixel stays
// free on every side and neighbouring chips are two pixels apart. An empty cell
// is neither drawn nor hit. The indicator column is used (drawn and hit) only
// when the chip has one and its cell is at least minIndicatorCellWidth wide.
//
// Threads: message thread only (it paints).
class LoudnessChipStrip
{
public:
    static constexpr float minIndicatorCellWidth = 40.0f;

    struct Chip
    {
        int id = 0;
        juce::String text;
        bool selected = false;
        bool active = false;       // the chip's feature is on: lit lamp, brighter body
        bool enabled = true;       // a disabled chip is drawn at 0.38 strength but still hit
        bool hasIndicator = false; // an indicator column with a lamp
    };

    struct Hit
    {
        int index = -1; // -1: nothing
        int zone = 0;   // 1 indicator, 2 body
    };

    // Paints every chip; nothing for an empty strip or list. The label font's
    // height is set to 12.
    static void draw (juce::Graphics& g, juce::Rectangle<float> strip, const std::vector<Chip>& chips,
                      juce::Colour base, juce::Colour accent, juce::Font labelFont);

    // The cell of chip index; the empty rectangle at the origin for a count of
    // 0 or below or a strip width of 0 or below.
    static juce::Rectangle<float> getChipBounds (juce::Rectangle<float> strip, int index, int count);
    // The indicator column of a cell: its left edge, its full height, width s.
    static juce::Rectangle<float> getIndicatorBounds (juce::Rectangle<float> cell);
    static bool isIndicatorShown (juce::Rectangle<float> cell, bool hasIndicator);
    // The part of the cell right of the shown indicator column, else the cell.
    static juce::Rectangle<float> getTextBounds (juce::Rectangle<float> cell, bool hasIndicator);

    // The chip and zone under a point: inside the strip (left and top edges
    // inclusive), inside that column's cell (gaps hit nothing); zone 1 on a
    // shown indicator column, else 2.
    static Hit hitTest (juce::Rectangle<float> strip, int count, bool hasIndicators, juce::Point<float> point);
    // The column under a point without the cell test; -1 outside the strip.
    static int getChipIndexAt (juce::Rectangle<float> strip, int count, juce::Point<float> point);

    // Black on a bright base colour (perceived brightness at least 0.5), else white.
    static juce::Colour getContrastColour (juce::Colour base);
    // The lamp diameter for an indicator column of height h: 0.42 h, drawn as
    // 9 from 9 up and as 6 from 6 down.
    static float getLampDiameter (float indicatorHeight);
};
