/*
 * Checks how LoudnessAxisScale turns a value range and the room on an axis into ticks, label texts
 * and positions. For level axes the room gives a label count, count and range give a step, and the
 * step gives the ticks; frequency ticks follow from the range and the scale. Degenerate ranges go
 * through the same functions to show that the number of ticks stays bounded.
 */
#include "LoudnessAxisScale/LoudnessAxisScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

LoudnessAxisRecord rightLevelAxis (float height)
{
    LoudnessAxisRecord r;
    r.ticks = { 0.0f, 0.0f, 60.0f, height };
    r.bottom = false;
    r.level = true;
    return r;
}

std::vector<float> labelledValues (const std::vector<LoudnessAxisScale::Tick>& ticks)
{
    std::vector<float> v;
    for (const auto& t : ticks)
        if (t.labelled)
            v.push_back (t.value);
    return v;
}
} // namespace

TEST (AxisScale, LevelTickStepFromTheLabelRoom)
{
    // -23 .. -13 dB shows as -24 .. -12 (10 % margin); 20-unit lines.
    const LoudnessAxisScale::Range shown = LoudnessAxisScale::withMargin ({ -23.0f, -13.0f });
    EXPECT_FLOAT_EQ (shown.min, -24.0f);
    EXPECT_FLOAT_EQ (shown.max, -12.0f);

    struct Case
    {
        float height;
        int labels;
        float step;
    };
    // The height is divided by the 20-unit line: 300 gives 15 labels, 60 gives 3, and 10 still
    // gives 1. Over the 12 dB shown, 15 labels need 0.8 dB each and get 1 dB; 3 labels need 4 dB
    // and get 6 dB.
    for (const auto& c : { Case { 300.0f, 15, 1.0f }, Case { 60.0f, 3, 6.0f }, Case { 10.0f, 1, 12.0f } })
    {
        const int labels = LoudnessAxisScale::countLevelLabels ({ rightLevelAxis (c.height) }, 100.0f, 20.0f);
        EXPECT_EQ (labels, c.labels);
        EXPECT_FLOAT_EQ (LoudnessAxisScale::chooseLevelTickStep (shown, labels), c.step);
    }

    // The tightest of several axes decides; a bottom level axis counts its width in label sizes.
    LoudnessAxisRecord bottom;
    // The bottom flag keeps its default here. The expected 2 comes from the width, 250 / 100
    // rounded down, which is tighter than the 15 labels of the right-hand axis.
    bottom.ticks = { 0.0f, 0.0f, 250.0f, 20.0f };
    bottom.level = true;
    EXPECT_EQ (LoudnessAxisScale::countLevelLabels ({ rightLevelAxis (300.0f), bottom }, 100.0f, 20.0f), 2);
    // Frequency axes do not count; without a level axis there is no step.
    LoudnessAxisRecord frequency;
    EXPECT_EQ (LoudnessAxisScale::countLevelLabels ({ frequency }, 100.0f, 20.0f), 0);
    EXPECT_EQ (LoudnessAxisScale::chooseLevelTickStep (shown, 0), -inf);
    // A span too wide for any step takes 60 dB.
    EXPECT_FLOAT_EQ (LoudnessAxisScale::chooseLevelTickStep ({ -1000.0f, 0.0f }, 2), 60.0f);
}

TEST (AxisScale, LevelTicksCoverTheRangeOnTheStepGrid)
{
    const auto ticks = LoudnessAxisScale::getLevelTicks ({ -23.0f, -13.0f }, 15);
    ASSERT_FALSE (ticks.empty());
    EXPECT_FLOAT_EQ (ticks.front().value, -23.0f);
    EXPECT_FLOAT_EQ (ticks.back().value, -13.0f);
    // No margin is added here: 10 dB at a 1 dB step gives 11 ticks, both ends included.
    EXPECT_EQ (ticks.size(), 11u);
}

TEST (AxisScale, EmptyOrInfiniteRangesEndWithinBoundedSteps)
{
    // The last two ranges are finite but still awkward: near 1e30 adding a step no longer changes
    // a float, and the span of the last one overflows to infinity.
    const std::vector<LoudnessAxisScale::Range> ranges {
        { inf, -inf },
        { -inf, -inf },
        { -inf, inf },
        { NAN, NAN },
        { -160.0f, -160.0f },
        { 0.0f, 1.0e30f },
        { -3.0e38f, 3.0e38f },
    };

    for (const auto& r : ranges)
        for (int labels : { 0, 1, 15 })
        {
            const auto ticks = LoudnessAxisScale::getLevelTicks (r, labels);
            EXPECT_LE ((int) ticks.size(), LoudnessAxisScale::maxTicks) << r.min << " " << r.max;
            for (const auto& t : ticks)
                EXPECT_TRUE (std::isfinite (t.value));
        }

    // Frequency ranges too.
    for (const PluginFrequencyRange f : { PluginFrequencyRange { 10.0f, inf }, PluginFrequencyRange { NAN, NAN },
                                          PluginFrequencyRange { 10.0f, 1.0e30f } })
        for (int scale = 0; scale < 4; ++scale)
            EXPECT_LE ((int) LoudnessAxisScale::getFrequencyTicks (f, scale).size(), LoudnessAxisScale::maxTicks);
}

