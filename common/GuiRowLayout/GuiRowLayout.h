#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

// The fixed-capacity list of layout rows (each a juce::FlexBox) that a page
// fills while it builds and then lays out. The row storage is sized once and
// never grows, so the FlexItems that rows hold keep their addresses; a page
// sets count to 0 before it rebuilds, and rows are handed out again from the
// start, emptied. When all rows are in use, further rows pile into the last
// one, which is then not emptied.
//
// Threads: message thread only.
class GuiRowLayout
{
public:
    // At least one row.
    explicit GuiRowLayout (std::size_t capacity);

    // The next row, reset: the given direction, no wrap, content and items
    // stretched, items from the start, no items. When full, the last row as it is.
    juce::FlexBox& addRow (juce::FlexBox::Direction direction);
    // A row as addRow (row direction) with the component appended as an item
    // of flex-grow 1.
    juce::FlexBox& addComponentRow (juce::Component* component);

    std::vector<juce::FlexBox> rows;
    std::uint64_t count = 0; // rows in use, from the start
};
