/*
 * Draws a vertical 0 to 100 percent meter with a history ribbon, a bead for the current value and
 * two threshold handles that can be dragged. States enter through postState(), which only parks
 * the newest one under a mutex; update() later takes it, turns its history into one row per ribbon
 * pixel and repaints if something visible changed. Painting and hit testing share one Layout,
 * computed in resized(), and one mapping from percent to pixel row. Handles are numbered 1 (tail,
 * left side) and 2 (transient, right side), with 0 for none. Mouse events store the pointer
 * position first and then refresh the hover state, and threshold edits go to the engine, whose
 * value is preferred over the posted one.
 */
#include "GuardMeter/GuardMeter.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <cmath>

namespace
{
// Handle size for an inner width of iw, never below 4.5. The first test catches widths (under
// about 13.9) where the upper limit 0.18 * iw + 2 would fall below that minimum. For iw = 20 the
// result is min (6.6, 5.6) = 5.6.
float handleSizeOf (float iw) noexcept
{
    return 0.18f * iw + 2.0f < 4.5f ? 4.5f : std::min (std::max (0.33f * iw, 4.5f), 0.18f * iw + 2.0f);
}

// Equality that also matches NaN with NaN. With plain == a reading that stays NaN would count as a
// change on each update and force a repaint every time.
bool sameFloat (float a, float b) noexcept
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

// Any handle other than 1, including 0, maps to the transient parameter, so a caller that may hold
// "no handle" has to test for it first.
int parameterOf (int handle) noexcept
{
    return handle == 1 ? (int) PluginParamFloat::tailPercentile : (int) PluginParamFloat::transientPercentile;
}

// False for the infinite position that mouseExit() stores to mean that the pointer is outside.
bool isFinitePoint (juce::Point<float> p) noexcept
{
    return std::isfinite (p.x) && std::isfinite (p.y);
}
} // namespace

// Works in stages and returns early when space runs out, leaving the remaining fields at their
// defaults. The frame needs only a positive size; everything else needs a component at least 16
// wide and 26 high.
GuardMeter::Layout GuardMeter::Layout::compute (juce::Rectangle<int> b)
{
    Layout l;
    const float x = (float) b.getX(), y = (float) b.getY(), w = (float) b.getWidth(), h = (float) b.getHeight();

    if (w - 8.0f > 0.0f && h - 10.0f > 0.0f)
        l.frame = { x + 4.0f, y + 5.0f, w - 8.0f, h - 10.0f };

    if (w - 8.0f < 8.0f || h - 10.0f < 16.0f)
        return l;

    l.inner = { x + 5.5f, y + 6.5f, w - 11.0f, h - 13.0f };
    // Whole-pixel version of the inner area. The percent mapping and the zone fills use it, so
    // that rows land on exact pixels.
    l.innerRounded = { juce::roundToInt (l.inner.getX()), juce::roundToInt (l.inner.getY()),
                       std::max (0, juce::roundToInt (l.inner.getWidth())),
                       std::max (0, juce::roundToInt (l.inner.getHeight())) };
    if (l.innerRounded.isEmpty())
        return l;

    const float iw = l.inner.getWidth(), ih = l.inner.getHeight();
    l.handleSize = handleSizeOf (iw);

    // Keeps room for a handle and a small gap on both sides of the ribbon. A component 40 wide has
    // iw = 29 and margin 2.5 + 7.22 = 9.72, which leaves a ribbon 9.56 wide.
    const float margin = std::min (0.08f * iw + 0.5f, 2.5f) + handleSizeOf (iw);
    float rw = iw - 2.0f * margin;
    float rx = l.inner.getX() + margin;
    // Too narrow for side margins: the ribbon is centred and may run under the handles. With iw =
    // 9 the margin is 5.72 and rw would be -2.44, so the ribbon becomes max (3.06, 4) = 4 wide.
    if (rw <= 0.0f || rw < 5.0f)
    {
        rw = std::max (0.34f * iw, 4.0f);
        rx = l.inner.getCentreX() - rw / 2.0f;
    }
    l.ribbon = { rx, l.inner.getY() + 1.0f, rw, std::max (ih - 2.0f, 0.0f) };
    l.ribbonRounded = l.ribbon.toNearestInt();
    l.ribbonBackground = { l.ribbon.getX() - 1.0f, l.ribbon.getY() + 2.0f, l.ribbon.getWidth() + 2.0f,
                           std::max (l.ribbon.getHeight() - 4.0f, 0.0f) };

    l.stripeWidth = juce::jlimit (2.0f, 4.0f, 0.1f * iw + 0.5f);
    l.corner = 0.34f * std::min (w - 8.0f, h - 10.0f);
    // getBottom() is one past the last row, so the last drawable row is one less. For the same
    // reason the scale below divides height - 1 by 100: 101 rows give one pixel per percent, with
    // 0 on the bottom row and 100 on the top row.
    l.bottomRow = (float) (l.innerRounded.getBottom() - 1);
    l.pixelsPerPercent = (float) std::max (l.innerRounded.getHeight() - 1, 0) * 0.01f;
    l.beadInset = std::min (0.1f * rw, 1.5f);
    l.beadRadius = juce::jlimit (2.5f, 4.0f, 0.085f * l.frame.getWidth() + 1.2f);
    l.arrowLength = juce::jlimit (5.0f, 9.0f, 1.5f + l.handleSize);
    l.arrowHalfHeight = juce::jlimit (4.0f, 7.0f, 0.12f * l.frame.getWidth() + 2.5f);
    return l;
}

