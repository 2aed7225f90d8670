#pragma once

#include "PluginThreadMark/PluginThreadMark.h"

#include <juce_events/juce_events.h>

#include <cxxabi.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

/** Calls into the host from the plug-in's message thread, and the threads that close instances
    meanwhile.

    The host closes an instance on a thread of its own (setComponentHandler (nullptr), terminate,
    release) while the plug-in's message thread may be inside a call into the host
    (restartComponent, performEdit, setDirty, resizeView, its run loop), and the host may hold,
    while it closes, a lock that call waits for. The rules:
    - A call into the host under way when the host closes never touches anything the close frees:
      the controller keeps itself for the call, and its parameters and its processor (all that a
      host's call reads back) live until its last reference goes; after terminate it answers from
      what it holds (see PluginHostCallGuard).
    - Nothing of the plug-in starts a call into the host once the host took its handler away or
      terminated the controller (see PluginHostCallGuard for how that is made true); a host's late
      call into a terminated controller (a writer thread not stopped yet) is answered from what it
      holds and reaches the processor no more.
    - No lock is held across a call into the host, JUCE's parameter listener lock included: the
      plug-in's own edits go out once the listener call that tells of them has returned.
    - No thread waits without limit at open, close or release, for the message thread or anything
      else. A thread that lets go of an instance's processor waits for the message thread's lock
      (JUCE takes it so that the message thread never runs a callback of a processor being deleted)
      for a bounded time, and never while the message thread is inside a call into the host: the
      message thread marks its calls into the host (Scope), one that starts while a closing thread
      waits ends that wait, and the closing thread then leaves the last reference to the message
      thread, which lets go of it between two of its callbacks. A message thread that ended, or is
      held up elsewhere, costs the closing thread the bound, never a hang (and the next instance to
      open starts it again, see PluginSharedJuceLibrary).
    - The plug-in's own message thread is never joined without limit: not at unload, not at the
      first editor attach (JUCE hands the messages to the host's run loop there). It is told to end
      (endThread), and one inside a call into the host ends by itself once the call returns: the
      call's boundary (call) throws ThreadEnding there, which unwinds the thread out of the plug-in
      and ends it, so that nothing of the plug-in runs on it beside the thread that took its place
      (what the message it ran had left to do goes on the message queue, where that thread takes
      it). What must wait for the thread to end waits a bounded time (see PluginSharedJuceLibrary).
      A thread held up elsewhere than in a call into the host (a message that takes longer than the
      bound) finishes that message beside the thread that took its place.
    - An exception the host throws out of a call into it is caught at the call (call,
      callWithoutEnding), on every thread: the plug-in's message thread never ends on one, and a
      host's thread that called the plug-in gets none back.

    Threads: Scope and call on the thread that calls into the host; the others on any thread. */
class PluginHostCalls
{
public:
    /** Held by a thread around each call into the host. */
    class Scope
    {
    public:
        Scope();
        ~Scope();

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        PluginThreadMark::Scope mark;
    };

    /** Whether the calling thread is inside a call into the host. */
    static bool insideCall() noexcept;

    /** Whether that thread is inside a call into the host now (it may return from it at once). */
    static bool insideCall (juce::Thread::ThreadID thread) noexcept;

    /** Thrown at the boundary of a call into the host on a message thread told to end (endThread),
        once the thread is outside every call into the host: it unwinds the thread out of the
        plug-in, and JUCE's thread ends where it catches it. Nothing of the plug-in catches it. */
    struct ThreadEnding
    {
    };

    /** Makes one call into the host, its boundary: the thread is marked for the call (Scope), and
        an exception the host throws is caught here (false returned). A thread told to end leaves
        the plug-in once the call returns (ThreadEnding), unless it is inside another call into the
        host still. It still makes the call it is at when it is told: that call is the work of the
        message it runs, which would be lost. */
    template <typename HostCall>
    static bool call (HostCall&& hostCall)
    {
        const bool returned = callWithoutEnding (std::forward<HostCall> (hostCall));
        endIfTold();
        return returned;
    }

    /** A call into the host where the thread cannot leave the plug-in after it (a destructor, an
        object half made, a host's thread): marked and guarded as call() does, and a thread told to
        end ends at its next boundary. Returns false where the host threw. */
    template <typename HostCall>
    static bool callWithoutEnding (HostCall&& hostCall)
    {
        const Scope scope;

        try
        {
            hostCall();
            return true;
        }
        catch (const abi::__forced_unwind&)
        {
            throw; // a thread being cancelled must unwind
        }
        catch (...)
        {
            hostThrew();
            return false;
        }
    }

