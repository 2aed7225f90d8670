#include "LoudnessTimeline/LoudnessTimeline.h"
#include "LoudnessWindowRequest/LoudnessWindowRequest.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
constexpr float negInf = -std::numeric_limits<float>::infinity();

// A one-channel timeline whose Momentary rows hold the values, read as a ring of their count
// from row 0 with the window covering every row.
struct WindowFixture
{
    LoudnessTimeline timeline;
    LoudnessWindowRequest request;

    explicit WindowFixture (const std::vector<float>& values)
    {
        timeline.prepare (1);
        for (int b = 0; b < (int) values.size(); ++b)
            timeline.getCell (b, 0, 0)[0] = values[(std::size_t) b];
        request.timeline = &timeline;
        request.ringSize = (int) values.size();
        request.hopsProcessed = 1000;
        request.reserve ((int64_t) values.size());
    }

    LoudnessWindowResult run (int mode, int window) { return computeCombinedWindowStatistic (mode, window, request); }
    LoudnessWindowResult raw (int mode, int window)
    {
        LoudnessWindowResult r;
        computeWindowStatistic (mode, window, request, &r.first, &r.second);
        return r;
    }
};

std::vector<float> ramp (int n)
{
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        v.push_back ((float) i);
    return v;
}
} // namespace

TEST (WindowStatistic, PeakAndFloorCountUnmeasuredRowsAsSilence)
{
    WindowFixture f ({ -20.0f, negInf, -10.0f });
    EXPECT_EQ (f.raw (lookaheadPeak, 2).first, -10.0f);
    EXPECT_EQ (f.raw (lookaheadPeak, 2).second, -20.0f); // the row being filtered
    EXPECT_EQ (f.run (lookaheadPeak, 2).first, -10.0f);
    EXPECT_EQ (f.raw (lookaheadFloor, 2).second, negInf);
    EXPECT_EQ (f.run (lookaheadFloor, 2).first, negInf);
    EXPECT_EQ (f.run (lookaheadAverage, 2).first, -15.0f);
}

TEST (WindowStatistic, PercentileBandsOfTwentyOneValues)
{
    WindowFixture f (ramp (21));
    const auto r = f.run (lookaheadPercentile, 20);
    EXPECT_FLOAT_EQ (r.first, 17.5f); // mean of 16..19
    EXPECT_FLOAT_EQ (r.second, 2.5f); // mean of 1..4
}

TEST (WindowStatistic, TrimmedMeanTrimsATenthAtEachEnd)
{
    // An outlier at each end that the trim must remove; 3 values trim nothing.
    struct Case
    {
        std::vector<float> values;
        float expected;
    };
    std::vector<float> ten = ramp (10);
    ten.front() = -1000.0f;
    ten.back() = 1000.0f; // trims one: mean of 1..8
    std::vector<float> thirty = ramp (30);
    thirty[0] = thirty[1] = thirty[2] = -500.0f; // trims three: mean of 3..26
    thirty[27] = thirty[28] = thirty[29] = 500.0f;
    const Case cases[] = { { ten, 4.5f }, { { 0.0f, 3.0f, 30.0f }, 11.0f }, { thirty, 14.5f } };
    for (const auto& c : cases)
    {
        WindowFixture f (c.values);
        EXPECT_FLOAT_EQ (f.run (lookaheadTrimmedMean, (int) c.values.size() - 1).first, c.expected)
            << c.values.size() << " values";
    }
}

TEST (WindowStatistic, TrendPredictsTheFarEndAndClampsToTheValuesSeen)
{
    WindowFixture f ({ 0.0f, 1.0f, 2.0f });
    EXPECT_FLOAT_EQ (f.run (lookaheadTrend, 2).first, 2.0f);

    // The fit through 0, 0, 6 at x = 0, 1, 2 predicts 5 at x = 2: inside the values seen.
    WindowFixture g ({ 0.0f, 0.0f, 6.0f });
    EXPECT_FLOAT_EQ (g.run (lookaheadTrend, 2).first, 5.0f);

    // A fit over the first two of three rows (the last unmeasured) would predict 2 at x = 2;
    // it is clamped to the largest value seen.
    WindowFixture h ({ 0.0f, 1.0f, negInf });
    EXPECT_FLOAT_EQ (h.run (lookaheadTrend, 2).first, 1.0f);

    WindowFixture one ({ negInf, -7.0f, negInf });
    EXPECT_FLOAT_EQ (one.run (lookaheadTrend, 2).first, -7.0f);
    WindowFixture none ({ negInf, negInf });
    EXPECT_EQ (none.run (lookaheadTrend, 1).first, negInf);
}

TEST (WindowStatistic, WeightedAverageWeighsTheFarEndForwardAndTheNearEndBackward)
{
    // Ring of 3 rows; position 1 holds x, its neighbours hold y.
    WindowFixture f ({ 4.0f, 1.0f, 4.0f });
    f.request.position = 1;
    EXPECT_FLOAT_EQ (f.run (lookaheadWeightedAverage, 1).first, (1.0f + 2.0f * 4.0f) / 3.0f);
    EXPECT_FLOAT_EQ (f.run (lookaheadWeightedAverage, -1).first, (2.0f * 1.0f + 4.0f) / 3.0f);
}

TEST (WindowStatistic, OffModesAndZeroWindowReadTheFilteredRow)
{
    WindowFixture f ({ -30.0f, -20.0f, -10.0f });
    for (int mode : { 0, 9, -1, 100 })
        EXPECT_EQ (f.run (mode, 2).first, -30.0f) << mode;
    EXPECT_EQ (f.run (lookaheadOffset, 2).first, -10.0f);
    for (int mode = 0; mode <= 8; ++mode)
        EXPECT_FLOAT_EQ (f.run (mode, 0).first, -30.0f) << mode;
}

TEST (WindowStatistic, RingWrapsAndBackwardWindowStopsAtTheFirstFilteredHop)
{
    WindowFixture f ({ -1.0f, -2.0f, -3.0f, -4.0f });
    f.request.position = 3;
    EXPECT_EQ (f.request.valueAt (1), -1.0f); // wraps to row 0
    EXPECT_EQ (f.request.valueAt (-4), -4.0f);

    // Two hops processed: a window of -3 must not read older than position - 2.
    f.request.hopsProcessed = 2;
    EXPECT_EQ (f.run (lookaheadOffset, -3).first, -2.0f);
    EXPECT_EQ (f.run (lookaheadFloor, -3).first, -4.0f);
    EXPECT_EQ (f.run (lookaheadPeak, -3).first, -2.0f);

    f.request.ringSize = 0;
    EXPECT_EQ (f.run (lookaheadFloor, 2).first, negInf);
    EXPECT_EQ (f.run (lookaheadAverage, 2).first, negInf);
}
