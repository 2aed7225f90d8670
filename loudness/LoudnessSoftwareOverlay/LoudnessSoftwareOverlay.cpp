/*
 * Paints the axes, the hover highlight and the texts over the visualisation area, in that order,
 * so later layers cover earlier ones. The axes are drawn into a cached image that is redrawn only
 * when its key, size or image type changes, while the highlight and the texts are drawn on each
 * paint.
 */
#include "LoudnessSoftwareOverlay/LoudnessSoftwareOverlay.h"

#include <cmath>

namespace
{
// Rounded to the nearest integer, halves to even (the default floating-point rounding).
juce::Rectangle<int> roundedEven (juce::Rectangle<float> r) noexcept
{
    // Position and size are rounded separately: 10.5 becomes 10 and 11.5 becomes 12.
    return { (int) std::nearbyint (r.getX()), (int) std::nearbyint (r.getY()), (int) std::nearbyint (r.getWidth()),
             (int) std::nearbyint (r.getHeight()) };
}

bool isFinitePoint (juce::Point<float> p) noexcept
{
    return std::isfinite (p.x) && std::isfinite (p.y);
}
} // namespace

void LoudnessSoftwareOverlay::paint (juce::Graphics& g, const Inputs& in, const juce::ImageType& imageType)
{
    const auto& area = in.vizRect;
    // Written as negated comparisons so that a NaN size is turned away too.
    if (! (area.getWidth() > 0.0f) || ! (area.getHeight() > 0.0f))
        return;

    const juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (roundedEven (area));

    const int w = std::max (1, in.componentSize.x), h = std::max (1, in.componentSize.y);
    // The cache has the size of the whole component, at least 1 by 1, so it can be drawn at the
    // origin without an offset.
    if (! axisImage.isValid() || axisImage.getWidth() != w || axisImage.getHeight() != h
        || axisImage.getPixelData()->createType()->getTypeID() != imageType.getTypeID())
    {
        // A new image is blank, so the flag must be reset even if the key is unchanged.
        axisImage = juce::Image (juce::Image::ARGB, w, h, true, imageType);
        axisImageValid = false;
    }

    const auto key = LoudnessAxes::getKey (in.axes, area, in.renderSize);
    if (! axisImageValid || key != axisImageKey)
    {
        // Drawing blends onto what is there, so old axes would show through without this.
        axisImage.clear (axisImage.getBounds());
        juce::Graphics axes (axisImage);
        axes.reduceClipRegion (roundedEven (area));
        LoudnessAxes::draw (axes, in.axes);
        axisImageKey = key;
        axisImageValid = true;
        ++axisDraws;
    }

    g.drawImageAt (axisImage, 0, 0);
    drawHoverHighlight (g, in);
    LoudnessLabelBox::drawTextOverlays (g, in.texts);
}

void LoudnessSoftwareOverlay::drawHoverHighlight (juce::Graphics& g, const Inputs& in)
{
    if (! isFinitePoint (in.mouse) || in.captureMode)
        return;

    // Highlight coordinates are in render pixels and are scaled to the component: at 800 wide with
    // a render width of 1600, x = 400 lands on 200. The mouse is used unscaled.
    const float sx = (float) in.componentSize.x / (float) std::max (in.renderSize.x, 1);
    const float sy = (float) in.componentSize.y / (float) std::max (in.renderSize.y, 1);
    const auto& h = in.highlight;
    const float rx = h.rectangle.getX() * sx, ry = h.rectangle.getY() * sy;
    const float rw = h.rectangle.getWidth() * sx, rh = h.rectangle.getHeight() * sy;
    const auto& c = in.highlightColour;

    if (std::isfinite (h.markerX) || std::isfinite (h.markerY))
    {
        // An axis without a finite marker follows the mouse instead.
        const float lineX = std::nearbyint (std::isfinite (h.markerX) ? h.markerX * sx : in.mouse.x);
        const float lineY = std::nearbyint (std::isfinite (h.markerY) ? h.markerY * sy : in.mouse.y);

        const auto lines = [&] (float dx, float dy) {
            // False for a zero, negative or NaN height.
            if (ry + rh > ry)
                g.fillRect (lineX + dx, ry, 1.0f, rh);
            if (rx + rw > rx)
                g.fillRect (rx, lineY + dy, rw, 1.0f);
        };

        g.setColour (c.withAlpha (0.4f));
        lines (0.0f, 0.0f);
        // Fainter copies one pixel to either side soften the line's edges.
        g.setColour (c.withAlpha (0.1f));
        lines (-1.0f, -1.0f);
        lines (1.0f, 1.0f);
    }

    if (rw > 0.0f && rh > 0.0f)
    {
        g.setColour (c.withAlpha (0.4f));
        g.drawRect (juce::Rectangle<float> (rx, ry, rw, rh), 1.0f);
        g.setColour (c.withAlpha (0.1f));
        // A second, fainter frame one pixel further in. A width of 1.5 leaves 0 inside, so it is
        // skipped.
        const juce::Rectangle<float> inner (rx + 1.0f, ry + 1.0f, std::max (rw - 2.0f, 0.0f), std::max (rh - 2.0f, 0.0f));
        if (! inner.isEmpty())
            g.drawRect (inner, 1.0f);
    }
}
