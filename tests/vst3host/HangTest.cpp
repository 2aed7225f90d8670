// A host calls into the plug-in from threads of its own (its audio thread, a thread that moves a
// control, the thread that closes an instance) while the plug-in's message thread calls the host
// back, and hosts hold locks of their own in those callbacks: JUCE's own hosting writes an edit the
// plug-in reports back into the edit controller from inside performEdit, and a DAW takes its
// session lock in performEdit and restartComponent and holds it while it closes a track. The rule:
// whatever the order of these threads, none waits for another for ever. The plug-in holds no lock
// of its own across a call that may reach the host, and closing waits for its message thread and
// for a call into the host a bounded time only.
//
// Each test runs a fixed number of steps under a watchdog: when a step takes more than its limit
// (QEL_HANG_WATCHDOG_SECONDS, a minute by default) the watchdog prints every thread's stack and
// fails the test, instead of leaving it hung.

#include <gtest/gtest.h>

#include "support/HangWatchdog.h"
#include "vst3host/Vst3TestHost.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hangs
{
using namespace Steinberg;
using vst3host::Instance;
using vst3host::steadySignal;

constexpr int blockFrames = 256;

using vst3host::programIsCurrent;
using vst3host::threadId;
using vst3host::threadRuns;

// The host's program parameter (its step count is the number of the last program).
Vst::ParameterInfo programInfoOf (Instance& instance) { return instance.parameterInfo ("Program"); }

// The test's name, for the watchdog's report.
std::string testName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string (info->test_suite_name()) + "." + info->name();
}

double seconds (std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - since).count();
}
} // namespace hangs

// The transport stands and no editor is open. A thread of the host's writes "Output gain" into the
// edit controller without pause (stopped, the controller hands each write to the processor), while
// the audio thread plays blocks and chooses another program through the queue once the last one is
// applied and seven more blocks have played.
// The host writes each edit the plug-in reports back into the controller from inside performEdit,
// after some work of its own, as JUCE's hosting does. Every program is applied, 200 in all.
TEST (Vst3Hangs, ProgramsChosenInBlocksWhileAHostThreadWritesTheControllerAndPerformEditWritesBack)
{
    using namespace hangs;
    constexpr int choices = 200;
    constexpr int programBlockFrames = 128; // eight blocks in 21 ms
    const auto started = std::chrono::steady_clock::now();
    qel_test::HangWatchdog watchdog (testName());

    Instance track;
    // The host shows what it reads back and sends nothing of it: no value it read comes back to
    // the processor as a choice of its own (only hangs are looked for here).
    track.handler.resendOnReread = false;
    const auto gain = track.parameterId ("Output gain");
    const auto program = programInfoOf (track);
    ASSERT_GT (program.stepCount, 1);
    track.transportRolling = false;
    track.writeBackEdits (true);
    track.startPlaying (programBlockFrames);
    // Away from the programs' own value, so that each program changes it.
    track.startWriting (gain, { 0.3, 0.7 });

    int current = 0;
    for (int n = 0; n < choices; ++n)
    {
        const int k = (n + 1) % (program.stepCount + 1); // never the one that runs
        watchdog.step ("program choice " + std::to_string (n + 1) + " of " + std::to_string (choices) + " (program "
                       + std::to_string (k) + "; " + std::to_string (track.controllerWrites.load()) + " writes, "
                       + std::to_string (track.handler.writesBack.load()) + " written back so far)");
        ASSERT_TRUE (track.waitForBlocks (7));
        track.handler.queue (program.id, (double) k / program.stepCount);
        ASSERT_TRUE (vst3host::eventually ([&] { return programIsCurrent (track, k); }))
            << "program " << k << " (after program " << current << ") was never applied";
        current = k;
    }

    watchdog.step ("closing");
    track.stopWriting();
    track.stopPlaying();
    std::cout << choices << " programs applied in " << seconds (started) << " s beside " << track.controllerWrites.load()
              << " writes of the host's thread; " << track.handler.writesBack.load() << " edits written back, "
              << track.handler.paramValuesChanged.load() << " values-changed notices, " << track.blocksPlayed.load()
              << " blocks\n";
    EXPECT_GT (track.controllerWrites.load(), choices) << "the host's thread wrote beside the programs";
    track.close();
}

