#include "LoudnessDisplayRanges/LoudnessDisplayRanges.h"
#include "LoudnessParams/LoudnessParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace
{
using Range = LoudnessDisplayRanges::Range;
constexpr float inf = std::numeric_limits<float>::infinity();

float gainOf (float db)
{
    return std::pow (10.0f, db / 20.0f);
}

// Per (channel, set): the values measured, as the engine's spectra would hold them.
struct FakeData : LoudnessDisplayRanges::DataSource
{
    std::map<std::pair<int, int>, std::vector<float>> values;
    mutable std::vector<std::pair<int, int>> measured;

    void measure (int channel, int set, float& lo, float& hi) const override
    {
        measured.emplace_back (channel, set);
        const auto it = values.find ({ channel, set });
        if (it != values.end())
            LoudnessDisplayRanges::measureValues (it->second.data(), (int) it->second.size(), 1.0f, set == 2, lo, hi);
    }
};

struct DisplayRangesTest : ::testing::Test
{
    LoudnessParams params;
    FakeData data;
    LoudnessDisplayRanges ranges;

    void SetUp() override
    {
        params.setBool (PluginParamBool::rangeAuto, true, false, nullptr);
        params.setInt (PluginParamInt::rasterType, 1, false, nullptr);
        params.setBool (PluginParamBool::showContour, false, false, nullptr);
        // Source over target in the source panel; no target or output panel.
        params.setInt (PluginParamInt::layoutSourceMode, 3, false, nullptr);
        params.setInt (PluginParamInt::layoutTargetMode, 0, false, nullptr);
        params.setInt (PluginParamInt::layoutOutputMode, 0, false, nullptr);
    }

    void update (float now = 0.0f) { ranges.update (params, data, 2, now, false, 0); }
};

void expectRange (Range r, float lo, float hi)
{
    EXPECT_NEAR (r.min, lo, 1.0e-3f);
    EXPECT_NEAR (r.max, hi, 1.0e-3f);
}
} // namespace

TEST_F (DisplayRangesTest, AutomaticRangesOfTheDataSets)
{
    struct Case
    {
        int set;
        std::vector<float> db;
        float lo, hi;
    };
    // The target is symmetric (at least +-6 dB) plus 10 % of the data's span; other sets get
    // 10 % of their span, or are widened to 3 dB.
    const std::vector<Case> cases {
        { 2, { -2.0f, 1.0f }, -6.3f, 6.3f },
        { 2, { -1.0f, 1.0f }, -6.5f, 6.5f },
        { 2, { -9.0f, 4.0f }, -10.3f, 10.3f },
        { 0, { -90.0f, -30.0f }, -96.0f, -24.0f },
        { 0, { -40.0f, -40.0f }, -41.5f, -38.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.set);
        data.values.clear();
        ranges = {};
        std::vector<float> v;
        for (float db : c.db)
            v.push_back (gainOf (db));
        if (c.set == 2)
        {
            // Only the first 95 % of a response take part: the 20th of 20 values is ignored.
            v.resize (19, gainOf (c.db[0]));
            v.push_back (gainOf (60.0f));
        }
        data.values[{ 0, c.set }] = v;

        update();
        expectRange (ranges.dataLevelRanges[(size_t) c.set], c.lo, c.hi);
    }
}

TEST_F (DisplayRangesTest, PanelUnionsSpanAtMost120dBAndEmptyOnesShowTheBottom)
{
    params.setInt (PluginParamInt::layoutSourceMode, 2, false, nullptr);
    data.values[{ 0, 0 }] = { gainOf (-200.0f), gainOf (-10.0f) };
    update();
    // -200 .. -10 plus margin is -219 .. 9; the data set is limited to -160 .. 9 and the
    // panel then to 120 dB below its top.
    expectRange (ranges.displayRanges[0], 9.0f - 120.0f, 9.0f);
    expectRange (ranges.displayRanges[1], 9.0f - 120.0f, 9.0f);

    // Nothing visible: every union is empty, shown as the bottom of the scale.
    ranges = {};
    params.setInt (PluginParamInt::layoutSourceMode, 0, false, nullptr);
    update();
    for (int p : { 0, 1, 2, 3 })
    {
        expectRange (ranges.displayRangeTargets[(size_t) p], -240.0f, -120.0f);
        expectRange (ranges.displayRanges[(size_t) p], -160.0f, -120.0f);
    }
}

TEST_F (DisplayRangesTest, EmptyOrInfiniteRangesWithoutAutoStayFiniteAndOrdered)
{
    params.setBool (PluginParamBool::rangeAuto, false, false, nullptr);
    params.setInt (PluginParamInt::layoutSourceMode, 0, false, nullptr);
    update();

    for (int p : { 0, 1, 2, 3 })
    {
        const auto r = ranges.displayRanges[(size_t) p];
        EXPECT_TRUE (std::isfinite (r.min) && std::isfinite (r.max)) << p;
        EXPECT_LE (r.min, r.max);
        EXPECT_GE (r.min, -160.0f);
        EXPECT_LE (r.max, 40.0f);
    }

    // Not-a-number and infinite bounds, with and without auto range.
    for (bool autoRange : { false, true })
        for (auto [lo, hi] : std::vector<std::pair<float, float>> {
                 { inf, -inf }, { -inf, -inf }, { NAN, NAN }, { -inf, inf }, { 5.0f, -5.0f } })
        {
            Range s, t;
            LoudnessDisplayRanges::TrackContext context { autoRange, false, 16.0f, 0.0f, 3 };
            LoudnessDisplayRanges::track (context, s, t, false, lo, hi);
            EXPECT_TRUE (std::isfinite (s.min) && std::isfinite (s.max)) << lo << " " << hi;
            EXPECT_LE (s.min, s.max);
        }
}

