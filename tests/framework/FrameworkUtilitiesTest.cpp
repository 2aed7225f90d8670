/*
 * Checks time text, colour conversion and calls handed to the JUCE message thread. The first two
 * compare tables of inputs with expected results. In the threading tests the test's own thread is
 * the message thread, so a worker's call can run only while the test pumps the dispatch loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include <juce_events/juce_events.h>

#include "PluginMessageThread/PluginMessageThread.h"
#include "PluginThemeColours/PluginThemeColours.h"
#include "PluginTimeFormat/PluginTimeFormat.h"
#include "support/WaitLimit.h"

TEST (FormatSecondsAsTime, ShowsWholeHoursMinutesAndSeconds)
{
    struct Case
    {
        double seconds;
        const char* text;
    };
    // Fractions are dropped, not rounded, and hours neither wrap at 24 nor stop at two digits:
    // 1000000 s is 277 h (997200 s), 46 min (2760 s) and 40 s.
    const Case cases[] {
        { 0.0, "00:00:00" },
        { 59.999, "00:00:59" },
        { 60.0, "00:01:00" },
        { 3599.5, "00:59:59" },
        { 3725.9, "01:02:05" },
        { 86399.0, "23:59:59" },
        { 1000000.0, "277:46:40" },
        { 360000.0, "100:00:00" },
        // Not a time a transport can show: no garbage, no crash.
        { -3.0, "00:00:00" },
        { std::numeric_limits<double>::quiet_NaN(), "00:00:00" },
        { std::numeric_limits<double>::infinity(), "00:00:00" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        EXPECT_EQ (formatSecondsAsTime (c.seconds), c.text);
    }
}

TEST (PluginThemeColours, ComponentsTruncateAndKeepTheLowEightBits)
{
    struct Case
    {
        float component;
        int channel;
    };
    // Truncation goes toward zero before the low eight bits are taken: 300.5 becomes 300, and 300
    // - 256 = 44; -1 has all low bits set, so 255; -0.5 becomes 0.
    const Case cases[] { { 0.0f, 0 }, { 61.9f, 61 }, { 255.0f, 255 }, { 256.0f, 0 }, { 300.5f, 44 }, { -1.0f, 255 }, { -0.5f, 0 }, { std::nanf (""), 0 }, { INFINITY, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.component);
        EXPECT_EQ ((int) PluginThemeColours::componentToChannel (c.component), c.channel);
    }

    // The default theme's colours in the order source, normal, target, output.
    const PluginThemeColours::Components components { 61, 104, 130, 241, 241, 241, 114, 137, 151, 74, 79, 84 };
    // Three components make one colour with alpha ff: 61, 104, 130 are hex 3d, 68, 82.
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
    // A plain int will do because the worker reads it only after the call that writes it has
    // returned; a call that returned during the sleep would leave 0 here.
    int value = 0;

    std::thread worker ([&] {
        runOnMessageThread ([&] {
            juce::Thread::sleep (20); // the worker must still be waiting afterwards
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

    // Pumping must come before the join: joining first would block the message thread, and the
    // worker's calls would never run. The limit is 500 rounds of 10 ms, about 5 s.
    for (int i = 0; i < 500 && ! workerDone; ++i)
        manager->runDispatchLoopUntil (10);

    worker.join();
    EXPECT_TRUE (ranOnMessageThread);
    EXPECT_TRUE (sawResult);
    EXPECT_TRUE (sawException);
}

TEST (RunOnMessageThread, FailsFastWhileTheMessageThreadIsBlockedWaitingForWorkers)
{
    auto* manager = juce::MessageManager::getInstance();
    ASSERT_TRUE (manager->isThisTheMessageThread());

    std::atomic<int> waiting { -1 }, later { -1 };
    std::atomic<bool> ran { false };
    juce::WaitableEvent posted { true }, blocked { true };

    std::thread worker ([&] {
        posted.signal();
        waiting = runOnMessageThread ([&] { ran = true; }) ? 1 : 0; // released by the scope below
        blocked.wait (qel_test::hangLimitMs);
        later = runOnMessageThread ([&] { ran = true; }) ? 1 : 0; // refused at once
    });

    ASSERT_TRUE (posted.wait (qel_test::hangLimitMs));
    // The event fires just before the worker's call, so this pause gives the call time to be
    // posted and waiting; nothing is dispatched meanwhile.
    juce::Thread::sleep (20);
    {
        const PluginMessageThreadBlockedScope scope;
        blocked.signal();
        worker.join(); // the message thread waits for the worker, as a pool shutdown does
    }

    EXPECT_EQ (waiting, 0);
    EXPECT_EQ (later, 0);
    manager->runDispatchLoopUntil (20); // the released call's message is dropped, not run
    EXPECT_FALSE (ran);

    // After the scope calls are served again.
    std::thread again ([&] { later = runOnMessageThread ([&] { ran = true; }) ? 1 : 0; });
    // The loop ends on a flag set inside the call, when the worker may not have stored its result
    // yet; the join makes that result final.
    for (int i = 0; i < 500 && ! ran; ++i)
        manager->runDispatchLoopUntil (10);
    again.join();
    EXPECT_EQ (later, 1);
    EXPECT_TRUE (ran);
}
