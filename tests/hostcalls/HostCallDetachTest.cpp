// The host takes its handler away (setComponentHandler with another handler or none, terminate)
// on a thread of its own while the plug-in's message thread calls into it. The rule: no call
// starts with a handler after the host's call that took it away has returned, until the host sets
// it again; the host's call waits for calls that took the handler before it a bounded time only.
// A controller stand-in drives PluginHostCallGuard as the VST3 controller does, with the test's
// own pauses where the message thread's calls may be held up.

#include "PluginHostCallGuard/PluginHostCallGuard.h"
#include "PluginHostCalls/PluginHostCalls.h"
#include "support/HandlerRemovals.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace detach
{
// The handlers a host sets: 0 is none.
using HandlerId = int;

// An edit controller's side of the seam, as the VST3 controller has it.
struct Controller
{
    PluginHostCallGuard guard;
    HandlerId handler = 0; // under guard.lock

    // The host's setComponentHandler.
    void setHandler (HandlerId next)
    {
        {
            const std::lock_guard<std::recursive_mutex> lock (guard.lock);
            if (next == handler)
                return;
            handler = next;
            guard.detach();
        }
        guard.waitForCallsUnderWay (PluginHostCalls::insideCall());
    }

    // The host's terminate.
    void terminate()
    {
        {
            const std::lock_guard<std::recursive_mutex> lock (guard.lock);
            guard.close();
            handler = 0;
        }
        guard.waitForCallsUnderWay (PluginHostCalls::insideCall());
    }

    // The message thread's calls into the handler the host set: taken under the lock, each made
    // only while the handler is still the host's. `held` runs where the thread may be held up.
    void callHost (
        int calls, const std::function<void (HandlerId)>& hostCall, const std::function<void()>& held = [] {})
    {
        HandlerId taken = 0;
        std::optional<PluginHostCallGuard::Call> underWay;
        {
            const std::lock_guard<std::recursive_mutex> lock (guard.lock);
            if (guard.isClosed() || handler == 0)
                return;
            taken = handler;
            underWay.emplace (guard);
        }
        for (int i = 0; i < calls; ++i)
        {
            held();
            if (! underWay->handlerStillSet())
                return;
            PluginHostCalls::call ([&] { hostCall (taken); });
        }
    }
};

class HostCallDetach : public ::testing::Test
{
protected:
    void SetUp() override { previousLimit = PluginHostCallGuard::detachWaitLimit(); }
    void TearDown() override { PluginHostCallGuard::setDetachWaitLimit (previousLimit); }

    std::chrono::milliseconds previousLimit {};
};

constexpr std::chrono::milliseconds noLimit { qel_test::hangLimitMs };
} // namespace detach

using namespace detach;

// The message thread took the handler when the host takes it away, and is held up on its way:
// before it checks the handler once more, it makes no call; after that check, on its way into the
// host, the host's call returns only once that call has been made and returned. Only the call's
// return can end the wait here.
TEST_F (HostCallDetach, ACallOnItsWayIntoTheHostIsMadeBeforeTheHostsDetachReturnsOrNotAtAll)
{
    PluginHostCallGuard::setDetachWaitLimit (noLimit);
    for (const bool heldAfterTheCheck : { true, false })
    {
        SCOPED_TRACE (heldAfterTheCheck ? "held after the check" : "held before the check");
        Controller controller;
        controller.setHandler (1);
        std::atomic<int> order { 0 }, entered { -1 }, detachReturned { -1 };
        std::atomic<bool> onItsWay { false }, go { false };
        const auto holdUp = [&] {
            onItsWay = true;
            qel_test::waitUntil ([&] { return go.load(); });
        };

        std::thread messageThread ([&] {
            controller.callHost (
                1,
                [&] (HandlerId) {
                    if (heldAfterTheCheck)
                        holdUp();
                    entered = ++order;
                },
                [&] {
                    if (! heldAfterTheCheck)
                        holdUp();
                });
        });
        ASSERT_TRUE (qel_test::waitUntil ([&] { return onItsWay.load(); }));
        std::thread host ([&] {
            controller.setHandler (0);
            detachReturned = ++order;
        });
        // The host has taken its handler away (and waits for the call, when it passed its check).
        ASSERT_TRUE (qel_test::waitUntil ([&] {
            const std::lock_guard<std::recursive_mutex> lock (controller.guard.lock);
            return controller.handler == 0;
        }));
        go = true;
        messageThread.join();
        host.join();
        if (heldAfterTheCheck)
        {
            EXPECT_GT (entered.load(), 0) << "the call taken before the detach was never made";
            EXPECT_LT (entered.load(), detachReturned.load()) << "the call started after the host took its handler away";
        }
        else
            EXPECT_EQ (entered.load(), -1) << "a call started with a handler the host had taken away";
    }
}

