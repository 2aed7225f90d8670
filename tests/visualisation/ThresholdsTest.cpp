#include "LoudnessThresholds/LoudnessThresholds.h"

#include <gtest/gtest.h>

namespace
{
// A vertical value axis of 0 .. 100 over an area 200 pixels high: 2 pixels per unit, value v at
// y = 200 - 2 v.
LoudnessThresholdTarget band (float low, float high, int type = 3, int kind = 0)
{
    LoudnessThresholdTarget t;
    t.type = type;
    t.panel = 0;
    t.rangeMin = 0.0f;
    t.rangeMax = 100.0f;
    t.area = { 0.0f, 0.0f, 100.0f, 200.0f };
    t.kind = kind;
    t.low = low;
    t.high = high;
    return t;
}

float yOf (float value)
{
    return 200.0f - 2.0f * value;
}

LoudnessThresholds::Entry entry (const LoudnessThresholdTarget& t)
{
    const float top = yOf (t.high), bottom = yOf (t.low);
    return { t, { 0.0f, top, 100.0f, bottom - top } };
}

std::pair<float, float> drag (LoudnessThresholds& thresholds, const LoudnessThresholdTarget& t, int edge,
                              float fromValue, float toValue, int modifiers = 0)
{
    thresholds.beginDrag ({ t, edge }, { 50.0f, yOf (fromValue) }, true);
    const auto values = thresholds.computeDraggedValues ({ 50.0f, yOf (toValue) }, modifiers);
    EXPECT_TRUE (values.has_value());
    return values.value_or (std::make_pair (0.0f, 0.0f));
}
} // namespace

TEST (Thresholds, HitTestGrabsEdgesWithinSixPixels)
{
    // Edges 20 pixels apart (40 and 50): 4 pixels from the low edge grabs it, the midpoint the band.
    const std::vector<LoudnessThresholds::Entry> wide { entry (band (40.0f, 50.0f)) };
    EXPECT_EQ (LoudnessThresholds::findTargetIn (wide, { 50.0f, 116.0f }, true)->edge, 1);
    EXPECT_EQ (LoudnessThresholds::findTargetIn (wide, { 50.0f, 110.0f }, true)->edge, 2);
    EXPECT_EQ (LoudnessThresholds::findTargetIn (wide, { 50.0f, 103.0f }, true)->edge, 3);

    // 10 pixels apart: the midpoint (5 from both) grabs the low edge.
    const std::vector<LoudnessThresholds::Entry> narrow { entry (band (40.0f, 45.0f)) };
    EXPECT_EQ (LoudnessThresholds::findTargetIn (narrow, { 50.0f, 115.0f }, true)->edge, 1);

    // Outside the drawn rectangle grown by 2, and entries without a valid range, are missed.
    EXPECT_FALSE (LoudnessThresholds::findTargetIn (wide, { 50.0f, 123.0f }, true).has_value());
    auto invalid = entry (band (40.0f, 50.0f));
    invalid.target.rangeMax = invalid.target.rangeMin;
    EXPECT_FALSE (LoudnessThresholds::findTargetIn ({ invalid }, { 50.0f, 110.0f }, true).has_value());

    // Single values: kind 1 grabs its high edge, kind 2 its low edge, else the band.
    EXPECT_EQ (LoudnessThresholds::findTargetIn ({ entry (band (0.0f, 50.0f, 12, 1)) }, { 50.0f, 104.0f }, true)->edge, 3);
    EXPECT_EQ (LoudnessThresholds::findTargetIn ({ entry (band (0.0f, 50.0f, 12, 1)) }, { 50.0f, 150.0f }, true)->edge, 2);

    // The last registered entry is tried first.
    auto later = entry (band (40.0f, 50.0f, 5));
    const auto hit = LoudnessThresholds::findTargetIn ({ entry (band (40.0f, 50.0f)), later }, { 50.0f, 110.0f }, true);
    EXPECT_EQ (hit->target.type, 5);
}

