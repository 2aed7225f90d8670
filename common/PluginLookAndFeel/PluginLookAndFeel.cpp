#include "PluginLookAndFeel/PluginLookAndFeel.h"

#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <algorithm>

namespace
{
// Largest of R, G, B over 255.
float brightnessOf (juce::Colour c) noexcept
{
    return static_cast<float> (std::max ({ c.getRed(), c.getGreen(), c.getBlue() })) / 255.0f;
}

const juce::Colour white (0xffffffff);
const juce::Colour black (0xff000000);
} // namespace

juce::Colour PluginLookAndFeel::Palette::get (int number) const noexcept
{
    switch (number)
    {
        case 0: return slotColour;
        case 1: return accentColour;
        case 2: return backgroundColour;
        case 3: return textColour;
        case 4: return raisedColour;
        case 5: return headerColour;
        case 6: return fillColour;
        case 7: return trackColour;
        case 8: return buttonOnColour;
        case 9: return outlineColour;
        case 10: return dividerColour;
        case 11: return selectionColour;
        case 12: return tooltipOutlineColour;
        case 13: return focusColour;
        case 14: return headerTextColour;
        default: return {};
    }
}

PluginLookAndFeel::PluginLookAndFeel (PluginLookAndFeelManager& m, int s)
    : manager (m), slot (s)
{
}

juce::Colour PluginLookAndFeel::getSlotColour() const
{
    return manager.getColour (slot);
}

juce::Colour PluginLookAndFeel::getBaseSlotColour() const
{
    return manager.getBaseColour (slot);
}

