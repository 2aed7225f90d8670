#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// A reader/writer lock for listener lists that are walked on the audio thread.
//
// Why not pthread_rwlock: glibc's lock blocks forever when a thread that holds
// the read side asks for the write side (a listener that registers another
// listener while it is being notified). This lock reports that case as EDEADLK
// instead, so the caller gets a std::system_error rather than a hung host.
//
// Behaviour:
// - Any number of threads may hold the read side at once; the same thread may
//   take it again while it holds it (nested notifications), also while a
//   writer waits, so nested reads never deadlock.
// - The write side waits until no reader is inside and excludes everybody.
// - Same-thread misuse returns EDEADLK: write after own read, write after own
//   write, read after own write.
// - Taking and releasing the read side allocates nothing and takes no mutex,
//   so it may run on the audio thread. At most maxReaderThreads distinct
//   threads can hold the read side at once; beyond that lockRead returns
//   EAGAIN and the caller retries (ScopedRead does).
class PluginReadWriteLock
{
public:
    static constexpr int maxReaderThreads = 64;

    PluginReadWriteLock() = default;
    PluginReadWriteLock (const PluginReadWriteLock&) = delete;
    PluginReadWriteLock& operator= (const PluginReadWriteLock&) = delete;

    // Each returns 0 or an errno value (EDEADLK, EAGAIN, EPERM), like pthread.
    int lockRead() noexcept;
    int unlockRead() noexcept;
    int lockWrite();
    int unlockWrite() noexcept;

    // True when the calling thread holds the read side.
    bool isReadLockedByCurrentThread() const noexcept;

    // Holds the read side for a scope. A busy refusal (EAGAIN) is retried;
    // EDEADLK throws std::system_error.
    class ScopedRead
    {
    public:
        explicit ScopedRead (PluginReadWriteLock& lockToUse);
        ~ScopedRead();
        ScopedRead (const ScopedRead&) = delete;
        ScopedRead& operator= (const ScopedRead&) = delete;

    private:
        PluginReadWriteLock& lock;
    };

    // Holds the write side for a scope; EDEADLK throws std::system_error.
    class ScopedWrite
    {
    public:
        explicit ScopedWrite (PluginReadWriteLock& lockToUse);
        ~ScopedWrite();
        ScopedWrite (const ScopedWrite&) = delete;
        ScopedWrite& operator= (const ScopedWrite&) = delete;

    private:
        PluginReadWriteLock& lock;
    };

private:
    struct ReaderSlot
    {
        // Thread id of the holder, 0 when free. Only the owning thread writes
        // a non-zero id into its slot and clears it again.
        std::atomic<std::uint64_t> owner { 0 };
        // Nesting depth; touched only by the owning thread.
        int depth = 0;
    };

    ReaderSlot* findOwnSlot (std::uint64_t self) noexcept;
    const ReaderSlot* findOwnSlot (std::uint64_t self) const noexcept;

    std::array<ReaderSlot, maxReaderThreads> readers;
    std::atomic<int> activeReaders { 0 };    // threads currently holding the read side
    std::atomic<std::uint64_t> writer { 0 }; // thread id of the writer holding or waiting, 0 = none
    std::mutex writerMutex;                  // serialises writers (never taken by readers)
};
