#pragma once

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>
#include <optional>

/** JUCE and the plug-in's own message thread, shared by every instance of a plug-in module.

    JUCE counts the initialisers that start and end it in a plain int, and on Linux the message
    thread they share starts with the first and stops with the last: a host that creates or
    releases instances on several threads at once loses counts, and JUCE then shuts down while an
    instance still lives (the message manager and its queue deleted under the running message
    thread) or never does. Every hold of an instance on JUCE and its message thread is made and
    dropped here, one at a time.

    JUCE and the message thread start with the first instance and stay until the host unloads the
    module (shutDown, from ModuleExit, or the library's own static objects going): stopping the
    message thread joins it, and the last instance's close must not wait for a message thread that
    may be inside a call into the host, waiting for a lock the closing host holds.

    Initialiser is JUCE's initialiser (ScopedJuceInitialiser_GUI). MessageThreadHold holds the
    plug-in's own message thread, shared, as JUCE's SharedResourcePointer<MessageThread> does: made,
    it starts the thread; getObject() is the thread, a juce::Thread with start() and isRunning().

    Threads: any; holds are made and dropped one at a time. */
template <typename Initialiser, typename MessageThreadHold>
class PluginSharedJuceLibrary
{
public:
    PluginSharedJuceLibrary()
    {
        const std::lock_guard<std::mutex> lock (getLock());
        auto& s = state();
        ++s.users;

        if (! s.initialiser.has_value())
        {
            s.initialiser.emplace();
            s.messageThread.emplace();
            // Made after JUCE's own static objects, it goes before them when the library is unloaded.
            static const StopWhenUnloaded stopWhenUnloaded;
        }
        else
        {
            startAgainIfEnded (s);
        }

        if (s.messageThread->getObject().isRunning())
            s.messageThreadId = s.messageThread->getObject().getThreadId();
    }

    ~PluginSharedJuceLibrary()
    {
        const std::lock_guard<std::mutex> lock (getLock());
        --state().users;
    }

    /** The module is unloaded: with no instance left, the message thread stops and JUCE shuts down. */
    static void shutDown()
    {
        const std::lock_guard<std::mutex> lock (getLock());
        auto& s = state();

        if (s.users != 0)
            return;

        // What closing instances left to the message thread (see PluginHostCalls) goes there
        // before it stops, not as JUCE shuts down; a message thread held up elsewhere, or one that
        // ended, is waited for a bounded time, or not at all.
        if (s.messageThread.has_value() && s.messageThread->getObject().isRunning())
        {
            auto* mm = juce::MessageManager::getInstanceWithoutCreating();
            auto drained = std::make_shared<juce::WaitableEvent>();

            if (mm != nullptr && ! mm->isThisTheMessageThread() && juce::MessageManager::callAsync ([drained] { drained->signal(); }))
                drained->wait (2000);
        }

        s.messageThread.reset();
        s.initialiser.reset();
    }

    PluginSharedJuceLibrary (const PluginSharedJuceLibrary&) = delete;
    PluginSharedJuceLibrary& operator= (const PluginSharedJuceLibrary&) = delete;

private:
    struct State
    {
        int users = 0;
        std::optional<Initialiser> initialiser;
        std::optional<MessageThreadHold> messageThread;
        juce::Thread::ThreadID messageThreadId = {}; // the message thread's, while it runs
    };

    // The message thread may end without anyone stopping it (JUCE's thread ends quietly when an
    // exception leaves a message's callback), and the releases of closing instances would wait
    // for it to their limit: the next instance to open notices, and starts it again, unless the
    // host drives the messages on a thread of its own now (its run loop).
    static void startAgainIfEnded (State& s)
    {
        auto& thread = s.messageThread->getObject();

        if (thread.isRunning() || s.messageThreadId == juce::Thread::ThreadID {}
            || juce::MessageManager::getInstance()->getCurrentMessageThread() != s.messageThreadId)
            return;

        DBG ("The plug-in's message thread had ended: started again");
        thread.start();
    }

    struct StopWhenUnloaded
    {
        ~StopWhenUnloaded() { shutDown(); }
    };

    static std::mutex& getLock()
    {
        static std::mutex lock;
        return lock;
    }

    // Made before the stop at unload (StopWhenUnloaded), so it goes after it, empty by then.
    static State& state()
    {
        static State s;
        return s;
    }
};
