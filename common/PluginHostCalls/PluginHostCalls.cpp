#include "PluginHostCalls/PluginHostCalls.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
// The locks of closing threads that wait, kept for the process: the message thread may abort a
// wait just as it ends.
struct Wait
{
    std::atomic<bool> waiting { false };
    juce::MessageManager::Lock lock;
};

std::array<Wait, 16>& waits()
{
    static std::array<Wait, 16> slots;
    return slots;
}

// Calls into the host under way, on every thread.
std::atomic<int>& depth()
{
    static std::atomic<int> calls { 0 };
    return calls;
}

PluginThreadMark& insideMark()
{
    static PluginThreadMark mark;
    return mark;
}

std::atomic<long long>& lockWaitLimitMs()
{
    static std::atomic<long long> limit { 2000 };
    return limit;
}

// MessageManager::Lock::tryEnter waits until the message thread takes its message, or until the
// wait is aborted: a watch aborts it once the limit has passed (the message thread ended, or is
// held up elsewhere). Without a watch, no wait.
bool tryEnterWithin (Wait& wait)
{
    std::mutex watchLock;
    std::condition_variable watchWake;
    bool ended = false;
    std::thread watch;
    const auto limit = PluginHostCalls::lockWaitLimit();

    try
    {
        watch = std::thread ([&] {
            std::unique_lock<std::mutex> lock (watchLock);
            if (! watchWake.wait_for (lock, limit, [&] { return ended; }))
                wait.lock.abort();
        });
    }
    catch (...)
    {
        return false;
    }

    const bool entered = wait.lock.tryEnter();

    {
        const std::lock_guard<std::mutex> lock (watchLock);
        ended = true;
    }
    watchWake.notify_all();
    watch.join();
    return entered;
}
} // namespace

PluginHostCalls::Scope::Scope()
    : mark (insideMark())
{
    depth().fetch_add (1, std::memory_order_seq_cst);
    for (auto& wait : waits())
        if (wait.waiting.load (std::memory_order_seq_cst))
            wait.lock.abort();
}

PluginHostCalls::Scope::~Scope() { depth().fetch_sub (1, std::memory_order_seq_cst); }

bool PluginHostCalls::insideCall() noexcept { return insideMark().isSet(); }

std::chrono::milliseconds PluginHostCalls::lockWaitLimit() noexcept
{
    return std::chrono::milliseconds (lockWaitLimitMs().load (std::memory_order_relaxed));
}

void PluginHostCalls::setLockWaitLimit (std::chrono::milliseconds limit) noexcept
{
    lockWaitLimitMs().store ((long long) limit.count(), std::memory_order_relaxed);
}

int PluginHostCalls::closingThreadsWaiting() noexcept
{
    int count = 0;
    for (auto& wait : waits())
        count += wait.waiting.load (std::memory_order_seq_cst) ? 1 : 0;
    return count;
}

void PluginHostCalls::runLocked (const std::function<void()>& function)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager() || mm->hasStopMessageBeenSent())
    {
        function();
        return;
    }

    Wait* wait = nullptr;

    for (auto& candidate : waits())
    {
        bool expected = false;
        if (candidate.waiting.compare_exchange_strong (expected, true, std::memory_order_seq_cst))
        {
            wait = &candidate;
            break;
        }
    }

    // Without a slot (more threads closing at once than there are slots) or with a call into the
    // host under way, no wait at all. (An abort meant for an earlier wait of the slot at most
    // leaves this release to the message thread too.)
    const bool locked = wait != nullptr && depth().load (std::memory_order_seq_cst) == 0 && tryEnterWithin (*wait);

    if (locked)
    {
        function();
        wait->lock.exit();
    }

    if (wait != nullptr)
        wait->waiting.store (false, std::memory_order_seq_cst);

    // The message thread runs it between two of its callbacks.
    if (! locked && ! juce::MessageManager::callAsync (function))
        function();
}
