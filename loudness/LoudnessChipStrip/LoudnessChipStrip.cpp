/*
 * Computes where the chips of a strip lie and paints them, with the same geometry functions behind
 * painting and hit testing, so that a click lands on what is seen. A strip is divided by
 * getChipBounds, a cell by getIndicatorBounds, and isIndicatorShown decides whether the second
 * division applies. draw walks the list and hands each non-empty cell to drawChip, while hitTest
 * goes the other way, from a point to a column, then to the cell and its zone. Nothing is kept
 * between calls, so both must be given the same strip and chip count.
 */
#include "LoudnessChipStrip/LoudnessChipStrip.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float cornerRadius = 6.0f;

// The colour overlaid with the contrast colour at the given opacity.
juce::Colour contrasting (juce::Colour colour, juce::Colour contrast, float opacity)
{
    // The opacities passed in are products of several factors; the clamp keeps them in the 0 to 1
    // range that withAlpha expects.
    return colour.overlaidWith (contrast.withAlpha (juce::jlimit (0.0f, 1.0f, opacity)));
}

// An amount of 0 gives colour back and 1 gives other.
juce::Colour blend (juce::Colour colour, juce::Colour other, float amount)
{
    return colour.interpolatedWith (other, amount);
}

// Paints from back to front: shadow, body, sheen, outline, selection ring, indicator column, text.
// Later layers are translucent and rely on the earlier ones, so the order must stay.
void drawChip (juce::Graphics& g, juce::Rectangle<float> cell, const LoudnessChipStrip::Chip& chip, juce::Colour base,
               juce::Colour accent, const juce::Font& font)
{
    const auto contrast = LoudnessChipStrip::getContrastColour (base);
    const float a = chip.enabled ? 1.0f : 0.38f;
    // Follows the chip's own flag and not indicatorShown, so a switched-off chip stays dimmed even
    // when its cell is too narrow for the lamp.
    const float dim = (! chip.active && chip.hasIndicator) ? 0.68f : 1.0f;
    const bool indicatorShown = LoudnessChipStrip::isIndicatorShown (cell, chip.hasIndicator);

    auto body = blend (base, contrast, chip.active ? 0.15f : 0.10f);

    // Selected wins over active: a chip that is both gets the 0.18 accent tint, not the sum of the
    // two.
    if (chip.selected)
        body = blend (body, accent, 0.18f);
    else if (chip.active)
        body = blend (body, accent, 0.08f);
    else if (chip.hasIndicator)
        body = blend (body, juce::Colours::black, 0.08f);

    g.setColour (juce::Colours::black.withAlpha (0.18f * a));
    g.fillRoundedRectangle (cell.translated (0.0f, 1.0f), cornerRadius);

    const float bodyAlpha = 0.98f * a * dim;
    g.setGradientFill (juce::ColourGradient (blend (body, contrast, 0.05f).withAlpha (bodyAlpha), cell.getX(), cell.getY(),
                                             blend (body, juce::Colours::black, 0.07f).withAlpha (bodyAlpha), cell.getX(),
                                             cell.getBottom(), false));
    g.fillRoundedRectangle (cell, cornerRadius);

    g.setColour (contrast.withAlpha ((chip.active ? 0.12f : 0.06f) * a));
    g.fillRoundedRectangle (cell, cornerRadius);

    g.setColour (contrasting (base, contrast, ((chip.active || chip.selected) ? 0.34f : 0.22f) * a));
    g.drawRoundedRectangle (cell, cornerRadius, 1.0f);

    if (chip.selected)
    {
        // The ring sits 0.6 inside the outline, and its corner radius shrinks by the same amount
        // (6.0 to 5.4) so that the two curves stay parallel.
        g.setColour (accent.withAlpha (0.62f * a));
        g.drawRoundedRectangle (cell.reduced (0.6f), 5.4f, 1.2f);
    }

    if (indicatorShown)
    {
        const auto column = LoudnessChipStrip::getIndicatorBounds (cell);

        g.setColour (chip.active ? blend (accent, body, 0.22f).withAlpha (0.30f * a)
                                 : blend (base, contrast, 0.10f).withAlpha (0.12f * a));
        g.fillRoundedRectangle (column.reduced (2.0f), 4.0f);

        g.setColour (contrasting (base, contrast, (chip.active ? 0.34f : 0.18f) * a));
        // Rounded to a whole coordinate, since the column's width is usually a fraction.
        const float dividerX = std::round (column.getRight());
        g.drawLine (dividerX, cell.getY() + 4.0f, dividerX, cell.getBottom() - 4.0f, 1.0f);

        const float d = LoudnessChipStrip::getLampDiameter (column.getHeight());
        const auto lamp = juce::Rectangle<float> (d, d).withCentre (column.getCentre());

        if (chip.active)
        {
            g.setColour (blend (accent, juce::Colours::white, chip.selected ? 0.16f : 0.18f).withAlpha (0.88f * a));
            g.fillEllipse (lamp);
            g.setColour (contrasting (base, contrast, 0.70f * a));
            // The stroke starts 2 above the lamp and ends at its centre, which together with the
            // filled disc marks the on state; the off state is a bare ring.
            g.drawLine (lamp.getCentreX(), lamp.getY() - 2.0f, lamp.getCentreX(), lamp.getCentreY(), 1.1f);
        }
        else
        {
            g.setColour (contrasting (body, contrast, 0.34f).withAlpha (0.42f * a));
            g.drawEllipse (lamp, 1.2f);
        }
    }

    g.setColour (contrasting (body, contrast, ((chip.active || chip.selected) ? 0.9f : 0.66f) * a * dim));
    g.setFont (font.withHeight (12.0f));

    juce::Rectangle<int> textArea;

    if (indicatorShown)
    {
        const float s = LoudnessChipStrip::getIndicatorBounds (cell).getWidth();
        // Leaves one unit free on either side of the label. For a cell at x 101, 98 wide, with a
        // column of 20, the text starts at 122 and is 76 wide.
        textArea = { juce::roundToInt (cell.getX() + s + 1.0f), juce::roundToInt (cell.getY()),
                     std::max (0, juce::roundToInt (cell.getWidth() - s - 2.0f)), juce::roundToInt (cell.getHeight()) };
    }
    else
    {
        textArea = cell.toNearestInt();
    }

    g.drawText (chip.text, textArea, juce::Justification::centred, false);
}
} // namespace

