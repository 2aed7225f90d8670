#pragma once

#include <atomic>
#include <mutex>

/** What an edit controller shares with its calls into the host, while the host closes it on a
    thread of its own (see PluginHostCalls for the rules).

    The controller's own work around its calls (what it reads and marks before and after one) runs
    under `lock`, never a call itself: the host may hold the lock its restartComponent takes while
    it closes the controller on another thread. Once closed (the host terminated the controller) no
    call into the host starts. A call keeps the controller alive (a reference of its own, taken
    with retainUnlessGoing) until it returns, also when it throws.

    The guard is shared (std::shared_ptr) with functions that may run after the controller went
    (its follow timer's). Threads: any. */
class PluginHostCallGuard
{
public:
    std::recursive_mutex lock; // held by the controller's work around the calls, never across one

    bool isClosed() const noexcept { return closed.load(); }

    /** The host terminated the controller, or it goes: no call into the host starts from now on.
        Under `lock`. */
    void close() noexcept { closed = true; }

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
    static int dropReference (int& count) noexcept { return __atomic_sub_fetch (&count, 1, __ATOMIC_ACQ_REL); }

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
    std::atomic<bool> closed { false };
};
