#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// A row of components laid out right-aligned along the top edge of a parent,
// such as the header row that sits over the top-right corner of an editor.
// Items keep their own sizes; an empty entry is a fixed gap.
//
// The strip borrows its items: whoever created them owns them and must keep
// them alive while the strip can lay them out. addAll makes them children of
// the parent.
//
// Threads: message thread only.
class GuiHeaderStrip
{
public:
    static constexpr int spacing = 4; // after every item, and the width of a gap
    static constexpr int top = 5;

    explicit GuiHeaderStrip (juce::Component& parentToUse) noexcept : parent (parentToUse) {}

    // Appends an item; null appends a gap.
    void add (juce::Component* item) { items.push_back (item); }
    void addGap() { items.push_back (nullptr); }

    // Every item becomes a visible child of the parent; then the strip is laid out.
    void addAll();

    // Places the items from x = parent width - total width, at y = top, each
    // keeping its size, and brings each to the front without focus.
    void layout();

    // Gives every item that visibility; when anything changed, lays out
    // again and, when showing, brings the items to the front.
    void setVisible (bool shouldBeVisible);

    // The sum of (item width + spacing) over all entries, a gap counting spacing.
    int getTotalWidth() const;

    const std::vector<juce::Component*>& getItems() const noexcept { return items; }

private:
    juce::Component& parent;
    std::vector<juce::Component*> items;
};
