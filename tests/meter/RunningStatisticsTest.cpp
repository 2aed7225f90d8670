// Running sums and running extrema over the last N values.

#include "PluginRunningExtremum/PluginRunningExtremum.h"
#include "PluginRunningStatistics/PluginRunningStatistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

TEST (RunningStatistics, WindowFillsThenSlides)
{
    PluginRunningStatistics s;
    s.reset (4, 1);
    const double values[] = { 1.0, 2.0, 4.0, 8.0, 16.0, 32.0 };
    const double sums[] = { 1.0, 3.0, 7.0, 15.0, 30.0, 60.0 }; // the fifth value pushes out the first
    const int64_t countdowns[] = { 3, 2, 1, 0, 0, 0 };
    for (int i = 0; i < 6; ++i)
    {
        s.push (0, values[i]);
        EXPECT_EQ (s.getSum (0), sums[i]) << i;
        EXPECT_EQ (s.getWindow (0).countdown, countdowns[i]) << i;
    }
    EXPECT_EQ (s.getAverage (0), 63.0 / 6.0);
}

TEST (RunningStatistics, MeanOfAPartlyFilledWindowDividesByItsLength)
{
    PluginRunningStatistics s;
    s.reset (4, 2);
    s.push (1, 3.0);
    s.push (1, 5.0);
    EXPECT_EQ (s.getMean (1), 2.0);
    EXPECT_EQ (s.getMean (0), 0.0);
}

TEST (RunningStatistics, NonFiniteValuesTakeAPlaceButNeverEnterTheSum)
{
    PluginRunningStatistics s;
    s.reset (3, 1);
    s.push (0, 1.0);
    s.push (0, std::numeric_limits<double>::quiet_NaN());
    s.push (0, std::numeric_limits<double>::infinity());
    EXPECT_EQ (s.getSum (0), 1.0);
    s.push (0, 2.0); // pushes out 1.0
    s.push (0, 3.0); // pushes out NaN, which was never added
    s.push (0, 4.0); // pushes out infinity
    EXPECT_EQ (s.getSum (0), 9.0);
}

TEST (RunningStatistics, ResynchroniseKeepsTheNewestValues)
{
    PluginRunningStatistics s;
    s.reset (4, 1);
    for (double v : { 1.0, 2.0, 3.0, 4.0 })
        s.push (0, v);
    s.resynchronise (2);
    EXPECT_EQ (s.getSum (0), 7.0);
    EXPECT_EQ (s.getWindow (0).countdown, 2);
    EXPECT_EQ (s.getWindow (0).count, 2.0);
    s.push (0, 5.0);
    s.push (0, 6.0);
    EXPECT_EQ (s.getSum (0), 18.0) << "the window grows back to four values";
    s.push (0, 7.0);
    EXPECT_EQ (s.getSum (0), 22.0);
}

TEST (RunningStatistics, SetLengthShrinksAndGrows)
{
    PluginRunningStatistics s;
    s.reset (4, 1);
    for (double v : { 1.0, 2.0, 3.0, 4.0 })
        s.push (0, v);
    s.setLength (2);
    EXPECT_EQ (s.getSum (0), 7.0);
    s.setLength (4);
    EXPECT_EQ (s.getSum (0), 7.0);
    s.push (0, 5.0);
    s.push (0, 6.0);
    EXPECT_EQ (s.getSum (0), 18.0) << "two more values before the oldest leaves";
    s.push (0, 7.0);
    EXPECT_EQ (s.getSum (0), 22.0);
}

TEST (RunningStatistics, SetLengthAfterResynchroniseOnlyRemovesSummedValues)
{
    PluginRunningStatistics s;
    s.reset (4, 1);
    for (double v : { 1.0, 2.0, 3.0, 4.0 })
        s.push (0, v);
    s.resynchronise (1); // the sum now covers only 4.0
    s.setLength (2);
    EXPECT_EQ (s.getSum (0), 4.0);
    s.push (0, 5.0);
    EXPECT_EQ (s.getSum (0), 9.0);
    s.push (0, 6.0);
    EXPECT_EQ (s.getSum (0), 11.0);
}

TEST (RunningStatistics, OversizedCapacityThrowsLengthError)
{
    PluginRunningStatistics s;
    EXPECT_THROW (s.reset (std::numeric_limits<uint64_t>::max(), 1), std::length_error);
    EXPECT_THROW (PluginRunningMaximum (std::numeric_limits<int64_t>::max(), 1), std::length_error);
    PluginRunningMaximum m (4, 1);
    EXPECT_THROW (m.setLength (std::numeric_limits<int64_t>::max()), std::length_error);
}

TEST (RunningExtremum, MaximumOfTheLastValues)
{
    PluginRunningMaximum m (3, 1);
    for (float v : { 5.0f, 1.0f, 2.0f, 0.0f })
        m.push (0, v);
    EXPECT_EQ (m.getWindowExtremum (0), 2.0f);
    EXPECT_EQ (m.getExtremum (0), 5.0f);

    PluginRunningMinimum n (3, 1);
    for (float v : { -5.0f, 1.0f, 2.0f, 3.0f })
        n.push (0, v);
    EXPECT_EQ (n.getWindowExtremum (0), 1.0f);
    EXPECT_EQ (n.getExtremum (0), -5.0f);

    m.reset (0);
    EXPECT_EQ (m.getExtremum (0), -std::numeric_limits<float>::infinity());
    EXPECT_EQ (m.getWindowExtremum (0), -std::numeric_limits<float>::infinity());
}

TEST (RunningExtremum, SetLengthDropsOldEntriesAtOnce)
{
    PluginRunningMaximum m (4, 1);
    for (float v : { 9.0f, 8.0f, 7.0f, 6.0f })
        m.push (0, v);
    EXPECT_EQ (m.getWindowExtremum (0), 9.0f);
    m.setLength (2);
    EXPECT_EQ (m.getWindowExtremum (0), 7.0f);
    m.setLength (5);
    EXPECT_EQ (m.getWindowExtremum (0), 7.0f) << "growing keeps every entry";
    for (float v : { 1.0f, 1.0f, 1.0f })
        m.push (0, v);
    EXPECT_EQ (m.getWindowExtremum (0), 7.0f) << "7 is the fifth-newest value";
    m.push (0, 1.0f);
    EXPECT_EQ (m.getWindowExtremum (0), 6.0f);
}

TEST (RunningExtremum, ZeroLengthStoresNothing)
{
    PluginRunningMaximum m (0, 1);
    EXPECT_EQ (m.push (0, 3.0f), 0);
    EXPECT_EQ (m.getExtremum (0), 3.0f);
    EXPECT_EQ (m.getWindowExtremum (0), -std::numeric_limits<float>::infinity());
}