// Maps 0 to the bottom row and 100 to the top, rounding to the nearest row; NaN is treated as 0
// because clamping alone would not remove it. With 51 inner rows, 50 percent lies 25 rows above
// the bottom. The final clamp keeps the result inside the inner area.
int GuardMeter::Layout::percentileToY (float p) const noexcept
{
    const float clamped = std::isnan (p) ? 0.0f : juce::jlimit (0.0f, 100.0f, p);
    const int y = (int) bottomRow - (int) (clamped * pixelsPerPercent + 0.5f);
    return juce::jlimit (innerRounded.getY(), (int) bottomRow, y);
}

// Rasterises the history into rowCount rows, row 0 being 0 percent. Weight grows with the index in
// the history, from 0 for the first entry to 1 for the last. Invalid or empty history still gives
// rowCount rows, all unset, so that sizes stay comparable in rowsUnchanged().
std::vector<GuardMeter::Row> GuardMeter::buildHistoryRows (const GuardMeterState& s, int rowCount)
{
    std::vector<Row> rows ((size_t) std::max (rowCount, 0));

    if (! s.historyValid || s.history.empty() || rowCount < 1)
        return rows;

    const size_t count = s.history.size();
    // The test avoids a division by zero when there is a single entry.
    const float step = count > 1 ? 1.0f / (float) (count - 1) : 0.0f;
    int previous = -1;

    for (size_t i = 0; i < count; ++i)
    {
        const float v = s.history[i];
        // A non-finite entry is skipped without resetting previous, so the next finite value is
        // joined to the last one before the gap.
        if (! std::isfinite (v))
            continue;

        const int r = (int) ((float) (rowCount - 1) * 0.01f * juce::jlimit (0.0f, 100.0f, v) + 0.5f);
        const float weight = (float) i * step;
        // Fills all rows between the previous value and this one, so a jump leaves no holes. With
        // 101 rows and the history 20, 23, 21 the weights are 0, 0.5 and 1: the second entry fills
        // rows 20 to 23 with 0.5, the third raises rows 21 to 23 to 1.
        const int from = previous >= 0 ? std::min (previous, r) : r;
        const int to = previous >= 0 ? std::max (previous, r) : r;

        for (int k = from; k <= to; ++k)
        {
            rows[(size_t) k].valid = true;
            // The maximum lets the latest visit to a row win, since weights only grow along the
            // loop.
            rows[(size_t) k].weight = std::max (rows[(size_t) k].weight, weight);
        }
        previous = r;
    }

    return rows;
}

// Weight differences up to 0.02 are ignored, and the weight of an unset row does not count. A
// different row count is always a change.
bool GuardMeter::rowsUnchanged (const std::vector<Row>& a, const std::vector<Row>& b) noexcept
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].valid != b[i].valid || (a[i].valid && std::abs (a[i].weight - b[i].weight) > 0.02f))
            return false;

    return true;
}

