/*
 * Hands out preallocated flex rows in order, resetting each one as it is taken.
 */
#include "GuiRowLayout/GuiRowLayout.h"

#include <algorithm>

// At least one row must exist, because addRow falls back to rows.back() when full.
GuiRowLayout::GuiRowLayout (std::size_t capacity) : rows (std::max<std::size_t> (1, capacity))
{
}

juce::FlexBox& GuiRowLayout::addRow (juce::FlexBox::Direction direction)
{
    if (count >= rows.size())
        return rows.back();

    auto& row = rows[(std::size_t) count++];
    row.flexDirection = direction;
    row.flexWrap = juce::FlexBox::Wrap::noWrap;
    row.alignContent = juce::FlexBox::AlignContent::stretch;
    row.alignItems = juce::FlexBox::AlignItems::stretch;
    row.justifyContent = juce::FlexBox::JustifyContent::flexStart;
    juce::Array<juce::FlexItem>().swapWith (row.items); // releases the old item storage
    return row;
}

juce::FlexBox& GuiRowLayout::addComponentRow (juce::Component* component)
{
    auto& row = addRow (juce::FlexBox::Direction::row);
    // The component is dereferenced, so it must not be null. In a full layout it joins the items
    // already in the last row.
    row.items.add (juce::FlexItem (*component).withFlex (1.0f));
    return row;
}