void PluginLookAndFeel::updateColourScheme()
{
    auto scheme = getCurrentColourScheme();
    auto& p = palette;

    p.slotColour = manager.getColour (slot);
    p.accentColour = manager.getColour (0);

    const auto normal = manager.getColour (1);
    p.backgroundColour = brightnessOf (normal) < 0.5f ? normal : normal.brighter (1.0f);
    p.isLight = brightnessOf (p.backgroundColour) >= 0.5f;

    const auto output = manager.getColour (3);
    const bool light = p.isLight;
    const auto background = p.backgroundColour;
    const auto accent = p.accentColour;

    if (light)
    {
        p.textColour = output.interpolatedWith (black, 0.045f).withMultipliedSaturation (1.04f).withAlpha (0.98f);
        p.raisedColour = background.interpolatedWith (white, 0.55f).interpolatedWith (accent, 0.01f);
        p.headerColour = p.raisedColour.interpolatedWith (white, 0.42f);
        p.fillColour = background.interpolatedWith (white, 0.82f).interpolatedWith (accent, 0.004f);
        p.trackColour = background.interpolatedWith (p.textColour, 0.10f).interpolatedWith (accent, 0.008f);
        p.focusColour = accent.darker (0.08f);
        p.buttonOnColour = p.fillColour.interpolatedWith (p.focusColour, 0.16f);
        p.outlineColour = p.textColour.withAlpha (0.22f);
        p.dividerColour = p.textColour.withAlpha (0.18f);
        p.selectionColour = accent.withAlpha (0.13f);
        p.tooltipOutlineColour = p.textColour.withAlpha (0.30f);
        p.headerTextColour = p.textColour.withAlpha (0.84f);
    }
    else
    {
        p.textColour = output;
        p.raisedColour = background.withAlpha (0.91f);
        p.headerColour = background.brighter (0.08f);
        p.fillColour = background;
        p.trackColour = background;
        p.focusColour = p.slotColour;
        p.buttonOnColour = p.textColour;
        p.outlineColour = background;
        p.dividerColour = p.textColour.withAlpha (0.20f);
        p.selectionColour = accent.withAlpha (0.18f);
        p.tooltipOutlineColour = p.textColour;
        p.headerTextColour = p.textColour.withAlpha (0.84f);
    }

    const auto text = p.textColour;
    const auto highlightedText = light ? white : background;
    const auto highlightedFill = light ? p.focusColour.darker (0.12f) : text;

    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    scheme.setUIColour (UI::windowBackground, background);
    scheme.setUIColour (UI::widgetBackground, background.withAlpha (0.0f));
    scheme.setUIColour (UI::menuBackground, light ? p.fillColour : p.raisedColour);
    scheme.setUIColour (UI::outline, text.withAlpha (light ? 0.22f : 0.10f));
    scheme.setUIColour (UI::defaultText, text);
    scheme.setUIColour (UI::defaultFill, light ? p.fillColour : text);
    scheme.setUIColour (UI::highlightedText, highlightedText);
    scheme.setUIColour (UI::highlightedFill, highlightedFill);
    scheme.setUIColour (UI::menuText, text);
    setColourScheme (scheme);

    using namespace juce;
    setColour (BooleanPropertyComponent::backgroundColourId, background);
    setColour (ResizableWindow::backgroundColourId, background);
    setColour (TabbedButtonBar::tabOutlineColourId, background.interpolatedWith (text, light ? 0.14f : 0.20f));
    setColour (TooltipWindow::backgroundColourId, p.fillColour);
    setColour (ProgressBar::backgroundColourId, p.trackColour);
    setColour (AlertWindow::backgroundColourId, background);
    setColour (TextEditor::backgroundColourId, p.fillColour);
    setColour (ComboBox::backgroundColourId, p.fillColour);
    setColour (ComboBox::outlineColourId, p.outlineColour);
    setColour (ListBox::backgroundColourId, p.fillColour);
    setColour (ListBox::outlineColourId, p.dividerColour);
    setColour (TableHeaderComponent::backgroundColourId, p.headerColour);
    setColour (TableHeaderComponent::outlineColourId, p.dividerColour);
    setColour (TableHeaderComponent::highlightColourId, p.selectionColour);
    setColour (Slider::backgroundColourId, p.fillColour);
    setColour (Slider::textBoxBackgroundColourId, p.fillColour);
    setColour (Slider::textBoxOutlineColourId, p.outlineColour);
    setColour (Slider::textBoxHighlightColourId, highlightedFill);
    setColour (TextButton::buttonColourId, p.fillColour);
    setColour (TextButton::buttonOnColourId, p.buttonOnColour);
    setColour (TabbedButtonBar::tabTextColourId, text);
    setColour (TabbedButtonBar::frontOutlineColourId, text.withAlpha (0.60f));
    setColour (TabbedButtonBar::frontTextColourId, text);
    setColour (ScrollBar::thumbColourId, light ? text.withAlpha (0.46f) : text);
    setColour (TooltipWindow::textColourId, text);
    setColour (TooltipWindow::outlineColourId, p.tooltipOutlineColour);
    setColour (ToggleButton::textColourId, text);
    setColour (ProgressBar::foregroundColourId, light ? accent.darker (0.08f) : text);
    setColour (AlertWindow::textColourId, text);
    setColour (AlertWindow::outlineColourId, p.tooltipOutlineColour);
    setColour (CaretComponent::caretColourId, text);
    setColour (TextEditor::outlineColourId, text.withAlpha (light ? 0.22f : 0.60f));
    setColour (TextEditor::focusedOutlineColourId,
               light ? accent.darker (0.08f).withAlpha (0.55f) : text.withAlpha (0.60f));
    setColour (TextEditor::highlightColourId, highlightedFill);
    setColour (TextEditor::highlightedTextColourId, highlightedText);
    setColour (ComboBox::arrowColourId, text);
    setColour (ComboBox::textColourId, text);
    setColour (Label::textColourId, text);
    setColour (ListBox::textColourId, text);
    setColour (TableHeaderComponent::textColourId, p.headerTextColour);
    setColour (TextEditor::textColourId, text);
    setColour (TextButton::textColourOffId, text);
    setColour (TextButton::textColourOnId, light ? text : background);
    setColour (HyperlinkButton::textColourId, text);
    setColour (Slider::thumbColourId, p.slotColour);

    ++changeCounter;
}