juce::Rectangle<float> LoudnessChipStrip::getChipBounds (juce::Rectangle<float> strip, int index, int count)
{
    if (count <= 0 || strip.getWidth() <= 0.0f)
        return {};

    const float column = strip.getWidth() / (float) count;
    // With a strip at x 0, 300 wide and three chips, column is 100 and chip 1 starts at 101 with a
    // width of 98. The maxima turn a column narrower than 2 into an empty cell instead of a
    // negative width.
    return { strip.getX() + (float) index * column + 1.0f, strip.getY() + 1.0f, std::max (0.0f, column - 2.0f),
             std::max (0.0f, strip.getHeight() - 2.0f) };
}

juce::Rectangle<float> LoudnessChipStrip::getIndicatorBounds (juce::Rectangle<float> cell)
{
    if (cell.isEmpty())
        return {};

    const float t = juce::jlimit (0.0f, 30.0f, cell.getWidth() * 0.38f);
    const float tall = cell.getHeight() * 0.92f;
    // The width follows the cell's width, but is held to 92 percent of the height without going
    // below 18 for that reason. A cell of 98 by 22 gives t = 30 and tall = 20.24, so s = 20.24; at
    // a height of 15, tall is 13.8 and s becomes 18. A cell 40 wide gives t = 15.2, which is used
    // as it is.
    const float s = t < 18.0f ? t : (tall < 18.0f ? 18.0f : std::min (t, tall));
    return cell.withWidth (s);
}

