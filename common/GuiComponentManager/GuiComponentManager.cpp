/*
 * Creates child components on demand and keeps them in one map per kind. Each add method builds
 * its key and calls try_emplace, whose flag tells a new component, which is then set up and shown,
 * from an existing one, which is returned at once. Both button methods finish through
 * finishButton, while hyperlinks, groups and list boxes pass through the virtual styleComponent.
 * Component properties carry the marks for themed, symbolic and divider looks. Divider marks
 * depend on final bounds, so they are worked out separately once a layout has been done.
 */
#include "GuiComponentManager/GuiComponentManager.h"

#include "PluginFonts/PluginFonts.h"

#include <algorithm>

namespace
{
const juce::Identifier themedProperty { "themed" };
const juce::Identifier symbolicProperty { "symbolic" };
const juce::Identifier groupDividerProperty { "groupDivider" };

// The common last step for a newly created button. The face is both name and visible text, while
// the key serves as first tooltip, which callers may replace later since this does not run again
// for the same key.
juce::TextButton& finishButton (juce::Component& parent, juce::TextButton& button, const juce::String& face,
                                const std::string& key, bool symbolic)
{
    button.setName (face);
    button.setButtonText (face);
    button.setTooltip (juce::String::fromUTF8 (key.c_str()));
    button.getProperties().set (themedProperty, true);

    if (symbolic)
        button.getProperties().set (symbolicProperty, true);

    parent.addAndMakeVisible (button, -1);
    return button;
}
} // namespace

juce::Font GuiComponentManager::getFont()
{
    return createUiFont (13.0f);
}

void GuiComponentManager::styleComponent (juce::Component&, int)
{
}

juce::TextButton& GuiComponentManager::addButton (const char* text, const char* name)
{
    // Since nothing separates the two parts, "a" + "bc" and "ab" + "c" both give "abc" and would
    // return the same button. Callers need pairs whose joined text is unique.
    const auto key = std::string (text) + name;
    auto [entry, created] = textButtons.try_emplace (key);

    if (! created)
        return entry->second;

    const auto utf8 = juce::String::fromUTF8 (text);
    const bool symbolic = utf8.startsWithChar ('<');
    return finishButton (*this, entry->second, symbolic ? iconTagToGlyph (utf8) : utf8, key, symbolic);
}

juce::TextButton& GuiComponentManager::addIconButton (const char* text, const char* iconTag, const char* name)
{
    const auto key = std::string (text) + name;
    auto [entry, created] = textButtons.try_emplace (key);

    if (! created)
        return entry->second;

    // Here text goes into the key and tooltip only; the face comes from iconTag, and the button is
    // symbolic whatever text starts with.
    return finishButton (*this, entry->second, iconTagToGlyph (juce::String::fromUTF8 (iconTag)), key, true);
}

juce::Label& GuiComponentManager::addLabel (const char* text, const char* name)
{
    const auto key = std::string (text) + name;
    // The label is constructed inside its map node, because components cannot be copied or moved.
    // Nodes of a std::map keep their address when others are added, which keeps returned
    // references valid.
    auto [entry, created] = labels.try_emplace (key);
    auto& label = entry->second;

    if (! created)
        return label;

    label.setName (juce::String::fromUTF8 (key.c_str()));
    label.setText (juce::String::fromUTF8 (text), juce::dontSendNotification);
    addAndMakeVisible (label);
    label.setFont (getFont());
    label.setJustificationType (juce::Justification::left);
    label.setEditable (false, false, false);
    label.getProperties().set (themedProperty, true);
    return label;
}

juce::FlexItem GuiComponentManager::addSizedLabel (const char* text, const char* name, float width)
{
    auto& label = addLabel (text, name);

    // Zero asks for a measured width: text 50 px wide gives 54. The measurement uses the label's
    // current font, so one changed by the caller after creation counts on the next call.
    if (width == 0.0f)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (label.getFont(), label.getText(), 0.0f, 0.0f);
        width = glyphs.getBoundingBox (0, -1, true).getWidth() + 4.0f;
    }

    // The label's own width is cut to whole pixels and kept from going negative, while the flex
    // item keeps the exact value: 54.6 gives a 54 px label in a 54.6 px item.
    label.setSize (std::max (0, (int) width), label.getHeight());
    return juce::FlexItem (label).withWidth (width);
}

juce::HyperlinkButton& GuiComponentManager::addHyperlinkButton (const char* text, const char* url)
{
    // The key is the text alone, so a second call with the same text and another url returns the
    // first link with its first url.
    auto [entry, created] = hyperlinkButtons.try_emplace (std::string (text));
    auto& link = entry->second;

    if (! created)
        return link;

    link.setButtonText (juce::String::fromUTF8 (text));
    link.setURL (juce::URL (juce::String::fromUTF8 (url)));
    addAndMakeVisible (link);
    styleComponent (link, 2);
    // Set after styleComponent, so this font replaces one chosen there.
    link.setFont (getFont().withStyle (juce::Font::underlined), false, juce::Justification::horizontallyCentred);
    return link;
}

juce::GroupComponent& GuiComponentManager::addGroupComponent (const std::string& title, const std::string& name)
{
    const auto key = title + name;
    auto [entry, created] = groupComponents.try_emplace (key);
    auto& group = entry->second;

    if (! created)
        return group;

    group.setName (juce::String::fromUTF8 (key.c_str()));
    group.setText (juce::String::fromUTF8 (title.c_str()));
    styleComponent (group, 0);
    group.setTextLabelPosition (juce::Justification::centred);
    addAndMakeVisible (group);
    return group;
}

juce::ListBox& GuiComponentManager::addListBox (const char* name, juce::ListBoxModel* model)
{
    auto [entry, created] = listBoxes.try_emplace (std::string (name));
    auto& list = entry->second;

    if (! created)
        return list;

    list.setName (juce::String::fromUTF8 (name));
    list.setModel (model);
    addAndMakeVisible (list);
    styleComponent (list, 3);
    return list;
}

void GuiComponentManager::detachListBoxModels()
{
    for (auto& [key, list] : listBoxes)
        list.setModel (nullptr);
}

void GuiComponentManager::markGroupDividers()
{
    // Hidden or untitled groups neither get a mark nor cause one in a neighbour.
    const auto counts = [] (const juce::GroupComponent& g) { return g.isVisible() && g.getText().isNotEmpty(); };

    for (auto& [key, group] : groupComponents)
    {
        bool divider = false;

        if (counts (group))
        {
            const auto g = group.getBounds();

            for (const auto& [otherKey, other] : groupComponents)
            {
                if (&other == &group || ! counts (other))
                    continue;

                const auto h = other.getBounds();
                // A left edge at 210 beside a right edge at 200 gives 10, which passes. Seen from
                // the other group the gap is negative, so only the right-hand one of a pair is
                // marked.
                const int gap = g.getX() - h.getRight();
                const int overlap = std::min (g.getBottom(), h.getBottom()) - std::max (g.getY(), h.getY());

                // Overlap is doubled rather than the height halved, to avoid integer rounding: for
                // heights 101 and 200, an overlap of 51 passes (102 > 101) and 50 does not. Groups
                // with no common rows give a negative overlap and fail.
                if (gap >= 0 && gap <= 12 && 2 * overlap > std::min (g.getHeight(), h.getHeight()))
                {
                    divider = true;
                    break;
                }
            }
        }

        // A missing property counts as false, so a group that never was a divider is neither
        // written to nor repainted.
        if ((bool) group.getProperties().getWithDefault (groupDividerProperty, false) != divider)
        {
            group.getProperties().set (groupDividerProperty, divider);
            group.repaint();
        }
    }
}