// A call that makes several calls into the host checks before each: one the host holds up inside
// itself past the bound (it waits for a lock the detaching host holds) makes no further call once
// the detach returned. The detach costs the bound once: terminate after it does not wait again.
TEST_F (HostCallDetach, ACallTheHostHoldsUpCostsTheDetachItsBoundOnceAndMakesNoFurtherCall)
{
    PluginHostCallGuard::setDetachWaitLimit (std::chrono::milliseconds (20));
    Controller controller;
    controller.setHandler (1);
    std::mutex hostLock;
    std::atomic<int> calls { 0 };
    std::atomic<bool> inside { false };

    std::unique_lock<std::mutex> held (hostLock);
    std::thread messageThread ([&] {
        controller.callHost (2, [&] (HandlerId) {
            ++calls;
            inside = true;
            const std::lock_guard<std::mutex> host (hostLock);
        });
    });
    ASSERT_TRUE (qel_test::waitUntil ([&] { return inside.load(); }));
    controller.setHandler (0); // returns at its bound
    PluginHostCallGuard::setDetachWaitLimit (noLimit);
    controller.terminate(); // does not wait for the call again
    held.unlock();
    messageThread.join();
    EXPECT_EQ (calls.load(), 1) << "a second call started after the host took its handler away";
}

// A host that takes its handler away from inside a call into it (on the message thread) does not
// wait for that call, its own caller.
TEST_F (HostCallDetach, AHostThatDetachesFromInsideACallIntoItDoesNotWaitForThatCall)
{
    PluginHostCallGuard::setDetachWaitLimit (noLimit);
    Controller controller;
    controller.setHandler (1);
    int calls = 0;
    controller.callHost (2, [&] (HandlerId) {
        ++calls;
        controller.setHandler (0);
    });
    EXPECT_EQ (calls, 1);
}

// Generated orders of the two threads: the message thread takes the handler, is held up for a
// moment before and between its calls, on its way into the host and inside it; the host sets one
// handler, another or none, at random moments. Checked against the rule (HandlerRemovals). The
// host takes its next step only once the message thread has started another message (or made
// them all): on a busy machine a message thread that is not scheduled would otherwise see the host
// run all its steps first, and the orders would make no calls.
TEST_F (HostCallDetach, NoCallEntersAHandlerBetweenItsRemovalAndItsReturnInGeneratedOrders)
{
    PluginHostCallGuard::setDetachWaitLimit (noLimit);
    constexpr int seeds = 150, messages = 40, hostSteps = 12;
    int totalCalls = 0, violations = 0;
    std::string firstViolation;

    for (int seed = 1; seed <= seeds; ++seed)
    {
        Controller controller;
        qel_test::HandlerRemovals seen;
        const auto pause = [] (std::minstd_rand& random) {
            const auto pick = random() % 6;
            if (pick == 0)
                std::this_thread::yield();
            else if (pick == 1)
                std::this_thread::sleep_for (std::chrono::microseconds (random() % 300));
        };

        std::atomic<int> messagesStarted { 0 };
        std::thread messageThread ([&] {
            std::minstd_rand random ((unsigned) seed * 7919u);
            for (int m = 0; m < messages; ++m)
            {
                ++messagesStarted;
                pause (random);
                controller.callHost (
                    1 + (int) (random() % 3),
                    [&] (HandlerId h) {
                        pause (random); // on its way into the host's code
                        seen.entered (h);
                        pause (random); // inside it
                    },
                    [&] { pause (random); });
            }
        });

        std::minstd_rand random ((unsigned) seed);
        HandlerId current = 0;
        for (int step = 0; step < hostSteps; ++step)
        {
            const int started = messagesStarted.load();
            ASSERT_TRUE (qel_test::waitUntil ([&] { return messagesStarted.load() > started || started == messages; }));
            pause (random);
            HandlerId next = (HandlerId) (random() % 3);
            if (next == current)
                next = (next + 1) % 3;
            seen.settingStarts (next);
            if (step == hostSteps - 1)
            {
                controller.terminate();
                next = 0;
            }
            else
                controller.setHandler (next);
            seen.removalReturned (current);
            current = next;
        }
        messageThread.join();

        totalCalls += seen.calls();
        violations += seen.violations ("seed " + std::to_string (seed), firstViolation);
    }
    EXPECT_EQ (violations, 0) << firstViolation;
    EXPECT_GT (totalCalls, seeds) << "the generated orders made too few calls to say anything";
}
