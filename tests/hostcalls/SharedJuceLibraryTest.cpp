// JUCE and the plug-in's message thread from the first instance of a module to its unload, with a
// message thread of the test's own that runs JUCE's messages as the plug-in's does, and an
// initialiser that only counts.

#include "PluginHostCalls/PluginHostCalls.h"
#include "PluginSharedJuceLibrary/PluginSharedJuceLibrary.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace juce
{
// JUCE's Linux message loop step, as the plug-in's message thread runs it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace sharedlibrary
{
std::atomic<int> initialisers { 0 };

struct CountingInitialiser
{
    CountingInitialiser() { ++initialisers; }
    ~CountingInitialiser() { --initialisers; }
};

// The plug-in's message thread: it takes over JUCE's messages, as JUCE's own does in a plug-in.
class MessageThread : public juce::Thread
{
public:
    MessageThread() : juce::Thread ("test message thread") { start(); }
    ~MessageThread() override { stopThread (-1); }

    void start()
    {
        started.reset();
        startThread();
        started.wait (-1);
    }

    bool isRunning() const noexcept { return isThreadRunning(); }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        started.signal();
        while (! threadShouldExit())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    static inline std::atomic<int> alive { 0 };

private:
    juce::WaitableEvent started { true };
    struct Count
    {
        Count() { ++alive; }
        ~Count() { --alive; }
    } count;
};

// Shared as JUCE's SharedResourcePointer shares it: made with the first hold, deleted with the last.
class MessageThreadHold
{
public:
    MessageThreadHold()
    {
        if (holds()++ == 0)
            shared() = std::make_unique<MessageThread>();
    }
    ~MessageThreadHold()
    {
        if (--holds() == 0)
            shared().reset();
    }
    MessageThreadHold (const MessageThreadHold&) = delete;
    MessageThreadHold& operator= (const MessageThreadHold&) = delete;

    MessageThread& getObject() const { return *shared(); }

private:
    static int& holds()
    {
        static int count = 0;
        return count;
    }
    static std::unique_ptr<MessageThread>& shared()
    {
        static std::unique_ptr<MessageThread> thread;
        return thread;
    }
};

using Library = PluginSharedJuceLibrary<CountingInitialiser, MessageThreadHold>;

class SharedJuceLibrary : public ::testing::Test
{
protected:
    // The unload waits for the message thread until it ends, unless a test bounds it: only the
    // thread's end, never the machine's speed, decides what an unload does here.
    void SetUp() override
    {
        previousLimit = PluginHostCalls::lockWaitLimit();
        PluginHostCalls::setLockWaitLimit (std::chrono::milliseconds (qel_test::hangLimitMs));
    }

    void TearDown() override
    {
        PluginHostCalls::setLockWaitLimit (previousLimit);
        Library::shutDown();
        // Other tests of this program pump the messages on the test's main thread.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    std::chrono::milliseconds previousLimit {};
};
} // namespace sharedlibrary

using namespace sharedlibrary;

// Instances made and dropped share one initialiser and one message thread, which stay until the
// module is unloaded: the last close waits for no message thread.
TEST_F (SharedJuceLibrary, InstancesShareJuceAndTheMessageThreadUntilTheModuleIsUnloaded)
{
    {
        auto first = std::make_unique<Library>();
        const Library second;
        EXPECT_EQ (initialisers.load(), 1);
        EXPECT_EQ (MessageThread::alive.load(), 1);
        first.reset();
        Library::shutDown(); // an instance still lives: nothing goes
        EXPECT_EQ (initialisers.load(), 1);
        EXPECT_EQ (MessageThread::alive.load(), 1);
    }
    EXPECT_EQ (initialisers.load(), 1) << "the last close shut JUCE down";
    EXPECT_EQ (MessageThread::alive.load(), 1) << "the last close stopped the message thread";

    // What closing instances left to the message thread runs before it stops.
    std::atomic<bool> ran { false };
    ASSERT_TRUE (juce::MessageManager::callAsync ([&] { ran = true; }));
    Library::shutDown();
    EXPECT_TRUE (ran.load());
    EXPECT_EQ (initialisers.load(), 0);
    EXPECT_EQ (MessageThread::alive.load(), 0);
}

// A message thread that ended without anyone stopping it is started again by the next instance.
TEST_F (SharedJuceLibrary, TheNextInstanceStartsAMessageThreadThatEnded)
{
    const Library first;
    auto& thread = MessageThreadHold().getObject();
    thread.signalThreadShouldExit();
    ASSERT_TRUE (qel_test::waitUntil ([&] { return ! thread.isRunning(); }));

    const Library next;
    EXPECT_TRUE (thread.isRunning());
    std::atomic<bool> ran { false };
    ASSERT_TRUE (juce::MessageManager::callAsync ([&] { ran = true; }));
    EXPECT_TRUE (qel_test::waitUntil ([&] { return ran.load(); })) << "no message thread took the next instance's messages";
}

namespace sharedlibrary
{
// A call into the host on the plug-in's message thread that the host holds up: it waits for the
// host's lock, which the test holds, as a host's restartComponent waits for the lock its UI thread
// holds while it unloads the module or attaches an editor.
struct HeldCall
{
    std::mutex hostLock;
    std::atomic<bool> entered { false }, returnedInto { false }, nextMessageRan { false };

    // Posts the call, and a message after it; returns once the call waits for the host's lock.
    bool start()
    {
        hostLock.lock();
        const bool posted = juce::MessageManager::callAsync ([this] {
            PluginHostCalls::call ([this] {
                entered = true;
                const std::lock_guard<std::mutex> host (hostLock);
            });
            returnedInto = true;
        });
        return posted && juce::MessageManager::callAsync ([this] { nextMessageRan = true; })
               && qel_test::waitUntil ([this] { return entered.load(); });
    }

    void release() { hostLock.unlock(); }
};

constexpr std::chrono::milliseconds endless { qel_test::hangLimitMs };
} // namespace sharedlibrary

// A message thread inside a call into the host is told to end and not waited for (the attach of
// the first editor): it ends by itself once the call returns, and nothing of the plug-in runs on it
// after the call, neither the rest of the message nor the next one, which the thread that takes
// over runs.
TEST_F (SharedJuceLibrary, AMessageThreadToldToEndInsideACallEndsByItselfOnceTheCallReturns)
{
    MessageThreadHold hold;
    auto& thread = hold.getObject();
    HeldCall call;
    ASSERT_TRUE (call.start());

    // Only the call's mark can end this wait before the test releases the call.
    EXPECT_FALSE (PluginHostCalls::endThread (thread, endless, PluginHostCalls::InsideACall::leaveIt));
    EXPECT_TRUE (thread.isRunning());

    call.release();
    ASSERT_TRUE (qel_test::waitUntil ([&] { return ! thread.isRunning(); })) << "the thread went on after the call";
    EXPECT_FALSE (call.returnedInto.load()) << "the plug-in ran on the thread after the call returned";
    EXPECT_FALSE (call.nextMessageRan.load()) << "the ended thread took the next message";

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    EXPECT_TRUE (qel_test::pumpUntil ([&] { return call.nextMessageRan.load(); })) << "the next message was lost";
}

// Where the thread must end before anything goes (the unload), the wait is bounded: a call the host
// holds up costs the limit; one that returns within the wait ends it there.
TEST_F (SharedJuceLibrary, EndingAMessageThreadInsideACallWaitsForItOnlyToTheLimit)
{
    MessageThreadHold hold;
    auto& thread = hold.getObject();
    HeldCall call;
    ASSERT_TRUE (call.start());

    EXPECT_FALSE (PluginHostCalls::endThread (thread, std::chrono::milliseconds (20), PluginHostCalls::InsideACall::waitForIt));
    EXPECT_TRUE (thread.isRunning());

    std::atomic<int> ended { -1 };
    std::thread unloading ([&] { ended = PluginHostCalls::endThread (thread, endless, PluginHostCalls::InsideACall::waitForIt) ? 1 : 0; });
    call.release();
    unloading.join();
    EXPECT_EQ (ended.load(), 1);
    EXPECT_FALSE (call.returnedInto.load());
}

// The host unloads the module while the message thread waits inside a call into the host for a lock
// the unloading host holds: the unload ends at its bound and leaves JUCE and the thread alive; the
// thread ends once the host lets the call return, and an unload after that shuts JUCE down. A module
// loaded again meanwhile starts the thread again.
TEST_F (SharedJuceLibrary, AnUnloadThatMeetsAHeldCallLeavesJuceAliveAndTheThreadEndsByItself)
{
    PluginHostCalls::setLockWaitLimit (std::chrono::milliseconds (20));
    // The test's own hold keeps the thread's object for the checks below, until the last unload.
    std::optional<MessageThreadHold> hold (std::in_place);
    auto& thread = hold->getObject();
    HeldCall call;
    {
        const Library instance;
        ASSERT_TRUE (call.start());
    }

    EXPECT_FALSE (Library::shutDown()) << "JUCE shut down under a running message thread";
    EXPECT_EQ (initialisers.load(), 1);
    EXPECT_EQ (MessageThread::alive.load(), 1);

    call.release();
    ASSERT_TRUE (qel_test::waitUntil ([&] { return ! thread.isRunning(); }));
    EXPECT_FALSE (call.returnedInto.load());

    // The host loads the module again: the next instance starts the thread, which runs its messages.
    {
        const Library again;
        EXPECT_TRUE (thread.isRunning());
        std::atomic<bool> ran { false };
        ASSERT_TRUE (juce::MessageManager::callAsync ([&] { ran = true; }));
        EXPECT_TRUE (qel_test::waitUntil ([&] { return ran.load(); }));
    }

    PluginHostCalls::setLockWaitLimit (std::chrono::milliseconds (qel_test::hangLimitMs));
    hold.reset();
    EXPECT_TRUE (Library::shutDown());
    EXPECT_EQ (initialisers.load(), 0);
    EXPECT_EQ (MessageThread::alive.load(), 0);
}

// An instance's part that a closing thread left to the message thread (a view's deletion, which
// holds the instance's hold on JUCE) while that thread was inside a call into the host: the unload
// waits for it a bounded time. Where the call is still held at the bound, the unload reports itself
// unfinished and leaves JUCE and the thread alive, and the thread runs the part's deletion once the
// call returns; where the call returns within the bound, the deletion runs first and the unload
// finishes.
TEST_F (SharedJuceLibrary, AnUnloadWaitsForWhatWasLeftToTheMessageThreadOrLeavesEverythingAlive)
{
    for (const bool returnsInTime : { false, true })
    {
        SCOPED_TRACE (returnsInTime ? "the call returns within the bound" : "the call is held through the unload");
        PluginHostCalls::setLockWaitLimit (std::chrono::milliseconds (returnsInTime ? qel_test::hangLimitMs : 20));
        HeldCall call;
        std::atomic<bool> deleted { false };
        {
            struct Part
            {
                Library hold;
                std::atomic<bool>& deleted;
                ~Part() { deleted = true; }
            };
            std::shared_ptr<Part> part (new Part { {}, deleted });
            ASSERT_TRUE (call.start());
            PluginHostCalls::later (part);
        }
        EXPECT_EQ (PluginHostCalls::workLeft(), 1);

        std::thread host;
        if (returnsInTime)
            host = std::thread ([&] { call.release(); });
        const bool finished = Library::shutDown();
        if (host.joinable())
            host.join();

        if (returnsInTime)
        {
            EXPECT_TRUE (finished);
            EXPECT_TRUE (deleted.load()) << "the unload finished before the part left to the message thread went";
            EXPECT_EQ (initialisers.load(), 0);
            EXPECT_EQ (MessageThread::alive.load(), 0);
            continue;
        }

        EXPECT_FALSE (finished) << "the unload reported itself finished with an instance's part still to go";
        EXPECT_FALSE (deleted.load());
        EXPECT_EQ (initialisers.load(), 1);
        call.release();
        EXPECT_TRUE (qel_test::waitUntil ([&] { return deleted.load() && PluginHostCalls::workLeft() == 0; }))
            << "the message thread never ran what was left to it";
        EXPECT_TRUE (call.returnedInto.load()) << "the thread was told to end, and what was left to it went nowhere";
        PluginHostCalls::setLockWaitLimit (std::chrono::milliseconds (qel_test::hangLimitMs));
        EXPECT_TRUE (Library::shutDown());
        EXPECT_EQ (initialisers.load(), 0);
    }
}

// A message thread told to end whose held call then throws ends all the same, and the exception
// stays at the call.
TEST_F (SharedJuceLibrary, AMessageThreadToldToEndEndsAlsoWhenItsCallThrows)
{
    MessageThreadHold hold;
    auto& thread = hold.getObject();
    std::mutex hostLock;
    std::atomic<bool> entered { false }, returnedInto { false };
    std::unique_lock<std::mutex> held (hostLock);
    ASSERT_TRUE (juce::MessageManager::callAsync ([&] {
        PluginHostCalls::call ([&] {
            entered = true;
            const std::lock_guard<std::mutex> host (hostLock);
            throw std::runtime_error ("the host's call failed");
        });
        returnedInto = true;
    }));
    ASSERT_TRUE (qel_test::waitUntil ([&] { return entered.load(); }));
    EXPECT_FALSE (PluginHostCalls::endThread (thread, endless, PluginHostCalls::InsideACall::leaveIt));
    held.unlock();
    ASSERT_TRUE (qel_test::waitUntil ([&] { return ! thread.isRunning(); }));
    EXPECT_FALSE (returnedInto.load());
}

namespace sharedlibrary
{
// An initialiser whose end ends the process with a code of its own: it shows whether JUCE was shut
// down at the process's exit, after JUCE's own static objects had gone.
struct InitialiserEndingTheProcess
{
    ~InitialiserEndingTheProcess() { std::_Exit (3); }
};

// A message thread that never runs, held by a module of its own (its state apart from the others').
struct IdleThread : public juce::Thread
{
    IdleThread() : juce::Thread ("idle message thread") {}
    void run() override {}
    bool isRunning() const noexcept { return false; }
    void start() {}
};

struct IdleThreadHold
{
    IdleThread& getObject()
    {
        static IdleThread thread;
        return thread;
    }
};
} // namespace sharedlibrary

// What an unload could not shut down (an instance the host never closed here; a message thread
// that did not end within the bound, the same way) stays for the rest of the process: it is not
// destroyed at the process's exit, when JUCE's own static objects it would use are gone.
TEST (SharedJuceLibraryAtExit, WhatAnUnloadLeftAliveIsNotShutDownAtTheProcesssExit)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    using Module = PluginSharedJuceLibrary<InitialiserEndingTheProcess, IdleThreadHold>;
    EXPECT_EXIT (
        {
            new Module(); // never closed
            if (Module::shutDown())
                std::_Exit (2);
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}
