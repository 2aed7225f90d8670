// The plug-in's calls into the host and the threads that close instances meanwhile, without a
// host: the test's main thread is the message thread, and it pumps its messages only where a test
// says so, so that a closing thread meets a message thread that answers, one that is held up, and
// one inside a call into the host.

#include "PluginHostCalls/PluginHostCalls.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
// Something a closing thread lets go of, and where that happened.
struct Object
{
    explicit Object (std::atomic<int>& goneOn) : threadGoneOn (goneOn) {}
    ~Object() { threadGoneOn = isMessageThread() ? messageThread : otherThread; }

    static bool isMessageThread() { return juce::MessageManager::getInstance()->isThisTheMessageThread(); }

    static constexpr int notGone = 0, messageThread = 1, otherThread = 2;
    std::atomic<int>& threadGoneOn;
};

// A closing thread that lets go of the object; `returned` is set once release() returned.
std::thread releasingThread (std::shared_ptr<Object>& object, std::atomic<bool>& returned)
{
    return std::thread ([&object, &returned] {
        PluginHostCalls::release (object);
        returned = true;
    });
}

class HostCalls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        previousLimit = PluginHostCalls::lockWaitLimit();
    }

    void TearDown() override
    {
        PluginHostCalls::setLockWaitLimit (previousLimit);
        // Nothing a test left to the message thread runs into the next test.
        std::atomic<bool> drained { false };
        if (juce::MessageManager::callAsync ([&] { drained = true; }))
            pump ([&] { return drained.load(); });
    }

    static bool pump (const std::function<bool()>& until) { return qel_test::pumpUntil (until); }

    // What was left to the message thread goes there once it takes its messages.
    static void expectGoneOnTheMessageThread (std::atomic<int>& gone)
    {
        ASSERT_TRUE (pump ([&] { return gone.load() != Object::notGone; })) << "the object never went";
        EXPECT_EQ (gone.load(), Object::messageThread) << "the object went on another thread than the message thread";
    }

    // A wait that only a hang reaches: what ends the closing thread's wait is the event the test
    // makes, never its limit.
    static constexpr std::chrono::milliseconds endless { qel_test::hangLimitMs };

    std::chrono::milliseconds previousLimit {};
};

} // namespace

// The message thread takes its messages: a closing thread gets its lock and runs the function
// itself, holding it, as JUCE asks for a processor's deletion.
TEST_F (HostCalls, AClosingThreadRunsTheFunctionWithTheLockOnceTheMessageThreadAnswers)
{
    PluginHostCalls::setLockWaitLimit (endless);
    std::atomic<bool> ran { false }, locked { false }, onMessageThread { true }, returned { false };
    std::thread closing ([&] {
        PluginHostCalls::runLocked ([&] {
            locked = juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager();
            onMessageThread = Object::isMessageThread();
            ran = true;
        });
        returned = true;
    });
    ASSERT_TRUE (pump ([&] { return returned.load(); }));
    closing.join();
    EXPECT_TRUE (ran.load());
    EXPECT_TRUE (locked.load()) << "the function ran without the message thread's lock";
    EXPECT_FALSE (onMessageThread.load());
}

// A message thread held up elsewhere costs a closing thread the limit, never a hang: the function
// waits for the message thread and runs there between two of its callbacks.
TEST_F (HostCalls, AClosingThreadWaitsForAMessageThreadHeldUpElsewhereOnlyToItsLimit)
{
    PluginHostCalls::setLockWaitLimit (std::chrono::milliseconds (20));
    std::atomic<int> gone { Object::notGone };
    auto object = std::make_shared<Object> (gone);
    std::atomic<bool> returned { false };
    auto closing = releasingThread (object, returned);
    // The message thread takes no message meanwhile.
    ASSERT_TRUE (qel_test::waitUntil ([&] { return returned.load(); })) << "the closing thread waited past its limit";
    closing.join();
    EXPECT_EQ (object, nullptr);
    EXPECT_EQ (gone.load(), Object::notGone) << "the object went without the message thread's lock";
    expectGoneOnTheMessageThread (gone);
}

