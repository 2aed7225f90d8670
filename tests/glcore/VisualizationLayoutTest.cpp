// The visualisation area's value utilities.

#include "LoudnessCrossfadeRamp/LoudnessCrossfadeRamp.h"
#include "LoudnessVisualizationLayout/LoudnessVisualizationLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using L = LoudnessVisualizationLayout;
using I = PluginParamInt;
using B = PluginParamBool;
using F = PluginParamFloat;

// Mode 0 hides a panel and 1 is Auto, which resolves to 0 for the source, 2 for the target and 3
// for the output; 2 to 4 stand as they are. All three are set together because the tests reuse one
// parameter object from row to row.
void setModes (LoudnessParams& p, int source, int target, int output)
{
    p.setInt (I::layoutSourceMode, source, false, nullptr);
    p.setInt (I::layoutTargetMode, target, false, nullptr);
    p.setInt (I::layoutOutputMode, output, false, nullptr);
}
} // namespace

TEST (VisualizationLayout, AxisSizesFollowTheOrientationAndOnlyTheAxesTakeRoom)
{
    // With orientation 0 the main axis takes width at the right and the other one height at the
    // bottom. Orientation 1 swaps them, and orientation 2 leaves no room for either, even with
    // both switched on.
    LoudnessParams p;
    const struct
    {
        int orientation;
        bool axis, altAxis;
        L::AxisSizes expected; // bottom height, right width
    } cases[] = {
        { 0, true, false, { 0.0f, 60.0f } },
        { 0, false, true, { 38.0f, 0.0f } },
        { 0, true, true, { 38.0f, 60.0f } },
        { 1, true, false, { 38.0f, 0.0f } },
        { 1, false, true, { 0.0f, 60.0f } },
        { 2, true, true, { 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        p.setInt (I::rasterOrientation, c.orientation, false, nullptr);
        p.setBool (B::showAxis, c.axis, false, nullptr);
        p.setBool (B::showAltAxis, c.altAxis, false, nullptr);
        p.setBool (B::showAxisLines, true, false, nullptr); // lines take no room
        p.setBool (B::showAltAxisLines, true, false, nullptr);
        // 60 is the width a right axis would take and 38 the height of a bottom one; a side
        // without an axis gives 0.
        EXPECT_EQ (L::getAxisSizes (p, 60.0f, 38.0f), c.expected) << c.orientation << c.axis << c.altAxis;
    }
}

TEST (VisualizationLayout, PanelsByLayoutModeWithAutoResolved)
{
    LoudnessParams p;
    const struct
    {
        int source, target, output;
        std::array<int, 3> effective; // source, target, output
        // Counts the panels whose effective mode is not 0; the second count leaves out the source.
        // Modes 2, 1, 1 give 3 and 2.
        int visible, visibleWithoutSource;
        // A panel's place among the visible ones, in the order source, target, output, or -1 when
        // hidden. In the first row the source is hidden, so the target moves up to 0 and the
        // output to 1. Type 1 has no panel and stays at -1.
        std::array<int, 4> index; // by measurement type 0..3
    } cases[] = {
        { 1, 1, 1, { 0, 2, 3 }, 2, 2, { -1, -1, 0, 1 } }, // Auto everywhere: no source panel
        { 2, 1, 1, { 2, 2, 3 }, 3, 2, { 0, -1, 1, 2 } },
        { 0, 0, 4, { 0, 0, 4 }, 1, 1, { -1, -1, -1, 0 } },
        { 3, 0, 0, { 3, 0, 0 }, 1, 0, { 0, -1, -1, -1 } },
        { 0, 0, 0, { 0, 0, 0 }, 0, 0, { -1, -1, -1, -1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " " + juce::String (c.target) + " " + juce::String (c.output));
        setModes (p, c.source, c.target, c.output);
        EXPECT_EQ (L::getEffectiveLayoutMode (p, measurementSource), c.effective[0]);
        EXPECT_EQ (L::getEffectiveLayoutMode (p, measurementTarget), c.effective[1]);
        EXPECT_EQ (L::getEffectiveLayoutMode (p, measurementOutput), c.effective[2]);
        EXPECT_EQ (L::getVisiblePanelCount (p, false), c.visible);
        EXPECT_EQ (L::getVisiblePanelCount (p, true), c.visibleWithoutSource);
        for (int type = 0; type < 4; ++type)
            EXPECT_EQ (L::getPanelIndex (p, type), c.index[(size_t) type]) << type;
    }
}

TEST (VisualizationLayout, WhatEachPanelShowsByMode)
{
    // Mode 2 shows the panel's own type alone. Mode 3 adds the source, or the target in the source
    // panel. Mode 4 adds the output, or the target in the output panel. Mode 1 follows Auto, so
    // the target panel acts as in mode 2 and the output panel as in mode 3.
    LoudnessParams p;
    // Rows: panel, mode, then whether it shows source, target, output.
    const struct
    {
        int panel, mode;
        bool source, target, output;
    } cases[] = {
        { 0, 0, false, false, false },
        { 0, 1, false, false, false },
        { 0, 2, true, false, false },
        { 0, 3, true, true, false },
        { 0, 4, true, false, true },
        { 2, 1, false, true, false },
        { 2, 2, false, true, false },
        { 2, 3, true, true, false },
        { 2, 4, false, true, true },
        { 3, 1, true, false, true },
        { 3, 2, false, false, true },
        { 3, 3, true, false, true },
        { 3, 4, false, true, true },
        { 3, 0, false, false, false },
    };

    for (const auto& c : cases)
    {
        // The other two panels are hidden, so nothing but the panel under test can account for the
        // result.
        setModes (p, c.panel == 0 ? c.mode : 0, c.panel == 2 ? c.mode : 0, c.panel == 3 ? c.mode : 0);
        SCOPED_TRACE (juce::String (c.panel) + " mode " + juce::String (c.mode));
        EXPECT_EQ (L::panelShowsType (p, c.panel, measurementSource), c.source);
        EXPECT_EQ (L::panelShowsType (p, c.panel, measurementTarget), c.target);
        EXPECT_EQ (L::panelShowsType (p, c.panel, measurementOutput), c.output);
        EXPECT_FALSE (L::panelShowsType (p, c.panel, measurementNormal));
    }

    EXPECT_FALSE (L::panelShowsType (p, measurementNormal, measurementSource)) << "type 1 is no panel";
}

TEST (VisualizationLayout, SlicesAndPanelRectangles)
{
    LoudnessParams p;
    const juce::Rectangle<float> area (0.0f, 0.0f, 900.0f, 300.0f);

    // Slice i of n equal parts, counted from 0: 900 / 3 = 300 wide, so slice 1 starts at x = 300.
    // With the last argument true the height is divided instead, and slice 2 starts at y = 200.
    EXPECT_EQ (L::getSlice (area, 1, 3, false), juce::Rectangle<float> (300.0f, 0.0f, 300.0f, 300.0f));
    EXPECT_EQ (L::getSlice (area, 2, 3, true), juce::Rectangle<float> (0.0f, 200.0f, 900.0f, 100.0f));
    // Valid indices end at n - 1; one past either end gives an empty rectangle, where
    // getPanelSlice below limits the index.
    EXPECT_TRUE (L::getSlice (area, 3, 3, false).isEmpty());
    EXPECT_TRUE (L::getSlice (area, -1, 3, false).isEmpty());

    // The panel slicing limits i and n and leaves an empty rectangle as it is.
    EXPECT_EQ (L::getPanelSlice (p, area, 5, 2), juce::Rectangle<float> (450.0f, 0.0f, 450.0f, 300.0f));
    // A count of 0 is treated as 1, which gives the whole area and avoids a division by zero.
    EXPECT_EQ (L::getPanelSlice (p, area, 0, 0), area);
    // Empty through its width alone; position and height must come back untouched.
    const juce::Rectangle<float> flat (10.0f, 20.0f, 0.0f, 40.0f);
    EXPECT_EQ (L::getPanelSlice (p, flat, 0, 2), flat);
    p.setInt (I::rasterOrientation, 1, false, nullptr);
    // Orientation 1 stacks the panels: 300 / 2 = 150 high, the second from y = 150.
    EXPECT_EQ (L::getPanelSlice (p, area, 1, 2), juce::Rectangle<float> (0.0f, 150.0f, 900.0f, 150.0f));
    // Back to side by side, which the rectangles below rely on.
    p.setInt (I::rasterOrientation, 0, false, nullptr);

    // Target and output side by side (Auto modes), a 60 px right axis and a 30 px bottom axis.
    setModes (p, 1, 1, 1);
    const L::AxisSizes axes { 30.0f, 60.0f };
    // Empty stored rectangles make getPanelRect work the panel out from the area and the axes.
    const std::array<juce::Rectangle<float>, 4> none {};
    p.setBool (B::rangePerPanel, false, false, nullptr); // axes once for the whole area, then slices
    // The axes come off first, leaving 900 - 60 = 840 by 300 - 30 = 270, and the two panels then
    // share the 840 at 420 each.
    EXPECT_EQ (L::getPanelRect (p, none, area, axes, measurementTarget), juce::Rectangle<float> (0.0f, 0.0f, 420.0f, 270.0f));
    EXPECT_EQ (L::getPanelRect (p, none, area, axes, measurementOutput), juce::Rectangle<float> (420.0f, 0.0f, 420.0f, 270.0f));
    p.setBool (B::rangePerPanel, true, false, nullptr); // axes per panel
    // Here the order is reversed: each slice is 900 / 2 = 450 wide and gives up its own 60, which
    // leaves 390, while the left edge stays at 450.
    EXPECT_EQ (L::getPanelRect (p, none, area, axes, measurementOutput), juce::Rectangle<float> (450.0f, 0.0f, 390.0f, 270.0f));
    EXPECT_TRUE (L::getPanelRect (p, none, area, axes, measurementSource).isEmpty()) << "hidden";
    EXPECT_TRUE (L::getPanelRect (p, none, area, axes, measurementNormal).isEmpty());

    // A stored rectangle that is not empty wins over the computed one, even where it has nothing
    // to do with the area.
    std::array<juce::Rectangle<float>, 4> stored {};
    stored[measurementTarget] = { 1.0f, 2.0f, 3.0f, 4.0f };
    EXPECT_EQ (L::getPanelRect (p, stored, area, axes, measurementTarget), stored[measurementTarget]);

    // Axes wider than the rectangle leave a zero size, never a negative one.
    EXPECT_EQ (L::getPanelAreaWithoutAxes ({ 5.0f, 6.0f, 40.0f, 20.0f }, axes), juce::Rectangle<float> (5.0f, 6.0f, 0.0f, 0.0f));
}

TEST (VisualizationLayout, RangesPlacementAndBuckets)
{
    LoudnessParams p;

    // Target range by the loudness type's unit family; max never below min.
    p.setInt (I::loudnessTypeV2, 0, false, nullptr); // momentary
    // The maximum is deliberately set below the minimum: -24 is lifted to -20, which leaves a
    // range of zero width and not an inverted one.
    p.setFloat (F::targetMinLUFS, false, nullptr, -20.0f);
    p.setFloat (F::targetMaxLUFS, false, nullptr, -24.0f);
    EXPECT_EQ (L::getTargetRange (p), (L::Range { -20.0f, -20.0f }));
    // True peak reads the dBFS pair, so the LUFS values set above must have no effect here.
    p.setInt (I::loudnessTypeV2, 3, false, nullptr); // true peak
    p.setFloat (F::targetMinDBFS, false, nullptr, -6.0f);
    p.setFloat (F::targetMaxDBFS, false, nullptr, -1.0f);
    EXPECT_EQ (L::getTargetRange (p), (L::Range { -6.0f, -1.0f }));

    // Indexed by measurement type. Slot 1, which has no panel of its own, holds the range shared
    // by all panels while rangePerPanel is off.
    std::array<L::Range, 4> ranges {};
    ranges[1] = { -60.0f, 0.0f };
    ranges[2] = { -30.0f, -10.0f };
    p.setBool (B::rangePerPanel, false, false, nullptr);
    EXPECT_EQ (L::getDisplayRange (p, ranges, 2, false), ranges[1]) << "the global range";
    // Widening adds a tenth of the span at each end: 60 / 10 = 6, so -60..0 becomes -66..6. For
    // the panel's own -30..-10 below, it is 2.
    EXPECT_EQ (L::getDisplayRange (p, ranges, 2, true), (L::Range { -66.0f, 6.0f }));
    p.setBool (B::rangePerPanel, true, false, nullptr);
    EXPECT_EQ (L::getDisplayRange (p, ranges, 2, true), (L::Range { -32.0f, -8.0f }));
    // The span is -20, so a tenth of it is -2: the minimum moves up to -8 and the maximum down to
    // -32, which is then lifted to -8.
    ranges[3] = { -10.0f, -30.0f }; // inverted: the maximum stays at the widened minimum
    const auto inverted = L::getDisplayRange (p, ranges, 3, true);
    EXPECT_FLOAT_EQ (inverted.min, -8.0f);
    EXPECT_FLOAT_EQ (inverted.max, -8.0f);

    // (-15 + 60) / 60 = 0.75. A value above the range passes 1, as 72 / 60 = 1.2 does, unless the
    // last argument asks for clamping.
    EXPECT_FLOAT_EQ (L::normaliseToRange ({ -60.0f, 0.0f }, -15.0f, false), 0.75f);
    EXPECT_FLOAT_EQ (L::normaliseToRange ({ -60.0f, 0.0f }, 12.0f, false), 1.2f);
    EXPECT_FLOAT_EQ (L::normaliseToRange ({ -60.0f, 0.0f }, 12.0f, true), 1.0f);

    // A 2x render target: the area and its centre in render pixels.
    const auto placed = L::place ({ 10.0f, 20.0f, 100.0f, 50.0f }, { 2048, 1152 }, { 1024, 576 });
    EXPECT_EQ (placed.renderRect, juce::Rectangle<float> (20.0f, 40.0f, 200.0f, 100.0f));
    EXPECT_EQ (placed.centre, juce::Point<float> (120.0f, 90.0f));
    // A point is scaled by the ratio of the two sizes, here 2 on both axes, with no offset.
    EXPECT_EQ (L::toRenderUnits ({ 3.0f, 4.0f }, { 2048, 1152 }, { 1024, 576 }), juce::Point<float> (6.0f, 8.0f));
    EXPECT_EQ (L::place ({ 1.0f, 1.0f, 1.0f, 1.0f }, { 0, 0 }, { 100, 100 }).renderRect, juce::Rectangle<float>())
        << "before the first frame the render target has no size";

    // 100 / 4 is exactly 25 buckets, so the requested size stays.
    EXPECT_FLOAT_EQ (L::fitBucketSize ({ 0.0f, 0.0f, 100.0f, 30.0f }, false, 4.0f), 4.0f);
    // 100 / 3 = 33.3 is rounded up to 34 buckets, which are then shrunk to about 2.94 so that they
    // fill the width without a remainder and are never wider than asked.
    EXPECT_FLOAT_EQ (L::fitBucketSize ({ 0.0f, 0.0f, 100.0f, 30.0f }, false, 3.0f), 100.0f / 34.0f);
    // The flag makes the height count: 30 / 64 is less than one bucket, so a single one takes all
    // 30.
    EXPECT_FLOAT_EQ (L::fitBucketSize ({ 0.0f, 0.0f, 100.0f, 30.0f }, true, 64.0f), 30.0f) << "one bucket at least";

    // Either the switch or a dynamics type of 1 is enough to show the transfer; it is hidden only
    // when both are off.
    p.setInt (I::dynamicsType, 0, false, nullptr);
    p.setBool (B::showTransfer, false, false, nullptr);
    EXPECT_FALSE (L::isTransferShown (p));
    p.setBool (B::showTransfer, true, false, nullptr);
    EXPECT_TRUE (L::isTransferShown (p));
    p.setBool (B::showTransfer, false, false, nullptr);
    p.setInt (I::dynamicsType, 1, false, nullptr);
    EXPECT_TRUE (L::isTransferShown (p));
}

TEST (CrossfadeRamp, FiveMillisecondsBetween16And2048Steps)
{
    // 1000 x 0.005 gives 5 steps, which the lower limit lifts to 16.
    EXPECT_EQ (LoudnessCrossfadeRamp::rampLength (1000.0), 16);
    EXPECT_EQ (LoudnessCrossfadeRamp::rampLength (48000.0), 240);
    // 220.5 steps, cut down to a whole number.
    EXPECT_EQ (LoudnessCrossfadeRamp::rampLength (44100.0), 220);
    // 5000 steps, held at the upper limit.
    EXPECT_EQ (LoudnessCrossfadeRamp::rampLength (1000000.0), 2048);
    EXPECT_EQ (LoudnessCrossfadeRamp::rampLength (0.0), 16);
    // NaN compares false with everything and has no defined conversion to int, so it has to end at
    // the lower limit before it is converted.
    EXPECT_EQ (LoudnessCrossfadeRamp::rampLength (std::nan ("")), 16);
}

TEST (CrossfadeRamp, TheRampLandsOnItsTargetAndModesCrossfade)
{
    LoudnessCrossfadeRamp ramp;
    ramp.setSampleRate (1000.0); // 16 steps
    // Four entries more than the ramp has steps, to see the level held after it ends.
    std::vector<float> levels (20);

    ramp.requestMode (2);
    EXPECT_EQ (ramp.getMode(), 2);
    ramp.produce (levels.data(), (int) levels.size());
    // The first value is already one step up, not 0; that is why step 16, at index 15, reaches 1.
    EXPECT_FLOAT_EQ (levels[0], 1.0f / 16.0f);
    EXPECT_EQ (levels[15], 1.0f) << "exactly on the target at the last step";
    EXPECT_EQ (levels[19], 1.0f) << "then held";

    // Another mode crossfades over the same length.
    ramp.requestMode (3);
    EXPECT_TRUE (ramp.isCrossfading());
    EXPECT_EQ (ramp.getCrossfadeFrom(), 2);
    EXPECT_EQ (ramp.getMode(), 3);
    // 8 of the 16 steps, hence a progress of one half.
    ramp.produce (levels.data(), 8);
    EXPECT_FLOAT_EQ (ramp.getCrossfadeProgress(), 0.5f);
    ramp.requestMode (4); // from the pending mode
    // The new crossfade starts from mode 3, although that one was only half faded in; mode 2 is
    // dropped.
    EXPECT_EQ (ramp.getCrossfadeFrom(), 3);
    ramp.produce (levels.data(), 16);
    EXPECT_FALSE (ramp.isCrossfading());

    // Mode 0 ramps the level out and then ends the mode.
    ramp.requestMode (0);
    // One step short of the end: the old mode has to stay while its level is still fading, or it
    // would vanish at once.
    ramp.produce (levels.data(), 15);
    EXPECT_EQ (ramp.getMode(), 4);
    ramp.produce (levels.data(), 1);
    // The sixteenth step lands on exactly 0, and in that same step the mode ends.
    EXPECT_EQ (levels[0], 0.0f);
    EXPECT_EQ (ramp.getMode(), 0);

    const float a[] = { 2.0f }, b[] = { 6.0f };
    // Mode 3 picks the second array and mode 2 the first. Mode 4 gives the second minus the first,
    // 6 - 2 = 4, which is why a missing first array leaves 6 below.
    EXPECT_EQ (LoudnessCrossfadeRamp::select (a, b, 0, 3, 0.5f), 6.0f);
    EXPECT_EQ (LoudnessCrossfadeRamp::select (a, b, 0, 4, 0.5f), 4.0f);
    EXPECT_EQ (LoudnessCrossfadeRamp::select (a, b, 0, 2, 0.5f), 2.0f);
    // Mode 1 blends by the last argument, from the first array at 0 to the second at 1: 2 + 0.25 x
    // (6 - 2) = 3.
    EXPECT_EQ (LoudnessCrossfadeRamp::select (a, b, 0, 1, 0.0f), 2.0f);
    EXPECT_EQ (LoudnessCrossfadeRamp::select (a, b, 0, 1, 1.0f), 6.0f);
    EXPECT_EQ (LoudnessCrossfadeRamp::select (a, b, 0, 1, 0.25f), 3.0f);
    EXPECT_EQ (LoudnessCrossfadeRamp::select (nullptr, b, 0, 4, 0.5f), 6.0f) << "a missing array counts as 0";
}
