#include "PluginHostCalls/PluginHostCalls.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include <pthread.h>
#include <unistd.h>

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
    // Never destroyed: a thread may still call into the host while the process's exit handlers run.
    // They live in the library's own storage rather than on the heap, so that they go with the
    // library when an unload that finished lets the host close it, instead of staying behind as a
    // block nothing points to.
    using Slots = std::array<Wait, 16>;
    alignas (Slots) static unsigned char storage[sizeof (Slots)];
    static auto* slots = new (storage) Slots();
    return *slots;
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

// The message thread endThread told to end last.
std::atomic<juce::Thread*>& threadToEnd()
{
    static std::atomic<juce::Thread*> thread { nullptr };
    return thread;
}

// Whether parkForTheExit parked a message thread, and which.
std::atomic<bool> parking { false };
std::atomic<pthread_t> parkedThread { pthread_t {} };

std::atomic<int>& hostExceptions()
{
    static std::atomic<int> count { 0 };
    return count;
}

std::atomic<long long>& lockWaitLimitMs()
{
    static std::atomic<long long> limit { 2000 };
    return limit;
}

// The work handed to the message thread and not run yet (PluginHostCalls::WorkLeft), and the
// unload's wait for it. Never destroyed: a message dropped at the process's exit still counts down.
struct LeftWork
{
    std::mutex lock;
    std::condition_variable none;
    int count = 0;
    // The message thread to tell to end once none is left (endThreadOnceNoWorkLeft).
    juce::Thread* thenEnd = nullptr;
    bool (*stillEnds)() = nullptr;
};

LeftWork& leftWork()
{
    alignas (LeftWork) static unsigned char storage[sizeof (LeftWork)];
    static auto* work = new (storage) LeftWork();
    return *work;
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

PluginHostCalls::Scope::~Scope()
{
    depth().fetch_sub (1, std::memory_order_seq_cst);
    stayIfParked();
}

void PluginHostCalls::stayIfParked() noexcept
{
    if (! parking.load (std::memory_order_seq_cst) || ! pthread_equal (parkedThread.load (std::memory_order_seq_cst), pthread_self()))
        return;

    // JUCE's static objects, and the plug-in's, may be gone: nothing of them is touched again.
    for (;;)
        ::pause();
}

bool PluginHostCalls::insideCall() noexcept { return insideMark().isSet(); }

bool PluginHostCalls::insideCall (juce::Thread::ThreadID thread) noexcept
{
    return thread != juce::Thread::ThreadID {} && insideMark().isSetFor ((pthread_t) thread);
}

int PluginHostCalls::exceptionsCaught() noexcept { return hostExceptions().load(); }

void PluginHostCalls::hostThrew() noexcept
{
    hostExceptions().fetch_add (1);
    DBG ("A call into the host threw: caught at the call");
}

void PluginHostCalls::endIfTold()
{
    auto* told = threadToEnd().load();
    if (told == nullptr || insideCall())
        return;

    if (auto* current = juce::Thread::getCurrentThread(); current == told && current->threadShouldExit())
        throw ThreadEnding {};
}

bool PluginHostCalls::endThread (juce::Thread& thread, std::chrono::milliseconds limit, InsideACall inside)
{
    if (juce::Thread::getCurrentThread() == &thread)
        return false;

    tellToEnd (thread);

    // JUCE's own stop joins the thread without limit, and kills it at a limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (thread.isThreadRunning())
    {
        if (inside == InsideACall::leaveIt && insideCall (thread.getThreadId()))
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

bool PluginHostCalls::parkForTheExit (juce::Thread& thread, std::chrono::milliseconds limit)
{
    if (juce::Thread::getCurrentThread() == &thread)
        return false;

    const auto id = (pthread_t) thread.getThreadId();
    parkedThread.store (id, std::memory_order_seq_cst);
    parking.store (true, std::memory_order_seq_cst);
    threadToEnd() = &thread;
    thread.signalThreadShouldExit();

    // One inside a call into the host now, or entering one before it ends, stays there (Scope).
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (thread.isThreadRunning())
    {
        if (insideMark().isSetFor (id) || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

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
    if (runIfLocked (function))
        return;

    // The message thread runs it between two of its callbacks.
    const auto left = std::make_shared<WorkLeft>();
    if (! juce::MessageManager::callAsync ([function, left] { function(); }))
        function();
}

PluginHostCalls::WorkLeft::WorkLeft()
{
    auto& work = leftWork();
    const std::lock_guard<std::mutex> lock (work.lock);
    ++work.count;
}

PluginHostCalls::WorkLeft::~WorkLeft()
{
    auto& work = leftWork();
    juce::Thread* thread = nullptr;
    bool (*stillEnds)() = nullptr;
    {
        const std::lock_guard<std::mutex> lock (work.lock);
        if (--work.count != 0)
            return;
        work.none.notify_all();
        thread = std::exchange (work.thenEnd, nullptr);
        stillEnds = std::exchange (work.stillEnds, nullptr);
    }

    if (thread != nullptr && stillEnds != nullptr && stillEnds())
        tellToEnd (*thread);
}

void PluginHostCalls::endThreadOnceNoWorkLeft (juce::Thread& thread, bool (*stillEnds)())
{
    auto& work = leftWork();
    {
        const std::lock_guard<std::mutex> lock (work.lock);
        work.thenEnd = nullptr;
        work.stillEnds = nullptr;
        if (work.count != 0)
        {
            work.thenEnd = &thread;
            work.stillEnds = stillEnds;
            return;
        }
    }

    if (stillEnds())
        tellToEnd (thread);
}

void PluginHostCalls::tellToEnd (juce::Thread& thread)
{
    // Also on the thread itself (the last piece of work went there): it ends after the message it
    // runs, or at the boundary of its next call into the host.
    threadToEnd() = &thread;
    thread.signalThreadShouldExit();
}

int PluginHostCalls::workLeft() noexcept
{
    auto& work = leftWork();
    const std::lock_guard<std::mutex> lock (work.lock);
    return work.count;
}

bool PluginHostCalls::waitUntilNoWorkLeft (std::chrono::steady_clock::time_point deadline)
{
    auto& work = leftWork();
    std::unique_lock<std::mutex> lock (work.lock);
    return work.none.wait_until (lock, deadline, [&] { return work.count == 0; });
}

bool PluginHostCalls::runIfLocked (const std::function<void()>& function)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager() || mm->hasStopMessageBeenSent())
    {
        function();
        return true;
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

    return locked;
}
