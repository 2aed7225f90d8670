/*
 * Places borrowed components in a right-aligned row, computing the start from the total width on
 * every layout.
 */
#include "GuiHeaderStrip/GuiHeaderStrip.h"

void GuiHeaderStrip::addAll()
{
    for (auto* item : items)
        if (item != nullptr)
            parent.addAndMakeVisible (item);

    layout();
}

int GuiHeaderStrip::getTotalWidth() const
{
    int width = 0;

    for (auto* item : items)
        width += (item != nullptr ? item->getWidth() : 0) + spacing;

    return width;
}

void GuiHeaderStrip::layout()
{
    // Items of 100 and 50 with a gap between them total 104 + 4 + 54 = 162. In an 800 px parent
    // they start at 638 and 746, and the last spacing leaves 4 px free at the right.
    int x = parent.getWidth() - getTotalWidth();

    for (auto* item : items)
    {
        if (item == nullptr)
        {
            x += spacing;
            continue;
        }

        item->setTopLeftPosition (x, top);
        item->toFront (false);
        x += item->getWidth() + spacing;
    }
}

void GuiHeaderStrip::setVisible (bool shouldBeVisible)
{
    bool changed = false;

    for (auto* item : items)
    {
        if (item != nullptr && item->isVisible() != shouldBeVisible)
        {
            item->setVisible (shouldBeVisible);
            changed = true;
        }
    }

    if (! changed)
        return;

    // Hidden items still take their width, so showing them again shifts nothing.
    layout();

    if (shouldBeVisible)
        for (auto* item : items)
            if (item != nullptr)
                item->toFront (false);
}
