// A host attaches the plug-in's first editor on its UI thread while it holds a lock of its own that
// its restartComponent takes, and the plug-in's message thread is inside that restartComponent,
// waiting for the lock. With the view comes the host's run loop, which takes over the plug-in's
// messages from the plug-in's own message thread: that thread must not be joined without limit
// (it waits for the lock the attaching thread holds). It is told to end, and ends by itself once the
// host lets the call return; from then on the plug-in's messages run on the host's UI thread. A host
// written against the VST3 interfaces, under a watchdog that prints every thread's stack when a
// step hangs.

#include <gtest/gtest.h>

#include "support/HangWatchdog.h"
#include "vst3host/Vst3TestFrame.h"
#include "vst3host/Vst3TestHost.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>

namespace firstattach
{
using namespace Steinberg;
using vst3host::Instance;

using vst3host::threadId;
using vst3host::threadRuns;
} // namespace firstattach

// The host asks for the view before it takes its lock, or with its lock held (JUCE makes the editor
// with the message thread's lock; that thread cannot give it while it waits in the host).
class FirstAttach : public ::testing::TestWithParam<bool>
{
};

INSTANTIATE_TEST_SUITE_P (ViewMade, FirstAttach, ::testing::Values (false, true),
                          [] (const auto& info) { return info.param ? std::string ("WithTheLockHeld") : std::string ("BeforeTheLock"); });

TEST_P (FirstAttach, TheHostAttachesTheFirstEditorHoldingTheLockThatTheMessageThreadWaitsForInsideRestartComponent)
{
    using namespace firstattach;
    const bool viewUnderTheLock = GetParam();
    qel_test::HangWatchdog watchdog (std::string ("FirstAttach, view made ") + (viewUnderTheLock ? "with the lock held" : "before the lock"));

    // The host's own window, which the plug-in's view goes into.
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::Component parent;
    parent.setSize (1200, 800);
    parent.addToDesktop (0);
    parent.setVisible (true);
    ASSERT_NE (parent.getWindowHandle(), nullptr);

    watchdog.step ("opening an instance");
    Instance track;
    ASSERT_TRUE (vst3host::waitFor (track.handler.paramValuesChanged, 1));
    ASSERT_GT (track.parameterInfo ("Program").stepCount, 1);

    std::timed_mutex hostLock;
    std::atomic<int> entered { 0 }, noticesOnUiThread { 0 };
    std::atomic<long> waitingThread { 0 };
    const long uiThread = threadId();
    track.handler.setRestartHook ([&] (int32 flags) {
        if ((flags & Vst::kParamValuesChanged) == 0)
            return false;
        if (threadId() == uiThread)
        {
            ++noticesOnUiThread;
            return false;
        }
        waitingThread = threadId();
        ++entered;
        std::unique_lock<std::timed_mutex> held (hostLock, std::defer_lock);
        held.try_lock_for (std::chrono::milliseconds (qel_test::hangLimitMs));
        return true;
    });

    vst3host::Frame frame;
    IPlugView* view = nullptr;
    const auto makeView = [&] {
        watchdog.step (std::string ("making the view") + (viewUnderTheLock ? ", the host's lock held" : ""));
        view = track.editController().createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
        view->setFrame (&frame);
    };
    if (! viewUnderTheLock)
        makeView();
    ASSERT_FALSE (HasFatalFailure());
    double attachTook = 0.0;
    {
        std::unique_lock<std::timed_mutex> session (hostLock);
        watchdog.step ("a program chosen: the plug-in's message thread tells the host and waits for its lock");
        track.chooseProgramInBlocks (1);
        ASSERT_TRUE (vst3host::waitFor (entered, 1));

        if (viewUnderTheLock)
            makeView();
        ASSERT_FALSE (HasFatalFailure());

        watchdog.step ("attaching the first editor with the host's run loop, the host's lock held");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (view->attached (parent.getWindowHandle(), kPlatformTypeX11EmbedWindowID), kResultTrue);
        attachTook = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE (frame.watchesAny()) << "the plug-in gave the host's run loop nothing to watch";
        EXPECT_TRUE (threadRuns (waitingThread.load())) << "the message thread was ended inside the host's call";

        watchdog.step ("the host lets its lock go: the plug-in's message thread returns from restartComponent");
    }
    ASSERT_TRUE (vst3host::eventually ([&] { return ! threadRuns (waitingThread.load()); }))
        << "the plug-in's message thread went on after the call it was told to end in";

    watchdog.step ("the plug-in's messages run in the host's run loop");
    track.chooseProgramInBlocks (2);
    EXPECT_TRUE (vst3host::eventually ([&] {
        frame.pump (5);
        return noticesOnUiThread.load() > 0;
    })) << "no notice of the plug-in's came through the host's run loop";

    watchdog.step ("closing the editor and the instance");
    view->removed();
    view->setFrame (nullptr);
    view->release();
    track.close();
    std::cout << "the attach took " << attachTook << " s with the host's lock held\n";
}
