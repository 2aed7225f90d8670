/*
 * Maps threshold values to pixels and back, finds the edge under a point, and turns mouse movement
 * into new values. Targets collect in a back list that publish() exchanges with the front list
 * read by the hit test. A hit then goes to beginDrag(), which copies the target and its starting
 * values, and drag steps are worked out from that copy until endDrag() clears it. The new values
 * are returned to the caller; no parameter is written here.
 */
#include "LoudnessThresholds/LoudnessThresholds.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rounds to the nearest 0.1: -21.03 becomes -210.3, then -210, then -21.0.
float snapToGrid (float v) noexcept
{
    return (float) std::round ((double) v * 10.0) / 10.0f; // halves away from zero
}
} // namespace

bool LoudnessThresholdTarget::hasValidRange() const noexcept
{
    // An empty or reversed range fails as well as a non-finite one, so callers that pass this
    // check can divide by the span.
    return std::isfinite (rangeMin) && std::isfinite (rangeMax) && rangeMax - rangeMin > 0.0f;
}

const char* LoudnessThresholds::getDefaultLabel (int type) noexcept
{
    switch (type)
    {
        case 3: return "source range: ";
        case 4:
        case 5: return "target range: ";
        case 6: return "distribution range: ";
        case 7: return "distribution loudness range: ";
        case 8: return "source percentiles: ";
        case 9: return "guard band: ";
        case 10: return "low-level threshold: ";
        case 11: return "sidechain threshold: ";
        case 12: return "limiter threshold: ";
        case 13: return "limiter ceiling: ";
        default: return "threshold: ";
    }
}

// Linear and not clamped: a value outside the range lands outside the area. With a range of -60 to
// 0 and a vertical area 300 high whose bottom is 300, -15 gives f = 0.75 and pixel 75. An invalid
// range yields the axis origin.
float LoudnessThresholds::valueToPixel (const LoudnessThresholdTarget& t, float value, bool vertical) noexcept
{
    const auto& a = t.area;

    if (! t.hasValidRange())
        return vertical ? a.getBottom() : a.getX();

    const float f = (value - t.rangeMin) / (t.rangeMax - t.rangeMin);
    return vertical ? a.getBottom() - a.getHeight() * f : a.getX() + f * a.getWidth();
}

float LoudnessThresholds::pixelToValue (const LoudnessThresholdTarget& t, juce::Point<float> p, bool vertical) noexcept
{
    const auto& a = t.area;
    const float length = vertical ? a.getHeight() : a.getWidth();

    // The negated comparison also turns away a NaN length, and a zero length never reaches the
    // division below.
    if (! (length > 0.0f) || ! t.hasValidRange())
        return t.rangeMin;

    const float c = vertical ? a.getBottom() - p.y : p.x - a.getX();
    return t.rangeMin + c / length * (t.rangeMax - t.rangeMin);
}

std::optional<LoudnessThresholds::Hit> LoudnessThresholds::findTargetIn (const std::vector<Entry>& entries,
                                                                         juce::Point<float> p, bool vertical)
{
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        const auto& t = it->target;
        const auto& d = it->drawn;

        if (d.getWidth() <= 0.0f || d.getHeight() <= 0.0f || t.area.getWidth() <= 0.0f || t.area.getHeight() <= 0.0f
            || ! t.hasValidRange())
            continue;

        // The test is half-open: the left and top borders of the grown rectangle count as inside,
        // the right and bottom ones do not.
        const auto grown = d.expanded (2.0f);
        if (! (grown.getX() <= p.x && p.x < grown.getRight() && grown.getY() <= p.y && p.y < grown.getBottom()))
            continue;

        const float at = vertical ? p.y : p.x;
        const float dl = std::abs (at - valueToPixel (t, t.low, vertical));
        const float dh = std::abs (at - valueToPixel (t, t.high, vertical));

        // A single value offers just its own edge, otherwise the whole band. In a narrow band both
        // edges can be within reach: with dl = 2 and dh = 5 the low edge is taken.
        int edge = 2;
        if (t.kind == 1)
            edge = dh <= 6.0f ? 3 : 2;
        else if (t.kind == 2)
            edge = dl <= 6.0f ? 1 : 2;
        else if (dl <= 6.0f || dh <= 6.0f)
            edge = dh >= dl ? 1 : 3;

        return Hit { t, edge };
    }

    return std::nullopt;
}

