/*
 * Checks a vertical percentile meter, first through its static functions on plain values, then as
 * a whole component. Layout::compute turns a size into an inner rectangle and a mapping from
 * percent to pixel row, which the hit tests reuse to place the pointer relative to a threshold.
 * Hits are reported as 1 for the tail, 2 for the transient and 0 for neither. A state enters the
 * component through postState and is taken up by update, whose result says whether a repaint is
 * due.
 */
#include "GuardMeter/GuardMeter.h"
#include "Loudness/Loudness.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"

#include <gtest/gtest.h>

namespace
{
using Layout = GuardMeter::Layout;

// Builds a state with a visible history, oldest value first. A NAN among the values stands for a
// gap.
GuardMeterState withHistory (std::initializer_list<float> values)
{
    GuardMeterState s;
    s.historyValid = true;
    // The capacity equals the number of values and is set before the pushes, so that every value
    // has room and none displaces an older one.
    s.history.set_capacity (values.size());
    for (float v : values)
        s.history.push_back (v);
    return s;
}
} // namespace

TEST (GuardMeter, LayoutAndScale)
{
    // Narrower than 16 or lower than 26 pixels: nothing usable, nothing hittable.
    for (auto size : { juce::Rectangle<int> (0, 0, 15, 200), juce::Rectangle<int> (0, 0, 40, 25) })
    {
        // Each size misses just one limit by a single pixel: 15 wide at ample height, then 25 high
        // at ample width.
        const auto l = Layout::compute (size);
        EXPECT_FALSE (l.isUsable());
        EXPECT_EQ (GuardMeter::findHandleAt (l, { 5.0f, 10.0f }, true, 20.0f, true, 80.0f), 0);
    }

    // The inner height of 200 gives rows 6 to 205, which makes the percent arithmetic below easy
    // to follow.
    const auto l = Layout::compute ({ 0, 0, 40, 213 });
    ASSERT_TRUE (l.isUsable());
    EXPECT_EQ (l.innerRounded, juce::Rectangle<int> (6, 6, 29, 200));
    // 0 % on the bottom row, 100 % on the top row, 199 rows between them.
    EXPECT_EQ (l.percentileToY (0.0f), 205);
    EXPECT_EQ (l.percentileToY (100.0f), 6);
    // Percentages outside 0 to 100 stick to the end rows instead of leaving the inner rectangle.
    EXPECT_EQ (l.percentileToY (-20.0f), 205);
    EXPECT_EQ (l.percentileToY (150.0f), 6);
    // Half of 199 rows is 99.5, which ends up as 100 rows above the bottom: y 105.
    EXPECT_EQ (l.percentileToY (50.0f), 205 - 100);
}

