#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include <juce_events/juce_events.h>

#include "PluginMessageThread/PluginMessageThread.h"
#include "PluginSampleFifo/PluginSampleFifo.h"
#include "PluginThemeColours/PluginThemeColours.h"
#include "PluginTimeFormat/PluginTimeFormat.h"

TEST (FormatSecondsAsTime, ShowsWholeHoursMinutesAndSeconds)
{
    struct Case { double seconds; const char* text; };
    const Case cases[] {
        { 0.0, "00:00:00" },       { 59.999, "00:00:59" },  { 60.0, "00:01:00" },
        { 3599.5, "00:59:59" },    { 3725.9, "01:02:05" },  { 86399.0, "23:59:59" },
        { 1000000.0, "277:46:40" }, { 360000.0, "100:00:00" },
        // Not a time a transport can show: no garbage, no crash.
        { -3.0, "00:00:00" }, { std::numeric_limits<double>::quiet_NaN(), "00:00:00" },
        { std::numeric_limits<double>::infinity(), "00:00:00" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        EXPECT_EQ (formatSecondsAsTime (c.seconds), c.text);
    }
}

namespace
{
PluginSampleFifo makeFifo (int hop, int samples, std::vector<PluginSampleFifo::Segment> segments)
{
    PluginSampleFifo fifo;
    fifo.hop = hop;
    fifo.rows.resize (1);

    for (int i = 0; i < samples; ++i)
        fifo.rows[0].samples.push_back ((float) i);

    fifo.rows[0].segments = std::move (segments);
    return fifo;
}
} // namespace

TEST (ConsumeFifoBlock, ARowShorterThanTheHopEmpties)
{
    auto fifo = makeFifo (64, 40, { { 1000, 40 } });
    consumeFifoBlock (fifo, 0);

    EXPECT_TRUE (fifo.rows[0].samples.empty());
    EXPECT_EQ (fifo.rows[0].readOffset, 0u);
    EXPECT_TRUE (fifo.rows[0].segments.empty());
    EXPECT_EQ (fifo.rows[0].segmentReadIndex, 0u);
}

TEST (ConsumeFifoBlock, ReadsAheadThenCompactsAtHalf)
{
    // 100 samples from two source runs and a gap; hop 30.
    auto fifo = makeFifo (30, 100, { { 500, 20 }, { -1, 25 }, { 9000, 55 } });
    auto& row = fifo.rows[0];

    consumeFifoBlock (fifo, 0);   // offset 30 of 100: below half, nothing moves
    EXPECT_EQ (row.readOffset, 30u);
    EXPECT_EQ (row.samples.size(), 100u);
    // 20 from the first run, 10 from the gap: the gap shrinks, its position stays -1.
    EXPECT_EQ (row.segmentReadIndex, 1u);
    EXPECT_EQ (row.segments[1].sourcePosition, -1);
    EXPECT_EQ (row.segments[1].length, 15);

    consumeFifoBlock (fifo, 0);   // offset 60 of 100: at least half, compacted
    EXPECT_EQ (row.readOffset, 0u);
    ASSERT_EQ (row.samples.size(), 40u);
    EXPECT_EQ (row.samples.front(), 60.0f);
    EXPECT_EQ (row.samples.back(), 99.0f);
    // 15 more of the gap and 15 of the third run; index 2 of 3 is past half, compacted.
    ASSERT_EQ (row.segments.size(), 1u);
    EXPECT_EQ (row.segmentReadIndex, 0u);
    EXPECT_EQ (row.segments[0].sourcePosition, 9015);
    EXPECT_EQ (row.segments[0].length, 40);
}

TEST (ConsumeFifoBlock, OtherRowsAndBadIndicesAreLeftAlone)
{
    auto fifo = makeFifo (10, 50, { { 0, 50 } });
    fifo.rows.push_back (fifo.rows[0]);

    consumeFifoBlock (fifo, 1);
    consumeFifoBlock (fifo, -1);
    consumeFifoBlock (fifo, 2);
    EXPECT_EQ (fifo.rows[0].readOffset, 0u);
    EXPECT_EQ (fifo.rows[0].segments[0].length, 50);
    EXPECT_EQ (fifo.rows[1].readOffset, 10u);
    EXPECT_EQ (fifo.rows[1].segments[0].sourcePosition, 10);

    fifo.hop = 0;
    consumeFifoBlock (fifo, 0);
    EXPECT_EQ (fifo.rows[0].readOffset, 0u);
}

TEST (PluginThemeColours, ComponentsTruncateAndKeepTheLowEightBits)
{
    struct Case { float component; int channel; };
    const Case cases[] { { 0.0f, 0 }, { 61.9f, 61 }, { 255.0f, 255 }, { 256.0f, 0 }, { 300.5f, 44 },
                         { -1.0f, 255 }, { -0.5f, 0 }, { std::nanf (""), 0 }, { INFINITY, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.component);
        EXPECT_EQ ((int) PluginThemeColours::componentToChannel (c.component), c.channel);
    }

    // The default theme's colours in the order source, normal, target, output.
    const PluginThemeColours::Components components { 61, 104, 130, 241, 241, 241, 114, 137, 151, 74, 79, 84 };
    const auto colours = PluginThemeColours::fromComponents (components);
    EXPECT_EQ (colours[0], juce::Colour (0xff3d6882));
    EXPECT_EQ (colours[1], juce::Colour (0xfff1f1f1));
    EXPECT_EQ (colours[2], juce::Colour (0xff728997));
    EXPECT_EQ (colours[3], juce::Colour (0xff4a4f54));
    EXPECT_EQ (PluginThemeColours::toComponents (colours), components);
}

TEST (RunOnMessageThread, RunsOnTheMessageThreadAndWaitsForIt)
{
    auto* manager = juce::MessageManager::getInstance();
    ASSERT_TRUE (manager->isThisTheMessageThread());

    // On the message thread it runs at once.
    bool ranInline = false;
    EXPECT_TRUE (runOnMessageThread ([&] { ranInline = true; }));
    EXPECT_TRUE (ranInline);

    std::atomic<bool> ranOnMessageThread { false }, workerDone { false }, sawResult { false };
    std::atomic<bool> sawException { false };
    int value = 0;

    std::thread worker ([&]
    {
        runOnMessageThread ([&]
        {
            juce::Thread::sleep (20);   // the worker must still be waiting afterwards
            ranOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            value = 42;
        });
        sawResult = (value == 42);

        try
        {
            runOnMessageThread ([] { throw std::runtime_error ("failed on the message thread"); });
        }
        catch (const std::runtime_error&)
        {
            sawException = true;
        }

        workerDone = true;
    });

    for (int i = 0; i < 500 && ! workerDone; ++i)
        manager->runDispatchLoopUntil (10);

    worker.join();
    EXPECT_TRUE (ranOnMessageThread);
    EXPECT_TRUE (sawResult);
    EXPECT_TRUE (sawException);
}
