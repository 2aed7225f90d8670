#include "PluginReadWriteLock/PluginReadWriteLock.h"

#include <cerrno>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace
{
// pthread_self() is never 0 on Linux, so 0 can mark a free slot.
std::uint64_t currentThreadId() noexcept
{
    return static_cast<std::uint64_t> (pthread_self());
}
} // namespace

PluginReadWriteLock::ReaderSlot* PluginReadWriteLock::findOwnSlot (std::uint64_t self) noexcept
{
    for (auto& slot : readers)
        if (slot.owner.load (std::memory_order_relaxed) == self)
            return &slot;

    return nullptr;
}

const PluginReadWriteLock::ReaderSlot* PluginReadWriteLock::findOwnSlot (std::uint64_t self) const noexcept
{
    for (auto& slot : readers)
        if (slot.owner.load (std::memory_order_relaxed) == self)
            return &slot;

    return nullptr;
}

bool PluginReadWriteLock::isReadLockedByCurrentThread() const noexcept
{
    return findOwnSlot (currentThreadId()) != nullptr;
}

int PluginReadWriteLock::lockRead() noexcept
{
    const auto self = currentThreadId();

    if (writer.load() == self)
        return EDEADLK;

    // Nested read on this thread: already counted, and must not wait for a
    // pending writer (that writer waits for us).
    if (auto* own = findOwnSlot (self))
    {
        ++own->depth;
        return 0;
    }

    for (;;)
    {
        const auto w = writer.load();

        if (w != 0)
        {
            writer.wait (w);
            continue;
        }

        // Announce ourselves, then re-check: a writer stores its id before it
        // reads the reader count (both sequentially consistent), so either it
        // sees us or we see it.
        activeReaders.fetch_add (1);

        if (writer.load() == 0)
            break;

        if (activeReaders.fetch_sub (1) == 1)
            activeReaders.notify_all();
    }

    for (auto& slot : readers)
    {
        std::uint64_t expected = 0;

        if (slot.owner.compare_exchange_strong (expected, self))
        {
            slot.depth = 1;
            return 0;
        }
    }

    // Every slot is taken by another thread: report busy, the caller retries.
    if (activeReaders.fetch_sub (1) == 1)
        activeReaders.notify_all();

    return EAGAIN;
}

int PluginReadWriteLock::unlockRead() noexcept
{
    auto* own = findOwnSlot (currentThreadId());

    if (own == nullptr)
        return EPERM;

    if (--own->depth > 0)
        return 0;

    own->owner.store (0);

    if (activeReaders.fetch_sub (1) == 1)
        activeReaders.notify_all();

    return 0;
}

int PluginReadWriteLock::lockWrite()
{
    const auto self = currentThreadId();

    if (writer.load() == self || findOwnSlot (self) != nullptr)
        return EDEADLK;

    writerMutex.lock();
    writer.store (self);

    for (auto n = activeReaders.load(); n != 0; n = activeReaders.load())
        activeReaders.wait (n);

    return 0;
}

int PluginReadWriteLock::unlockWrite() noexcept
{
    if (writer.load() != currentThreadId())
        return EPERM;

    writer.store (0);
    writer.notify_all();
    writerMutex.unlock();
    return 0;
}

PluginReadWriteLock::ScopedRead::ScopedRead (PluginReadWriteLock& lockToUse) : lock (lockToUse)
{
    for (;;)
    {
        const auto result = lock.lockRead();

        if (result == 0)
            return;

        if (result != EAGAIN)
            throw std::system_error (result, std::generic_category(), "PluginReadWriteLock read");

        std::this_thread::yield();
    }
}

PluginReadWriteLock::ScopedRead::~ScopedRead()
{
    lock.unlockRead();
}

PluginReadWriteLock::ScopedWrite::ScopedWrite (PluginReadWriteLock& lockToUse) : lock (lockToUse)
{
    if (const auto result = lock.lockWrite(); result != 0)
        throw std::system_error (result, std::generic_category(), "PluginReadWriteLock write");
}

PluginReadWriteLock::ScopedWrite::~ScopedWrite()
{
    lock.unlockWrite();
}