TEST (Thresholds, DragSteps)
{
    LoudnessThresholds thresholds;

    // A symmetric band (type 5) 10 .. 20 with its high edge dragged to 24: 6 .. 24.
    auto v = drag (thresholds, band (10.0f, 20.0f, 5), 3, 20.0f, 24.0f);
    EXPECT_FLOAT_EQ (v.first, 6.0f);
    EXPECT_FLOAT_EQ (v.second, 24.0f);

    // Another type moves only the high edge by the travel.
    v = drag (thresholds, band (10.0f, 20.0f, 3), 3, 20.0f, 24.0f);
    EXPECT_FLOAT_EQ (v.first, 10.0f);
    EXPECT_FLOAT_EQ (v.second, 24.0f);

    // A low edge dragged past the high edge stops 0.001 below it.
    v = drag (thresholds, band (10.0f, 20.0f, 3), 1, 10.0f, 30.0f);
    EXPECT_FLOAT_EQ (v.first, 20.0f - 0.001f);
    EXPECT_FLOAT_EQ (v.second, 20.0f);

    // The whole band moves by the travel, on a 0.1 grid; with Alt by a quarter of it.
    v = drag (thresholds, band (10.0f, 20.0f, 3), 2, 15.0f, 35.04f);
    EXPECT_FLOAT_EQ (v.first, 30.0f);
    EXPECT_FLOAT_EQ (v.second, 40.0f);
    v = drag (thresholds, band (10.0f, 20.0f, 3), 2, 15.0f, 35.0f, juce::ModifierKeys::altModifier);
    EXPECT_FLOAT_EQ (v.first, 15.0f);
    EXPECT_FLOAT_EQ (v.second, 25.0f);

    // Shift widens the band by a tenth of the movement across the axis.
    thresholds.beginDrag ({ band (10.0f, 20.0f, 3), 2 }, { 50.0f, yOf (15.0f) }, true);
    v = *thresholds.computeDraggedValues ({ 70.0f, yOf (15.0f) }, juce::ModifierKeys::shiftModifier);
    EXPECT_FLOAT_EQ (v.first, 8.0f);
    EXPECT_FLOAT_EQ (v.second, 22.0f);

    // Ctrl freezes the axis where it went down.
    thresholds.beginDrag ({ band (10.0f, 20.0f, 3), 3 }, { 50.0f, yOf (20.0f) }, true);
    v = *thresholds.computeDraggedValues ({ 50.0f, yOf (22.0f) }, juce::ModifierKeys::ctrlModifier);
    v = *thresholds.computeDraggedValues ({ 50.0f, yOf (30.0f) }, juce::ModifierKeys::ctrlModifier);
    EXPECT_FLOAT_EQ (v.second, 22.0f);

    // Nothing without a target.
    thresholds.endDrag();
    EXPECT_FALSE (thresholds.isDragging());
    EXPECT_FALSE (thresholds.computeDraggedValues ({ 50.0f, 50.0f }, 0).has_value());
}

TEST (Thresholds, PreviewLabelsAndHighlight)
{
    auto target = band (-23.0f, -21.0f, 4);
    EXPECT_EQ (LoudnessThresholds::formatLabel (target, -21.0f, -23.0f, " LUFS"),
               "target range: -23.00 LUFS to -21.00 LUFS (range: 2.00 LUFS)\ntarget average: -22.00 LUFS");
    EXPECT_EQ (LoudnessThresholds::formatLabel (band (0.0f, 80.0f, 8, 2), 20.0f, 80.0f, " LUFS"),
               "source percentiles: 20.00%");
    target = band (0.0f, -1.0f, 13, 1);
    target.label = "ceiling: ";
    EXPECT_EQ (LoudnessThresholds::formatLabel (target, -3.0f, -1.0f, " dBTP"), "ceiling: -1.00 dBTP");

    LoudnessThresholds thresholds;
    thresholds.beginDrag ({ band (40.0f, 41.0f), 2 }, { 50.0f, 100.0f }, true);
    const auto h = thresholds.getHighlightBounds (40.0f, 41.0f); // 2 pixels: widened to 6 about its centre
    EXPECT_EQ (h, juce::Rectangle<float> (0.0f, 116.0f, 100.0f, 6.0f));
    EXPECT_EQ (thresholds.getHighlightBounds (-50.0f, 150.0f), juce::Rectangle<float> (0.0f, 0.0f, 100.0f, 200.0f));
}

TEST (Thresholds, PublishedListsAreWhatTheHitTestSees)
{
    LoudnessThresholds thresholds;
    thresholds.getBackList().push_back (entry (band (40.0f, 50.0f)));
    EXPECT_FALSE (thresholds.findTargetAt ({ 50.0f, 110.0f }, true).has_value());
    thresholds.publish();
    EXPECT_TRUE (thresholds.findTargetAt ({ 50.0f, 110.0f }, true).has_value());
}
