// Combo boxes and popup menus.

#include "PluginLookAndFeel/PluginLookAndFeel.h"

#include "PluginLookAndFeel/PluginLookAndFeelHelpers.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <algorithm>
#include <cmath>

using namespace PluginLookAndFeelHelpers;

// Paints combo boxes and popup menus in the colours of the shared palette, with fonts taken from
// manager. For a combo box, one method creates the label, another later fits its font and bounds
// to the box, and a third picks the options with which the menu opens. The parent chosen in those
// options decides later how the panel is painted, through the attached flag of drawPopupPanel. A
// menu item is painted in layers: the highlight first, then the icon or tick, the text, the
// shortcut and the arrow, placed by one PopupItemLayout that is computed once per item.
void PluginLookAndFeel::drawComboBox (juce::Graphics& g, int, int, bool isButtonDown, int, int, int, int, juce::ComboBox& box)
{
    const bool enabled = box.isEnabled();
    const bool hot = enabled && (box.isMouseOver (true) || box.hasKeyboardFocus (true) || isButtonDown);
    drawComboLikeBody (g, box.findColour (juce::ComboBox::backgroundColourId, false), enabled, hot, isButtonDown,
                       box.getLocalBounds().toFloat(), flag (box, Property::highlight), true);
}

// Derives the font height from the box height. positionComboBoxText calls this as well, so the
// label's text follows the box when its size changes.
juce::Font PluginLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return manager.getFont (PluginWidgetGeometry::controlFontHeight (box.getHeight()));
}

// The base class creates the label and the combo box that asked for it takes ownership. The font
// and justification set here are starting values, since positionComboBoxText overwrites both when
// the box is laid out.
juce::Label* PluginLookAndFeel::createComboBoxTextBox (juce::ComboBox& box)
{
    auto* label = LookAndFeel_V4::createComboBoxTextBox (box);
    label->setJustificationType (juce::Justification::centredLeft);
    label->setFont (manager.getFont (13.0f));

    applyOwnLookAndFeel (*label);

    auto& properties = label->getProperties();
    properties.set (Property::themed, true);
    properties.set (Property::noshadow, true);

    // Read once, when the label is made, whereas drawComboBox reads the flag from the box on each
    // paint. Setting it on the box afterwards doesn't reach an existing label through this method.
    if (flag (box, Property::highlight))
        properties.set (Property::highlight, true);

    return label;
}

void PluginLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setJustificationType (box.getJustificationType());
    label.setFont (getComboBoxFont (box));
    label.setBounds (PluginWidgetGeometry::comboLabelBounds (box.getWidth(), box.getHeight()));
}

juce::PopupMenu::Options PluginLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    auto options = LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label);
    label.setFont (manager.getFont (13.0f));
    label.getProperties().set (Property::themed, true);

    // With a parent the menu becomes a child component instead of a desktop window of its own.
    // getParentComponent is then non-null in drawPopupMenuBackgroundWithOptions, which is how the
    // panel learns that it is attached.
    if (auto* parent = box.getParentComponent(); parent != nullptr && PluginWidgetGeometry::popupAttachesToParent (parent->getHeight()))
        options = options.withParentComponent (parent);

    // Item id 0 stands for no item in JUCE, so the menu isn't made to scroll to the selected entry
    // when it opens.
    return options.withStandardItemHeight (26).withItemThatMustBeVisible (0);
}

void PluginLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    g.setFont (label.getLookAndFeel().getLabelFont (label));
    // Forcing full alpha keeps the placeholder as strong as ordinary text, where JUCE's default
    // fades it.
    g.setColour (findColour (juce::ComboBox::textColourId).withAlpha (1.0f));

    // The label is a child of the box, so its bounds are already in the coordinates g draws in.
    // The text is lifted by one pixel.
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getBounds()).translated (0, -1);

    if (! area.isEmpty())
        g.drawFittedText (box.getTextWhenNothingSelected(), area, label.getJustificationType(), 1);
}