TEST (AxisScale, FrequencyTicksPerScale)
{
    const PluginFrequencyRange full { 10.0f, 21609.0f };

    // Linear: every kHz, labelled at 5, 10, 15 and 20 kHz.
    const auto linear = LoudnessAxisScale::getFrequencyTicks (full, frequencyScaleLinear);
    EXPECT_EQ (linear.size(), 22u);
    EXPECT_EQ (labelledValues (linear), (std::vector<float> { 5000.0f, 10000.0f, 15000.0f, 20000.0f }));

    // Log10 from exactly 10 Hz: no 10 Hz tick; 20 .. 90 Hz unlabelled; 100 Hz, 1 kHz, 10 kHz labelled.
    const auto log = LoudnessAxisScale::getFrequencyTicks (full, frequencyScaleLog);
    EXPECT_FLOAT_EQ (log.front().value, 20.0f);
    EXPECT_FALSE (log.front().labelled);
    EXPECT_EQ (labelledValues (log), (std::vector<float> { 100.0f, 1000.0f, 10000.0f }));

    // Notes: the Cs from C0 (16.35 Hz) to C10 (16744 Hz).
    const auto notes = LoudnessAxisScale::getFrequencyTicks (full, frequencyScaleNote);
    ASSERT_EQ (notes.size(), 11u);
    EXPECT_NEAR (notes.front().value, 16.352f, 1.0e-2f);
    // Each C doubles the one before, so the sixth tick is 16.352 * 2^5, about 523.25 Hz.
    EXPECT_NEAR (notes[5].value, 523.25f, 1.0e-2f);

    // Mel: 250-mel steps, every second one labelled.
    const auto mel = LoudnessAxisScale::getFrequencyTicks (full, frequencyScaleMel);
    ASSERT_GE (mel.size(), 2u);
    // Converts the tick back to mel. The range starts at 10 Hz, about 16 mel, so the first
    // multiple of 250 inside it is 250 itself, near 174 Hz.
    EXPECT_NEAR (2595.0 * std::log10 (1.0 + mel[0].value / 700.0), 250.0, 1.0e-2);
    EXPECT_NE (mel[0].labelled, mel[1].labelled);
}

TEST (AxisScale, LabelTexts)
{
    struct Case
    {
        bool bottom, level;
        int scale;
        float value;
        const char* text;
    };
    // The padding is part of the expected text: the right-hand labels are all 11 characters long,
    // and at the bottom 5 kHz gets an extra space so that it is as long as 20 kHz.
    const Case cases[] {
        { false, true, 0, -23.0f, " -  -23.00 " },
        { true, true, 0, -23.0f, " -23.00 " },
        { false, false, 0, 500.0f, " - 500 Hz  " },
        { true, false, 0, 5000.0f, "  5 kHz " },
        { true, false, 1, 20000.0f, " 20 kHz " },
        { true, false, 2, 261.63f, " C4 " },
        { false, false, 2, 16.35f, " - C0      " },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LoudnessAxisScale::formatLabel (c.bottom, c.level, c.scale, c.value), juce::String (c.text));
}

TEST (AxisScale, TickPositions)
{
    // Starts outside 0 to 1, so the 0.5 below must have been written by the call: -18 lies 6 dB
    // into a 12 dB span.
    float t = -1.0f;
    EXPECT_TRUE (LoudnessAxisScale::getLevelPosition ({ -24.0f, -12.0f }, -18.0f, t));
    EXPECT_FLOAT_EQ (t, 0.5f);
    EXPECT_FALSE (LoudnessAxisScale::getLevelPosition ({ -24.0f, -12.0f }, -11.0f, t));
    EXPECT_FALSE (LoudnessAxisScale::getLevelPosition ({ -24.0f, -24.0f }, -24.0f, t));
    EXPECT_FALSE (LoudnessAxisScale::getLevelPosition ({ -inf, 0.0f }, -24.0f, t));

    EXPECT_FLOAT_EQ (LoudnessAxisScale::getFrequencyPosition ({ 10.0f, 10.0f }, 1, 100.0f), 0.0f);
    // On the log scale 100 Hz is one decade into the two from 10 to 1000 Hz; a linear scale would
    // give 90 / 990, about 0.09.
    EXPECT_NEAR (LoudnessAxisScale::getFrequencyPosition ({ 10.0f, 1000.0f }, 1, 100.0f), 0.5f, 1.0e-5f);
}
