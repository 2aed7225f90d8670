// JUCE and the plug-in's message thread from the first instance of a module to its unload, with a
// message thread of the test's own that runs JUCE's messages as the plug-in's does, and an
// initialiser that only counts.

#include "PluginSharedJuceLibrary/PluginSharedJuceLibrary.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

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
    void TearDown() override
    {
        Library::shutDown();
        // Other tests of this program pump the messages on the test's main thread.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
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