//==============================================================================
void PluginLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Without options nothing tells whether there is a parent, so the panel is drawn as a detached
    // one.
    drawPopupPanel (g, width, height, false);
}

void PluginLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                            const juce::PopupMenu::Options& options)
{
    drawPopupPanel (g, width, height, options.getParentComponent() != nullptr);
}

void PluginLookAndFeel::drawPopupPanel (juce::Graphics& g, int width, int height, bool attached) const
{
    const bool light = palette.isLight;
    const auto area = PluginWidgetGeometry::popupPanelArea (width, height, attached).toFloat();
    // The corner is 18% of the panel height, at most 7 px: a 30 px panel gets 5.4, a 100 px panel
    // gets 7 instead of 18.
    const float c = std::min (0.18f * area.getHeight(), 7.0f);

    // The rounded panel leaves the corners of the component unpainted. Where they can't show
    // through as transparent, this solid fill has to cover them first. preparePopupMenuWindow
    // handles the opposite case by making the desktop window non-opaque.
    if (attached || ! juce::Desktop::canUseSemiTransparentWindows())
        g.fillAll (palette.backgroundColour.brighter (light ? 0.2f : 0.04f));

    const auto panelColour = palette.backgroundColour.brighter (light ? 0.24f : 0.05f).interpolatedWith (palette.slotColour, 0.02f);
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // A radial gradient centred near the top left, whose radius reaches the bottom right corner,
    // so the panel looks lit from the top left.
    juce::ColourGradient panel (light ? panelColour.brighter (0.03f) : panelColour.brighter (0.055f), x + 0.2f * w, y + 0.1f * h,
                                light ? panelColour.darker (0.14f) : panelColour.darker (0.245f), x + w, y + h, true);
    panel.addColour (0.55, light ? panelColour.darker (0.06f) : panelColour.darker (0.126f));
    g.setGradientFill (panel);
    g.fillRoundedRectangle (area, c);

    textureOverlay (g, roundedPath (area, c), area, light ? 0.0384f : 0.0576f);

    const juce::Rectangle<float> inner (x + 1.0f, y + 1.0f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f));
    // One pixel less than the outer corner keeps the two outlines concentric; the floor of 1 keeps
    // the inner one rounded on very low panels.
    const float innerCorner = std::max (c - 1.0f, 1.0f);
    strokeRounded (g, area, c, black.withAlpha (light ? 0.12f : 0.42f), 1.0f);
    strokeRounded (g, inner, innerCorner, black.withAlpha (light ? 0.1f : 0.28f), 1.0f);
    strokeRounded (g, inner.translated (0.0f, 1.0f), innerCorner, white.withAlpha (light ? 0.12f : 0.06f), 1.0f);
}

// Where a popup menu item's parts go: a square icon column at the left as wide as the glyphs are
// tall, then the text, the shortcut (right-aligned) and the submenu arrow.
struct PluginLookAndFeel::PopupItemLayout
{
    // May be smaller than getPopupMenuFont returns, because layoutPopupItem shrinks it to fit low
    // items. Text has to be measured and drawn with this font, or the widths below won't match.
    juce::Font font;
    int top = 0;         // of the item's content rows
    int rowHeight = 0;   // the item's height less its 1 px margins
    int contentLeft = 0; // left edge of the icon column
    int iconWidth = 0;   // the icon (or tick) column
    int textLeft = 0;
    int textWidth = 0; // what is left for the text after the shortcut and the arrow
    // Both stay empty unless the item has a shortcut or a submenu.
    juce::Rectangle<int> shortcutArea, arrowArea;
};

void PluginLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                           bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                           const juce::String& text, const juce::String& shortcutKeyText,
                                           const juce::Drawable* icon, const juce::Colour* itemTextColour)
{
    // A separator has no text, icon or highlight, so nothing below applies to it.
    if (isSeparator)
    {
        drawPopupSeparator (g, area);
        return;
    }

    // Has to come before the icon and text, which are painted on top of the bar.
    if (isHighlighted)
        drawPopupHighlight (g, area, isActive);

    const auto layout = layoutPopupItem (area, hasSubMenu, shortcutKeyText);

    auto colour = itemTextColour != nullptr ? *itemTextColour : palette.textColour;
    // An active item has its alpha replaced, an inactive one has it scaled. A custom colour with
    // alpha 0.5 is thus drawn at 0.86 when active and not highlighted, but at 0.225 when inactive.
    colour = isActive ? colour.withAlpha (isHighlighted ? 1.0f : 0.86f) : colour.withMultipliedAlpha (0.45f);

    drawPopupTickOrIcon (g, area, layout, isActive, isTicked, icon);
    drawPopupTextAndArrow (g, layout, colour, isActive, isHighlighted, hasSubMenu, text, shortcutKeyText);
}

void PluginLookAndFeel::drawPopupSeparator (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const bool light = palette.isLight;
    const int left = area.getX() + 8;
    // The line sits at half the height: an item at y 100 that is 10 px high gets it at 105.
    const int lineY = area.getHeight() > 0 ? area.getY() + area.getHeight() / 2 : area.getY();
    const int length = std::max (area.getWidth() - 16, 0);
    g.setColour (black.withAlpha (light ? 0.1f : 0.35f));
    g.fillRect (left, lineY, length, 1);

    // On dark themes a faint light line directly below makes the separator look engraved.
    if (! light)
    {
        g.setColour (white.withAlpha (0.05f));
        g.fillRect (left, lineY + 1, length, 1);
    }
}

void PluginLookAndFeel::drawPopupHighlight (juce::Graphics& g, juce::Rectangle<int> area, bool isActive) const
{
    const int h = area.getHeight();
    const juce::Rectangle<float> bar ((float) (area.getX() + 3), (float) (area.getY() + 1), (float) std::max (0, area.getWidth() - 6),
                                      (float) std::max (0, h - 2));
    // An item 26 px high gives 0.45 x 24 = 10.8, capped at 6; one 10 px high gives 3.6. At 2 px or
    // less the bar is empty and nothing is drawn.
    const float corner = h > 2 ? std::min (0.45f * (float) (h - 2), 6.0f) : 0.0f;

    if (bar.isEmpty())
        return;

    if (palette.isLight)
    {
        const auto accent = palette.accentColour.darker (0.08f);
        const auto paper = palette.backgroundColour.interpolatedWith (white, 0.58f);

        if (isActive)
        {
            fillRounded (g, bar, corner, paper.interpolatedWith (accent, 0.13f));
            strokeRounded (g, bar, corner, accent.withAlpha (0.32f), 1.0f);
            // The marker at the left edge of the bar, 4 px short of its top and bottom. It is left
            // out for inactive items.
            fillRounded (g, { bar.getX(), bar.getY() + 4.0f, 2.0f, std::max (0.0f, bar.getHeight() - 8.0f) }, 1.0f, accent.withAlpha (0.82f));
        }
        else
        {
            fillRounded (g, bar, corner, palette.backgroundColour.interpolatedWith (paper.interpolatedWith (accent, 0.05f), 0.48f));
            strokeRounded (g, bar, corner, accent.withAlpha (0.14f), 1.0f);
        }

        return;
    }

    auto shade = palette.backgroundColour.brighter (0.06f).interpolatedWith (palette.slotColour, 0.1f);

    // Fading has to happen before the gradient is built: brighter and darker keep the alpha, so
    // each stop inherits it.
    if (! isActive)
        shade = shade.withMultipliedAlpha (0.6f);

    juce::ColourGradient gradient (shade.brighter (0.055f), bar.getX() + 0.2f * bar.getWidth(), bar.getY() + 0.1f * bar.getHeight(),
                                   shade.darker (0.238f), bar.getRight(), bar.getBottom(), true);
    gradient.addColour (0.55, shade.darker (0.126f));
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (bar, corner);

    textureOverlay (g, roundedPath (bar, corner), bar, 0.0528f);
    strokeRounded (g, bar, corner, black.withAlpha (0.28f), 1.0f);

    if (isActive)
    {
        const float markerHeight = std::max (0.0f, bar.getHeight() - 8.0f);
        // A soft 5 px strip under the 3 px marker. It starts one pixel further left, so it shows
        // by one pixel on either side of it.
        fillRounded (g, { bar.getX() - 1.0f, bar.getY() + 4.0f, 5.0f, markerHeight }, 1.0f, palette.slotColour.withAlpha (0.35f));
        fillRounded (g, { bar.getX(), bar.getY() + 4.0f, 3.0f, markerHeight }, 1.0f, palette.slotColour.withAlpha (0.8f));
    }
}

