#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

/**
    The visualisation's texts: a routine that measures a text, places its box relative to an
    anchor by one of eleven placement modes, keeps it inside a bounding rectangle, optionally
    moves it out of the way of the hover highlight, paints an optional rounded background and
    draws the lines; the axis metrics every label uses; and the overlay texts (status and hover
    labels, the calibration notice, the OpenGL error message).

    Drawing is ordinary juce::Graphics drawing in logical coordinates (top-left origin); the
    placement is plain geometry, testable without drawing.
*/
struct LoudnessLabelBox
{
    /** Axis metrics of one UI scale: the label font is the heading face at 13 x scale. */
    struct AxisMetrics
    {
        juce::Font font;
        float lineHeight = 0.0f;          // font height + 6
        float levelAxisWidth = 0.0f;      // width of " - -140.00 "
        float frequencyAxisHeight = 0.0f; // two lines
    };
    static AxisMetrics measureAxisMetrics (juce::Font headingFont);
    /** The size the label font is asked for at a UI scale (1.0 for 100 %). */
    static float getLabelFontSize (float uiScale) noexcept { return 13.0f * uiScale; }

    /** The size of a text of `lines` lines whose widest line is maxWidth. */
    struct TextSize
    {
        float maxWidth = 0.0f;
        int lines = 1;
        float fontHeight = 0.0f;

        float spacing() const noexcept { return lines > 1 ? 2.0f : 0.0f; }
        /** J = L F + (L - 1) S + 6. */
        float textHeight() const noexcept;
        /** The placement size: (maxW + 6) x J, or (maxW + 10) x (J + 3) with the box. */
        juce::Point<float> placementSize (bool box) const noexcept;
    };

    /** The box's left edge and bottom edge for a placement mode (0..10; others as 7). */
    static juce::Point<float> place (int mode, juce::Point<float> anchor, juce::Point<float> size, float fontHeight,
                                     juce::Rectangle<float> bounds);

    /** A box held inside bounds: moved in, and no larger than them. */
    static juce::Rectangle<float> clampInto (juce::Rectangle<float> box, juce::Rectangle<float> bounds);

    /** Mode 10's avoidance: when the box overlaps the avoid rectangle grown by 12 (and cut to the
        bounds), the box where it is, right, left, below or above it, whichever overlaps least
        (then lies nearest); the unmoved box wins every tie. */
    static juce::Rectangle<float> avoid (juce::Rectangle<float> box, juce::Rectangle<float> avoidRect,
                                         juce::Rectangle<float> bounds, bool clamp);

    /** Where a text's box is drawn: (x, bottom - (J + 3), maxW + 10, J + 3), rounded, clamped,
        moved out of the way in mode 10. */
    static juce::Rectangle<float> layout (const TextSize& size, int mode, juce::Point<float> anchor, bool box,
                                          bool clamp, juce::Rectangle<float> bounds, juce::Rectangle<float> avoidRect);

    /** The width of a text laid out as one line in the font (its glyphs' bounding box). */
    static float measureWidth (const juce::Font& font, const juce::String& text);

    /** The lines of a text: split at line breaks when multiLine (trailing empty lines dropped while
        more than one is left), else the text as one line. */
    static juce::StringArray splitLines (const juce::String& text, bool multiLine);

    /** Colours a label box uses. */
    struct Style
    {
        juce::Font font;
        juce::Colour text;
        juce::Colour normal; // the box background, at 0.95 of its alpha
    };

    /** Measures, places and draws a text; returns its placement width. Nothing is drawn at a
        non-finite anchor. */
    static float draw (juce::Graphics& g, const Style& style, juce::Rectangle<float> bounds, const juce::String& text,
                       int mode, bool box, juce::Point<float> anchor, bool clamp, bool multiLine,
                       juce::Rectangle<float> avoidRect = {});

    static constexpr const char* incompatibleOpenGLText = "Error: Incompatible OpenGL. Unable to draw visualization";
    static constexpr const char* calibrationActiveText = "calibration signal is active";
    static constexpr const char* calibrationWithoutDeviceText = "calibration signal: nothing plays until an audio device is chosen";

    /** Everything the overlay texts read in one frame. */
    struct Overlay
    {
        juce::Rectangle<float> area;  // the visualisation area
        juce::Point<float> axisSizes; // (right-hand strip width, bottom strip height)
        bool openGLSupported = true;
        bool calibrationActive = false;
        bool audioDeviceMissing = false; // the standalone application has no device: nothing is heard
        juce::String calibrationInstruction;
        std::array<std::vector<juce::String>, 4> lists; // 0 warnings, 1 mode lines, 2 information, 3 hover
        juce::Point<float> hoverPosition;               // non-finite: none
        juce::Rectangle<float> hoverRectangle;
        juce::Point<float> mouse; // non-finite: outside
        bool captureMode = false;
        juce::Font font;
        juce::Colour source, normal, output, highlight;
    };

    /** The inner rectangle texts stay in: the area less the axis strips, inset by 8. */
    static juce::Rectangle<float> getInnerRect (juce::Rectangle<float> area, juce::Point<float> axisSizes);

    /** The OpenGL error, else the calibration notice, else the four label groups: warnings (red,
        mode 5), mode lines (orange, mode 1) and information (mode 8) along the top right, right to
        left, and the hover label (mode 10, multi-line) at the hover position or the pointer,
        avoiding the hover rectangle. */
    static void drawTextOverlays (juce::Graphics& g, const Overlay& overlay);

    /** The calibration notice centred in the inner rectangle. */
    static void drawCalibrationNotice (juce::Graphics& g, const Overlay& overlay, juce::Rectangle<float> inner);
};
