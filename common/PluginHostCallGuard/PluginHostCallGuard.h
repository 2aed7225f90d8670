#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

/** What an edit controller shares with its calls into the host, while the host closes it on a
    thread of its own (see PluginHostCalls for the rules).

    The controller's own work around its calls (what it reads and marks before and after one) runs
    under `lock`, never a call itself: the host may hold the lock its restartComponent takes while
    it closes the controller on another thread. Once closed (the host terminated the controller) no
    call into the host starts. A call keeps the controller alive (a reference of its own, taken
    with retainUnlessGoing) until it returns, also when it throws.

    No call into the host starts once the host took its handler away (setComponentHandler with
    another handler or none, terminate). A call takes the handler under `lock` and counts as under
    way from then until it returns (Call); the host's detach, also under `lock`, ends the taking of
    the old handler (detach), and then, without `lock`, waits for the calls that took it to return
    (waitForCallsUnderWay). Checking the handler again right before the call would not do alone:
    the host could detach between the check and the call, and the call would then start after the
    detach returned. A Call that makes more than one call into the host checks before each that the
    handler is still the host's (handlerStillSet): one the host holds up inside itself past the
    bound must not let the next start after the detach. The wait is bounded (detachWaitLimit): a
    call that outlasts it is one the host holds inside itself (waiting for a lock the detaching host
    holds), started before the detach; the plug-in never waits without limit for a call into the
    host, and the calls a detach waited for are not waited for again.

    The guard is shared (std::shared_ptr) with functions that may run after the controller went
    (its follow timer's). Threads: any. */
class PluginHostCallGuard
{
public:
    std::recursive_mutex lock; // held by the controller's work around the calls, never across one

    bool isClosed() const noexcept { return closed.load(); }

    /** The host terminated the controller, or it goes: no call into the host starts from now on.
        Under `lock`; the host's terminate then waits for the calls under way (waitForCallsUnderWay). */
    void close() noexcept
    {
        closed = true;
        detach();
    }

    /** One call into the host, or a few in a row, with the handler the host set: made under `lock`
        (the guard open) where the handler is taken, it counts the calls as under way until it goes. */
    class Call
    {
    public:
        explicit Call (PluginHostCallGuard& guardToUse) : guard (guardToUse)
        {
            const std::lock_guard<std::mutex> calls (guard.callsLock);
            generation = guard.generation;
            ++guard.underWay[generation];
        }

        ~Call()
        {
            {
                const std::lock_guard<std::mutex> calls (guard.callsLock);
                if (--guard.underWay[generation] == 0)
                    guard.underWay.erase (generation);
            }
            guard.callsEnded.notify_all();
        }

        /** Whether the handler the call took is still the host's: checked right before each call
            into the host after the first. */
        bool handlerStillSet() const
        {
            const std::lock_guard<std::mutex> calls (guard.callsLock);
            return generation == guard.generation;
        }

        Call (const Call&) = delete;
        Call& operator= (const Call&) = delete;

    private:
        PluginHostCallGuard& guard;
        std::uint64_t generation = 0;
    };

    /** The host took its handler away or replaced it: no call takes the old one from now on.
        Under `lock`, where the handler changes. */
    void detach() noexcept
    {
        const std::lock_guard<std::mutex> calls (callsLock);
        ++generation;
    }

    /** How long a detach waits for the calls that took the old handler: long enough for a call on
        its way into the host on a busy machine (half a second), short for a host that holds one
        inside itself. Tests set it to watch either side of it. */
    static std::chrono::milliseconds detachWaitLimit() noexcept { return std::chrono::milliseconds (detachWaitLimitMs().load()); }
    static void setDetachWaitLimit (std::chrono::milliseconds limit) noexcept { detachWaitLimitMs() = (long long) limit.count(); }

    /** After detach, without `lock`: waits until the calls that took the handler before it have
        returned, at most detachWaitLimit. Calls an earlier detach waited for are not waited for
        again, nor is the caller's own (a host that detaches from inside a call into it: pass
        PluginHostCalls::insideCall()). Returns whether none of them is under way any more. */
    bool waitForCallsUnderWay (bool callerInsideACall)
    {
        std::unique_lock<std::mutex> calls (callsLock);
        const auto before = generation;
        const auto from = waitedBefore;
        waitedBefore = before;
        const auto noneLeft = [&] {
            const auto first = underWay.lower_bound (from);
            return first == underWay.end() || first->first >= before;
        };

        if (callerInsideACall)
            return noneLeft();

        return callsEnded.wait_for (calls, detachWaitLimit(), noneLeft);
    }

    /** Takes one more reference on an object counted in `count` (the SDK's reference count of the
        controller) unless its last one is gone (it is being deleted). */
    static bool retainUnlessGoing (int& count) noexcept
    {
        auto current = __atomic_load_n (&count, __ATOMIC_ACQUIRE);
        while (current > 0)
            if (__atomic_compare_exchange_n (&count, &current, current + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                return true;

        return false;
    }

    /** Adds a reference and returns the count it made. The SDK's count on Linux returns a second,
        plain read of the count it changed: two releases at once (the host's, and a call into the
        host that kept the controller) could both read 0 and delete the controller twice. */
    static int addReference (int& count) noexcept { return __atomic_add_fetch (&count, 1, __ATOMIC_ACQ_REL); }

    /** Drops a reference and returns the count it left: the caller that gets 0 deletes the object. */
    static int dropReference (int& count) noexcept
    {
        const int left = __atomic_sub_fetch (&count, 1, __ATOMIC_ACQ_REL);
        if (auto* hook = afterDropHook().load (std::memory_order_acquire))
            hook();
        return left;
    }

    /** Runs on every thread that dropped a reference, between its change of the count and the
        return of what it left (nullptr: nothing). Tests hold releasing threads there, so that every
        release changes the count before any returns, whatever the machine's timing. */
    using Hook = void (*)();
    static std::atomic<Hook>& afterDropHook() noexcept
    {
        static std::atomic<Hook> hook { nullptr };
        return hook;
    }

    /** A reference taken for a call (retainUnlessGoing), let go of when the call ends, also when it
        throws. Letting go may delete the object: nothing of it is touched after. */
    template <typename Counted>
    class Kept
    {
    public:
        explicit Kept (Counted& objectToRelease) noexcept : object (objectToRelease) {}
        ~Kept() { object.release(); }

        Kept (const Kept&) = delete;
        Kept& operator= (const Kept&) = delete;

    private:
        Counted& object;
    };

private:
    static std::atomic<long long>& detachWaitLimitMs() noexcept
    {
        static std::atomic<long long> limit { 500 };
        return limit;
    }

    std::atomic<bool> closed { false };

    std::mutex callsLock; // guards what follows; held for a count, never across a call
    std::condition_variable callsEnded;
    std::uint64_t generation = 0;          // the host's handler, counted in detaches
    std::uint64_t waitedBefore = 0;        // the detaches waited for: calls of older generations
    std::map<std::uint64_t, int> underWay; // the calls under way, by the generation they took
};
