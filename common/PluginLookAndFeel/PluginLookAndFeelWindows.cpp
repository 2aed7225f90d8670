// Windows, tooltips, tabs, groups and table headers.

#include "PluginLookAndFeel/PluginLookAndFeel.h"

#include "PluginFonts/PluginFonts.h"
#include "PluginLookAndFeel/PluginLookAndFeelHelpers.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <algorithm>
#include <cmath>

using namespace PluginLookAndFeelHelpers;
using PluginWidgetGeometry::nearest;

namespace
{
// Shared by getTooltipBounds, which measures, and drawTooltip, which paints. Font and wrapping
// must stay the same for both, or the text may no longer fit the window sized for it.
juce::TextLayout layoutTooltipText (const juce::String& text, const juce::Font& font, juce::Colour colour, float width)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (text, font, colour);

    juce::TextLayout layout;
    layout.createLayout (s, width);
    return layout;
}
} // namespace

// Fills the whole window area, not just a frame, and ignores the border sizes. JUCE calls it after
// filling the window background, so this paint is what shows behind the child components.
void PluginLookAndFeel::drawResizableWindowBorder (juce::Graphics& g, int width, int height, const juce::BorderSize<int>&,
                                                   juce::ResizableWindow&)
{
    const juce::Rectangle<float> area (0.0f, 0.0f, (float) width, (float) height);

    if (palette.isLight)
    {
        g.setColour (palette.backgroundColour.interpolatedWith (palette.accentColour, 0.018f));
        g.fillRect (area);
        return;
    }

    g.setColour (palette.backgroundColour);
    g.fillRect (area);
    manager.fillWithTexture (g, area, false, PluginLookAndFeelManager::panelTexture, PluginLookAndFeelManager::textureRectangle, 0.12f, false);
}

void PluginLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int width,
                                                    int height, int titleSpaceX, int titleSpaceW,
                                                    const juce::Image* icon, bool drawTitleTextOnLeft)
{
    // A title bar without area has nothing to paint, and leaving here also keeps a zero font
    // height from being derived below.
    if (width * height == 0)
        return;

    if (palette.isLight)
    {
        g.setColour (palette.backgroundColour.interpolatedWith (white, 0.24f).interpolatedWith (palette.accentColour, 0.018f));
        g.fillRect (0, 0, width, height);
        g.setColour (palette.textColour.withAlpha (0.16f));
        g.fillRect (0, height - 1, width, 1);
    }
    else
    {
        manager.fillWithTexture (g, { 0.0f, 0.0f, (float) width, (float) height }, true, PluginLookAndFeelManager::panelTexture,
                                 PluginLookAndFeelManager::textureRoundedRectangle, 0.12f, false);
    }

    // The bar's background is already painted at this point, so the flag removes only the icon and
    // the title.
    if (flag (window, Property::hideDocumentWindowTitle))
        return;

    // The 13 only selects the font; its size is then replaced by 65% of the bar's height, such as
    // 19.5 px for a 30 px bar.
    const auto font = getDisplayFont (13.0f).withHeight (0.65f * (float) height);
    const auto name = window.getName();
    int textWidth = (int) std::ceil (font.getStringWidthFloat (name));
    int iconSpace = 0;

    if (icon != nullptr && icon->getHeight() > 0)
    {
        // Multiplying before dividing keeps the icon's proportions in integer arithmetic: at a
        // font height of 19, a 32 by 32 icon takes 19 × 32 / 32 + 4 = 23 px. The image is centred
        // in that space, so the 4 px are shared between its two sides.
        iconSpace = (int) font.getHeight() * icon->getWidth() / icon->getHeight() + 4;
        textWidth += iconSpace;
    }

    int t = std::min (textWidth, titleSpaceW);
    // The title is centred on the whole bar and then pushed back into the title space. With width
    // 400, a space from 10 to 310 and 280 px of content, it starts at 60, would end at 340, and is
    // moved to 30.
    int u = drawTitleTextOnLeft ? titleSpaceX : std::max ((width - t) / 2, titleSpaceX);

    if (u + t > titleSpaceX + titleSpaceW)
        u = titleSpaceX + titleSpaceW - t;

    float opacity = 1.0f;

    if (icon != nullptr && iconSpace > 0)
    {
        // The text below reuses this opacity, so icon and title dim together in an inactive
        // window. Without an icon the title keeps full opacity.
        opacity = window.isActiveWindow() ? 1.0f : 0.6f;
        g.setOpacity (opacity);
        const int fontHeight = (int) font.getHeight();
        g.drawImageWithin (*icon, u, (height - fontHeight) / 2, iconSpace, fontHeight, juce::RectanglePlacement::centred, false);
        u += iconSpace;
        t -= iconSpace;
    }

    // The colour may be set on the window or on this look and feel. The check comes before
    // findColour because JUCE asserts and falls back to black for an id that nobody has
    // registered.
    const bool specified = window.isColourSpecified (juce::DocumentWindow::textColourId)
                           || isColourSpecified (juce::DocumentWindow::textColourId);
    const auto colour = specified ? window.findColour (juce::DocumentWindow::textColourId)
                                  : getCurrentColourScheme().getUIColour (ColourScheme::defaultText);

    g.setColour (colour.withMultipliedAlpha (opacity));
    g.setFont (font);

    // The icon's share has been taken off t, so in a narrow bar nothing, or less than nothing, may
    // be left for the text.
    if (t > 0)
        g.drawText (name, u, 0, t, height, juce::Justification::centredLeft, true);
}