TEST (GuardMeter, HistoryRowsWeighNewerEntriesMoreAndJoinGaps)
{
    // 101 rows: row r holds r %.
    const auto rows = GuardMeter::buildHistoryRows (withHistory ({ 10.0f, 20.0f, NAN, 15.0f }), 101);
    EXPECT_FALSE (rows[9].valid);
    // 10 (weight 0) -> 20 joined, both ends included, with weight 1/3; then 20 -> 15 (the last
    // entry, weight 1) raises 15 .. 20.
    EXPECT_TRUE (rows[10].valid);
    // The gap keeps its place in the weighting: 20 is entry 1 of 0 to 3, hence 1/3. Had the NAN
    // been dropped first, it would be 1/2.
    EXPECT_FLOAT_EQ (rows[10].weight, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ (rows[12].weight, 1.0f / 3.0f);
    // Row 15 lies in both joined stretches, 10 to 20 at 1/3 and 15 to 20 at 1. The larger weight
    // wins.
    EXPECT_FLOAT_EQ (rows[15].weight, 1.0f);
    EXPECT_FLOAT_EQ (rows[20].weight, 1.0f);
    EXPECT_FALSE (rows[21].valid);

    const auto single = GuardMeter::buildHistoryRows (withHistory ({ 40.0f }), 101);
    EXPECT_TRUE (single[40].valid);
    // A lone entry is valid with weight 0, so the weight cannot tell whether a row holds anything;
    // only the valid flag does.
    EXPECT_FLOAT_EQ (single[40].weight, 0.0f);

    auto hidden = withHistory ({ 50.0f });
    // The flag overrides the values: the history still holds 50, yet no row may come out valid.
    hidden.historyValid = false;
    for (const auto& r : GuardMeter::buildHistoryRows (hidden, 101))
        EXPECT_FALSE (r.valid);
}

TEST (GuardMeter, HandleHitTest)
{
    const auto l = Layout::compute ({ 0, 0, 40, 213 });
    const float tailY = (float) l.percentileToY (20.0f), transientY = (float) l.percentileToY (80.0f);

    // Offsets of 3 and 8 rows hit and 9 misses, so a handle reaches 8 rows. The last case has the
    // right row, but its x of 60 lies outside the 40 pixel wide meter.
    EXPECT_EQ (GuardMeter::findHandleAt (l, { 20.0f, tailY + 3.0f }, true, 20.0f, true, 80.0f), 1);
    EXPECT_EQ (GuardMeter::findHandleAt (l, { 20.0f, transientY - 8.0f }, true, 20.0f, true, 80.0f), 2);
    EXPECT_EQ (GuardMeter::findHandleAt (l, { 20.0f, tailY + 9.0f }, true, 20.0f, true, 80.0f), 0);
    EXPECT_EQ (GuardMeter::findHandleAt (l, { 60.0f, tailY }, true, 20.0f, true, 80.0f), 0);

    // guardMode 1 makes only the tail hittable.
    EXPECT_EQ (GuardMeter::findHandleAt (l, { 20.0f, transientY }, true, 20.0f, false, 80.0f), 0);
    EXPECT_EQ (GuardMeter::findHandleAt (l, { 20.0f, tailY }, true, 20.0f, false, 80.0f), 1);
    EXPECT_EQ (GuardMeter::findHandleAt (l, { 20.0f, tailY }, false, 20.0f, false, 80.0f), 0);

    // Both thresholds close together: the handle box decides, then the nearer row, then the half.
    const float y = (float) l.percentileToY (50.0f);
    // One percent is about 2 rows, so both thresholds are within reach of y and x has to decide:
    // the left edge gives the tail, the right edge the transient.
    EXPECT_EQ (GuardMeter::findHandleAt (l, { 4.0f, y }, true, 50.0f, true, 51.0f), 1);
    EXPECT_EQ (GuardMeter::findHandleAt (l, { 36.0f, y }, true, 50.0f, true, 51.0f), 2);
    // Equal thresholds share a row, so distance cannot separate them and the side of the middle
    // does.
    EXPECT_EQ (GuardMeter::findHandleAt (l, { 15.0f, y }, true, 50.0f, true, 50.0f), 1);
    EXPECT_EQ (GuardMeter::findHandleAt (l, { 25.0f, y }, true, 50.0f, true, 50.0f), 2);
    // 52 % sits about 4 rows above 50 %, right under the pointer, while the tail is 4 rows away.
    EXPECT_EQ (GuardMeter::findHandleAt (l, { 20.0f, y - 4.0f }, true, 50.0f, true, 52.0f), 2);
}

TEST (GuardMeter, DragAsksForTheScaleOfTheInnerHeight)
{
    // From 20 %, up by the whole inner height: 120 % (which the host range then limits).
    EXPECT_FLOAT_EQ (GuardMeter::getDragValue (20.0f, 150.0f, 150.0f - 200.0f, 200.0f), 120.0f);
    // 10 pixels down out of 200 is 5 %, so 20 becomes 15. Dragging down lowers the value because y
    // grows downwards.
    EXPECT_FLOAT_EQ (GuardMeter::getDragValue (20.0f, 150.0f, 160.0f, 200.0f), 15.0f);
}

TEST (GuardMeter, PostedStatesRepaintOnlyWhenSomethingVisibleChanged)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Loudness engine;
    LoudnessInterfaceManager manager { LoudnessInterfaceLinks { &engine, engine.getLookAndFeelManager() } };
    GuardMeter meter (manager);
    meter.setSize (40, 213);

    auto state = withHistory ({ 40.0f, 50.0f });
    state.currentValid = true;
    state.currentPercentile = 50.0f;
    state.tailEnabled = state.transientEnabled = true;
    // Copied before posting, because postState empties the history of the state it is given. The
    // later posts hand over further copies for the same reason.
    auto copy = state;
    meter.postState (std::move (state));
    EXPECT_TRUE (state.history.empty());
    EXPECT_TRUE (meter.update());
    // Nothing was posted since the last update, so there is nothing new to paint.
    EXPECT_FALSE (meter.update());

    copy.currentPercentile = 50.2f; // within 0.25
    auto again = copy;
    meter.postState (std::move (again));
    EXPECT_FALSE (meter.update());

    // A full percent away from the painted 50 exceeds the 0.25 tolerance, so this post must
    // repaint.
    copy.currentPercentile = 51.0f;
    again = copy;
    meter.postState (std::move (again));
    EXPECT_TRUE (meter.update());

    // Without a processor no threshold is available or writable.
    EXPECT_FALSE (meter.isThresholdAvailable (1));
    EXPECT_FALSE (meter.setThresholdValue (1, 30.0f));
    EXPECT_EQ (meter.getHandleLabel (1), "tail threshold: " + juce::String (engine.getFloat (PluginParamFloat::tailPercentile), 2) + "%");
    EXPECT_EQ (meter.getHandleLabel (0), "");

    // It paints its frame and bead.
    const auto image = meter.createComponentSnapshot (meter.getLocalBounds());
    // Compares the current value's row with a corner pixel rather than with a fixed colour, so the
    // test does not depend on the colours in use.
    EXPECT_NE (image.getPixelAt (20, meter.getLayout().percentileToY (51.0f)), image.getPixelAt (1, 1));
}