// Divides the item from the left and then from the right: the icon column is taken first, then the
// arrow, then the shortcut, and the text keeps the rest. Each step works on what textWidth still
// holds, so the order matters. No width goes below zero, however narrow the item is.
PluginLookAndFeel::PopupItemLayout PluginLookAndFeel::layoutPopupItem (juce::Rectangle<int> area, bool hasSubMenu,
                                                                       const juce::String& shortcutKeyText)
{
    PopupItemLayout layout;
    layout.font = getPopupMenuFont();
    layout.rowHeight = std::max (area.getHeight() - 2, 0);
    // A row 24 px high allows glyphs of about 18.5 px. A taller font is shrunk to that, a smaller
    // one is left alone.
    const float glyphHeight = std::max ((float) layout.rowHeight / 1.3f, 1.0f);

    if (layout.font.getHeight() > glyphHeight)
        layout.font.setHeight (glyphHeight);

    const int margin = PluginWidgetGeometry::popupItemMargin (area.getWidth());
    layout.contentLeft = area.getX() + margin + 1;
    const int contentWidth = std::max (area.getWidth() - 2 - 2 * margin, 0);
    // The test for at least 1 px is needed because std::clamp is undefined when its upper bound is
    // below its lower one.
    layout.iconWidth = contentWidth >= 1 ? std::clamp (juce::roundToInt (glyphHeight), 1, contentWidth) : 0;
    layout.textLeft = layout.contentLeft + layout.iconWidth;
    layout.top = area.getY() + 1;
    layout.textWidth = contentWidth - layout.iconWidth;

    if (hasSubMenu)
    {
        const int arrowWidth = std::max ((int) (0.6f * layout.font.getAscent()), 1);

        // Too narrow for the arrow beside any text, so the arrow gets all that is left and the
        // text is dropped.
        if (layout.textWidth < arrowWidth)
        {
            layout.arrowArea = { layout.textLeft, layout.top, layout.textWidth, layout.rowHeight };
            layout.textWidth = 0;
        }
        else
        {
            layout.arrowArea = { layout.contentLeft + contentWidth - arrowWidth, layout.top, arrowWidth, layout.rowHeight };
            // Leaves 3 px between text and arrow: 100 px of text with an arrow of 7 keeps 90.
            layout.textWidth = std::max (layout.textWidth - arrowWidth - 3, 0);
        }
    }

    if (shortcutKeyText.isNotEmpty())
    {
        const int shortcutWidth = std::min ((int) std::ceil (layout.font.getStringWidthFloat (shortcutKeyText)), layout.textWidth);
        // Has to be placed before textWidth shrinks. With 90 px left and a shortcut of 40, it
        // starts 50 px into the text.
        layout.shortcutArea = { layout.textLeft + layout.textWidth - shortcutWidth, layout.top, shortcutWidth, layout.rowHeight };
        layout.textWidth -= shortcutWidth;
        // A gap three spaces wide, limited to the width that remains so that textWidth can't turn
        // negative.
        layout.textWidth -= std::min ((int) std::ceil (layout.font.getStringWidthFloat ("   ")), layout.textWidth);
    }

    return layout;
}