//==============================================================================
juce::Rectangle<int> PluginLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                          juce::Rectangle<int> parentArea)
{
    // Colour does not affect the measured size, so black serves as a placeholder here.
    const auto layout = layoutTooltipText (tipText, manager.getHeadingFont (13.0f), juce::Colours::black,
                                           PluginWidgetGeometry::tooltipWrapWidth (parentArea));
    return PluginWidgetGeometry::placeTooltip (layout.getWidth(), layout.getHeight(), screenPos, parentArea);
}

void PluginLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (0, 0, width, height);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (0, 0, width, height, 1);

    // Leaves 6 px on each side, so a 212 px tooltip lays its text out in 200 px. The width chosen
    // by placeTooltip must exceed the measured text by at least these 12 px, otherwise lines wrap
    // differently from when they were measured.
    const float textWidth = (float) std::max (width - 12, 0);
    const auto layout = layoutTooltipText (text, manager.getHeadingFont (13.0f), findColour (juce::TooltipWindow::textColourId),
                                           textWidth);
    layout.draw (g, { 6.0f, 2.0f, textWidth, (float) std::max (height - 8, 0) });
}

//==============================================================================
int PluginLookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth)
{
    // Uses the same 13 px font as layoutTabText, so a change to one must be made in both or the
    // labels will not fit their tabs.
    const int textWidth = (int) std::ceil (manager.getFont (13.0f).getStringWidthFloat (button.getButtonText()));
    int extra = 0;

    // On a vertical bar the tab's length runs downwards, so the extra component's height is what
    // counts. Text 42 px wide with an overlap of 3 and no extra component gives 42 + 6 + 20 = 68.
    if (auto* component = button.getExtraComponent())
        extra = button.getTabbedButtonBar().isVertical() ? component->getHeight() : component->getWidth();

    return textWidth + 2 * getTabButtonOverlap (tabDepth) + extra + 20;
}

juce::Rectangle<int> PluginLookAndFeel::getTabButtonExtraComponentBounds (const juce::TabBarButton&,
                                                                          juce::Rectangle<int>& textArea, juce::Component&)
{
    return PluginWidgetGeometry::tabExtraComponentBounds (textArea);
}

// Only fills the caller's layout and draws nothing. The width is the tab's length along the bar,
// since drawTabButton rotates the finished layout for side tabs. An underline marks keyboard
// focus.
void PluginLookAndFeel::layoutTabText (juce::TabBarButton& button, juce::Colour colour, juce::TextLayout& layout, float width)
{
    auto font = manager.getFont (13.0f);
    font.setUnderline (button.hasKeyboardFocus (false));

    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (button.getButtonText().trim(), font, colour);
    layout.createLayout (s, width);
}