TEST_F (DisplayRangesTest, ManualRangesFollowTheParameters)
{
    params.setBool (PluginParamBool::rangeAuto, false, false, nullptr);
    params.setFloat (PluginParamFloat::loudnessMin, false, nullptr, -50.0f);
    params.setFloat (PluginParamFloat::loudnessMax, false, nullptr, -10.0f);
    data.values[{ 0, 0 }] = { gainOf (-90.0f), gainOf (-30.0f) };
    update();

    expectRange (ranges.dataLevelRanges[0], -50.0f, -10.0f);
    expectRange (ranges.displayRanges[0], -50.0f, -10.0f);
    EXPECT_TRUE (data.measured.empty());
}

TEST_F (DisplayRangesTest, LinkedTypeMeasuresOnlyTheFirstChannel)
{
    for (const bool perChannel : { false, true })
    {
        int type = 0;
        while (type < 13 && PluginParams::isPerChannelType (type) != perChannel)
            ++type;
        ASSERT_LT (type, 13);

        data.measured.clear();
        params.setInt (PluginParamInt::loudnessTypeV2, type, false, nullptr);
        update();

        std::set<int> channels;
        for (const auto& m : data.measured)
            channels.insert (m.first);
        const std::set<int> expected = perChannel ? std::set<int> { 0, 1 } : std::set<int> { 0 };
        EXPECT_EQ (channels, expected) << type;
    }
}

TEST_F (DisplayRangesTest, UseMatrixOfTheLayoutModes)
{
    // Target panel "Target over Output" and output panel "Auto" (output over source).
    params.setInt (PluginParamInt::layoutSourceMode, 0, false, nullptr);
    params.setInt (PluginParamInt::layoutTargetMode, 4, false, nullptr);
    params.setInt (PluginParamInt::layoutOutputMode, 1, false, nullptr);
    auto use = LoudnessDisplayRanges::buildUseMatrix (params);
    EXPECT_TRUE (use[2][2] && use[2][3] && ! use[2][0]);
    EXPECT_TRUE (use[3][3] && use[3][0] && ! use[3][2]);
    EXPECT_TRUE (use[1][0] && use[1][2] && use[1][3]);
    EXPECT_FALSE (use[0][0]);

    params.setBool (PluginParamBool::showContour, true, false, nullptr);
    use = LoudnessDisplayRanges::buildUseMatrix (params);
    EXPECT_TRUE (use[3][2]);
    EXPECT_FALSE (use[0][2]); // the source panel is hidden
}

TEST (DisplayRangeTracking, HysteresisAndTimeConstants)
{
    LoudnessDisplayRanges::TrackContext context { true, false, 0.0f, -inf, 15 };
    Range s, t;
    LoudnessDisplayRanges::track (context, s, t, false, -40.0f, -10.0f);
    expectRange (s, -40.0f, -10.0f);

    // Within one tick step (span 30 over 15 labels: 2 dB) the target stays.
    context.lastUpdate = 0.0f;
    context.now = 16.0f;
    LoudnessDisplayRanges::track (context, s, t, false, -39.0f, -11.5f);
    expectRange (t, -40.0f, -10.0f);

    // Widening: after one time constant of 30 ms, 1 - 1/e of the way.
    context.lastUpdate = 0.0f;
    context.now = 30.0f;
    Range widened { -40.0f, -10.0f }, target { -40.0f, -10.0f };
    LoudnessDisplayRanges::track (context, widened, target, false, -40.0f, 0.0f);
    ASSERT_FLOAT_EQ (target.max, 0.0f);
    EXPECT_NEAR (widened.max, -10.0f + 10.0f * (1.0f - std::exp (-1.0f)), 1.0e-3f);

    // Narrowing: 300 ms.
    context.now = 300.0f;
    Range narrowed { -40.0f, 0.0f };
    target = { -40.0f, 0.0f };
    LoudnessDisplayRanges::track (context, narrowed, target, false, -40.0f, -20.0f);
    ASSERT_FLOAT_EQ (target.max, -20.0f);
    EXPECT_NEAR (narrowed.max, -20.0f * (1.0f - std::exp (-1.0f)), 1.0e-3f);

    // Holding (a threshold drag): the target follows, the shown range stands.
    context.hold = true;
    Range held { -40.0f, 0.0f };
    LoudnessDisplayRanges::track (context, held, target, false, -80.0f, -20.0f);
    EXPECT_FLOAT_EQ (target.min, -80.0f);
    expectRange (held, -40.0f, 0.0f);
}
