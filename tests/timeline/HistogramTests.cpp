/*
 * Checks three ways of summarising loudness values: binned histograms with gated means and
 * percentiles, a cache of per-type minimum and maximum values, and a rolling window that keeps a
 * histogram in step with its newest values. Histogram calls take channel, type and class in that
 * order, and values count only after configure has set the grid and the enabled types. The rolling
 * test reads the histogram and the window after the same pushes, so the two must agree on which
 * values are still held.
 */
#include "LoudnessHistograms/LoudnessHistograms.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessRangeCache/LoudnessRangeCache.h"
#include "LoudnessRollingPercentile/LoudnessRollingPercentile.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr float negInf = -std::numeric_limits<float>::infinity();

// The tests built on this use type 0 and class 1, the pair that takes values under these flags.
LoudnessHistograms makeMomentaryHistograms (int channels, const LoudnessParams* params = nullptr)
{
    LoudnessHistograms h;
    h.configure (channels, params, LoudnessHistogramFlags::forType (0), -160.0f, 40.0f, 0.01f);
    return h;
}
} // namespace

TEST (Histograms, BinningFromMinus160To40InHundredths)
{
    auto h = makeMomentaryHistograms (1);
    // The span of 200 in steps of 0.01 gives 20000 steps, so 40.0 lands in bin 20000 and one more
    // bin, 20001, follows it.
    EXPECT_EQ (h.getBinCount(), 20002);

    // A bin is the distance from -160 divided by 0.01: for -23 that is 137 / 0.01 = 13700.
    const std::pair<float, int> binned[] = { { -160.0f, 0 }, { -23.0f, 13700 }, { 40.0f, 20000 } };
    for (auto [value, bin] : binned)
    {
        h.addValue (0, 0, 1, value);
        EXPECT_EQ (h.getBinCount (0, 0, 1, bin), 1) << value;
    }
    // Values outside the grid are dropped, not clamped into the end bins, so the count stays at
    // the three values above.
    h.addValue (0, 0, 1, 40.01f);
    h.addValue (0, 0, 1, -160.01f);
    h.addValue (0, 0, 1, negInf);
    EXPECT_EQ (h.getCount (0, 0, 1), 3);

    // Only the enabled type and class take values.
    h.addValue (0, 1, 1, -23.0f);
    h.addValue (0, 0, 2, -23.0f);
    EXPECT_EQ (h.getCount (0, 1, 1), 0);
    EXPECT_EQ (h.getCount (0, 0, 2), 0);
}

TEST (Histograms, GatedMeanExcludesValuesTenBelowTheMean)
{
    auto h = makeMomentaryHistograms (1);
    // With no values the mean is minus infinity, so callers must expect a non-finite result.
    EXPECT_EQ (h.getGatedMean (0, 0, 1), negInf);
    for (float v : { -23.0f, -23.0f, -23.0f, -13.0f })
        h.addValue (0, 0, 1, v);
    // The mean is taken over the levels themselves, not their energy: (3 * -23 - 13) / 4 = -20.5.
    // The gate at -30.5 drops nothing yet.
    EXPECT_NEAR (h.getGatedMean (0, 0, 1), -20.5f, 1e-4f);
    h.addValue (0, 0, 1, -40.0f); // mean -24.4, gate -34.4 excludes it
    EXPECT_NEAR (h.getGatedMean (0, 0, 1), -20.5f, 1e-4f);
}

