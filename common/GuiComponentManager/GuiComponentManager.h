#pragma once

#include "PluginPlainTextEditor/PluginPlainTextEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>

// The base of every panel, tab page and manager window: it creates its child
// components by key, owns them for its whole life, styles them the same way
// every time and shows them in itself.
//
// Every add operation is get-or-create: asked again with the same key it
// returns the component it made the first time, untouched (no restyling, no
// change of text, tooltip, font or size). Page builders therefore run their
// whole build code on every rebuild and wire handlers or change tooltips on
// the returned component each time. Keys are the given texts concatenated
// without a separator ("<edit>" + "theme"); buttons, labels and the other
// kinds live in separate maps, so equal keys of different kinds do not collide.
// Components never move and are never removed one by one: a returned
// reference stays valid until the manager is destroyed.
//
// Threads: message thread only.
class GuiComponentManager : public juce::Component
{
public:
    GuiComponentManager() = default;
    ~GuiComponentManager() override = default;

    // The font of new labels and hyperlinks: the UI face at 13.
    virtual juce::Font getFont();
    // Gives a style number its meaning for a new component: 0 group
    // components, 2 hyperlink buttons, 3 list boxes. Nothing here; derived
    // managers decide how each looks.
    virtual void styleComponent (juce::Component& component, int style);

    // A "themed" text button whose text and name are text; a text starting
    // with '<' is an icon tag: the button shows its glyph and is "symbolic".
    // The first tooltip is the key.
    juce::TextButton& addButton (const char* text, const char* name);
    // A "symbolic" button showing the glyph of iconTag; key (and first
    // tooltip) text + name.
    juce::TextButton& addIconButton (const char* text, const char* iconTag, const char* name);
    // A "themed", left-justified, non-editable label in getFont().
    juce::Label& addLabel (const char* text, const char* name);
    // addLabel, then (new or not) the label's width set to width, or with
    // width 0 to the text's width in its font plus 4; a flex item of that width.
    juce::FlexItem addSizedLabel (const char* text, const char* name, float width);
    // An underlined, centred link (style 2) to url; key text.
    juce::HyperlinkButton& addHyperlinkButton (const char* text, const char* url);
    // A group with a centred title (style 0); key title + name.
    juce::GroupComponent& addGroupComponent (const std::string& title, const std::string& name);
    // A list box named name over model (may be null) (style 3); key name.
    juce::ListBox& addListBox (const char* name, juce::ListBoxModel* model);

    // Sets every list box's model to null, in key order: owners whose models
    // die before the manager call it first.
    void detachListBoxModels();

    // Marks a titled, visible group as "groupDivider" when it starts 0 to 12 px
    // right of another titled, visible group's right edge and overlaps it
    // vertically by more than half the smaller height; clears the mark
    // otherwise. Repaints only groups whose mark changed. Run after a layout.
    void markGroupDividers();

private:
    std::map<std::string, juce::Label> labels;
    std::map<std::string, juce::GroupComponent> groupComponents;
    std::map<std::string, PluginPlainTextEditor> plainTextEditors;
    std::map<std::string, juce::TextButton> textButtons;
    std::map<std::string, juce::HyperlinkButton> hyperlinkButtons;
    std::map<std::string, juce::ListBox> listBoxes;

    JUCE_DECLARE_NON_COPYABLE (GuiComponentManager)
};