// A call into the host that starts while a closing thread waits for the message thread's lock
// ends that wait (the call may wait for a lock the closing host holds): the function is left to the
// message thread. No limit is reached here: only the call ends the wait.
TEST_F (HostCalls, ACallIntoTheHostThatStartsEndsTheWaitOfAClosingThread)
{
    PluginHostCalls::setLockWaitLimit (endless);
    std::atomic<int> gone { Object::notGone };
    auto object = std::make_shared<Object> (gone);
    std::atomic<bool> returned { false };
    auto closing = releasingThread (object, returned);
    ASSERT_TRUE (qel_test::waitUntil ([] { return PluginHostCalls::closingThreadsWaiting() > 0; }));
    {
        const PluginHostCalls::Scope call;
        EXPECT_TRUE (PluginHostCalls::insideCall());
        ASSERT_TRUE (qel_test::waitUntil ([&] { return returned.load(); })) << "the call into the host left the closing thread waiting";
    }
    EXPECT_FALSE (PluginHostCalls::insideCall());
    closing.join();
    EXPECT_EQ (gone.load(), Object::notGone);
    expectGoneOnTheMessageThread (gone);
}

// A closing thread that comes while a call into the host is under way does not wait at all.
TEST_F (HostCalls, AClosingThreadDoesNotWaitWhileACallIntoTheHostIsUnderWay)
{
    PluginHostCalls::setLockWaitLimit (endless);
    std::atomic<int> gone { Object::notGone };
    auto object = std::make_shared<Object> (gone);
    {
        const PluginHostCalls::Scope call;
        std::thread closing ([&] { PluginHostCalls::release (object); });
        closing.join();
    }
    EXPECT_EQ (gone.load(), Object::notGone);
    expectGoneOnTheMessageThread (gone);
}

// On the message thread itself, a release goes at once (its lock is the thread's own); later()
// waits for the message thread's next callback, so that the call under way, which may be one of
// the object's own, finishes with the object alive.
TEST_F (HostCalls, OnTheMessageThreadReleaseGoesAtOnceAndLaterAfterTheCallUnderWay)
{
    std::atomic<int> gone { Object::notGone };
    auto now = std::make_shared<Object> (gone);
    PluginHostCalls::release (now);
    EXPECT_EQ (gone.load(), Object::messageThread);

    gone = Object::notGone;
    auto next = std::make_shared<Object> (gone);
    PluginHostCalls::later (next);
    EXPECT_EQ (next, nullptr);
    EXPECT_EQ (gone.load(), Object::notGone) << "the object went inside the call under way";
    expectGoneOnTheMessageThread (gone);
}

// Calls into the host nest, and mark only their own thread.
TEST_F (HostCalls, ACallIntoTheHostMarksItsThreadUntilTheOutermostCallEnds)
{
    {
        const PluginHostCalls::Scope outer;
        {
            const PluginHostCalls::Scope inner;
        }
        EXPECT_TRUE (PluginHostCalls::insideCall()) << "an inner call's end ended the outer one";
        bool otherInside = true;
        std::thread ([&] { otherInside = PluginHostCalls::insideCall(); }).join();
        EXPECT_FALSE (otherInside);
    }
    EXPECT_FALSE (PluginHostCalls::insideCall());
}

namespace
{
struct NotAStandardException
{
};
} // namespace

// Whatever the host throws out of a call into it stays at the call: the plug-in's message thread
// takes its next message, and the thread is no longer marked as inside a call.
TEST_F (HostCalls, WhatTheHostThrowsStaysAtTheCallAndTheMessageThreadGoesOn)
{
    const std::vector<std::function<void()>> throwers {
        [] { throw std::runtime_error ("the host's call failed"); },
        [] { throw 7; },
        [] { throw NotAStandardException {}; },
    };
    for (size_t i = 0; i < throwers.size(); ++i)
    {
        const int caughtBefore = PluginHostCalls::exceptionsCaught();
        std::atomic<int> returned { -1 };
        std::atomic<bool> nextRan { false };
        ASSERT_TRUE (juce::MessageManager::callAsync ([&] { returned = PluginHostCalls::call (throwers[i]) ? 1 : 0; }));
        ASSERT_TRUE (juce::MessageManager::callAsync ([&] { nextRan = true; }));
        ASSERT_TRUE (pump ([&] { return nextRan.load(); })) << "case " << i;
        EXPECT_EQ (returned.load(), 0) << "case " << i << ": the call said it returned";
        EXPECT_EQ (PluginHostCalls::exceptionsCaught(), caughtBefore + 1) << "case " << i;
        EXPECT_FALSE (PluginHostCalls::insideCall()) << "case " << i;
    }
    EXPECT_TRUE (PluginHostCalls::call ([] {})) << "a call that returned said it threw";
    EXPECT_FALSE (PluginHostCalls::callWithoutEnding ([] { throw 1; }));
}
