#pragma once

#include "PluginWidgetGeometry/PluginWidgetGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class PluginLookAndFeelManager;

// The plug-in's look-and-feel. The manager owns one per theme-colour slot
// (0 source, 1 normal, 2 target, 3 output); all four derive the same palette
// from the manager's effective colours, except slotColour (and focusColour in
// dark themes), which is the colour of their own slot.
//
// Every standard control is drawn here: buttons (plain, toggle, segmented,
// switch, combo-like and the flat light-theme style), toggle buttons and tick
// boxes, text editors, labels, linear and rotary sliders, combo boxes, popup
// menus, window borders and title bars, tooltips, tab bars, groups and table
// header cells. Dark themes draw raised, textured bodies; light themes flat
// ones. The variant is chosen by the theme and by the component properties
// the GUI builders set (all booleans, missing = false, unless noted):
//
//   "themed"       the plug-in's own drawing for buttons and labels (dark-theme
//                  buttons without it keep the JUCE drawing)
//   "symbolic"     the button text is an icon glyph, drawn in the icon font
//   "comboBoxLike" the button looks like a combo box (wins over the others)
//   "highlight"    emphasised variant in the accent colour
//   "subpage", "subpageBack"  opens (returns from) a sub-page: stripe and chevron
//   "segmented"    a segment of a joined row of buttons
//   "levelerLimiterMode", "levelerContourMode", "levelerCompensationAction"
//                  switch look with an inner knob; the engaged state is the
//                  toggle state, or else the text (see isEngagedText), unless
//   "levelerLimiterActive", "levelerCompensationActionActive" override it
//   "noshadow"     no panel behind a toggle button, themed label or combo label
//   "accent", "muted"  label text in the accent colour, or at 0.84 alpha
//   "flat"         a text editor drawn as a plain box
//   "wordWrap", "multiline"  label text wrapped, or drawn line by line
//   "minRelative"  slider fills start at the range minimum
//   "condensed", "textboxOnly"  slider layouts with a 40 px text box, or only a text box
//   "groupDivider" a titled group draws a divider at its left edge
//   "hideDocumentWindowTitle"  (window) the title bar shows no title or icon
//
// Fonts come from the manager's caches; textures (dark themes only) through
// PluginLookAndFeelManager::fillWithTexture.
//
// Threads: message thread only (GUI building and component painting); also
// the OpenGL render thread while it paints the component tree.
class PluginLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The colours every drawing routine reads. The colours are also numbered
    // c0 (slotColour) to c14 (headerTextColour) in declaration order.
    struct Palette
    {
        bool isLight = false;              // brightness of backgroundColour >= 0.5
        juce::Colour slotColour;           // c0  effective colour of this slot
        juce::Colour accentColour;         // c1  effective source colour
        juce::Colour backgroundColour;     // c2  window and panel background
        juce::Colour textColour;           // c3  text, glyphs, arrows, carets
        juce::Colour raisedColour;         // c4  raised surfaces, dark menu background
        juce::Colour headerColour;         // c5  table header background
        juce::Colour fillColour;           // c6  widget fill
        juce::Colour trackColour;          // c7  progress bar background
        juce::Colour buttonOnColour;       // c8  text button when on
        juce::Colour outlineColour;        // c9  combo box and slider text box outline
        juce::Colour dividerColour;        // c10 list box and table header outline
        juce::Colour selectionColour;      // c11 table header highlight
        juce::Colour tooltipOutlineColour; // c12 tooltip and alert window outline
        juce::Colour focusColour;          // c13 focus and active state
        juce::Colour headerTextColour;     // c14 table header text

        static constexpr int colourCount = 15;

        // Colour number n (c0 .. c14); any other number gives transparent black.
        juce::Colour get (int number) const noexcept;
    };

    // Only the manager creates look-and-feels; it derives the colour scheme
    // right after construction.
    PluginLookAndFeel (PluginLookAndFeelManager& manager, int slot);
    ~PluginLookAndFeel() override = default;

    PluginLookAndFeelManager& getManager() const noexcept { return manager; }
    int getSlot() const noexcept { return slot; }
    const Palette& getPalette() const noexcept { return palette; }

    // Re-derives the palette, the juce colour scheme and the juce colour ids
    // from the manager's effective colours, then increments changeCounter.
    void updateColourScheme();

    // The manager's effective and base colour of this slot (0, 2, 3; any
    // other slot reads the normal colour).
    juce::Colour getSlotColour() const;
    juce::Colour getBaseSlotColour() const;

    // Raised by every derivation; components remember it as
    // "lookAndFeelChangeCounter" so that restyling notices a theme change.
    int changeCounter = 0;

    //==============================================================================
    // Theme-relative colour shifts: recede moves a colour into the surface
    // (brighter in light themes, darker in dark ones), raise out of it.
    juce::Colour recedeColour (juce::Colour colour, float amount) const;
    juce::Colour raiseColour (juce::Colour colour, float amount) const;

    // A combo-box body in the rectangle (snapped to whole pixels), with the
    // up/down arrows at its right end when withArrows. Combo boxes and
    // combo-like buttons share it.
    void drawComboLikeBody (juce::Graphics& g, juce::Colour colour, bool enabled, bool hot, bool down,
                            juce::Rectangle<float> r, bool highlight, bool withArrows) const;
    // The soft drop shadow under a raised control occupying r.
    void drawControlShadow (juce::Graphics& g, const juce::Component& component, juce::Rectangle<float> r) const;
    // The up/down arrow glyph in the box (x, y, w, h).
    void drawUpDownArrows (juce::Graphics& g, float x, float y, float w, float h) const;
    // The light-theme button body.
    void drawFlatButtonBackground (juce::Graphics& g, juce::Button& button, bool hover, bool down) const;
    // Draws a label's text into area in the context's current font and colour,
    // honouring "wordWrap" and "multiline".
    static void drawLabelText (juce::Graphics& g, juce::Label& label, juce::Rectangle<int> area);

    //==============================================================================
    // juce::LookAndFeel overrides.
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height,
                                             const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    int getMenuWindowFlags() override;
    void preparePopupMenuWindow (juce::Component&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawResizableWindowBorder (juce::Graphics&, int width, int height, const juce::BorderSize<int>& border,
                                    juce::ResizableWindow&) override;
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int width, int height, int titleSpaceX,
                                     int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    void drawGroupComponentOutline (juce::Graphics&, int width, int height, const juce::String& text,
                                    const juce::Justification&, juce::GroupComponent&) override;

    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    juce::Rectangle<int> getTabButtonExtraComponentBounds (const juce::TabBarButton&, juce::Rectangle<int>& textArea,
                                                           juce::Component& extraComponent) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabbedButtonBarBackground (juce::TabbedButtonBar&, juce::Graphics&) override;

    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    // Lays out a tab's text (UI font 13, underlined while the tab has the
    // keyboard focus, centred) in colour within width.
    void layoutTabText (juce::TabBarButton& button, juce::Colour colour, juce::TextLayout& layout, float width);

private:
    // Dark-theme button looks.
    void drawPlainButton (juce::Graphics&, juce::Button&, bool toggled, bool hover, bool down) const;
    void drawSegmentedButton (juce::Graphics&, juce::Button&, bool toggled, bool hover, bool down) const;
    void drawSwitchButton (juce::Graphics&, juce::Button&, bool hover, bool down) const;
    void drawSwitchText (juce::Graphics&, juce::TextButton&, bool hover, bool down);
    void drawThemedButtonText (juce::Graphics&, juce::TextButton&, bool hover, bool down);
    void drawStandardButtonText (juce::Graphics&, juce::TextButton&);

    void drawDarkTickBox (juce::Graphics&, juce::Component&, juce::Rectangle<float> box, bool ticked, bool enabled,
                          bool hot, bool down) const;
    void drawLightTickBox (juce::Graphics&, juce::Rectangle<float> box, bool ticked, bool enabled, bool hot,
                           bool down) const;

    void drawThemedLabel (juce::Graphics&, juce::Label&);
    bool isKnobReadout (const juce::Label& label);

    // Linear slider layers (dark themes) and the flat light-theme slider. The layers take the
    // theme surface, the ink of marks (text blended with the slot colour) and the slot tint.
    void drawSliderBody (juce::Graphics&, juce::Component&, juce::Rectangle<float> body, juce::Colour surface, float alpha) const;
    void drawSliderTrack (juce::Graphics&, juce::Rectangle<float> track, juce::Colour surface, float alpha, bool hot,
                          bool enabled) const;
    void drawSliderFill (juce::Graphics&, juce::Rectangle<float> track, juce::Rectangle<float> fill, juce::Colour surface,
                         juce::Colour ink, juce::Colour slotTint, float alpha, bool hot) const;
    void drawSliderThumb (juce::Graphics&, juce::Component&, juce::Rectangle<float> thumb, juce::Colour surface,
                          juce::Colour ink, juce::Colour slotTint, float alpha, bool hot, bool enabled) const;
    void drawFlatLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) const;
    void drawFlatSliderThumb (juce::Graphics&, float x, float y, float width, float height, float pos, bool horizontal,
                              bool mainOfThree, bool hot, float alpha, juce::Colour accent) const;

    void drawPopupPanel (juce::Graphics&, int width, int height, bool attached) const;

    // The parts of a popup menu item, in drawing order.
    struct PopupItemLayout;
    void drawPopupSeparator (juce::Graphics&, juce::Rectangle<int> area) const;
    void drawPopupHighlight (juce::Graphics&, juce::Rectangle<int> area, bool isActive) const;
    PopupItemLayout layoutPopupItem (juce::Rectangle<int> area, bool hasSubMenu, const juce::String& shortcutKeyText);
    void drawPopupTickOrIcon (juce::Graphics&, juce::Rectangle<int> area, const PopupItemLayout&, bool isActive, bool isTicked,
                              const juce::Drawable* icon) const;
    void drawPopupTextAndArrow (juce::Graphics&, const PopupItemLayout&, juce::Colour colour, bool isActive, bool isHighlighted,
                                bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText) const;

    // Styles a text box this look-and-feel creates with its own slot.
    void applyOwnLookAndFeel (juce::Component& component);

    // A texture overlay of slot 0 (rounded shape) over r, clipped to clip.
    void textureOverlay (juce::Graphics&, const juce::Path& clip, juce::Rectangle<float> r, float opacity) const;

    // How a raised dark-theme body is shaded: a diagonal gradient from the base lightened at
    // (lightX, top) to the base darkened at (darkX, bottom), through the darkened tint at 55 %,
    // and a sheen over the top sheenShare of its inner height.
    struct RaisedPanel
    {
        juce::Colour base, tint;
        float lightX, darkX; // shares of the width
        float lighten, darken, tintDarken;
        float sheenShare, sheenAlpha;
    };

    // A raised body r (outline body): the shading, the texture, the bevel and the sheen.
    void drawRaisedPanel (juce::Graphics&, const juce::Path& body, juce::Rectangle<float> r, const RaisedPanel&, bool hot) const;

    PluginLookAndFeelManager& manager;
    const int slot;
    Palette palette;

    JUCE_DECLARE_NON_COPYABLE (PluginLookAndFeel)
};

