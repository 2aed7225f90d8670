#pragma once

#include "PluginHostCalls/PluginHostCalls.h"

#include <juce_events/juce_events.h>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

    An unload reports itself finished (shutDown returns true) only when nothing of the module runs
    or is left to run: no instance, nor a part of one, lives (an instance's holds, which a view's
    deferred deletion keeps through the controller it holds), nothing handed to the message thread
    is left (PluginHostCalls::WorkLeft), what is queued there has run, and the message thread has
    ended. The host may unmap the module's code at once after it (dlclose). Otherwise the module
    stays loaded for the rest of the process, whatever the host does next (a one-time leak), with
    JUCE and the message thread, which runs what was left to it and then ends (unless the host
    left an instance open).

    The unload itself waits a bounded time only, one bound for all of it: for the work left to the
    message thread, for the messages queued before it, and for the thread to end
    (PluginHostCalls::endThread). A host may unload the module holding the lock that the message
    thread's call into the host waits for; the thread then ends by itself once the host lets its
    call return, after what was left to it. The next instance, should the host load the module
    again, starts the thread again once it has ended.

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
        ++users();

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
        --users();
    }

    /** The module is unloaded: with no instance left and what was left to the message thread run
        there, the message thread stops and JUCE shuts down; otherwise both stay, and so does the
        module's code (see above). Returns whether the unload finished: JUCE shut down (or was not
        running) and nothing of the module runs or is left to run. */
    static bool shutDown()
    {
        const auto deadline = std::chrono::steady_clock::now() + PluginHostCalls::lockWaitLimit();

        // What released views and closed instances left to the message thread runs there first.
        // Without the lock: it lets go of holds. Not on the message thread itself (the host's run
        // loop, after an editor's attach), which runs none of it while it is here.
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm != nullptr && ! mm->isThisTheMessageThread())
            PluginHostCalls::waitUntilNoWorkLeft (deadline);

        const std::lock_guard<std::mutex> lock (getLock());
        if (statePointer() == nullptr)
            return true;

        auto& s = state();
        if (users() != 0 || PluginHostCalls::workLeft() != 0)
        {
            // An instance, or a part of one, is still to go on the message thread (or the host
            // left an instance open): the thread goes on, and JUCE and the code it runs stay. Once
            // it has run what was left to it, with no instance left, it ends, as where the unload
            // gives up below.
            keepModuleLoaded();
            s.leftAlive = true;
            if (PluginHostCalls::workLeft() != 0 && s.messageThread.has_value() && s.messageThread->getObject().isRunning())
                PluginHostCalls::endThreadOnceNoWorkLeft (s.messageThread->getObject(), [] { return users() == 0; });
            return false;
        }

        return shutDownHeld (deadline);
    }

    PluginSharedJuceLibrary (const PluginSharedJuceLibrary&) = delete;
    PluginSharedJuceLibrary& operator= (const PluginSharedJuceLibrary&) = delete;

private:
    // Stops the message thread and shuts JUCE down where no instance is left, by the deadline;
    // under getLock().
    static bool shutDownHeld (std::chrono::steady_clock::time_point deadline)
    {
        if (statePointer() == nullptr)
            return true;

        auto& s = state();

        if (users() != 0)
            return false;

        pid_t task = 0; // the message thread's, where it ran the last messages
        if (s.messageThread.has_value() && s.messageThread->getObject().isRunning()
            && ! endMessageThread (s.messageThread->getObject(), deadline, task))
        {
            // The thread goes on (inside a call into the host, most likely, which the host holds
            // up): what it runs on stays, and so does the code it returns to.
            keepModuleLoaded();
            s.leftAlive = true;
            return false;
        }

        // Work a queued message left to the thread as it ran would run as JUCE shuts down, after
        // JUCE's own objects went: it stays instead, with the code it runs.
        if (PluginHostCalls::workLeft() != 0)
        {
            keepModuleLoaded();
            s.leftAlive = true;
            return false;
        }

        // JUCE's threads are detached: one that JUCE counts as ended still returns through the
        // module's code on its way out. The message thread, and JUCE's timer thread (the one of
        // the process's timer threads that goes with this shut-down), are waited for until they
        // are gone.
        const auto timerTasks = tasksNamed ("JUCE Timer");
        s.messageThread.reset();
        s.initialiser.reset();
        s.leftAlive = false;

        if ((task != 0 && ! tasksEnd ({ task }, true, deadline)) || (! timerTasks.empty() && ! tasksEnd (timerTasks, false, deadline)))
        {
            keepModuleLoaded();
            return false;
        }
        return true;
    }

    struct State
    {
        std::optional<Initialiser> initialiser;
        std::optional<MessageThreadHold> messageThread;
        juce::Thread::ThreadID messageThreadId = {}; // the message thread's, while it runs
        bool leftAlive = false;                      // an unload could not shut JUCE down
    };

    // What is queued on the message thread goes there before it stops, not as JUCE shuts down;
    // then the thread is told to end. A message thread inside a call into the host takes no
    // message: it is only told to end. Both waits end by the deadline.
    // The message thread's system task is noted as it takes the last message (0 where it took none).
    static bool endMessageThread (juce::Thread& thread, std::chrono::steady_clock::time_point deadline, pid_t& task)
    {
        const auto left = [deadline] {
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            return std::max (rest, std::chrono::milliseconds (0));
        };
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        struct Drained
        {
            juce::WaitableEvent event;
            std::atomic<pid_t> task { 0 };
        };
        auto drained = std::make_shared<Drained>();

        if (mm != nullptr && ! mm->isThisTheMessageThread() && ! PluginHostCalls::insideCall (thread.getThreadId())
            && juce::MessageManager::callAsync ([drained, &thread] {
                   if (juce::Thread::getCurrentThread() == &thread)
                       drained->task = (pid_t)::syscall (SYS_gettid);
                   drained->event.signal();
               }))
            drained->event.wait ((int) left().count());

        task = drained->task.load();
        return PluginHostCalls::endThread (thread, left(), PluginHostCalls::InsideACall::waitForIt);
    }

    // Whether the process's tasks (threads) are gone by the deadline: all of them, or one.
    static bool tasksEnd (const std::vector<pid_t>& tasks, bool all, std::chrono::steady_clock::time_point deadline)
    {
        for (;;)
        {
            const auto gone = std::count_if (tasks.begin(), tasks.end(), [] (pid_t task) {
                return ::syscall (SYS_tgkill, ::getpid(), task, 0) != 0 && errno == ESRCH;
            });
            if (all ? gone == (std::ptrdiff_t) tasks.size() : gone > 0)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    // The process's tasks (threads) with that name.
    static std::vector<pid_t> tasksNamed (const std::string& name)
    {
        std::vector<pid_t> tasks;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task", error))
        {
            std::ifstream comm (task.path() / "comm");
            std::string taskName;
            if (std::getline (comm, taskName) && taskName == name)
                tasks.push_back ((pid_t) std::atol (task.path().filename().c_str()));
        }
        return tasks;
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
                const bool asAnUnload = users() == 0 && ! s.leftAlive && s.messageThread.has_value()
                                        && s.messageThread->getObject().isRunning();

                if (shutDownAlready
                    || (asAnUnload && shutDownHeld (std::chrono::steady_clock::now() + PluginHostCalls::lockWaitLimit())))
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

    // The instances' holds. Changed under getLock(); read anywhere.
    static std::atomic<int>& users()
    {
        static std::atomic<int> count { 0 };
        return count;
    }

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