void PluginLookAndFeel::drawPopupTickOrIcon (juce::Graphics& g, juce::Rectangle<int> area, const PopupItemLayout& layout,
                                             bool isActive, bool isTicked, const juce::Drawable* icon) const
{
    const int column = layout.iconWidth;
    const int rows = layout.rowHeight;

    // An icon takes the place of the tick: a ticked item with an icon shows the icon alone.
    if (icon != nullptr)
    {
        icon->drawWithin (g, juce::Rectangle<float> ((float) (layout.contentLeft + 2), (float) (area.getY() + 3), (float) std::max (0, column - 4), (float) std::max (0, rows - 4)),
                          juce::RectanglePlacement::centred, isActive ? 1.0f : 0.45f);
        return;
    }

    if (! isTicked)
        return;

    // A column of 18 px and rows of 24 px give insets of 3.24 and 6, so the tick's box is 11.52 x
    // 12 before snapping.
    const float insetX = std::max (0.18f * (float) column, 1.0f);
    const float insetY = std::max (0.25f * (float) rows, 1.0f);
    const auto box = PluginWidgetGeometry::snapToPixels ({ (float) layout.contentLeft + insetX, (float) area.getY() + 1.0f + insetY,
                                                           std::max (0.0f, (float) column - 2.0f * insetX),
                                                           std::max (0.0f, (float) rows - 2.0f * insetY) });
    juce::Path tick;
    tick.startNewSubPath (box.getRelativePoint (0.18f, 0.5f));
    tick.lineTo (box.getRelativePoint (0.42f, 0.78f));
    tick.lineTo (box.getRelativePoint (0.86f, 0.22f));
    const auto tickColour = isActive ? palette.textColour.interpolatedWith (palette.slotColour, 0.25f)
                                     : palette.textColour.withMultipliedAlpha (0.45f);
    g.setColour (tickColour.withAlpha (0.95f));
    g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void PluginLookAndFeel::drawPopupTextAndArrow (juce::Graphics& g, const PopupItemLayout& layout, juce::Colour colour,
                                               bool isActive, bool isHighlighted, bool hasSubMenu, const juce::String& text,
                                               const juce::String& shortcutKeyText) const
{
    g.setFont (layout.font);
    g.setColour (colour);

    if (layout.textWidth > 0 && layout.rowHeight > 0)
        g.drawFittedText (text, { layout.textLeft, layout.top, layout.textWidth, layout.rowHeight }, juce::Justification::centredLeft, 1);

    if (! layout.shortcutArea.isEmpty())
    {
        // withAlpha replaces the alpha already in the text colour, so these strengths are absolute
        // and don't multiply with the item's own fading.
        g.setColour (colour.withAlpha (isActive ? (isHighlighted ? 0.85f : 0.65f) : 0.35f));
        g.drawFittedText (shortcutKeyText, layout.shortcutArea, juce::Justification::centredRight, 1);
    }

    if (hasSubMenu && layout.rowHeight > 0)
    {
        const auto centre = layout.arrowArea.toFloat().getCentre();
        juce::Path arrow;
        // A triangle pointing right, 5 px wide and 6 px high whatever the font size, centred in
        // its area.
        arrow.addTriangle (centre.x - 2.5f, centre.y - 3.0f, centre.x + 2.5f, centre.y, centre.x - 2.5f, centre.y + 3.0f);
        g.setColour (colour.withAlpha (isActive ? (isHighlighted ? 0.9f : 0.7f) : 0.35f));
        g.fillPath (arrow);
    }
}

juce::Font PluginLookAndFeel::getPopupMenuFont()
{
    return manager.getFont (14.0f);
}

int PluginLookAndFeel::getMenuWindowFlags()
{
    // No extra window style flags, so the native drop shadow that JUCE asks for by default is left
    // out.
    return 0;
}

void PluginLookAndFeel::preparePopupMenuWindow (juce::Component& window)
{
    // Lets the corners outside the rounded panel show what lies behind the window. An attached
    // menu isn't on the desktop and keeps its state, as drawPopupPanel fills its background.
    if (window.isOnDesktop() && juce::Desktop::canUseSemiTransparentWindows())
        window.setOpaque (false);
}