// Paints from back to front: hover wash, focus ring, indicator bar, then text. The front tab never
// gets the wash, because the bar already marks it.
void PluginLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    const bool front = button.isFrontTab();
    const bool enabled = button.isEnabled();
    const bool focused = button.hasKeyboardFocus (false);
    const bool hot = enabled && (isMouseOver || isMouseDown || focused);
    const bool hover = hot && ! front;
    const auto orientation = button.getTabbedButtonBar().getOrientation();
    const bool sideways = orientation == juce::TabbedButtonBar::TabsAtLeft || orientation == juce::TabbedButtonBar::TabsAtRight;
    const auto accent = palette.isLight ? palette.focusColour : palette.accentColour;

    const auto area = button.getActiveArea().toFloat();
    // The insets differ by direction: a 100 by 30 area becomes 96 by 26 on a side bar and 96 by 25
    // on a top or bottom bar, before snapping to whole pixels.
    const auto tab = snapToPixels (sideways ? juce::Rectangle<float> (area.getX() + 2.0f, area.getY() + 2.0f, std::max (0.0f, area.getWidth() - 4.0f),
                                                                      std::max (0.0f, area.getHeight() - 4.0f))
                                            : juce::Rectangle<float> (area.getX() + 2.0f, area.getY() + 2.5f, std::max (0.0f, area.getWidth() - 4.0f),
                                                                      std::max (0.0f, area.getHeight() - 5.0f)));
    // The corner radius is 42% of the shorter side, capped at 6: a 10 px side gives 4.2, while a
    // 25 px side would give 10.5 and is held at 6.
    const float k = std::min (0.42f * std::min (tab.getWidth(), tab.getHeight()), 6.0f);

    if (hover)
        fillRounded (g, tab, k, palette.textColour.withAlpha (isMouseDown ? 0.08f : 0.05f));

    // Shrinking by half a pixel keeps the outer half of the 1 px stroke inside the tab.
    if (focused)
        strokeRounded (g, shrunk (tab, 0.5f), k, accent.withAlpha (0.42f), 1.0f);

    juce::Colour textColour;

    if (front && enabled)
    {
        juce::Rectangle<float> bar;

        if (sideways)
        {
            // The bar stops short of both ends by 18% of the tab's height, at most 8 px. A 30 px
            // tab gets 5.4 px gaps and a 19.2 px bar; a 100 px tab gets 8 px gaps and an 84 px
            // bar. The next line puts it on the edge facing the content, which is the right edge
            // for tabs at the left.
            const float j = std::min (0.18f * tab.getHeight(), 8.0f);
            const float bx = orientation == juce::TabbedButtonBar::TabsAtLeft ? tab.getRight() - 2.0f : tab.getX();
            bar = { bx, tab.getY() + j, 2.0f, std::max (0.0f, tab.getHeight() - 2.0f * j) };
        }
        else
        {
            const float i = std::min (0.18f * tab.getWidth(), 8.0f);
            const float by = orientation == juce::TabbedButtonBar::TabsAtTop ? tab.getBottom() - 2.0f : tab.getY();
            bar = { tab.getX() + i, by, std::max (0.0f, tab.getWidth() - 2.0f * i), 2.0f };
        }

        fillRounded (g, snapToPixels (bar), 1.0f, accent.withAlpha (0.92f));
        textColour = palette.textColour.interpolatedWith (accent, 0.18f).withAlpha (1.0f);
    }
    else
    {
        // The disabled test comes first, so a disabled front tab is dimmed to 0.35 like the
        // others, and it gets no indicator bar.
        textColour = palette.textColour.withAlpha (! enabled ? 0.35f : front ? 1.0f
                                                                   : hot     ? 0.88f
                                                                             : 0.62f);
    }

    const auto textArea = button.getTextArea().toFloat();
    // Length runs along the text and depth across it, so side tabs swap width and height before
    // the text is laid out.
    const float length = sideways ? textArea.getHeight() : textArea.getWidth();
    const float depth = sideways ? textArea.getWidth() : textArea.getHeight();

    juce::TextLayout layout;
    layoutTabText (button, textColour, layout, length);

    juce::AffineTransform transform;

    // Left tabs turn the text a quarter turn anticlockwise from the bottom-left corner, so it
    // reads upwards. Right tabs turn it clockwise from the top-right corner, so it reads
    // downwards. In both cases the layout's depth then extends into the text area.
    if (orientation == juce::TabbedButtonBar::TabsAtLeft)
        transform = juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi).translated (textArea.getX(), textArea.getBottom());
    else if (orientation == juce::TabbedButtonBar::TabsAtRight)
        transform = juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi).translated (textArea.getRight(), textArea.getY());
    else
        transform = juce::AffineTransform::translation (textArea.getX(), textArea.getY());

    // The state must be saved before the transform is added, so that leaving the scope undoes the
    // rotation for whatever is painted next.
    const juce::Graphics::ScopedSaveState state (g);
    g.addTransform (transform);
    layout.draw (g, { 0.0f, (depth - layout.getHeight()) * 0.5f, length, layout.getHeight() });
}

