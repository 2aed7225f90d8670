/*
 * Checks the arithmetic that divides a render target into panels, axis strips and a transfer
 * strip. The areas handed in are render pixels with y growing upwards, while the axis records that
 * come back hold logical rectangles with y growing downwards. The fixture's target has twice the
 * component's size, so one logical unit is two pixels. reservePanelAxes shrinks the area it is
 * given and appends records, so the order of calls matters: the whole area comes first with type
 * 1, then each slice of what is left with its own panel type.
 */
#include "LoudnessPanelLayout/LoudnessPanelLayout.h"
#include "LoudnessParams/LoudnessParams.h"

#include <gtest/gtest.h>

namespace
{
using Layout = LoudnessPanelLayout;

struct PanelLayoutTest : ::testing::Test
{
    LoudnessParams params;
    // Component 500 x 300 on a 1000 x 600 target; strips 40 wide and 30 high.
    Layout::Sizes sizes { { 500, 300 }, { 1000, 600 } };
    Layout::AxisMetrics metrics { 40.0f, 30.0f };
    // Calls add to this list and do not empty it, so indices run on across several calls in one
    // test.
    std::vector<LoudnessAxisRecord> records;

    // rangePerPanel is left to the tests, because it decides whether the level axis belongs to the
    // whole area or to each panel.
    void SetUp() override
    {
        params.setInt (PluginParamInt::rasterOrientation, 0, false, nullptr);
        params.setBool (PluginParamBool::milkMode, false, false, nullptr);
        for (auto b : { PluginParamBool::showAxis, PluginParamBool::showAltAxis })
            params.setBool (b, true, false, nullptr);
    }
};
} // namespace

TEST_F (PanelLayoutTest, LogicalRectangles)
{
    // With the flip, a 100 pixel high rectangle on the bottom edge becomes 50 high with its top at
    // 300 - 50 = 250.
    EXPECT_EQ (Layout::toLogicalRect ({ 100.0f, 0.0f, 200.0f, 100.0f }, sizes, true), juce::Rectangle<float> (50, 250, 100, 50));
    EXPECT_EQ (Layout::toLogicalRect ({ 100.0f, 0.0f, 200.0f, 100.0f }, sizes, false), juce::Rectangle<float> (50, 0, 100, 50));
}

TEST_F (PanelLayoutTest, GlobalRangeOneRightAxisAndABottomAxisPerPanel)
{
    params.setBool (PluginParamBool::rangePerPanel, false, false, nullptr);

    juce::Rectangle<float> area { 0.0f, 0.0f, 1000.0f, 600.0f };
    // Type 1 on the whole area reserves just the shared level axis. It has to come before the
    // slicing, or the panels would be cut from an area that still includes the strip.
    Layout::reservePanelAxes (params, area, 1, sizes, metrics, records);
    ASSERT_EQ (records.size(), 1u);
    EXPECT_FALSE (records[0].bottom);
    EXPECT_TRUE (records[0].level);
    EXPECT_EQ (records[0].strip, juce::Rectangle<float> (460, 0, 40, 300));
    EXPECT_EQ (area, juce::Rectangle<float> (0, 0, 920, 600)); // 40 logical = 80 pixels

    // Two panels of the remaining area, each with its own bottom frequency axis, not narrowed.
    for (int k = 0; k < 2; ++k)
    {
        auto panel = Layout::getPanelSlice (area, k, 2);
        Layout::reservePanelAxes (params, panel, k == 0 ? 0 : 3, sizes, metrics, records);
        // The strip comes off the bottom, and y grows upwards here, so the panel's y rises from 0
        // to 60.
        EXPECT_EQ (panel.getY(), 60.0f); // 30 logical = 60 pixels off the bottom
    }
    ASSERT_EQ (records.size(), 3u);
    EXPECT_TRUE (records[1].bottom);
    EXPECT_FALSE (records[1].level);
    EXPECT_EQ (records[1].panel.getWidth(), 230.0f);
    // The 920 pixels left give slices of 460, or 230 logical. The second one therefore starts at x
    // 230, and its strip at y 300 - 30 = 270.
    EXPECT_EQ (records[2].strip, juce::Rectangle<float> (230, 270, 230, 30));
}

TEST_F (PanelLayoutTest, PerPanelRangesGiveEachPanelBothAxes)
{
    params.setBool (PluginParamBool::rangePerPanel, true, false, nullptr);

    juce::Rectangle<float> area { 0.0f, 0.0f, 1000.0f, 600.0f };
    // When each panel has its own range there is no shared level axis, so the same type 1 call
    // adds nothing.
    Layout::reservePanelAxes (params, area, 1, sizes, metrics, records);
    EXPECT_TRUE (records.empty());

    auto panel = Layout::getPanelSlice (area, 0, 2);
    Layout::reservePanelAxes (params, panel, 0, sizes, metrics, records);
    ASSERT_EQ (records.size(), 2u);
    // The bottom strip stops short of the right-hand strip; the right-hand one above the bottom one.
    EXPECT_EQ (records[0].ticks, juce::Rectangle<float> (0, 270, 210, 30));
    // The panel is 500 pixels or 250 logical wide; the 40 wide strip starts at 250 - 40 = 210 and
    // ends at the bottom strip's top, 270.
    EXPECT_EQ (records[1].ticks, juce::Rectangle<float> (210, 0, 40, 270));
    EXPECT_EQ (records[1].rangeIndex, 0);
    // In pixels the two strips cost 80 of the width and 60 of the height: 500 - 80 = 420 and 600 -
    // 60 = 540.
    EXPECT_EQ (panel, juce::Rectangle<float> (0, 60, 420, 540));
}

