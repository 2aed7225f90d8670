#include <gtest/gtest.h>

#include "LoudnessHoldArray/LoudnessHoldArray.h"

#include <cmath>
#include <limits>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
}

// A programme that dips 10 dB below a -20 reference and comes back: the hold jumps to the dip,
// then follows the peak distance down to 0.
TEST (HoldArray, HoldsTheDipThenFollowsThePeakBackToZero)
{
    LoudnessHoldArray hold;
    hold.begin (1, -20.0f);
    hold.active = true;
    EXPECT_EQ (hold.channel, 1);

    struct Step
    {
        float level, peak, expectedNew, expectedPrevious;
    };
    const Step steps[] {
        { -30.0f, -25.0f, 10.0f, 0.0f },         // 10 below: the larger of dip and peak distance
        { -20.0f, -24.0f, 4.0f, 10.0f },         // back at the reference: the peak distance, no more than before
        { -19.0f, -19.0f, 0.0f, 4.0f },          // above the reference: nothing left to hold
        { -20.0005f, minusInfinity, 0.0f, 0.0f } // within the tolerance and already released
    };
    for (const auto& step : steps)
    {
        const auto result = hold.hold (1, step.level, step.peak, 0.0f);
        EXPECT_FLOAT_EQ (result.newValue, step.expectedNew) << "level " << step.level;
        EXPECT_FLOAT_EQ (result.previousValue, step.expectedPrevious) << "level " << step.level;
        EXPECT_FLOAT_EQ (hold.values[1], step.expectedNew);
    }
    EXPECT_EQ (hold.values.size(), 2u);
}

TEST (HoldArray, SettingFloorInactiveHoldAndBadIndices)
{
    LoudnessHoldArray hold;
    hold.begin (0, -20.0f);
    hold.active = true;
    // A negative setting of -3 holds at least 3 even above the reference.
    EXPECT_FLOAT_EQ (hold.hold (0, -15.0f, -15.0f, -3.0f).newValue, 3.0f);
    // A positive setting adds no floor.
    EXPECT_FLOAT_EQ (hold.hold (0, -22.0f, -15.0f, 6.0f).newValue, 2.0f);

    hold.active = false;
    const auto inactive = hold.hold (0, -40.0f, -40.0f, 0.0f);
    EXPECT_FLOAT_EQ (inactive.newValue, 0.0f);
    EXPECT_FLOAT_EQ (inactive.previousValue, 2.0f);

    hold.ensure (-1);
    hold.clear (-1);
    const auto ignored = hold.hold (-1, -40.0f, -40.0f, 0.0f);
    EXPECT_FLOAT_EQ (ignored.newValue, 0.0f);
    EXPECT_EQ (hold.values.size(), 1u);

    hold.values[0] = 5.0f;
    hold.clear (3);
    EXPECT_EQ (hold.values.size(), 4u);
    EXPECT_FLOAT_EQ (hold.values[0], 5.0f);
    hold.clear (0);
    EXPECT_FLOAT_EQ (hold.values[0], 0.0f);
}

TEST (HoldArray, OwnerArraysAreSizedOnceForTheChannelCount)
{
    std::vector<std::pair<float, float>> levels;
    std::vector<LoudnessHoldRecord> first, second;

    initialiseHoldArrays (-2, levels, first, second);
    EXPECT_TRUE (levels.empty() && first.empty() && second.empty());

    initialiseHoldArrays (2, levels, first, second);
    ASSERT_EQ (levels.size(), 2u);
    ASSERT_EQ (first.size(), 2u);
    ASSERT_EQ (second.size(), 2u);
    EXPECT_EQ (levels[1].first, minusInfinity);
    EXPECT_EQ (levels[1].second, minusInfinity);
    EXPECT_FALSE (second[0].flag);
    EXPECT_EQ (second[0].level, minusInfinity);
    EXPECT_EQ (second[0].value, 0.0f);

    // Same count: the arrays and what they hold are kept.
    first[0].value = 7.0f;
    initialiseHoldArrays (2, levels, first, second);
    EXPECT_EQ (first[0].value, 7.0f);
}