void PluginLookAndFeel::drawTabbedButtonBarBackground (juce::TabbedButtonBar& bar, juce::Graphics& g)
{
    const auto b = bar.getLocalBounds();
    g.setColour (palette.textColour.withAlpha (palette.isLight ? 0.1f : 0.08f));

    switch (bar.getOrientation())
    {
        // The 1 px line lies on the edge where the bar meets the content, the same side on which
        // drawTabButton puts the front tab's indicator.
        case juce::TabbedButtonBar::TabsAtTop: g.fillRect (b.getX(), b.getBottom() - 1, b.getWidth(), 1); break;
        case juce::TabbedButtonBar::TabsAtBottom: g.fillRect (b.getX(), b.getY(), b.getWidth(), 1); break;
        case juce::TabbedButtonBar::TabsAtLeft: g.fillRect (b.getRight() - 1, b.getY(), 1, b.getHeight()); break;
        case juce::TabbedButtonBar::TabsAtRight: g.fillRect (b.getX(), b.getY(), 1, b.getHeight()); break;
        default: break;
    }
}

//==============================================================================
void PluginLookAndFeel::drawGroupComponentOutline (juce::Graphics& g, int width, int height, const juce::String& text,
                                                   const juce::Justification& justification, juce::GroupComponent& group)
{
    const bool enabled = group.isEnabled();
    const bool light = palette.isLight;
    const auto line = palette.textColour.withAlpha (enabled ? (light ? 0.1f : 0.08f) : (light ? 0.05f : 0.04f));

    if (text.isEmpty())
    {
        // A group without a title is drawn as a single line at most; the helper's result is tested
        // first because it may hold no rectangle for the given size.
        if (const auto r = PluginWidgetGeometry::untitledGroupLine (width, height))
        {
            g.setColour (line);
            g.fillRect (*r);
        }

        return;
    }

    if (flag (group, Property::groupDivider))
    {
        g.setColour (line);
        g.fillRect (0, 2, 1, std::max (0, height - 2));
    }

    const auto font = manager.getFont (12.0f).withExtraKerningFactor (0.12f);
    const auto upper = text.toUpperCase();
    // Keeps 7 px free on each side, so a 100 px group allows at most 86 px of title. The 2 px
    // added to the measured width are slack before drawText would shorten the title with an
    // ellipsis.
    const float textWidth = std::min (font.getStringWidthFloat (upper) + 2.0f, (float) std::max (width - 14, 0));
    float x;

    // The requested justification is turned into x here, which is why the text itself is drawn
    // left-aligned in its box.
    if (justification.testFlags (juce::Justification::horizontallyCentred))
        x = ((float) width - textWidth) / 2.0f;
    else if (justification.testFlags (juce::Justification::right))
        x = (float) width - 7.0f - textWidth;
    else
        x = 7.0f;

    g.setFont (font);
    g.setColour (group.findColour (juce::GroupComponent::textColourId).withMultipliedAlpha (0.62f * (enabled ? 1.0f : 0.5f)));
    g.drawText (upper, juce::Rectangle<float> (x, -1.0f, textWidth, 15.0f), juce::Justification::centredLeft, true);
}

void PluginLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
                                               const juce::String& columnName, int, int width, int height,
                                               bool isMouseOver, bool isMouseDown, int columnFlags)
{
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);

    if (isMouseDown)
        g.fillAll (highlight);
    else if (isMouseOver)
        g.fillAll (highlight.withMultipliedAlpha (0.625f));

    int textWidth = std::max (width - 8, 0);
    const int h = std::max (height, 0);
    const auto textColour = header.findColour (juce::TableHeaderComponent::textColourId);

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;

    if (forwards || backwards)
    {
        // The arrow takes its space from the right end of the text. In a 100 by 24 column the text
        // width is 92 and s is 12, so the box starts at 86 and is 8 px wide, and 80 px remain for
        // the name.
        const int s = std::min (textWidth, h / 2);
        juce::Path triangle;
        // Only the shape's direction and proportions matter, because it is scaled to fit the box.
        // The negative y puts the tip above the base, so a forwards sort points up.
        triangle.addTriangle (0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
        const juce::Rectangle<float> box ((float) (textWidth - s + 6), 2.0f, (float) std::max (0, s - 4), (float) std::max (0, h - 4));

        // Very small headers leave no room for the arrow once its margins are taken off, and an
        // empty box cannot be scaled to. The name still gives up the s pixels in that case.
        if (! box.isEmpty())
        {
            g.setColour (textColour);
            g.fillPath (triangle, triangle.getTransformToScaleToFit (box, true, juce::Justification::centred));
        }

        textWidth -= s;
    }

    g.setColour (textColour);
    g.setFont (manager.getFont (PluginWidgetGeometry::controlFontHeight (height)));

    if (textWidth > 0 && h > 0)
        g.drawFittedText (columnName, 4, 0, textWidth, h, juce::Justification::centredLeft, 1);
}
