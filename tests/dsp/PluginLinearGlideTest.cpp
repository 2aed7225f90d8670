#include <gtest/gtest.h>

#include "PluginLinearGlide/PluginLinearGlide.h"

#include <cmath>
#include <vector>

namespace
{
// The values a glide gives the samples of blocks of the given sizes, in order.
std::vector<float> valuesOver (PluginLinearGlide& glide, const std::vector<int>& blocks)
{
    std::vector<float> values;
    for (const int block : blocks)
    {
        for (int i = 0; i < block; ++i)
            values.push_back (glide.valueAt (i));
        glide.advance (block);
    }
    return values;
}
} // namespace

TEST (PluginLinearGlide, AFreshGlideTakesItsFirstTargetAtOnce)
{
    PluginLinearGlide glide;
    glide.setLength (100);
    glide.setTarget (2.0f);
    EXPECT_FALSE (glide.isGliding());
    for (const float v : valuesOver (glide, { 16 }))
        ASSERT_EQ (v, 2.0f);

    // After a reset the next target is taken at once as well, whatever was gliding.
    glide.setTarget (4.0f);
    glide.advance (10);
    glide.reset();
    glide.setTarget (0.5f);
    EXPECT_FALSE (glide.isGliding());
    EXPECT_EQ (glide.valueAt (0), 0.5f);
}

// A straight line from the old value to the new one over the glide's length, whatever the host's
// blocks, landing exactly on the target, which then holds.
TEST (PluginLinearGlide, GlidesInAStraightLineAcrossBlocksAndLandsOnTheTarget)
{
    for (const auto& blocks : std::vector<std::vector<int>> { { 120 }, { 7, 13, 100 }, { 1, 1, 1, 117 }, { 99, 21 } })
    {
        PluginLinearGlide glide;
        glide.setLength (100);
        glide.setTarget (1.0f);
        glide.setTarget (2.0f);
        EXPECT_TRUE (glide.isGliding());
        const auto values = valuesOver (glide, blocks);
        ASSERT_EQ (values.size(), 120u);
        for (int i = 0; i < 99; ++i)
            ASSERT_NEAR (values[(std::size_t) i], 1.0f + 0.01f * (float) (i + 1), 1e-6f) << "sample " << i;
        for (std::size_t i = 99; i < values.size(); ++i)
            ASSERT_EQ (values[i], 2.0f) << "sample " << i;
        EXPECT_FALSE (glide.isGliding());
        EXPECT_EQ (glide.getCurrent(), 2.0f);
    }
}

// A new target mid-glide, or a new length, goes on from where the value is: no step.
TEST (PluginLinearGlide, ChangesMidGlideGoOnFromTheCurrentValue)
{
    struct Change
    {
        const char* what;
        void (*apply) (PluginLinearGlide&);
        float endsOn;
    };
    const Change changes[] {
        { "a new target", [] (PluginLinearGlide& g) { g.setTarget (0.0f); }, 0.0f },
        { "a new length", [] (PluginLinearGlide& g) { g.setLength (10); }, 2.0f },
        { "the same target again", [] (PluginLinearGlide& g) { g.setTarget (2.0f); }, 2.0f },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        PluginLinearGlide glide;
        glide.setLength (100);
        glide.setTarget (1.0f);
        glide.setTarget (2.0f);
        auto values = valuesOver (glide, { 40 });
        change.apply (glide);
        const auto after = valuesOver (glide, { 200 });
        values.insert (values.end(), after.begin(), after.end());
        for (std::size_t i = 1; i < values.size(); ++i)
            ASSERT_LE (std::abs (values[i] - values[i - 1]), 0.1f + 1e-6f) << "sample " << i;
        EXPECT_EQ (values.back(), change.endsOn);
    }
}
