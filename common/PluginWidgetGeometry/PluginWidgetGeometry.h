#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

// The sizes and places of the look-and-feel's widget parts, as plain functions
// of numbers, so that they can be checked without painting anything. The
// drawing code in PluginLookAndFeel takes every rectangle it places from here.
//
// Rounding: "nearest" is round half to even, as the drawing rules ask; sizes
// that a rule shrinks are clamped at 0.
namespace PluginWidgetGeometry
{
// v rounded to the nearest whole number, halves to even (2.5 gives 2, 3.5 gives 4).
float nearest (float v) noexcept;

// Each of x, y, width and height rounded with nearest.
juce::Rectangle<float> snapToPixels (juce::Rectangle<float> r) noexcept;

// The drawing rectangle of a control of width w and height h: its local bounds
// shrunk by half a pixel on every side and snapped, (0, 0, w - 1, h - 1).
juce::Rectangle<float> controlRectangle (int width, int height) noexcept;

// The combo-box body rectangle of a float rectangle (the local bounds
// (0, 0, W, H) give (0, 0, W - 1, H - 1)).
juce::Rectangle<float> comboBodyRectangle (juce::Rectangle<float> r) noexcept;

//==============================================================================
// Text sizes.

// Point size asked of the UI font for a control of this height: 13 for a
// height of 0 or less, else height - 2 clamped to 3..13. Buttons, combo boxes,
// labels and table header cells use it.
float controlFontHeight (int height) noexcept;

//==============================================================================
// Buttons.

// Whether a switch-look button whose state comes from its text is engaged:
// the text, trimmed and lower-cased, is not empty and none of "off", "byp",
// "bypass", "out", "disabled", "none".
bool isEngagedText (const juce::String& text);

// The switch look's body corner radius: 0.35 x the smaller side, at most 6.
float switchCorner (juce::Rectangle<float> body) noexcept;

struct Knob
{
    juce::Rectangle<float> bounds; // K
    float corner = 0.0f;           // kc
};

// The inner knob of a switch-look button on body B (its text sits in it).
Knob switchKnob (juce::Rectangle<float> body, bool down) noexcept;

// Where a switch-look button's text goes inside its knob.
juce::Rectangle<float> switchTextBox (const Knob& knob) noexcept;
// The switch text's point size before clamping to 10..18: 0.62 x the knob height.
float switchTextSize (const Knob& knob) noexcept;

// The space a sub-page button keeps free for its chevron: 13, or for a
// button taller than 25 px half its height when below 38 px, else 18.
int subpageSpace (int height) noexcept;
// The chevron's centre x for a button of this width: 0.65 x the space from the
// edge the chevron sits at (the left edge for a back button).
float subpageChevronX (int width, int space, bool back) noexcept;
// The chevron's half height: 0.14 x the button height clamped to 3.5..5.
float subpageChevronSize (int height) noexcept;

// The text box of a combo-like button (W - 30 and H - 4 for buttons wider
// than 30 and taller than 3).
juce::Rectangle<int> comboLikeTextArea (int width, int height) noexcept;

//==============================================================================
// Toggle buttons.

// A toggle button's tick box: x 6, y nearest ((H - 15.4) / 2), 15.4 square.
juce::Rectangle<float> toggleTickBox (int height) noexcept;
// Where a toggle button writes its text: (29, -1, W - 31, H).
juce::Rectangle<int> toggleTextArea (int width, int height) noexcept;
// Tick box corner radii: light themes 0.25 x the size at most 3, dark themes
// 0.35 x the size at most 6 (the size is the smaller side after rounding).
float lightTickBoxCorner (float size) noexcept;
float darkTickBoxCorner (float size) noexcept;

//==============================================================================
// Labels.

// The line bands of a multi-line label: n lines share the height h of the
// text area in whole pixels, max (1, h / max (1, n)) each.
int labelLineHeight (int areaHeight, int lineCount) noexcept;
// The lines a word-wrapped label may use: max (1, trunc (h / font height)).
int labelMaxLines (int areaHeight, float fontHeight) noexcept;
// A label's text split at line feeds, carriage returns or both in sequence.
juce::StringArray splitLabelLines (const juce::String& text);

//==============================================================================
// Sliders.

// A horizontal linear slider narrower than this draws nothing.
constexpr int minimumLinearSliderWidth = 21;

struct LinearSliderParts
{
    juce::Rectangle<float> body;
    juce::Rectangle<float> track;
    float corner = 0.0f;    // the track's corner radius r
    float bandStart = 0.0f; // bt (horizontal) or bl (vertical)
    float bandSize = 0.0f;  // bh (horizontal) or bw (vertical)
};

// Body and track of a dark-theme linear slider drawn in (x, y, w, h).
LinearSliderParts linearSliderParts (float x, float y, float width, float height, bool horizontal) noexcept;
// Its thumb at the position pos along the travel axis.
juce::Rectangle<float> linearSliderThumb (const LinearSliderParts& parts, float pos, bool horizontal) noexcept;

struct RotaryGeometry
{
    float diameter = 0.0f; // d; nothing is drawn unless positive
    float left = 0.0f;
    float top = 0.0f;
    float thickness = 0.0f; // the arcs' stroke width T
    float arcRadius = 0.0f; // ar
    float faceInset = 0.0f; // i
};

RotaryGeometry rotaryGeometry (float x, float y, float width, float height) noexcept;

// A point at angle theta (clockwise from 12 o'clock) and distance rho from (cx, cy).
juce::Point<float> pointOnCircle (float cx, float cy, float rho, float theta) noexcept;

//==============================================================================
// Combo boxes and popup menus.

// The text label inside a combo box: (2, 1, w - 20, h - 2), each size at least 1.
juce::Rectangle<int> comboLabelBounds (int width, int height) noexcept;
// A combo box's menu opens inside its parent when the parent is taller than 103 px.
bool popupAttachesToParent (int parentHeight) noexcept;
// The side margin of a popup item: 0 below 20 px, w / 20 below 100 px, else 5.
int popupItemMargin (int itemWidth) noexcept;
// The popup panel's area inside a window of this size: the whole window when
// attached to a parent, else 2 px in from every side.
juce::Rectangle<int> popupPanelArea (int width, int height, bool attached) noexcept;

//==============================================================================
// Tooltips, tabs and groups.

// The text width limit of a tooltip: 388 without a usable parent area, else
// the area's width - 12 clamped to 120..420.
float tooltipWrapWidth (juce::Rectangle<int> parentArea) noexcept;
// The tooltip of a laid-out text size (width, height) for a mouse at mouse:
// to the left of the mouse when it is right of the area's centre, above it
// when below the centre, kept inside the area (a 400 x 400 square around the
// mouse without a usable parent area).
juce::Rectangle<int> placeTooltip (float textWidth, float textHeight, juce::Point<int> mouse,
                                   juce::Rectangle<int> parentArea) noexcept;

// The bounds of a tab's extra component; shrinks the text area to what is left.
juce::Rectangle<int> tabExtraComponentBounds (juce::Rectangle<int>& textArea) noexcept;

// The line an untitled group draws: horizontal across the middle when lower
// than 40 px, else vertical when narrower than 40 px, else none.
std::optional<juce::Rectangle<int>> untitledGroupLine (int width, int height) noexcept;
} // namespace PluginWidgetGeometry

// The drawing rules' name for snapping a rectangle to whole pixels.
inline juce::Rectangle<float> snapToPixels (juce::Rectangle<float> r) noexcept
{
    return PluginWidgetGeometry::snapToPixels (r);
}