// Leaves the history out, which update() covers by comparing the rows built from it. The
// percentile may move by less than 0.25 unnoticed. As update() keeps the old state when nothing
// changed, slow drift adds up against the last accepted state and is shown once it reaches the
// limit.
bool GuardMeter::stateUnchanged (const GuardMeterState& a, const GuardMeterState& b) noexcept
{
    return a.modeValue == b.modeValue && a.historyValid == b.historyValid && a.tailEnabled == b.tailEnabled
           && a.transientEnabled == b.transientEnabled && a.active == b.active && a.tailTriggered == b.tailTriggered
           && a.transientTriggered == b.transientTriggered && a.extraFlag == b.extraFlag
           && sameFloat (a.levelA, b.levelA) && sameFloat (a.levelB, b.levelB) && sameFloat (a.tailValue, b.tailValue)
           && sameFloat (a.transientValue, b.transientValue) && a.currentValid == b.currentValid
           && (! a.currentValid || std::abs (a.currentPercentile - b.currentPercentile) < 0.25f);
}

// Returns 1, 2 or 0. A handle is in reach when its row is within 8 pixels of p, at any x within
// the frame (plus 2 pixels), not just over its arrow. If both are in reach, the side boxes decide
// first, then the distance, then the half of the meter.
int GuardMeter::findHandleAt (const Layout& l, juce::Point<float> p, bool tailAvailable, float tailValue,
                              bool transientAvailable, float transientValue)
{
    if (! l.isUsable())
        return 0;

    const auto& f = l.frame;
    // Written as a negated "inside" test so that a NaN coordinate fails it and counts as a miss.
    if (! (p.x >= f.getX() - 2.0f && p.x <= f.getRight() + 2.0f && p.y >= f.getY() - 8.0f && p.y <= f.getBottom() + 8.0f))
        return 0;

    const float dT = std::abs (p.y - (float) l.percentileToY (tailValue));
    const float dR = std::abs (p.y - (float) l.percentileToY (transientValue));
    const bool tail = tailAvailable && dT <= 8.0f;
    const bool transient = transientAvailable && dR <= 8.0f;

    if (! tail && ! transient)
        return 0;
    if (tail != transient)
        return tail ? 1 : 2;

    // Each box starts 1 pixel outside its frame edge and reaches inwards. In narrow meters the two
    // overlap: a frame 8 wide with a handle size of 4.5 has boxes 7.5 wide.
    const float boxWidth = 3.0f + l.handleSize;
    const float top = l.inner.getY() - 8.0f, bottom = l.inner.getBottom() + 8.0f;
    const bool inRows = p.y >= top && p.y <= bottom;
    const bool inTail = inRows && p.x >= f.getX() - 1.0f && p.x <= f.getX() - 1.0f + boxWidth;
    const bool inTransient = inRows && p.x >= f.getRight() + 1.0f - boxWidth && p.x <= f.getRight() + 1.0f;

    if (inTail && ! inTransient)
        return 1;
    if (inTransient && ! inTail)
        return 2;
    // In the overlap the nearer handle wins, and the tail wins ties and differences up to half a
    // pixel.
    if (inTail && inTransient)
        return dT <= dR + 0.5f ? 1 : 2;
    // Between the boxes, or in neither, a handle must be more than half a pixel nearer to win:
    // distances of 3 (tail) and 5 (transient) give 1. Closer calls go by the side of the centre
    // line, so two thresholds on the same row can both still be grabbed.
    if (dR > dT + 0.5f)
        return 1;
    if (dT > dR + 0.5f)
        return 2;
    return p.x < l.inner.getCentreX() ? 1 : 2;
}

GuardMeter::GuardMeter (LoudnessInterfaceManager& managerToUse) : LoudnessInterfaceObserver ("GuardMeter"), manager (managerToUse)
{
    manager.addObserver (*this);
    setOpaque (true);
    setInterceptsMouseClicks (true, false);
    setComponentID ("GuardMeter");
    setTooltip (tooltip);
}

GuardMeter::~GuardMeter()
{
    // Empty arguments withdraw the label, which would otherwise stay with its receiver after this
    // component is gone.
    if (onHoverLabel != nullptr)
        onHoverLabel ({}, {}, {});
    manager.removeObserver (*this);
}