std::optional<LoudnessThresholds::Hit> LoudnessThresholds::findTargetAt (juce::Point<float> point, bool vertical) const
{
    // The hit carries a copy of the target, so it stays usable after the lock is released and the
    // lists are exchanged.
    const std::lock_guard<std::mutex> lock (listMutex);
    return findTargetIn (front, point, vertical);
}

void LoudnessThresholds::publish()
{
    const std::lock_guard<std::mutex> lock (listMutex);
    // The back list now holds the entries that were in front; they are not cleared here, so they
    // must go before the next frame's targets are added.
    std::swap (front, back);
}

void LoudnessThresholds::beginDrag (const Hit& hit, juce::Point<float> mouse, bool verticalAxis)
{
    dragging = true;
    snapHeld = false;
    target = hit.target;
    edge = hit.edge;
    vertical = verticalAxis;
    snapPosition = mouse;
    // Needs target and vertical from the lines above, as the mouse position is converted on the
    // dragged target's own axis.
    grabValue = pixelToValue (target, mouse, vertical);
    lowAtStart = std::min (target.low, target.high);
    highAtStart = std::max (target.low, target.high);
}

// Works from the values stored by beginDrag(), not from the previous step, so rounding does not
// build up over a long drag. Beyond the result, it updates the Ctrl snap state.
std::optional<std::pair<float, float>> LoudnessThresholds::computeDraggedValues (juce::Point<float> position,
                                                                                 int modifiers)
{
    const auto& a = target.area;

    if (target.type == 0 || a.getWidth() <= 0.0f || a.getHeight() <= 0.0f || ! target.hasValidRange())
        return std::nullopt;

    const bool ctrl = (modifiers & juce::ModifierKeys::ctrlModifier) != 0;
    const bool shift = (modifiers & juce::ModifierKeys::shiftModifier) != 0;
    const bool alt = (modifiers & juce::ModifierKeys::altModifier) != 0;

    // The first step with Ctrl down records where the axis freezes; later steps keep that point
    // until Ctrl is released, when the movement follows the mouse again.
    if (ctrl && ! snapHeld)
        snapPosition = position;
    snapHeld = ctrl;

    // Ctrl freezes the movement along the axis at the snap position.
    const auto along = ctrl ? snapPosition : position;
    const float length = vertical ? a.getHeight() : a.getWidth();
    const float c = vertical ? a.getBottom() - along.y : along.x - a.getX();
    const float span = target.rangeMax - target.rangeMin;

    const float mouseValue = snapToGrid (c / length * span + target.rangeMin);
    // The low value carried along with the pointer, keeping its distance from the grab point. In a
    // range of -60 to 0, a band from -24 to -18 grabbed at -20 and moved to -17.03 gives -21.03,
    // snapped to -21.0; adding the width puts the high edge at -15.0.
    const float moved = snapToGrid (
        (c / length - ((grabValue - target.rangeMin) / span - (lowAtStart - target.rangeMin) / span)) * span
        + target.rangeMin);
    const float width = highAtStart - lowAtStart;
    const float centre = (lowAtStart + highAtStart) * 0.5f;
    const bool symmetric = target.type == 5 || target.type == 7;

    float low = lowAtStart, high = highAtStart;

    switch (edge)
    {
        case 2:
            low = moved;
            high = moved + width;
            if ((ctrl || shift) && target.type != 1 && target.type != 12 && target.type != 13)
            {
                // Movement across the value axis changes the width, 0.1 per pixel on each side: 10
                // pixels to the right on a vertical axis add 1.0 at both ends. Moving the other
                // way narrows the band.
                const float across = vertical ? position.x - snapPosition.x : position.y - snapPosition.y;
                low -= 0.1f * across;
                high += 0.1f * across;
            }
            break;

        case 3:
            // A symmetric band puts the edge at the pointer and mirrors the other about the
            // starting centre: -24 to -18 has its centre at -21, so a high edge at -17 puts the
            // low one at -25.
            high = symmetric ? mouseValue : moved + width;
            if (symmetric)
                low = 2.0f * centre - mouseValue;
            break;

        case 1:
            low = symmetric ? mouseValue : moved;
            if (symmetric)
                high = 2.0f * centre - mouseValue;
            break;

        default: return std::nullopt;
    }

    // Scaled after snapping, so the result can leave the 0.1 grid: a low edge going from -24 to
    // -21.9 ends at -23.475.
    if (alt)
    {
        low = lowAtStart + 0.25f * (low - lowAtStart);
        high = highAtStart + 0.25f * (high - highAtStart);
    }

    if (target.kind == 0)
    {
        // Narrowing can bring the edges together or make them cross; the band is then rebuilt
        // 0.001 wide around its mean. For a single edge, just the dragged one gives way.
        if (edge == 2 && high - low < 0.001f)
        {
            const float mean = (low + high) * 0.5f;
            low = mean - 0.0005f;
            high = mean + 0.0005f;
        }
        else if (edge == 3)
            high = std::max (low + 0.001f, high);
        else if (edge == 1)
            low = std::min (high - 0.001f, low);
    }

    return std::make_pair (low, high);
}