bool LoudnessChipStrip::isIndicatorShown (juce::Rectangle<float> cell, bool hasIndicator)
{
    return hasIndicator && ! cell.isEmpty() && cell.getWidth() >= minIndicatorCellWidth;
}

juce::Rectangle<float> LoudnessChipStrip::getTextBounds (juce::Rectangle<float> cell, bool hasIndicator)
{
    if (! isIndicatorShown (cell, hasIndicator))
        return cell;

    const float left = cell.getX() + getIndicatorBounds (cell).getWidth();
    return { left, cell.getY(), std::max (0.0f, cell.getRight() - left), cell.getHeight() };
}

int LoudnessChipStrip::getChipIndexAt (juce::Rectangle<float> strip, int count, juce::Point<float> point)
{
    if (count <= 0 || strip.getWidth() <= 0.0f || strip.getHeight() <= 0.0f)
        return -1;

    // The right and bottom edges are exclusive, so two strips that touch do not both claim a point
    // on their common edge.
    if (point.x < strip.getX() || point.y < strip.getY() || point.x >= strip.getRight() || point.y >= strip.getBottom())
        return -1;

    const float column = strip.getWidth() / (float) count;
    // The clamp covers a point just inside the right edge whose division rounds up to count.
    return juce::jlimit (0, count - 1, (int) std::floor ((point.x - strip.getX()) / column));
}

LoudnessChipStrip::Hit LoudnessChipStrip::hitTest (juce::Rectangle<float> strip, int count, bool hasIndicators,
                                                   juce::Point<float> point)
{
    const int index = getChipIndexAt (strip, count, point);

    if (index < 0)
        return {};

    const auto cell = getChipBounds (strip, index, count);

    // Rejects the margin around the cell. In a strip 300 wide with three chips, x = 100 falls in
    // column 1, but its cell starts at 101, so nothing is hit.
    if (cell.isEmpty() || ! cell.contains (point))
        return {};

    const bool onIndicator = isIndicatorShown (cell, hasIndicators) && getIndicatorBounds (cell).contains (point);
    return { index, onIndicator ? 1 : 2 };
}

juce::Colour LoudnessChipStrip::getContrastColour (juce::Colour base)
{
    // Perceived brightness: the squared channels weighted by the eye's sensitivity to each.
    constexpr float redWeight = 0.241f, greenWeight = 0.691f, blueWeight = 0.068f;
    const float r = base.getFloatRed(), g = base.getFloatGreen(), b = base.getFloatBlue();
    // The weights add up to 1, so a grey's brightness equals its own level. Pure green gives about
    // 0.83 and takes black; pure red gives about 0.49 and takes white.
    const float brightness = std::sqrt (redWeight * r * r + greenWeight * g * g + blueWeight * b * b);
    return brightness >= 0.5f ? juce::Colours::black : juce::Colours::white;
}

float LoudnessChipStrip::getLampDiameter (float indicatorHeight)
{
    // A column 20 high gives 8.4; the limits take effect below about 14.3 and above about 21.4.
    return juce::jlimit (6.0f, 9.0f, 0.42f * indicatorHeight);
}

void LoudnessChipStrip::draw (juce::Graphics& g, juce::Rectangle<float> strip, const std::vector<Chip>& chips,
                              juce::Colour base, juce::Colour accent, juce::Font labelFont)
{
    if (strip.getWidth() <= 0.0f || strip.getHeight() <= 0.0f || chips.empty())
        return;

    const int count = (int) chips.size();

    for (int i = 0; i < count; ++i)
    {
        const auto cell = getChipBounds (strip, i, count);

        if (! cell.isEmpty())
            drawChip (g, cell, chips[(size_t) i], base, accent, labelFont);
    }
}