// Replaces a state that update() has not fetched yet, so only the newest is ever shown. The lock
// covers nothing but the hand-over, and no component state is touched here.
void GuardMeter::postState (GuardMeterState&& next)
{
    const std::lock_guard<std::mutex> lock (pendingMutex);
    pending = std::move (next);
    // Leaves the caller an empty history without capacity, so an object that is to be used again
    // needs a new buffer.
    next.history = boost::circular_buffer<float>();
    hasPending = true;
}

// Returns true if a new state was accepted and a repaint requested. Belongs on the message thread,
// as it changes the cursor and repaints.
bool GuardMeter::update()
{
    GuardMeterState next;
    {
        // Held only while moving the state out, so that a poster does not wait for the row
        // building or the hover callbacks.
        const std::lock_guard<std::mutex> lock (pendingMutex);
        if (! hasPending)
            return false;
        hasPending = false;
        next = std::move (pending);
        pending.history = boost::circular_buffer<float>();
    }

    // Built for the current ribbon height, because paint() uses the row index directly as a pixel
    // offset.
    auto nextRows = buildHistoryRows (next, layout.ribbonRounded.getHeight());
    if (stateUnchanged (state, next) && rowsUnchanged (rows, nextRows))
        return false;

    state = std::move (next);
    rows = std::move (nextRows);

    if (state.historyValid)
    {
        // Thresholds may have moved under a resting pointer, so the hit test is run again at the
        // last known position.
        if (dragging || isFinitePoint (lastMouse))
            updateHover (lastMouse);
        else
            hovered = 0;
    }
    else
    {
        hovered = 0;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        if (onHoverLabel != nullptr)
            onHoverLabel ({}, {}, {});
    }

    repaint();
    return true;
}

// A handle can be grabbed only when engine, processor and host parameter exist and the guard mode
// uses it: mode 1 is tail only, 2 transient only, 3 both, and any other value neither.
bool GuardMeter::isThresholdAvailable (int handle) const
{
    if (engine == nullptr || processor == nullptr || (handle != 1 && handle != 2)
        || processor->getHostFloatParameter (parameterOf (handle)) == nullptr)
        return false;

    const int mode = engine->getInt (PluginParamInt::guardMode);
    return handle == 1 ? (mode == 1 || mode == 3) : (mode == 2 || mode == 3);
}

// Reads the engine directly, so a drag shows at once rather than with the next posted state.
// Without an engine the posted value is used.
float GuardMeter::getThresholdValue (int handle) const
{
    if (engine != nullptr)
        return engine->getFloat (parameterOf (handle));
    return handle == 1 ? state.tailValue : state.transientValue;
}

// Returns false, with nothing written, if engine, processor or host parameter is absent. The guard
// mode is not checked here.
bool GuardMeter::setThresholdValue (int handle, float value)
{
    if (engine == nullptr || processor == nullptr)
        return false;

    auto* parameter = processor->getHostFloatParameter (parameterOf (handle));
    if (parameter == nullptr)
        return false;

    const auto& range = parameter->getNormalisableRange();
    // Clips to the parameter's range and snaps to its step, so a drag beyond either end stops at
    // the limit.
    engine->setFloat (parameterOf (handle), false, nullptr, range.snapToLegalValue (range.getRange().clipValue (value)));
    return true;
}

bool GuardMeter::resetThreshold (int handle)
{
    // Tested here as well as in setThresholdValue(), because the default is fetched from the
    // processor before that call.
    if (processor == nullptr)
        return false;

    return setThresholdValue (handle, processor->getFloatDefault (parameterOf (handle), getThresholdValue (handle)));
}

// For example "tail threshold: 12.50%"; empty for anything but handles 1 and 2.
juce::String GuardMeter::getHandleLabel (int handle) const
{
    if (handle != 1 && handle != 2)
        return {};

    return juce::String (handle == 1 ? "tail threshold: " : "transient threshold: ")
           + juce::String (getThresholdValue (handle), 2) + "%";
}

int GuardMeter::hitHandle (juce::Point<float> p) const
{
    return findHandleAt (layout, p, isThresholdAvailable (1), getThresholdValue (1), isThresholdAvailable (2),
                         getThresholdValue (2));
}