//==============================================================================
// Drawing routines the overrides share.

// A soft shadow of a rounded rectangle: layers from the outermost (grown by
// spread, transparent) to the innermost (r itself, the colour's alpha x 0.8),
// alpha falling with the square of the distance.
void drawSoftShadow (juce::Graphics& g, juce::Colour colour, int layers, juce::Rectangle<float> r, float radius,
                     juce::Point<float> offset, float spread);
// The same with 7 layers and corner radius 5, as controls use it.
void drawSoftShadow (juce::Graphics& g, juce::Colour colour, juce::Rectangle<float> r, juce::Point<float> offset,
                     float spread);

// A glow inside path: count strokes from max (1, 5 x width) wide and faint
// down to 1 px and strongest, clipped to the path, offset by offset.
void drawInnerGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, int count, float width,
                    juce::Point<float> offset);

// One layer of the up/down arrow glyph: an up and a down triangle in the box
// at position of size, shaded from a towards b.
void drawArrowPair (juce::Graphics& g, juce::Colour a, juce::Colour b, juce::Point<float> position,
                    juce::Point<float> size, float blend);

// The colours drawArrowPair fills its three triangle pairs with, in order.
std::array<juce::Colour, 3> arrowPairColours (juce::Colour a, juce::Colour b, float blend);
