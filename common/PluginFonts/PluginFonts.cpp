#include "PluginFonts/PluginFonts.h"

#include "BinaryData.h"

#include <cmath>
#include <unordered_map>

namespace
{
constexpr const char* uiFontResource = "qelfancy_ttf";
constexpr const char* headingFontResource = "qel_ttf";
constexpr const char* symbolicFontResource = "qelsymbolic_ttf";
constexpr const char* displayFontResource = "qeldisplay_ttf";

juce::Typeface::Ptr embeddedTypeface (const char* resourceName)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (resourceName, size);

    if (data == nullptr || size <= 0)
        return {};

    return juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
}

juce::Font embeddedFont (const char* resourceName, float pointHeight)
{
    if (auto typeface = embeddedTypeface (resourceName))
        return juce::Font (typeface).withPointHeight (pointHeight);

    return juce::Font().withPointHeight (pointHeight);
}

const std::unordered_map<juce::String, juce::juce_wchar>& iconTable()
{
    static const std::unordered_map<juce::String, juce::juce_wchar> table {
        { "<edit>", 0xe3c9 },
        { "<settings>", 0xe8b8 },
        { "<reset>", 0xf053 },
        { "<open>", 0xeaf3 },
        { "<close>", 0xe5cd },
        { "<play>", 0xe037 },
        { "<pause>", 0xe034 },
        { "<stop>", 0xe047 },
        { "<back>", 0xe5c4 },
        { "<next>", 0xe5c8 },
        { "<optimize>", 0xe5c8 },
        { "<export>", 0xe2c4 },
        { "<link>", 0xe157 },
        { "<link_off>", 0xe16f },
        { "<sync>", 0xe627 },
        { "<sync_disabled>", 0xe628 },
        { "<check_box>", 0xe834 },
        { "<check_box_outline_blank>", 0xe835 },
        { "<timer>", 0xe425 },
        { "<last_page>", 0xe5dd },
        { "<restart>", 0xf053 },
        { "<flash_on>", 0xe3e7 },
        { "<flash_off>", 0xe3e6 },
        { "<layers>", 0xe53b },
        { "<layers_clear>", 0xe53c },
        { "<tune>", 0xe429 },
        { "<graphic_eq>", 0xe1b8 },
        { "<fullscreen>", 0xe5d0 },
        { "<fullscreen_exit>", 0xe5d1 },
        { "<expand_less>", 0xe5ce }, // the icon font's names: the up chevron
        { "<expand_more>", 0xe5cf }, // the down chevron
        { "<lock>", 0xe897 },
        { "<lock_open>", 0xe898 },
        { "<visibility>", 0xe8f4 },
        { "<search>", 0xe8b6 },
    };

    return table;
}

int measureText (const juce::Font& font, const juce::String& text, int margin)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    const auto width = glyphs.getBoundingBox (0, -1, true).getWidth();
    return static_cast<int> (std::ceil (width)) + margin;
}
} // namespace

juce::Font createUiFont (float height)
{
    return embeddedFont (uiFontResource, height - 2.0f);
}

juce::Font createHeadingFont (float height)
{
    return embeddedFont (headingFontResource, height - 2.0f);
}

juce::Font createRenderThreadHeadingFont (float height)
{
    static const juce::Typeface::Ptr typeface = embeddedTypeface (headingFontResource);

    if (typeface != nullptr)
        return juce::Font (typeface).withPointHeight (height - 2.0f);

    return juce::Font().withPointHeight (height - 2.0f);
}

juce::Font createSymbolicFont (float height)
{
    return embeddedFont (symbolicFontResource, height + 2.0f);
}

juce::Font getDisplayFont (float height)
{
    static const juce::Font displayFont = [] {
        if (auto typeface = embeddedTypeface (displayFontResource))
            return juce::Font (typeface);

        return juce::Font();
    }();

    return displayFont.withPointHeight (height);
}

juce::String iconTagToGlyph (const juce::String& tag)
{
    const auto& table = iconTable();
    const auto found = table.find (tag);

    if (found == table.end())
        return tag;

    return juce::String::charToString (found->second);
}

juce::StringArray getIconTags()
{
    juce::StringArray tags;

    for (const auto& entry : iconTable())
        tags.add (entry.first);

    tags.sort (false);
    return tags;
}

int measureButtonTextWidth (const juce::Button& button)
{
    return measureText (createUiFont (13.0f), button.getButtonText(), 36);
}

int measureLabelTextWidth (const juce::Label& label)
{
    return measureText (createUiFont (13.0f), label.getText(), 10);
}

int measureComboBoxTextWidth (const juce::ComboBox& comboBox)
{
    const auto text = comboBox.getSelectedItemIndex() < 0 ? comboBox.getTextWhenNothingSelected()
                                                          : comboBox.getText();
    return measureText (createUiFont (13.0f), text, 30);
}

int measureSymbolicButtonTextWidth (const juce::Button& button)
{
    const bool symbolic = button.getProperties().getWithDefault ("symbolic", false);
    const auto font = symbolic ? createSymbolicFont (13.0f) : createUiFont (13.0f);
    return measureText (font, button.getButtonText(), 24);
}