    /** The exceptions that calls into the host threw, counted since the module was loaded. */
    static int exceptionsCaught() noexcept;

    /** What endThread does where the thread is inside a call into the host. */
    enum class InsideACall
    {
        waitForIt, // waits for the call to return, to the limit (the thread's objects must go)
        leaveIt    // returns at once: the thread ends by itself once the call returns
    };

    /** Tells the plug-in's message thread to end, and waits for it to end, at most `limit` (never
        for itself). Returns whether it ended. A thread that has not ended goes on to its end on its
        own: its Thread object must stay until then. */
    static bool endThread (juce::Thread& thread, std::chrono::milliseconds limit, InsideACall inside);

    /** The process exits (or the module goes) while the plug-in's message thread still runs: JUCE's
        own static objects may go next, so the thread must not touch JUCE again. It is told to end
        and waited for, at most `limit`, unless it is inside a call into the host: such a thread,
        now or later, never comes back from the call into the plug-in or JUCE, it stays at the
        call's boundary for the rest of the process. Never for the calling thread. Returns whether
        the thread ended. */
    static bool parkForTheExit (juce::Thread& thread, std::chrono::milliseconds limit);

    /** How long a closing thread waits for the message thread's lock before it leaves its work to
        the message thread: 2 s unless set otherwise (tests set it to watch either side of it). */
    static std::chrono::milliseconds lockWaitLimit() noexcept;
    static void setLockWaitLimit (std::chrono::milliseconds limit) noexcept;

    /** The closing threads that wait for the message thread's lock now. */
    static int closingThreadsWaiting() noexcept;

    /** Lets go of the reference with the message thread's lock held where that cannot wait on a
        call into the host; elsewhere on the message thread, later (or here, with no message loop). */
    template <typename Pointer>
    static void release (Pointer& pointer)
    {
        if (pointer == nullptr)
            return;

        // One reference, whichever copy of the function lets go of it.
        auto held = std::make_shared<Pointer> (pointer);
        pointer = {};
        runLocked ([held] { *held = {}; });
    }

    /** Runs the function with the message thread's lock held, as release() lets go of a reference:
        at once where this thread holds it or no message thread runs; after a bounded wait for the
        lock otherwise, or, when the wait ends without it, on the message thread between two of its
        callbacks (counted as work left until it has run, or was dropped with the queue). */
    static void runLocked (const std::function<void()>& function);

    /** Runs the function with the message thread's lock held, as runLocked does, or not at all
        where the bounded wait ends without the lock; returns whether it ran. */
    static bool runIfLocked (const std::function<void()>& function);

    /** Lets go of the reference on the message thread between two of its callbacks, never inside
        the call under way (which may be one of the object's own); at once without a message loop.
        Counted as work left until it has. */
    template <typename Pointer>
    static void later (Pointer& pointer)
    {
        if (pointer == nullptr)
            return;

        auto held = pointer;
        pointer = {};
        const auto left = std::make_shared<WorkLeft>();
        // The count drops once the message, and with it the reference, has gone.
        if (! juce::MessageManager::callAsync ([held, left]() mutable { held = {}; }))
            held = {};
    }

    /** One piece of work (letting go of an instance's part, deleting a view) handed to the message
        thread while it lives: the module's unload waits for none to be left before it shuts JUCE
        down, and otherwise keeps the module (see PluginSharedJuceLibrary). */
    class WorkLeft
    {
    public:
        WorkLeft();
        ~WorkLeft();

        WorkLeft (const WorkLeft&) = delete;
        WorkLeft& operator= (const WorkLeft&) = delete;
    };

    /** The work handed to the message thread that it has yet to run. */
    static int workLeft() noexcept;

    /** Waits until the message thread has run all the work handed to it, at most until the
        deadline; returns whether none is left. */
    static bool waitUntilNoWorkLeft (std::chrono::steady_clock::time_point deadline);

    /** Tells the plug-in's message thread to end (as endThread does, without waiting) once no work
        handed to it is left, where `stillEnds` then says so (it is asked with no lock of this
        class held); at once where none is left now. One at a time: a later call replaces it. */
    static void endThreadOnceNoWorkLeft (juce::Thread& thread, bool (*stillEnds)());

private:
    // Tells the message thread to end; it ends between two messages or at a call's boundary.
    static void tellToEnd (juce::Thread& thread);
    // Throws ThreadEnding on a thread endThread told to end, outside every call into the host.
    static void endIfTold();
    // Blocks for the rest of the process on the thread parkForTheExit parked.
    static void stayIfParked() noexcept;
    static void hostThrew() noexcept;
};