// Recomputes the hovered handle, the cursor and the label. Callers set lastMouse beforehand, since
// the label is placed there and not at the argument.
void GuardMeter::updateHover (juce::Point<float> position)
{
    // During a drag the grabbed handle stays the hovered one, even if the pointer gets further
    // than 8 pixels from it or crosses the other handle.
    hovered = dragging ? dragged : isFinitePoint (position) ? hitHandle (position)
                                                            : 0;
    setMouseCursor (hovered != 0 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    showHandleLabel();
}

void GuardMeter::showHandleLabel()
{
    if (onHoverLabel == nullptr)
        return;

    if (hovered == 0)
        onHoverLabel ({}, {}, {});
    else
        onHoverLabel (getHandleLabel (hovered), lastMouse, getLocalBounds().toFloat());
}

void GuardMeter::resized()
{
    // The layout comes first: the rows below depend on its ribbon height, and the hit test on its
    // geometry. The rows can be rebuilt because the stored state keeps its history.
    layout = Layout::compute (getLocalBounds());
    auto nextRows = buildHistoryRows (state, layout.ribbonRounded.getHeight());
    if (! rowsUnchanged (rows, nextRows))
    {
        rows = std::move (nextRows);
        repaint();
    }

    if (state.historyValid && (dragging || isFinitePoint (lastMouse)))
        updateHover (lastMouse);
    else
    {
        hovered = 0;
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }
}

// Starts a drag only for the left button on a handle, remembering the press position and the value
// at that moment. Other presses just refresh the hover state.
void GuardMeter::mouseDown (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    const int handle = hitHandle (e.position);

    if (e.mods.isLeftButtonDown() && handle != 0)
    {
        dragging = true;
        dragged = handle;
        pressPosition = e.position;
        startValue = getThresholdValue (handle);
    }
    updateHover (lastMouse);
}

void GuardMeter::mouseDrag (const juce::MouseEvent& e)
{
    lastMouse = e.position;

    if (dragging && layout.isUsable())
    {
        // Each event passes the value and height of the original press, not those of the previous
        // event, so snapping to the parameter's step does not add up over a long drag.
        setThresholdValue (dragged, getDragValue (startValue, pressPosition.y, e.position.y, layout.inner.getHeight()));
        updateHover (lastMouse);
        repaint();
    }
}

void GuardMeter::mouseUp (const juce::MouseEvent& e)
{
    // The drag has to end before updateHover(), which would otherwise keep reporting the dragged
    // handle instead of testing the release position.
    dragging = false;
    dragged = 0;
    pressPosition = {};
    startValue = 0.0f;
    lastMouse = e.position;
    updateHover (lastMouse);
}

// Resets the handle under the pointer to its default. Ending the drag first makes the closing
// updateHover() test against the handle's new position, which may no longer be under the pointer.
void GuardMeter::mouseDoubleClick (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    const int handle = hitHandle (e.position);

    if (e.mods.isLeftButtonDown() && handle != 0)
    {
        dragging = false;
        dragged = 0;
        resetThreshold (handle);
    }
    updateHover (lastMouse);
}

void GuardMeter::mouseMove (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    updateHover (lastMouse);
}

void GuardMeter::mouseExit (const juce::MouseEvent&)
{
    // A drag may leave the component and go on, so its position and label are kept.
    if (dragging)
        return;

    // Infinity marks the pointer as absent; update() and resized() then skip the hit test.
    lastMouse = { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() };
    hovered = 0;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    if (onHoverLabel != nullptr)
        onHoverLabel ({}, {}, {});
}

// Paints from back to front: frame, then ribbon background, zones, midline, history rows and bead
// clipped to the inner area, and finally the unclipped handles.
void GuardMeter::paint (juce::Graphics& g)
{
    if (getWidth() <= 2 || getHeight() <= 2 || ! layout.isUsable())
        return;

    // Fallback colours for when no look-and-feel manager is set.
    juce::Colour source (0xff3d6882), normal (0xfff1f1f1), output (0xff4a4f54);
    if (lookAndFeelManager != nullptr)
    {
        source = lookAndFeelManager->getColour (ThemeSlot::source);
        normal = lookAndFeelManager->getColour (ThemeSlot::normal);
        output = lookAndFeelManager->getColour (ThemeSlot::output);
    }

    const auto panel = normal.interpolatedWith (output, 0.22f).withAlpha (0.96f);
    const auto frameFill = normal.interpolatedWith (output, 0.08f).withAlpha (0.97f);
    const auto border = output.interpolatedWith (normal, 0.62f);
    const auto hotBorder = panel.interpolatedWith (output, 0.30f);
    const auto midline = normal.contrasting (0.38f).withAlpha (0.24f);
    const auto bead = source.interpolatedWith (output, 0.45f).withAlpha (0.96f);
    const auto ribbon = output.interpolatedWith (source, 0.35f).withAlpha (0.74f);

    const bool tailHot = state.tailEnabled && state.tailTriggered;
    const bool transientHot = state.transientEnabled && state.transientTriggered;
    const bool glow = (tailHot || transientHot) && state.active;
    // Highlight strength from 0 to 1, full at a level difference of 3 or more. The square root
    // lifts small differences: 0.75 gives sqrt (0.25) = 0.5.
    const float a = std::sqrt (std::min (std::abs (state.levelB - state.levelA) / 3.0f, 1.0f));
    const auto& l = layout;
    const auto& inner = l.innerRounded;

    g.fillAll (normal);
    g.setColour (frameFill);
    g.fillRoundedRectangle (l.frame, l.corner);

    const juce::Rectangle<float> outline { l.frame.getX() + 0.5f, l.frame.getY() + 0.5f,
                                           std::max (l.frame.getWidth() - 1.0f, 0.0f),
                                           std::max (l.frame.getHeight() - 1.0f, 0.0f) };
    g.setColour (glow ? hotBorder.withAlpha (0.82f + 0.14f * a) : border.withAlpha (0.58f));
    g.drawRoundedRectangle (outline, std::max (l.corner - 0.5f, 2.0f), glow ? 1.5f : 1.0f);

    const int active = dragging ? dragged : hovered;
    {
        // The saved state restores the clip at the end of this block; the handles drawn afterwards
        // reach beyond the inner area to the frame.
        juce::Graphics::ScopedSaveState save (g);
        juce::Path clip;
        clip.addRoundedRectangle (inner.toFloat(), std::max (l.corner - 1.5f, 2.0f));
        g.reduceClipRegion (clip);

        g.setColour (output.interpolatedWith (normal, 0.82f).withAlpha (0.2f));
        g.fillRoundedRectangle (l.ribbonBackground, std::min (0.48f * l.ribbonBackground.getWidth(), 8.0f));

        const float zoneAlphaTail = tailHot ? 0.16f + 0.18f * a : 0.07f;
        const float zoneAlphaTransient = transientHot ? 0.16f + 0.18f * a : 0.07f;

        if (state.tailEnabled)
        {
            const int y = l.percentileToY (getThresholdValue (1));
            g.setColour (panel.darker (0.12f).withAlpha (zoneAlphaTail));
            // The tail zone runs from the threshold row down to the bottom, the transient zone
            // from the top down to its threshold row. Both include the threshold row itself, hence
            // the + 1 in the transient heights.
            g.fillRect (inner.getX(), y, inner.getWidth(), inner.getBottom() - y);
            if (tailHot)
            {
                g.setColour (panel.withAlpha (0.4f + 0.3f * a));
                g.fillRect ((float) inner.getX(), (float) y, l.stripeWidth, (float) (inner.getBottom() - y));
            }
        }

        if (state.transientEnabled)
        {
            const int y = l.percentileToY (getThresholdValue (2));
            g.setColour (panel.brighter (0.05f).withAlpha (zoneAlphaTransient));
            g.fillRect (inner.getX(), inner.getY(), inner.getWidth(), y - inner.getY() + 1);
            if (transientHot)
            {
                g.setColour (panel.withAlpha (0.4f + 0.3f * a));
                g.fillRect ((float) inner.getRight() - l.stripeWidth, (float) inner.getY(), l.stripeWidth,
                            (float) (y - inner.getY() + 1));
            }
        }

        const float mid = (float) l.percentileToY (50.0f);
        g.setColour (midline);
        g.drawHorizontalLine ((int) mid, (float) inner.getX() + 0.35f * l.handleSize,
                              (float) inner.getRight() - 0.35f * l.handleSize);

        const auto& rr = l.ribbonRounded;
        if (! rr.isEmpty())
            for (size_t r = 0; r < rows.size(); ++r)
            {
                const float h = rows[r].weight;
                if (! rows[r].valid || h <= 0.0f)
                    continue;
                // Later history is wider and much more opaque, as the alpha follows the cube of
                // the weight. A weight of 0.5 gives 67.5 percent of the ribbon width but only an
                // eighth of the full alpha.
                const float width = (float) rr.getWidth() * (0.35f + 0.65f * h);
                g.setColour (ribbon.withAlpha (h * h * h * ribbon.getFloatAlpha()));
                // Row 0 goes on the lowest ribbon pixel, matching the order in buildHistoryRows().
                g.drawHorizontalLine (rr.getBottom() - 1 - (int) r, (float) rr.getCentreX() - width / 2,
                                      (float) rr.getCentreX() + width / 2);
            }

        if (active != 0)
        {
            g.setColour (panel.withAlpha (dragging ? 0.28f : 0.16f));
            g.drawHorizontalLine (l.percentileToY (getThresholdValue (active)), (float) inner.getX() + 2.0f,
                                  (float) inner.getRight() - 2.0f);
        }

        if (state.currentValid)
        {
            const float y = (float) l.percentileToY (state.currentPercentile);
            const float cx = l.ribbon.getCentreX();
            g.setColour (bead.withAlpha (0.52f));
            g.drawLine (l.ribbon.getX() + l.beadInset, y, l.ribbon.getRight() - l.beadInset, y);
            g.setColour (bead.withAlpha (0.22f));
            g.fillEllipse (juce::Rectangle<float> (2 * (l.beadRadius + 1), 2 * (l.beadRadius + 1)).withCentre ({ cx, y }));
            g.setColour (bead);
            const auto disc = juce::Rectangle<float> (2 * l.beadRadius, 2 * l.beadRadius).withCentre ({ cx, y });
            g.fillEllipse (disc);
            g.setColour (normal.withAlpha (0.9f));
            g.drawEllipse (disc, 1.0f);
        }
    }

    // Draws a bar with an arrow whose tip is on the outer side, mirrored for the right handle. A
    // triggered (hot) handle takes its colour from that, ahead of being hovered or dragged, while
    // the thicker bar depends on the latter alone. The row comes from the same value and mapping
    // as the hit test, so the drawn handle is where it can be grabbed.
    const auto drawHandle = [&] (int handle, bool hot) {
        const float y = (float) l.percentileToY (getThresholdValue (handle));
        const bool isActive = active == handle;
        const float barHeight = isActive ? 3.0f : 2.0f;
        const auto arrow = panel.withAlpha (hot ? 0.92f : isActive ? 0.76f
                                                                   : 0.46f);
        const auto barColour = panel.withAlpha (hot ? 0.28f + 0.22f * a : isActive ? 0.16f
                                                                                   : 0.08f);

        const bool left = handle == 1;
        const float tipX = left ? l.inner.getX() + 1.25f : l.inner.getRight() - 1.25f;
        const float baseX = left ? l.inner.getX() + l.arrowLength : l.frame.getRight() - 1.25f - l.arrowLength;
        const float barFrom = left ? l.frame.getX() + 1.25f : l.frame.getRight() - 1.25f - l.arrowLength;
        const float barTo = left ? l.inner.getX() + l.arrowLength : l.frame.getRight() - 1.25f;
        const juce::Rectangle<float> bar { barFrom, y - barHeight / 2, barTo - barFrom, barHeight };

        g.setColour (barColour);
        g.fillRoundedRectangle (bar.expanded (0.5f, 1.0f), 1.2f);
        g.setColour (arrow);
        g.fillRoundedRectangle (bar, 1.0f);
        juce::Path triangle;
        triangle.addTriangle (tipX, y, baseX, y - l.arrowHalfHeight, baseX, y + l.arrowHalfHeight);
        g.fillPath (triangle);
    };

    if (state.tailEnabled)
        drawHandle (1, tailHot);
    if (state.transientEnabled)
        drawHandle (2, transientHot);
}
