#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstddef>

/** A mark that each thread sets for itself, for the lifetime of a Scope: a per-thread flag that
    needs no thread-local storage.

    A module the host loads at run time gets its thread-local storage allocated lazily, on the
    first access from each thread: a malloc (and page faults) inside whatever block of audio first
    touches it on a host thread. The threads that hold the mark are kept in a fixed table instead,
    so marking and asking allocate nothing, lock nothing and touch only the table.

    Scopes nest on one thread: the thread holds the mark until its outermost scope ends. A thread
    that finds the table full (more threads than any host runs at once) does not get the mark. */
class PluginThreadMark
{
    static constexpr pthread_t noThread {};

    struct Slot
    {
        std::atomic<pthread_t> thread { noThread }; // the thread that holds the slot, or noThread
        int depth = 0;                              // read and written by that thread only
    };

public:
    PluginThreadMark() = default;
    PluginThreadMark (const PluginThreadMark&) = delete;
    PluginThreadMark& operator= (const PluginThreadMark&) = delete;

    /** Whether the calling thread holds the mark. */
    bool isSet() const noexcept { return find (pthread_self()) != nullptr; }

    /** Whether that thread holds the mark now (it may leave it at once: a hint for a thread that
        waits for it, never a lock). */
    bool isSetFor (pthread_t thread) const noexcept { return thread != noThread && find (thread) != nullptr; }

    /** Holds the mark for the calling thread for its lifetime. */
    class Scope
    {
    public:
        explicit Scope (PluginThreadMark& mark) noexcept
            : slot (mark.enter())
        {
        }
        ~Scope()
        {
            if (slot != nullptr && --slot->depth == 0)
                slot->thread.store (noThread, std::memory_order_release);
        }
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        Slot* const slot;
    };

private:
    const Slot* find (pthread_t self) const noexcept
    {
        for (auto& slot : slots)
            if (slot.thread.load (std::memory_order_acquire) == self)
                return &slot;
        return nullptr;
    }

    Slot* enter() noexcept
    {
        const auto self = pthread_self();
        for (auto& slot : slots)
            if (slot.thread.load (std::memory_order_acquire) == self)
            {
                ++slot.depth;
                return &slot;
            }
        for (auto& slot : slots)
        {
            auto expected = noThread;
            if (slot.thread.load (std::memory_order_relaxed) == noThread
                && slot.thread.compare_exchange_strong (expected, self, std::memory_order_acq_rel))
            {
                slot.depth = 1;
                return &slot;
            }
        }
        return nullptr;
    }

    static constexpr std::size_t maximumThreads = 256;
    std::array<Slot, maximumThreads> slots {};
};

/** A boolean that each thread sets for itself, for the lifetime of a Scope, kept in a fixed table as
    the mark is: setting and reading allocate nothing and lock nothing, on any thread.

    Scopes nest on one thread: an inner scope sets the thread's value until it ends, then the outer
    scope's value holds again. A thread outside every scope, or one that finds the table full (more
    threads than any host runs at once), reads false. */
class PluginThreadFlag
{
    static constexpr pthread_t noThread {};

    struct Slot
    {
        std::atomic<pthread_t> thread { noThread }; // the thread that holds the slot, or noThread
        int depth = 0;                              // read and written by that thread only
        bool value = false;                         // read and written by that thread only
    };

public:
    PluginThreadFlag() = default;
    PluginThreadFlag (const PluginThreadFlag&) = delete;
    PluginThreadFlag& operator= (const PluginThreadFlag&) = delete;

    /** The calling thread's value: that of its innermost scope, false outside every scope. */
    bool get() const noexcept
    {
        const auto self = pthread_self();
        for (auto& slot : slots)
            if (slot.thread.load (std::memory_order_acquire) == self)
                return slot.value;
        return false;
    }

    /** Sets the calling thread's value for its lifetime; the previous value comes back after it. */
    class Scope
    {
    public:
        Scope (PluginThreadFlag& flag, bool value) noexcept
            : slot (flag.enter()),
              previous (slot != nullptr && slot->value)
        {
            if (slot != nullptr)
                slot->value = value;
        }
        ~Scope()
        {
            if (slot == nullptr)
                return;
            slot->value = previous;
            if (--slot->depth == 0)
                slot->thread.store (noThread, std::memory_order_release);
        }
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        Slot* const slot;
        const bool previous;
    };

private:
    Slot* enter() noexcept
    {
        const auto self = pthread_self();
        for (auto& slot : slots)
            if (slot.thread.load (std::memory_order_acquire) == self)
            {
                ++slot.depth;
                return &slot;
            }
        for (auto& slot : slots)
        {
            auto expected = noThread;
            if (slot.thread.load (std::memory_order_relaxed) == noThread
                && slot.thread.compare_exchange_strong (expected, self, std::memory_order_acq_rel))
            {
                slot.depth = 1;
                slot.value = false;
                return &slot;
            }
        }
        return nullptr;
    }

    static constexpr std::size_t maximumThreads = 256;
    std::array<Slot, maximumThreads> slots {};
};
