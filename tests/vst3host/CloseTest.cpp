// A host closes the plug-in's edit controller on its own thread while the plug-in's message thread
// is inside the host's restartComponent, and holds the lock that restartComponent waits for while it
// closes (a DAW's UI thread closing a track holds its session lock; its restartComponent takes that
// lock). Closing must not wait for that call: the controller stops calling the host, and whatever
// the running call needs stays alive until it returns.

#include <gtest/gtest.h>

#include "vst3host/Vst3TestHost.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
using namespace Steinberg;
using vst3host::Instance;

// The references the controller holds beyond the host's: 0 once no call of its own keeps it.
int extraReferences (Vst::IEditController& controller, int heldByTheTest)
{
    controller.addRef();
    return (int) controller.release() - heldByTheTest;
}

// How long the host's restartComponent waits for its lock before it gives up. Only a close that
// waits for the running restart reaches it (without the bound the two would wait for each other for
// ever); a close takes milliseconds.
constexpr auto restartGivesUpAfter = std::chrono::seconds (30);
} // namespace

TEST (Vst3Close, ClosingNeverWaitsForARestartTheHostHoldsUp)
{
    using vst3host::steadySignal;
    constexpr int blockFrames = 256;

    // Instances share the plug-in's message thread, which the last one to close stops: a second
    // instance keeps it, as any host with more than one track does.
    Instance other;
    std::timed_mutex hostLock;
    std::atomic<int> entered { 0 }, left { 0 };
    std::atomic<bool> gaveUp { false };
    auto track = std::make_unique<Instance>();
    // The set-up's own notice has reached the host: what the hook holds up below is the
    // controller's follow of a program, which its 60 Hz timer delivers.
    ASSERT_TRUE (vst3host::waitFor (track->handler.paramValuesChanged, 1));
    track->process (steadySignal (0, 4 * blockFrames), blockFrames);

    track->handler.setRestartHook ([&] (int32 flags) {
        if ((flags & Vst::kParamValuesChanged) == 0)
            return false;
        ++entered;
        std::unique_lock<std::timed_mutex> lock (hostLock, std::defer_lock);
        if (! lock.try_lock_for (restartGivesUpAfter))
            gaveUp = true;
        ++left;
        return true;
    });

    auto& controller = track->editController();
    controller.addRef(); // the test's own, to see when the plug-in's calls let go of it

    std::unique_lock<std::timed_mutex> holding (hostLock);
    // The host chooses another program in its queue: the controller takes its values on the
    // message thread and tells the host, which waits for its lock there.
    Vst::ParameterInfo programInfo {};
    for (const auto& info : track->writableParameters())
        if (vst3host::toJuceString (info.title) == "Program")
            programInfo = info;
    ASSERT_GT (programInfo.stepCount, 1);
    track->handler.queue (programInfo.id, 1.0 / programInfo.stepCount);
    track->process (steadySignal (4 * blockFrames, 2 * blockFrames), blockFrames);
    ASSERT_TRUE (vst3host::waitFor (entered, 1)) << "the host was not told of the program's values";

    // The host closes the controller, its lock held, while the restart waits for that lock.
    const auto closeStarted = std::chrono::steady_clock::now();
    track->closeController();
    const bool closedWhileTheRestartWaited = left.load() == 0;
    const auto closeTook = std::chrono::duration<double> (std::chrono::steady_clock::now() - closeStarted).count();
    holding.unlock();

    ASSERT_TRUE (vst3host::waitFor (left, 1));
    track->close();
    // The restart returned into the plug-in, which let the controller go: it was kept for the call.
    EXPECT_TRUE (vst3host::eventually ([&] { return extraReferences (controller, 1) == 0; }));
    std::cout << "close took " << closeTook << " s; the restart " << (gaveUp ? "gave up" : "got the lock") << "\n";
    EXPECT_TRUE (closedWhileTheRestartWaited) << "closing waited for the host's restartComponent";
    EXPECT_FALSE (gaveUp.load()) << "closing waited for the host's restartComponent until it gave up";
    EXPECT_EQ (controller.release(), 0u) << "the controller is still referenced after the host let go of it";
    track.reset();
}

// The processor applies a program the host chose in its queue on the plug-in's message thread while
// the host closes the controller on its own thread, in every interleaving a few dozen tries give:
// the program lands, nothing crashes, and none of the program's values reaches the host as an edit
// or a gesture (the host hears of them in one notice, or not at all once it closed the controller).
TEST (Vst3Close, ClosingTheControllerWhileTheProcessorAppliesAProgram)
{
    using vst3host::steadySignal;
    constexpr int blockFrames = 256;

    Instance other; // keeps the shared message thread, as in a host with more than one track
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        SCOPED_TRACE ("attempt " + std::to_string (attempt));
        auto track = std::make_unique<Instance>();
        ASSERT_TRUE (vst3host::waitFor (track->handler.paramValuesChanged, 1));
        track->process (steadySignal (0, 4 * blockFrames), blockFrames);

        const auto programId = track->parameterId ("Program");
        int lastProgram = 0;
        for (const auto& info : track->writableParameters())
            if (info.id == programId)
                lastProgram = info.stepCount;
        ASSERT_GT (lastProgram, 1);
        const int chosen = 1 + attempt % lastProgram; // the instance runs the first program
        const int editsBefore = track->handler.edits.load();

        track->handler.queue (programId, (double) chosen / lastProgram);
        track->process (steadySignal (4 * blockFrames, blockFrames), blockFrames);
        // The message thread applies the program now or soon: the host closes the controller.
        if (attempt % 2 == 1)
            std::this_thread::yield();
        track->closeController();

        // The processor runs the program to its end, and plays on until the host closes it.
        EXPECT_TRUE (vst3host::eventually ([&] {
            track->process (steadySignal (0, blockFrames), blockFrames);
            return vst3host::savedValues (track->getState())["currentProgram"] == juce::String (chosen);
        }));
        EXPECT_EQ (track->lastProcessResult, kResultOk);
        EXPECT_EQ (track->handler.edits.load(), editsBefore) << "a program's values reached the host as edits";
        track->close();
        track.reset();
    }
}