// The host takes its own lock in every call the plug-in makes into it (the lock a DAW's session
// holds) and holds it while it closes an instance, right after blocks that chose a program: the
// plug-in's message thread, applying the program, calls the host and waits for that lock meanwhile.
// Every other cycle the host closes only once such a call waits. The close ends all the same, and so
// does the call once the host lets its lock go. Once beside another instance, which keeps the
// plug-in's message thread (a host with more than one track), and once as the last instance, whose
// close ends the message thread that waits in the host.
TEST (Vst3Hangs, TheHostClosesAnInstanceHoldingTheLockItsCallbacksTake)
{
    using namespace hangs;
    constexpr int cyclesEach = 20;
    const auto started = std::chrono::steady_clock::now();
    qel_test::HangWatchdog watchdog (testName());

    int callsThatWaited = 0;
    for (const bool lastInstance : { false, true })
    {
        std::optional<Instance> other;
        if (! lastInstance)
            other.emplace();
        for (int cycle = 0; cycle < cyclesEach; ++cycle)
        {
            const auto where = std::string (lastInstance ? "the last instance" : "beside another instance") + ", cycle "
                               + std::to_string (cycle + 1) + " of " + std::to_string (cyclesEach) + ": ";
            watchdog.step (where + "setting up an instance");
            auto track = std::make_unique<Instance>();
            track->handler.resendOnReread = false;
            track->writeBackEdits (true);
            const auto program = programInfoOf (*track);
            ASSERT_GT (program.stepCount, 1);
            // The set-up's own notice has reached the host.
            ASSERT_TRUE (vst3host::waitFor (track->handler.paramValuesChanged, 1));
            track->process (steadySignal (0, 2 * blockFrames), blockFrames);
            track->handler.locksHostCalls = true;

            {
                std::unique_lock<std::recursive_mutex> session (track->handler.hostLock);
                watchdog.step (where + "playing blocks that choose a program, the host's lock held");
                track->handler.queue (program.id, (double) (1 + cycle % program.stepCount) / program.stepCount);
                track->process (steadySignal (2 * blockFrames, 2 * blockFrames), blockFrames);
                if (cycle % 2 == 1)
                {
                    watchdog.step (where + "waiting for the plug-in's call into the host after the program");
                    ASSERT_TRUE (vst3host::eventually ([&] { return track->handler.callsWaitingForHostLock.load() > 0; }));
                    ++callsThatWaited;
                }
                watchdog.step (where + "closing the instance, the host's lock held");
                track->close();
            }

            watchdog.step (where + "waiting for the plug-in's calls into the host to return");
            ASSERT_TRUE (vst3host::eventually ([&] { return track->handler.callsInside.load() == 0; }));
            ASSERT_TRUE (track->waitUntilHandlerIsLetGo());
            track.reset();
        }
    }
    std::cout << 2 * cyclesEach << " instances closed in " << seconds (started) << " s, " << callsThatWaited
              << " of them while a call of the plug-in's waited for the host's lock\n";
}

// A thread of the host's writes into the edit controller for a while (the transport stands, so the
// writes reach the processor at once, and the audio thread plays), and stops; then the host closes
// the instance, the only one, so that the plug-in's message thread ends with it. Each close ends,
// and the next instance starts afresh.
TEST (Vst3Hangs, TheHostClosesTheLastInstanceAfterAThreadOfItsOwnWroteIntoTheController)
{
    using namespace hangs;
    constexpr int cycles = 40, writesPerCycle = 1000;
    const auto started = std::chrono::steady_clock::now();
    qel_test::HangWatchdog watchdog (testName());

    double settingUp = 0.0, writing = 0.0, closing = 0.0;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const auto where = "cycle " + std::to_string (cycle + 1) + " of " + std::to_string (cycles) + ": ";
        watchdog.step (where + "setting up an instance");
        auto phase = std::chrono::steady_clock::now();
        Instance track;
        track.handler.resendOnReread = false;
        track.transportRolling = false;
        const auto gain = track.parameterId ("Output gain");
        track.process (steadySignal (0, 2 * blockFrames), blockFrames);
        settingUp += seconds (phase);

        watchdog.step (where + "a host thread writing into the controller");
        phase = std::chrono::steady_clock::now();
        track.startPlaying (blockFrames);
        track.startWriting (gain, { 0.3, 0.7 });
        ASSERT_TRUE (vst3host::eventually ([&] { return track.controllerWrites.load() >= writesPerCycle; }));
        track.stopWriting();
        track.stopPlaying();
        writing += seconds (phase);

        watchdog.step (where + "closing the instance");
        phase = std::chrono::steady_clock::now();
        track.close();
        closing += seconds (phase);
    }
    std::cout << cycles << " instances written into and closed in " << seconds (started) << " s (setting up " << settingUp
              << " s, writing " << writing << " s, closing " << closing << " s)\n";
}