TEST_F (PanelLayoutTest, LinesOnlyTakeNoRoomAndMilkModeReservesNothing)
{
    params.setBool (PluginParamBool::rangePerPanel, true, false, nullptr);
    params.setBool (PluginParamBool::showAxis, false, false, nullptr);
    // With the labels off and the lines on, both records are still made, but the panel keeps its
    // width.
    params.setBool (PluginParamBool::showAxisLines, true, false, nullptr);
    juce::Rectangle<float> panel { 0.0f, 0.0f, 500.0f, 600.0f };
    Layout::reservePanelAxes (params, panel, 0, sizes, metrics, records);
    EXPECT_EQ (records.size(), 2u);
    EXPECT_EQ (panel.getWidth(), 500.0f);

    records.clear();
    params.setBool (PluginParamBool::milkMode, true, false, nullptr);
    // The previous call took the panel by reference, so it is set afresh to show that this one
    // leaves it alone.
    panel = { 0.0f, 0.0f, 500.0f, 600.0f };
    Layout::reservePanelAxes (params, panel, 0, sizes, metrics, records);
    EXPECT_TRUE (records.empty());
    EXPECT_EQ (panel, juce::Rectangle<float> (0, 0, 500, 600));
}

TEST_F (PanelLayoutTest, TransferStrip)
{
    params.setInt (PluginParamInt::dynamicsType, 0, false, nullptr);
    params.setBool (PluginParamBool::showTransfer, true, false, nullptr);

    juce::Rectangle<float> strip, rest;
    EXPECT_TRUE (Layout::splitTransferStrip (params, { 0, 0, 600, 100 }, strip, rest));
    EXPECT_EQ (strip, juce::Rectangle<float> (450, 0, 150, 100));
    EXPECT_EQ (rest, juce::Rectangle<float> (0, 0, 450, 100));
    // 149 pixels cannot hold the 150 wide strip. The split is refused, yet rest still receives the
    // whole area, so it is usable whatever the result.
    EXPECT_FALSE (Layout::splitTransferStrip (params, { 0, 0, 149, 100 }, strip, rest));
    EXPECT_EQ (rest, juce::Rectangle<float> (0, 0, 149, 100));

    params.setBool (PluginParamBool::showTransfer, false, false, nullptr);
    EXPECT_FALSE (Layout::splitTransferStrip (params, { 0, 0, 600, 100 }, strip, rest));

    EXPECT_EQ (Layout::formatTransferHover (-20.0f, -18.0f, " LUFS"), "transfer function: -20.00 LUFS => -18.00 LUFS");
}

TEST_F (PanelLayoutTest, TransferRecordsAddTheOutputGainOverTheRangeWithMargin)
{
    // -60 .. 0 dB with its margin is -66 .. 6: 72 dB. Records carry their index, rise from the
    // bottom (lower 0) and move up by gain / 72 with the output gain.
    params.setFloat (PluginParamFloat::outputGainV2, false, nullptr, 0.0f);
    // Four floats per record: index, upper end, lower end, and a last value that is 1 here.
    std::vector<float> flat (4 * 10), raised (4 * 10);
    Layout::computeTransferRecords (params, -60.0f, 0.0f, 10, flat.data());
    params.setFloat (PluginParamFloat::outputGainV2, false, nullptr, 6.0f);
    Layout::computeTransferRecords (params, -60.0f, 0.0f, 10, raised.data());

    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (raised[(size_t) (4 * i)], (float) i);
        EXPECT_EQ (raised[(size_t) (4 * i + 2)], 0.0f);
        EXPECT_EQ (raised[(size_t) (4 * i + 3)], 1.0f);
        // Taking the difference cancels the curve's own shape, which depends on parameters this
        // test leaves alone. What remains is the gain: 6 / 72, about 0.083 of the height.
        EXPECT_NEAR (raised[(size_t) (4 * i + 1)] - flat[(size_t) (4 * i + 1)], 6.0f / 72.0f, 1.0e-5f);
    }
    // Point 5 of 10 lies at its left edge, not its centre: -66 + 72 * 5 / 10 = -30.
    EXPECT_FLOAT_EQ (Layout::getTransferPoint (params, -66.0f, 72.0f, 5, 10).in, -30.0f);
}
