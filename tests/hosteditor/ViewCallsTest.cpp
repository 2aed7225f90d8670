// A host calls a view it made earlier while it holds a lock of its own that its restartComponent
// takes, and the plug-in's message thread is inside that restartComponent, waiting for the lock:
// it sets the view's content scale before it attaches the view, or it releases a view it never
// attached. JUCE changes and deletes the editor with the message thread's lock, which that thread
// cannot give while it waits in the host. Neither call waits for it: each returns while the
// message thread still waits. A scale that could not be applied is applied at the attach, and an
// editor that could not be deleted is deleted on the message thread once the host lets the call
// go (the controller makes no second editor until then). A host written against the VST3
// interfaces, under a watchdog that prints every thread's stack when a step hangs.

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
#include <ostream>
#include <string>

namespace viewcalls
{
using namespace Steinberg;
using vst3host::Instance;

using vst3host::threadId;

enum class Call
{
    scaleBeforeTheAttach,
    releaseUnattached
};

struct Case
{
    const char* name;
    Call call;
    bool viewUnderTheLock; // made with the host's lock held (JUCE then makes no editor until the attach)
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

constexpr float hostScale = 2.0f;

int widthOf (IPlugView& view)
{
    ViewRect rect {};
    return view.getSize (&rect) == kResultTrue ? rect.getWidth() : -1;
}
} // namespace viewcalls

class ViewCallsWithTheLockHeld : public ::testing::TestWithParam<viewcalls::Case>
{
};

INSTANTIATE_TEST_SUITE_P (Calls, ViewCallsWithTheLockHeld,
                          ::testing::Values (viewcalls::Case { "ScaleViewMadeBefore", viewcalls::Call::scaleBeforeTheAttach, false },
                                             viewcalls::Case { "ScaleViewMadeUnderTheLock", viewcalls::Call::scaleBeforeTheAttach, true },
                                             viewcalls::Case { "ReleaseViewMadeBefore", viewcalls::Call::releaseUnattached, false },
                                             viewcalls::Case { "ReleaseViewMadeUnderTheLock", viewcalls::Call::releaseUnattached, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_P (ViewCallsWithTheLockHeld, TheCallReturnsWhileTheMessageThreadWaitsInsideRestartComponent)
{
    using namespace viewcalls;
    const auto param = GetParam();
    qel_test::HangWatchdog watchdog (std::string ("ViewCallsWithTheLockHeld, ") + param.name);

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

    // The plug-in's message thread waits for the host's lock inside restartComponent; the host's
    // UI thread (this one) takes its notices once the view is attached.
    std::timed_mutex hostLock;
    std::atomic<int> entered { 0 };
    std::atomic<bool> waiting { false };
    const long uiThread = threadId();
    track.handler.setRestartHook ([&] (int32 flags) {
        if ((flags & Vst::kParamValuesChanged) == 0 || threadId() == uiThread)
            return false;
        waiting = true;
        ++entered;
        std::unique_lock<std::timed_mutex> held (hostLock, std::defer_lock);
        held.try_lock_for (std::chrono::milliseconds (qel_test::hangLimitMs));
        waiting = false;
        return true;
    });

    vst3host::Frame frame;
    IPlugView* view = nullptr;
    const auto makeView = [&] {
        watchdog.step (std::string ("making the view") + (param.viewUnderTheLock ? ", the host's lock held" : ""));
        view = track.editController().createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
        view->setFrame (&frame);
    };
    if (! param.viewUnderTheLock)
        makeView();
    ASSERT_FALSE (HasFatalFailure());

    double callTook = 0.0;
    int attachedWidth = -1;
    {
        std::unique_lock<std::timed_mutex> session (hostLock);
        watchdog.step ("a program chosen: the plug-in's message thread tells the host and waits for its lock");
        track.chooseProgramInBlocks (1);
        ASSERT_TRUE (vst3host::waitFor (entered, 1));

        if (param.viewUnderTheLock)
            makeView();
        ASSERT_FALSE (HasFatalFailure());

        const auto start = std::chrono::steady_clock::now();
        if (param.call == Call::scaleBeforeTheAttach)
        {
            watchdog.step ("setting the view's content scale, the host's lock held");
            FUnknownPtr<IPlugViewContentScaleSupport> scaling (view);
            ASSERT_NE (scaling, nullptr);
            EXPECT_EQ (scaling->setContentScaleFactor (hostScale), kResultTrue);
        }
        else
        {
            watchdog.step ("releasing the view, never attached, the host's lock held");
            view->setFrame (nullptr);
            view->release();
            view = nullptr;
        }
        callTook = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE (waiting.load()) << "the call returned only once the plug-in's message thread stopped waiting for the host";

        if (param.call == Call::scaleBeforeTheAttach)
        {
            watchdog.step ("attaching the editor, the host's lock held");
            ASSERT_EQ (view->attached (parent.getWindowHandle(), kPlatformTypeX11EmbedWindowID), kResultTrue);
            attachedWidth = widthOf (*view);
        }
        watchdog.step ("the host lets its lock go");
    }

    if (param.call == Call::scaleBeforeTheAttach)
    {
        // On the host's UI thread, now the plug-in's message thread: applied at once.
        watchdog.step ("the host sets the scale back to 1");
        FUnknownPtr<IPlugViewContentScaleSupport> scaling (view);
        ASSERT_EQ (scaling->setContentScaleFactor (1.0f), kResultTrue);
        const int unscaledWidth = widthOf (*view);
        ASSERT_GT (unscaledWidth, 0);
        EXPECT_NEAR (attachedWidth, hostScale * unscaledWidth, 2.0)
            << "the scale set before the attach was not applied at the attach";

        watchdog.step ("closing the editor");
        view->removed();
        view->setFrame (nullptr);
        view->release();
    }
    else
    {
        // The editor goes on the plug-in's message thread, which returns from the host's call now:
        // the controller makes the next view once it has gone.
        watchdog.step ("waiting for the released view's editor to go, then making another view");
        IPlugView* next = nullptr;
        ASSERT_TRUE (vst3host::eventually ([&] {
            next = track.editController().createView (Vst::ViewType::kEditor);
            return next != nullptr;
        })) << "the released view's editor never went";
        watchdog.step ("releasing the other view, the host's lock free");
        next->release();
    }

    watchdog.step ("closing the instance");
    track.close();
    std::cout << param.name << ": the call took " << callTook << " s with the host's lock held\n";
}