// The plug-in's own gesture (its Gain Change Write, compatibility mode, which ends its gesture on
// the message thread when the transport stops) meets a host thread that holds the lock the host's
// endEdit takes and writes the same parameter into the controller (stopped, the controller hands
// the write to the processor, whose parameter tells its listeners under JUCE's listener lock). The
// plug-in calls the host with no such lock held: the write ends while endEdit waits, and endEdit
// once the host lets its lock go. Every cycle, a few times in a row.
TEST (Vst3Hangs, ThePlugInsOwnGestureEndsWhileAHostThreadHoldingItsLockWritesTheSameParameter)
{
    using namespace hangs;
    constexpr int cycles = 6;
    const auto started = std::chrono::steady_clock::now();
    qel_test::HangWatchdog watchdog (testName());

    Instance track;
    track.handler.resendOnReread = false;
    const auto gain = track.parameterId ("Gain change write");
    const auto mode = track.parameterId ("Gain Change Write Mode");
    std::atomic<int> gestures { 0 };
    track.handler.setEditHook ([&] (Vst::ParamID id) {
        if (id == gain)
            ++gestures;
    });
    // The cycles begin once the plug-in's start-up calls into the host are done: a restart made in
    // the middle of a cycle would wait for the host's lock ahead of the endEdit the host waits for.
    // The host reads its controls on the set-up's notice before it sets the mode, and blocks pass
    // after that read; it sets the mode as its user does, into the controller and through its
    // queue (a change it only queued after reading another value on a notice would be told to it
    // once more); and the plug-in reports its latency once its engine is ready.
    ASSERT_TRUE (vst3host::waitFor (track.handler.noticesHandled, 1)) << "the set-up's notice never reached the host";
    ASSERT_TRUE (vst3host::eventually ([&] { return track.handler.callsInside.load() == 0; }));
    track.process (steadySignal (0, 3 * blockFrames), blockFrames);
    track.setParameter (mode, 1.0); // "Gain Write: Compatibility"
    track.startPlaying (blockFrames);
    ASSERT_TRUE (vst3host::waitFor (track.handler.latencyChanged, 1)) << "the plug-in never reported its latency";

    int writesWhileEndEditWaited = 0;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const auto where = "cycle " + std::to_string (cycle + 1) + " of " + std::to_string (cycles) + ": ";
        watchdog.step (where + "playing until the plug-in begins its gesture");
        const int before = gestures.load();
        track.transportRolling = true;
        ASSERT_TRUE (vst3host::waitFor (gestures, before + 1)) << where << "the plug-in began no gesture";

        watchdog.step (where + "the transport stops while a host thread holds the lock endEdit takes");
        std::atomic<bool> holding { false }, release { false }, wrote { false };
        const int endEditsBefore = track.handler.endEditsCalled.load();
        std::thread host ([&] {
            const std::lock_guard<std::recursive_mutex> session (track.handler.hostLock);
            holding = true;
            // The plug-in ends its gesture and waits for this lock in endEdit.
            if (! vst3host::eventually ([&] {
                    return track.handler.endEditsCalled.load() > endEditsBefore && track.handler.callsWaitingForHostLock.load() > 0;
                }))
                return;
            track.setControllerValue (gain, 0.25 + 0.05 * cycle);
            wrote = true;
            vst3host::eventually ([&] { return release.load(); });
        });
        ASSERT_TRUE (vst3host::eventually ([&] { return holding.load(); }));
        track.handler.locksHostCalls = true;
        track.transportRolling = false;

        watchdog.step (where + "the host thread writes into the controller, its lock held, while endEdit waits");
        const bool done = vst3host::eventually ([&] { return wrote.load(); });
        writesWhileEndEditWaited += done ? 1 : 0;
        release = true;
        host.join();
        track.handler.locksHostCalls = false;
        ASSERT_TRUE (done) << where << "the host's write waited for the plug-in's endEdit";
        watchdog.step (where + "the plug-in's endEdit returns");
        ASSERT_TRUE (vst3host::eventually ([&] { return track.handler.callsInside.load() == 0; }));
    }
    track.stopPlaying();
    std::cout << writesWhileEndEditWaited << " of " << cycles << " host writes ended while the plug-in's endEdit waited for the host's lock, in "
              << seconds (started) << " s\n";
    track.close();
}

