// Combo boxes and popup menus.

#include "PluginLookAndFeel/PluginLookAndFeel.h"

#include "PluginLookAndFeel/PluginLookAndFeelHelpers.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <algorithm>
#include <cmath>

using namespace PluginLookAndFeelHelpers;

void PluginLookAndFeel::drawComboBox (juce::Graphics& g, int, int, bool isButtonDown, int, int, int, int, juce::ComboBox& box)
{
    const bool enabled = box.isEnabled();
    const bool hot = enabled && (box.isMouseOver (true) || box.hasKeyboardFocus (true) || isButtonDown);
    drawComboLikeBody (g, box.findColour (juce::ComboBox::backgroundColourId, false), enabled, hot, isButtonDown,
                       box.getLocalBounds().toFloat(), flag (box, Property::highlight), true);
}

juce::Font PluginLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return manager.getFont (PluginWidgetGeometry::controlFontHeight (box.getHeight()));
}

juce::Label* PluginLookAndFeel::createComboBoxTextBox (juce::ComboBox& box)
{
    auto* label = LookAndFeel_V4::createComboBoxTextBox (box);
    label->setJustificationType (juce::Justification::centredLeft);
    label->setFont (manager.getFont (13.0f));

    applyOwnLookAndFeel (*label);

    auto& properties = label->getProperties();
    properties.set (Property::themed, true);
    properties.set (Property::noshadow, true);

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

    if (auto* parent = box.getParentComponent(); parent != nullptr && PluginWidgetGeometry::popupAttachesToParent (parent->getHeight()))
        options = options.withParentComponent (parent);

    return options.withStandardItemHeight (26).withItemThatMustBeVisible (0);
}

void PluginLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    g.setFont (label.getLookAndFeel().getLabelFont (label));
    g.setColour (findColour (juce::ComboBox::textColourId).withAlpha (1.0f));

    const auto area = getLabelBorderSize (label).subtractedFrom (label.getBounds()).translated (0, -1);

    if (! area.isEmpty())
        g.drawFittedText (box.getTextWhenNothingSelected(), area, label.getJustificationType(), 1);
}

//==============================================================================
void PluginLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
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
    const float c = std::min (0.18f * area.getHeight(), 7.0f);

    if (attached || ! juce::Desktop::canUseSemiTransparentWindows())
        g.fillAll (palette.backgroundColour.brighter (light ? 0.2f : 0.04f));

    const auto A = palette.backgroundColour.brighter (light ? 0.24f : 0.05f).interpolatedWith (palette.slotColour, 0.02f);
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    juce::ColourGradient panel (light ? A.brighter (0.03f) : A.brighter (0.055f), x + 0.2f * w, y + 0.1f * h,
                                light ? A.darker (0.14f) : A.darker (0.245f), x + w, y + h, true);
    panel.addColour (0.55, light ? A.darker (0.06f) : A.darker (0.126f));
    g.setGradientFill (panel);
    g.fillRoundedRectangle (area, c);

    textureOverlay (g, roundedPath (area, c), area, light ? 0.0384f : 0.0576f);

    const juce::Rectangle<float> inner (x + 1.0f, y + 1.0f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f));
    const float innerCorner = std::max (c - 1.0f, 1.0f);
    strokeRounded (g, area, c, black.withAlpha (light ? 0.12f : 0.42f), 1.0f);
    strokeRounded (g, inner, innerCorner, black.withAlpha (light ? 0.1f : 0.28f), 1.0f);
    strokeRounded (g, inner.translated (0.0f, 1.0f), innerCorner, white.withAlpha (light ? 0.12f : 0.06f), 1.0f);
}

void PluginLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                           bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                           const juce::String& text, const juce::String& shortcutKeyText,
                                           const juce::Drawable* icon, const juce::Colour* itemTextColour)
{
    const bool light = palette.isLight;
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (isSeparator)
    {
        const int x1 = x + 8;
        const int lineY = h > 0 ? y + h / 2 : y;
        const int length = std::max (w - 16, 0);
        g.setColour (black.withAlpha (light ? 0.1f : 0.35f));
        g.fillRect (x1, lineY, length, 1);

        if (! light)
        {
            g.setColour (white.withAlpha (0.05f));
            g.fillRect (x1, lineY + 1, length, 1);
        }

        return;
    }

    const juce::Rectangle<float> H ((float) (x + 3), (float) (y + 1), (float) std::max (0, w - 6), (float) std::max (0, h - 2));
    const float k = h > 2 ? std::min (0.45f * (float) (h - 2), 6.0f) : 0.0f;

    if (isHighlighted && ! H.isEmpty())
    {
        if (light)
        {
            const auto S = palette.accentColour.darker (0.08f);
            const auto V = palette.backgroundColour.interpolatedWith (white, 0.58f);

            if (isActive)
            {
                fillRounded (g, H, k, V.interpolatedWith (S, 0.13f));
                strokeRounded (g, H, k, S.withAlpha (0.32f), 1.0f);
                fillRounded (g, { H.getX(), H.getY() + 4.0f, 2.0f, std::max (0.0f, H.getHeight() - 8.0f) }, 1.0f, S.withAlpha (0.82f));
            }
            else
            {
                fillRounded (g, H, k, palette.backgroundColour.interpolatedWith (V.interpolatedWith (S, 0.05f), 0.48f));
                strokeRounded (g, H, k, S.withAlpha (0.14f), 1.0f);
            }
        }
        else
        {
            auto U = palette.backgroundColour.brighter (0.06f).interpolatedWith (palette.slotColour, 0.1f);

            if (! isActive)
                U = U.withMultipliedAlpha (0.6f);

            juce::ColourGradient bar (U.brighter (0.055f), H.getX() + 0.2f * H.getWidth(), H.getY() + 0.1f * H.getHeight(),
                                      U.darker (0.238f), H.getRight(), H.getBottom(), true);
            bar.addColour (0.55, U.darker (0.126f));
            g.setGradientFill (bar);
            g.fillRoundedRectangle (H, k);

            textureOverlay (g, roundedPath (H, k), H, 0.0528f);
            strokeRounded (g, H, k, black.withAlpha (0.28f), 1.0f);

            if (isActive)
            {
                const float barHeight = std::max (0.0f, H.getHeight() - 8.0f);
                fillRounded (g, { H.getX() - 1.0f, H.getY() + 4.0f, 5.0f, barHeight }, 1.0f, palette.slotColour.withAlpha (0.35f));
                fillRounded (g, { H.getX(), H.getY() + 4.0f, 3.0f, barHeight }, 1.0f, palette.slotColour.withAlpha (0.8f));
            }
        }
    }

    auto font = getPopupMenuFont();
    const int L = std::max (h - 2, 0);
    const float m = std::max ((float) L / 1.3f, 1.0f);

    if (font.getHeight() > m)
        font.setHeight (m);

    const int p = PluginWidgetGeometry::popupItemMargin (w);
    const int x0 = x + p + 1;
    const int K = std::max (w - 2 - 2 * p, 0);
    const int q = K >= 1 ? std::clamp (juce::roundToInt (m), 1, K) : 0;
    const int textLeft = x0 + q;
    const int top = y + 1;
    int T = K - q;

    juce::Rectangle<int> arrowArea;

    if (hasSubMenu)
    {
        const int a = std::max ((int) (0.6f * font.getAscent()), 1);

        if (T < a)
        {
            arrowArea = { textLeft, top, T, L };
            T = 0;
        }
        else
        {
            arrowArea = { x0 + K - a, top, a, L };
            T = std::max (T - a - 3, 0);
        }
    }

    juce::Rectangle<int> shortcutArea;

    if (shortcutKeyText.isNotEmpty())
    {
        const int sw = std::min ((int) std::ceil (font.getStringWidthFloat (shortcutKeyText)), T);
        shortcutArea = { textLeft + T - sw, top, sw, L };
        T -= sw;
        T -= std::min ((int) std::ceil (font.getStringWidthFloat ("   ")), T);
    }

    auto colour = itemTextColour != nullptr ? *itemTextColour : palette.textColour;
    colour = isActive ? colour.withAlpha (isHighlighted ? 1.0f : 0.86f) : colour.withMultipliedAlpha (0.45f);

    if (icon != nullptr)
    {
        icon->drawWithin (g, juce::Rectangle<float> ((float) (x0 + 2), (float) (y + 3), (float) std::max (0, q - 4), (float) std::max (0, L - 4)),
                          juce::RectanglePlacement::centred, isActive ? 1.0f : 0.45f);
    }
    else if (isTicked)
    {
        const float bx = std::max (0.18f * (float) q, 1.0f);
        const float by = std::max (0.25f * (float) L, 1.0f);
        const auto box = PluginWidgetGeometry::snapToPixels ({ (float) x0 + bx, (float) y + 1.0f + by, std::max (0.0f, (float) q - 2.0f * bx),
                                                               std::max (0.0f, (float) L - 2.0f * by) });
        juce::Path tick;
        tick.startNewSubPath (box.getRelativePoint (0.18f, 0.5f));
        tick.lineTo (box.getRelativePoint (0.42f, 0.78f));
        tick.lineTo (box.getRelativePoint (0.86f, 0.22f));
        const auto tickColour = isActive ? palette.textColour.interpolatedWith (palette.slotColour, 0.25f)
                                         : palette.textColour.withMultipliedAlpha (0.45f);
        g.setColour (tickColour.withAlpha (0.95f));
        g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setFont (font);
    g.setColour (colour);

    if (T > 0 && L > 0)
        g.drawFittedText (text, { textLeft, top, T, L }, juce::Justification::centredLeft, 1);

    if (! shortcutArea.isEmpty())
    {
        g.setColour (colour.withAlpha (isActive ? (isHighlighted ? 0.85f : 0.65f) : 0.35f));
        g.drawFittedText (shortcutKeyText, shortcutArea, juce::Justification::centredRight, 1);
    }

    if (hasSubMenu && L > 0)
    {
        const auto centre = arrowArea.toFloat().getCentre();
        juce::Path arrow;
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
    return 0;
}

void PluginLookAndFeel::preparePopupMenuWindow (juce::Component& window)
{
    if (window.isOnDesktop() && juce::Desktop::canUseSemiTransparentWindows())
        window.setOpaque (false);
}
