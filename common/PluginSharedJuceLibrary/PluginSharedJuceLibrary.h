#pragma once

#include "PluginHostCalls/PluginHostCalls.h"

#include <juce_events/juce_events.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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

    The unload itself waits for the message thread a bounded time only (PluginHostCalls::endThread):
    a host may unload the module holding the lock that the message thread's call into the host
    waits for. Where the thread does not end within the bound, JUCE, the thread's object and the
    module's code stay for the rest of the process (a one-time leak), and the thread ends by itself
    once the host lets its call return; the next instance, should the host load the module again,
    starts the thread again once it has ended.

    At the process's exit (a host that exits without unloading the module, or after an unload that
    could not finish) nothing of JUCE or of an instance is destroyed or run once JUCE's own static
    objects may be gone. The library's own static object (StopWhenUnloaded), made after them, goes
    before them: it shuts JUCE down only where an unload would (no instance left, the message thread
    taking messages, no earlier unload that gave up); otherwise it leaves everything as it is, and
    the message thread, if it still runs, is stopped a bounded time or, inside a call into the host,
    kept there for good (PluginHostCalls::parkForTheExit).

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
            // JUCE's string pool is made on first use, which may come after this (its Identifiers,
            // on the message thread): made now, it goes after the stop below.
            juce::StringPool::getGlobalPool();
            // Made after JUCE's own static objects, it goes before them when the library is unloaded
            // or the process exits.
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

    /** The module is unloaded: with no instance left, the message thread stops and JUCE shuts down,
        or, where the message thread does not end within the bound, both stay (see above). Returns
        whether JUCE shut down (or was not running). */
    static bool shutDown()
    {
        const std::lock_guard<std::mutex> lock (getLock());
        return shutDownHeld();
    }

    PluginSharedJuceLibrary (const PluginSharedJuceLibrary&) = delete;
    PluginSharedJuceLibrary& operator= (const PluginSharedJuceLibrary&) = delete;

private:
    // shutDown, under getLock().
    static bool shutDownHeld()
    {
        if (statePointer() == nullptr)
            return true;

        auto& s = state();

        if (s.users != 0)
            return false;

        if (s.messageThread.has_value() && s.messageThread->getObject().isRunning()
            && ! endMessageThread (s.messageThread->getObject()))
        {
            // The thread goes on (inside a call into the host, most likely, which the host holds
            // up): what it runs on stays, and so does the code it returns to.
            keepModuleLoaded();
            s.leftAlive = true;
            return false;
        }

        s.messageThread.reset();
        s.initialiser.reset();
        s.leftAlive = false;
        return true;
    }

    struct State
    {
        int users = 0;
        std::optional<Initialiser> initialiser;
        std::optional<MessageThreadHold> messageThread;
        juce::Thread::ThreadID messageThreadId = {}; // the message thread's, while it runs
        bool leftAlive = false;                      // an unload could not shut JUCE down
    };

    // What closing instances left to the message thread (see PluginHostCalls) goes there before
    // it stops, not as JUCE shuts down; then the thread is told to end. A message thread inside a
    // call into the host takes no message: it is only told to end. Both waits share one bound.
    static bool endMessageThread (juce::Thread& thread)
    {
        const auto limit = PluginHostCalls::lockWaitLimit();
        const auto started = std::chrono::steady_clock::now();
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        auto drained = std::make_shared<juce::WaitableEvent>();

        if (mm != nullptr && ! mm->isThisTheMessageThread() && ! PluginHostCalls::insideCall (thread.getThreadId())
            && juce::MessageManager::callAsync ([drained] { drained->signal(); }))
            drained->wait ((int) limit.count());

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (limit - (std::chrono::steady_clock::now() - started));
        return PluginHostCalls::endThread (thread, std::max (left, std::chrono::milliseconds (0)), PluginHostCalls::InsideACall::waitForIt);
    }

    // The module's code stays mapped for the rest of the process, whatever the host does after the
    // unload (dlclose): a thread still runs in it.
    static void keepModuleLoaded()
    {
        Dl_info info {};
        if (dladdr (reinterpret_cast<void*> (&keepModuleLoaded), &info) != 0 && info.dli_fname != nullptr)
            dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); // never closed
    }

    // The message thread may end without anyone stopping it (an unload that left it to end by
    // itself, a message's callback that threw), and the releases of closing instances would wait
    // for it to their limit: the next instance to open notices, and starts it again, unless the
    // host drives the messages on a thread of its own now (its run loop). A thread told to end that
    // still runs is waited for a bounded time.
    static void startAgainIfEnded (State& s)
    {
        auto& thread = s.messageThread->getObject();

        if (s.messageThreadId == juce::Thread::ThreadID {}
            || juce::MessageManager::getInstance()->getCurrentMessageThread() != s.messageThreadId)
            return;

        if (thread.isRunning()
            && (! thread.threadShouldExit()
                || ! PluginHostCalls::endThread (thread, PluginHostCalls::lockWaitLimit(), PluginHostCalls::InsideACall::waitForIt)))
            return;

        DBG ("The plug-in's message thread had ended: started again");
        thread.start();
    }

    struct StopWhenUnloaded
    {
        // What the unload shut down goes with the module; what it could not stays (see above).
        // One hold of the lock: no instance comes between the shut-down and the delete.
        ~StopWhenUnloaded()
        {
            juce::Thread* running = nullptr;
            {
                const std::lock_guard<std::mutex> lock (getLock());
                if (statePointer() == nullptr)
                    return;

                auto& s = state();
                const bool shutDownAlready = ! s.initialiser.has_value();
                // An instance left open, an earlier unload that gave up, or a message thread that
                // ended on its own (what it was left to do still queued) would make JUCE's shut-down
                // delete an instance here, at the process's exit: it all stays instead, untouched.
                const bool asAnUnload = s.users == 0 && ! s.leftAlive && s.messageThread.has_value()
                                        && s.messageThread->getObject().isRunning();

                if (shutDownAlready || (asAnUnload && shutDownHeld()))
                {
                    delete std::exchange (statePointer(), nullptr);
                    return;
                }

                if (s.messageThread.has_value() && s.messageThread->getObject().isRunning())
                    running = &s.messageThread->getObject();
            }

            // Without the lock: the message's work may let go of an instance, which takes it.
            if (running != nullptr)
                PluginHostCalls::parkForTheExit (*running, PluginHostCalls::lockWaitLimit());
        }
    };

    static std::mutex& getLock()
    {
        static std::mutex lock;
        return lock;
    }

    // Made with the first instance, deleted by the stop at unload once JUCE is shut down, and
    // otherwise (an unload that could not shut it down) kept for the rest of the process: a static
    // object would shut JUCE down at the process's exit, after JUCE's own static objects had gone.
    // Under getLock().
    static State*& statePointer()
    {
        static State* s = nullptr;
        return s;
    }

    static State& state()
    {
        auto*& s = statePointer();
        if (s == nullptr)
            s = new State;
        return *s;
    }
};