juce::Rectangle<float> LoudnessThresholds::getHighlightBounds (float a, float b) const
{
    if (! target.hasValidRange())
        return {};

    float lo = std::min (a, b), hi = std::max (a, b);
    // A single value is shown as a band reaching to the end of the range it bounds.
    if (target.kind == 1)
        lo = target.rangeMin;
    if (target.kind == 2)
        hi = target.rangeMax;

    float p0 = valueToPixel (target, lo, vertical), p1 = valueToPixel (target, hi, vertical);
    // On a vertical axis the higher value has the smaller pixel, so the ends arrive reversed.
    if (p0 > p1)
        std::swap (p0, p1);

    if (p1 - p0 < 6.0f)
    {
        const float mid = (p0 + p1) * 0.5f;
        p0 = mid - 3.0f;
        p1 = mid + 3.0f;
    }

    const auto& area = target.area;
    const juce::Rectangle<float> band = vertical ? juce::Rectangle<float> (area.getX(), p0, area.getWidth(), p1 - p0)
                                                 : juce::Rectangle<float> (p0, area.getY(), p1 - p0, area.getHeight());
    // The cut can go below the 6 pixel minimum: a zero-width band on the area's border keeps 3
    // pixels.
    return band.getIntersection (area);
}

// The values may come in either order. The unit follows the number without a space, so one that
// wants a space must bring it. Type 4 with -24, -18 and "dB" gives "target range: -24.00dB to
// -18.00dB (range: 6.00dB)" and an average of -21.00dB.
juce::String LoudnessThresholds::formatLabel (const LoudnessThresholdTarget& t, float a, float b,
                                              const juce::String& loudnessUnit)
{
    const auto unit = t.unit.isNotEmpty() ? t.unit : (t.type == 8 || t.type == 9) ? juce::String ("%")
                                                                                  : loudnessUnit;
    const auto label = t.label.isNotEmpty() ? t.label : juce::String (getDefaultLabel (t.type));
    const float lo = std::min (a, b), hi = std::max (a, b);
    const auto number = [] (float v) { return juce::String (v, 2); };

    if (t.kind == 1)
        return label + number (hi) + unit;
    if (t.kind == 2)
        return label + number (lo) + unit;

    auto text = label + number (lo) + unit + " to " + number (hi) + unit + " (range: " + number (hi - lo) + unit + ")";
    if (t.type == 4)
        text << "\ntarget average: " << number ((lo + hi) * 0.5f) << unit;
    return text;
}

juce::String LoudnessThresholds::getLabelText (float a, float b, const juce::String& loudnessUnit) const
{
    return formatLabel (target, a, b, loudnessUnit);
}

void LoudnessThresholds::endDrag()
{
    dragging = false;
    snapHeld = false;
    // The type returns to 0, which makes computeDraggedValues() answer nothing until the next
    // beginDrag(). Read the target and edge before this call if they are still needed.
    target = {};
    edge = 0;
    vertical = true;
    snapPosition = {};
    grabValue = lowAtStart = highAtStart = 0.0f;
}