TEST (Histograms, RanksPercentileRangeAndRemoval)
{
    auto h = makeMomentaryHistograms (1);
    // An empty histogram and one with a single value both have a range of 0.
    EXPECT_EQ (h.getPercentileRange (0, 0, 1), 0.0f);
    h.addValue (0, 0, 1, -30.0f);
    EXPECT_EQ (h.getPercentileRange (0, 0, 1), 0.0f);

    // 1..21 LU above -40: ranks 2 (10 %) and 19 (95 %) of 21 values.
    h.reset (0, 0, 1);
    for (int i = 1; i <= 21; ++i)
        h.addValue (0, 0, 1, -40.0f + (float) i);
    // Rank 2 is -37 and rank 19 is -20, hence 17; the tolerance allows for one bin of rounding.
    EXPECT_NEAR (h.getPercentileRange (0, 0, 1), 17.0f, 0.011f);

    // Held by reference, so the removal below shows through it without fetching the histogram
    // again.
    const auto& hist = h.getHistogram (0, 0, 1);
    EXPECT_EQ (hist.binOfRank (0), h.valueToBin (-39.0f, false));
    EXPECT_EQ (hist.binOfRank (20), h.valueToBin (-19.0f, false));
    EXPECT_EQ (hist.binOfRank (21), h.getBinCount() - 1); // rank at the count: the last bin
    // Eleven of the values lie from -30 to -20 inclusive, yet the result is 10, so the two end
    // bins do not both count in full.
    EXPECT_FLOAT_EQ (h.countInRange (0, 0, 1, h.valueToBin (-30.0f, false), h.valueToBin (-20.0f, false)), 10.0f);

    h.removeValue (0, 0, 1, -50.0f); // empty bin: nothing happens
    EXPECT_EQ (h.getCount (0, 0, 1), 21);
    h.removeValue (0, 0, 1, -39.0f);
    EXPECT_EQ (h.getCount (0, 0, 1), 20);
    EXPECT_EQ (hist.binOfRank (0), h.valueToBin (-38.0f, false));

    // Low starts above the band and high below it, so both have to move. The 20 values left are
    // -38 to -19, which puts the band ends at ranks 2 and 17.
    float low = 0.0f, high = -100.0f;
    h.expandToPercentileBand (0, 0, 1, 0.1f, 0.9f, low, high);
    EXPECT_NEAR (low, -36.0f, 0.011f);
    EXPECT_NEAR (high, -21.0f, 0.011f);
}

TEST (Histograms, InactiveClassIgnoresValuesAndResetSelectsChannels)
{
    auto h = makeMomentaryHistograms (2);
    h.addValue (0, 0, 1, -20.0f);
    h.addValue (1, 0, 1, -20.0f);
    h.reset (1, 0, 1);
    EXPECT_EQ (h.getCount (0, 0, 1), 1);
    EXPECT_EQ (h.getCount (1, 0, 1), 0);
    // Switching a class off stops new values but keeps those already counted.
    h.setClassActive (1, false);
    h.addValue (0, 0, 1, -20.0f);
    EXPECT_EQ (h.getCount (0, 0, 1), 1);
    // A channel past the configured two reads as 0 instead of failing, and a type that holds
    // nothing reads as empty.
    EXPECT_EQ (h.getCount (5, 0, 1), 0);
    EXPECT_EQ (h.getGatedMean (0, 12, 1), negInf);
}

TEST (Histograms, SourceMappingWithEqualRangesReproducesTheSourceHistogram)
{
    LoudnessParams params;
    params.setFloat (PluginParamFloat::sourceMinLUFS, false, nullptr, -40.0f);
    params.setFloat (PluginParamFloat::sourceMaxLUFS, false, nullptr, -10.0f);
    params.setFloat (PluginParamFloat::targetMinLUFS, false, nullptr, -40.0f);
    params.setFloat (PluginParamFloat::targetMaxLUFS, false, nullptr, -10.0f);
    params.setInt (PluginParamInt::distributionType, 3, false, nullptr);
    params.setInt (PluginParamInt::lowLevelTypeV3, 0, false, nullptr);

    LoudnessHistogramFlags flags;
    flags.types[0] = true;
    // Class 0 receives the source values and class 2 the mapped ones; both must be enabled for the
    // mapping to be compared.
    flags.classes = { true, false, true, false };
    flags.active = { 1, 1, 1, 1 };
    LoudnessHistograms h;
    h.configure (1, &params, flags, -160.0f, 40.0f, 0.01f);

    // -50 and -5 lie outside the -40 to -10 range, so the mapping must carry values beyond both
    // ends too.
    const float values[] = { -50.0f, -35.0f, -35.0f, -30.5f, -22.0f, -22.0f, -22.0f, -11.0f, -5.0f };
    for (float v : values)
        h.addValue (0, 0, 0, v);
    h.mapSourceToTarget (0, 0, nullptr, nullptr);

    // -30 was not added, so its bin must be empty on both sides. The total of 9 below shows that
    // no value was lost or doubled.
    for (float v : { -50.0f, -35.0f, -30.5f, -22.0f, -11.0f, -5.0f, -30.0f })
    {
        const int bin = h.valueToBin (v, false);
        EXPECT_EQ (h.getBinCount (0, 0, 2, bin), h.getBinCount (0, 0, 0, bin)) << v;
    }
    EXPECT_EQ (h.getCount (0, 0, 2), 9);
}