// The host throws out of its restartComponent, or out of its beginEdit: the exception stays at the
// call. The plug-in's message thread goes on: it tells the host of the next program on the same
// thread, ends the gesture it began, and nothing at close waits for it.
TEST (Vst3Hangs, WhatTheHostThrowsOutOfACallLeavesThePlugInsMessageThreadRunning)
{
    using namespace hangs;
    const auto started = std::chrono::steady_clock::now();
    qel_test::HangWatchdog watchdog (testName());
    double closeTook = 0.0;

    {
        watchdog.step ("restartComponent throws: setting up an instance");
        Instance track;
        ASSERT_TRUE (vst3host::waitFor (track.handler.paramValuesChanged, 1));
        std::atomic<int> thrown { 0 };
        std::atomic<long> messageThread { 0 }, nextNoticeThread { 0 };
        track.handler.setRestartHook ([&] (int32 flags) -> bool {
            if ((flags & Vst::kParamValuesChanged) == 0)
                return false;
            if (thrown.load() > 0)
            {
                nextNoticeThread = threadId();
                return false;
            }
            messageThread = threadId();
            ++thrown;
            throw std::runtime_error ("the host's restartComponent failed");
        });

        watchdog.step ("a program chosen: the host's restartComponent throws on the message thread");
        const auto program = programInfoOf (track);
        ASSERT_GT (program.stepCount, 1);
        track.handler.queue (program.id, 1.0 / program.stepCount);
        track.process (steadySignal (0, 2 * blockFrames), blockFrames);
        ASSERT_TRUE (vst3host::waitFor (thrown, 1));

        watchdog.step ("the next program: the host hears of it from the same message thread");
        track.handler.queue (program.id, 2.0 / program.stepCount);
        track.process (steadySignal (0, 2 * blockFrames), blockFrames);
        EXPECT_TRUE (vst3host::eventually ([&] { return programIsCurrent (track, 2); }));
        ASSERT_TRUE (vst3host::eventually ([&] { return nextNoticeThread.load() != 0; })) << "no notice after the one that threw";
        EXPECT_EQ (nextNoticeThread.load(), messageThread.load()) << "another message thread told the host of the next program";
        EXPECT_TRUE (threadRuns (messageThread.load()));

        watchdog.step ("closing the instance");
        const auto closeStarted = std::chrono::steady_clock::now();
        track.close();
        closeTook = seconds (closeStarted);
        ASSERT_TRUE (track.waitUntilHandlerIsLetGo());
    }

    {
        watchdog.step ("beginEdit throws: setting up an instance");
        Instance track;
        track.handler.resendOnReread = false;
        const auto gain = track.parameterId ("Gain change write");
        const auto mode = track.parameterId ("Gain Change Write Mode");
        std::atomic<int> thrown { 0 };
        std::atomic<long> editThread { 0 };
        track.handler.setEditHook ([&] (Vst::ParamID id) {
            if (id != gain || thrown.load() > 0)
                return;
            editThread = threadId();
            ++thrown;
            throw std::runtime_error ("the host's beginEdit failed");
        });
        track.handler.queue (mode, 1.0); // "Gain Write: Compatibility"
        track.startPlaying (blockFrames);

        watchdog.step ("the plug-in begins its gesture: the host's beginEdit throws");
        const int endEditsBefore = track.handler.endEditsCalled.load();
        track.transportRolling = true;
        ASSERT_TRUE (vst3host::waitFor (thrown, 1));

        watchdog.step ("the transport stops: the plug-in ends its gesture all the same");
        track.transportRolling = false;
        EXPECT_TRUE (vst3host::waitFor (track.handler.endEditsCalled, endEditsBefore + 1)) << "the gesture never ended";
        EXPECT_TRUE (threadRuns (editThread.load()));
        track.stopPlaying();
        track.close();
        ASSERT_TRUE (track.waitUntilHandlerIsLetGo());
    }
    std::cout << "the close after the host threw took " << closeTook << " s; all in " << seconds (started) << " s\n";
}
