// What a host's late calls and its changes of handler reach. After the host terminated the edit
// controller (the component still open, a writer thread of the host's not stopped yet), a write
// into the controller is kept there and reaches the processor no more, a program included. And once
// the host's setComponentHandler has taken a handler away, the plug-in starts no call into that
// handler until the host sets it again, whatever the order of the host's changes and the plug-in's
// notices; checked against that rule over generated orders.

#include <gtest/gtest.h>

#include "support/HandlerRemovals.h"
#include "support/HangWatchdog.h"
#include "vst3host/Vst3TestHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace latecalls
{
using namespace Steinberg;
using vst3host::Instance;

constexpr int blockFrames = 256;
} // namespace latecalls

// A write after terminate, of the program or of another parameter, with the transport stopped
// (where a write into the controller reaches the processor at once).
TEST (Vst3LateCalls, AWriteIntoATerminatedControllerReachesTheProcessorNoMore)
{
    using namespace latecalls;
    for (const juce::String title : { "Program", "Contour weight" })
    {
        SCOPED_TRACE (title.toStdString());
        Instance track;
        ASSERT_TRUE (vst3host::waitFor (track.handler.paramValuesChanged, 1));
        track.transportRolling = false;
        track.process (vst3host::steadySignal (0, 2 * blockFrames), blockFrames);
        const auto info = track.parameterInfo (title);
        const auto before = vst3host::savedValues (track.getState());

        auto& controller = track.editController();
        const double held = controller.getParamNormalized (info.id);
        // Another program, or a value far from the one held.
        const double late = info.stepCount > 0 ? (held > 0.5 ? 0.0 : 1.0) : (held > 0.5 ? 0.05 : 0.95);
        ASSERT_NE (late, held);
        track.connectHandler (false);
        controller.terminate();
        controller.setParamNormalized (info.id, late);
        // It answers from what it holds: the value written, or, for the program, the program that plays.
        EXPECT_DOUBLE_EQ (controller.getParamNormalized (info.id), info.stepCount > 0 && title == "Program" ? held : late);

        track.process (vst3host::steadySignal (2 * blockFrames, 2 * blockFrames), blockFrames);
        const auto after = vst3host::savedValues (track.getState());
        for (const auto& [name, value] : before)
            EXPECT_EQ (after.count (name) != 0 ? after.at (name) : juce::String ("(missing)"), value) << "saved " << name;
        track.close();
        ASSERT_TRUE (track.waitUntilHandlerIsLetGo());
    }
}

// The host changes its handler (to another, or to none, and back) at random moments while the
// plug-in's message thread tells it of programs its blocks choose; each handler records when a
// call enters it. Checked against the rule (HandlerRemovals): no call enters a handler between the
// return of the setComponentHandler that took it away and the start of the one that sets it again.
TEST (Vst3LateCalls, NoCallEntersAHandlerTheHostTookAwayInGeneratedOrders)
{
    using namespace latecalls;
    constexpr int seeds = 12, steps = 24;
    qel_test::HangWatchdog watchdog ("Vst3LateCalls.NoCallEntersAHandlerTheHostTookAwayInGeneratedOrders");
    int calls = 0, violations = 0, removals = 0;
    std::string firstViolation;

    for (int seed = 1; seed <= seeds; ++seed)
    {
        watchdog.step ("seed " + std::to_string (seed));
        qel_test::HandlerRemovals seen; // outlives the instance, whose calls it records
        Instance track;
        ASSERT_TRUE (vst3host::waitFor (track.handler.paramValuesChanged, 1));
        const auto program = track.parameterInfo ("Program");
        ASSERT_GT (program.stepCount, 1);
        vst3host::Handler other; // 1: the track's own handler, 2: this one, 0: none
        std::atomic<int> ownCalls { 0 };
        track.handler.setRestartHook ([&] (int32) {
            seen.entered (1);
            ++ownCalls;
            return true;
        });
        other.setRestartHook ([&] (int32) {
            seen.entered (2);
            return true;
        });

        track.startPlaying (128, Instance::ChangeList::queued, false);
        std::minstd_rand random ((unsigned) seed);
        int current = 1;
        for (int step = 0; step < steps; ++step)
        {
            // A program now and then (a notice goes out once the last program chosen is in, on the
            // controller's next follow, at 60 Hz), and a moment that may fall anywhere in a notice.
            if (step % 3 == 0)
                track.handler.queue (program.id, (double) (1 + random() % (unsigned) program.stepCount) / program.stepCount);
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 20000));
            int next = (int) (random() % 3);
            if (next == current)
                next = (next + 1) % 3;
            seen.settingStarts (next);
            track.editController().setComponentHandler (next == 1 ? &track.handler : next == 2 ? &other
                                                                                               : nullptr);
            seen.removalReturned (current);
            removals += current != 0 ? 1 : 0;
            current = next;
        }
        track.stopPlaying();

        // The host sets its own handler again: after all the changes, the plug-in still tells it of
        // the next program.
        seen.settingStarts (1);
        track.editController().setComponentHandler (&track.handler);
        const int before = ownCalls.load();
        const int playing = vst3host::savedValues (track.getState())["currentProgram"].getIntValue();
        track.chooseProgramInBlocks (playing % program.stepCount + 1); // another program
        EXPECT_TRUE (vst3host::waitFor (ownCalls, before + 1)) << "seed " << seed << ": no notice after the host set its handler again";
        track.close();
        ASSERT_TRUE (vst3host::eventually ([&] { return other.references.load() == 0; }));
        ASSERT_TRUE (track.waitUntilHandlerIsLetGo());

        calls += seen.calls();
        violations += seen.violations ("seed " + std::to_string (seed), firstViolation);
    }
    std::cout << calls << " notices reached the handlers across " << removals << " handlers taken away; " << violations
              << " entered a handler after it was taken away\n";
    EXPECT_EQ (violations, 0) << firstViolation;
}