TEST (RangeCache, DefaultsAndChannelSelection)
{
    LoudnessRangeCache cache;
    EXPECT_EQ (cache.getMin (0, -1), -160.0f);
    EXPECT_EQ (cache.getMax (0, -1), 40.0f);

    cache.resize (2);
    cache.setMin (0, 1, -31.0f);
    // A maximum set under type 13 is read back under type 4, so the two share it. Channel -1 keeps
    // its own value, and an unknown channel reads the default.
    cache.setMax (13, 0, -11.0f);
    EXPECT_EQ (cache.getMin (0, 0), -160.0f);
    EXPECT_EQ (cache.getMin (0, 1), -31.0f);
    EXPECT_EQ (cache.getMin (0, -1), -160.0f);
    EXPECT_EQ (cache.getMax (4, 0), -11.0f);
    EXPECT_EQ (cache.getMax (4, -1), 40.0f);
    EXPECT_EQ (cache.getMax (4, 7), 40.0f);

    cache.setMin (5, 0, -50.0f); // a linked type sets every channel
    EXPECT_EQ (cache.getMin (5, 1), -50.0f);

    cache.resize (3); // kept channels keep their values
    EXPECT_EQ (cache.getMin (0, 1), -31.0f);
    EXPECT_EQ (cache.getMin (0, 2), -160.0f);
}

TEST (RollingPercentile, KeepsExactlyTheWindowInTheHistogram)
{
    LoudnessRollingPercentile rolling (nullptr, 2, 5);
    for (int i = 0; i < 12; ++i)
        rolling.push (1, 0, -30.0f + (float) i);
    const auto& h = rolling.getHistograms();
    EXPECT_EQ (h.getBinCount(), 20002);
    EXPECT_EQ (h.getCount (1, 0, 1), 5);
    EXPECT_EQ (h.getCount (0, 0, 1), 0);
    // The window holds -23 .. -19.
    EXPECT_EQ (h.getBinCount (1, 0, 1, h.valueToBin (-24.0f, false)), 0);
    EXPECT_EQ (h.getBinCount (1, 0, 1, h.valueToBin (-19.0f, false)), 1);
    // The running extremes cover only the five newest values, while the channel's own minimum
    // still remembers the first push, -30.
    EXPECT_EQ (rolling.getWindow().getRunningMaximum (1), -19.0f);
    EXPECT_EQ (rolling.getWindow().getRunningMinimum (1), -23.0f);
    EXPECT_EQ (rolling.getWindow().getChannel (1).maximum, -19.0f);
    EXPECT_EQ (rolling.getWindow().getChannel (1).minimum, -30.0f);

    // A new type reconfigures: the histogram starts over.
    rolling.push (1, 4, -6.0f);
    EXPECT_EQ (rolling.getHistograms().getCount (1, 4, 1), 1);
    EXPECT_EQ (rolling.getHistograms().getCount (1, 0, 1), 0);
}
