/*
 * Checks a read-write lock from two sides: calls that return an error number, and scoped guards
 * that turn a refused lock into an exception. The first tests stay on one thread and expect misuse
 * to be reported at once instead of blocking. The later ones add threads: a short wait that must
 * time out shows a thread is held back, and a wait bounded by hangLimitMs shows it gets in after
 * the release. The last test drops the timing and checks under load that a plain int stays
 * consistent.
 */
#include "PluginReadWriteLock/PluginReadWriteLock.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

using namespace std::chrono_literals;

TEST (PluginReadWriteLock, WriteWhileHoldingOwnReadThrowsInsteadOfHanging)
{
    PluginReadWriteLock lock;
    // This guard outlives the try block, so the write attempt below comes from a thread that still
    // holds the read side.
    PluginReadWriteLock::ScopedRead read (lock);

    try
    {
        PluginReadWriteLock::ScopedWrite write (lock);
        FAIL() << "write lock granted to a thread that holds the read lock";
    }
    catch (const std::system_error& e)
    {
        // The guard carries the same error number that lockWrite() returns for this kind of
        // misuse, so callers can tell a self-deadlock from other system errors.
        EXPECT_EQ (e.code().value(), EDEADLK);
    }
}

TEST (PluginReadWriteLock, SameThreadMisuseReportsDeadlock)
{
    PluginReadWriteLock lock;

    ASSERT_EQ (lock.lockWrite(), 0);
    EXPECT_EQ (lock.lockWrite(), EDEADLK);
    // Asking for the read side while holding the write side is refused too; the write lock does
    // not include a nested read.
    EXPECT_EQ (lock.lockRead(), EDEADLK);
    EXPECT_EQ (lock.unlockWrite(), 0);

    // Free again afterwards.
    EXPECT_EQ (lock.lockWrite(), 0);
    EXPECT_EQ (lock.unlockWrite(), 0);
    // With nothing held any more, an unmatched unlock must report EPERM and not disturb the lock.
    EXPECT_EQ (lock.unlockRead(), EPERM);
}

TEST (PluginReadWriteLock, ReadersShareWritersExclude)
{
    PluginReadWriteLock lock;
    ASSERT_EQ (lock.lockRead(), 0);

    // Another thread reads while we hold the read side.
    auto otherRead = std::async (std::launch::async, [&] {
        const auto r = lock.lockRead();
        if (r == 0)
            lock.unlockRead();
        return r;
    });
    ASSERT_EQ (otherRead.wait_for (std::chrono::milliseconds (qel_test::hangLimitMs)), std::future_status::ready);
    EXPECT_EQ (otherRead.get(), 0);

    // A writer must wait until we release.
    std::atomic<bool> writerInside { false };
    // The result of lockWrite() is not checked here; writerInside is the evidence that the writer
    // got past it.
    auto writer = std::async (std::launch::async, [&] {
        lock.lockWrite();
        writerInside = true;
        lock.unlockWrite();
    });

    EXPECT_EQ (writer.wait_for (100ms), std::future_status::timeout);
    EXPECT_FALSE (writerInside.load());

    // A nested read on a thread that already reads passes a waiting writer.
    ASSERT_EQ (lock.lockRead(), 0);
    // This gives back only the nested read. The read taken at the top of the test is still held,
    // so the writer stays outside until the next unlock.
    EXPECT_EQ (lock.unlockRead(), 0);

    EXPECT_EQ (lock.unlockRead(), 0);
    ASSERT_EQ (writer.wait_for (std::chrono::milliseconds (qel_test::hangLimitMs)), std::future_status::ready);
    EXPECT_TRUE (writerInside.load());
}

TEST (PluginReadWriteLock, ReaderWaitsForWriter)
{
    PluginReadWriteLock lock;
    ASSERT_EQ (lock.lockWrite(), 0);

    std::atomic<bool> readerInside { false };
    auto reader = std::async (std::launch::async, [&] {
        PluginReadWriteLock::ScopedRead read (lock);
        readerInside = true;
    });

    EXPECT_EQ (reader.wait_for (100ms), std::future_status::timeout);
    EXPECT_FALSE (readerInside.load());

    lock.unlockWrite();
    ASSERT_EQ (reader.wait_for (std::chrono::milliseconds (qel_test::hangLimitMs)), std::future_status::ready);
    EXPECT_TRUE (readerInside.load());
}

TEST (PluginReadWriteLock, ManyThreadsReadAndWriteWithoutLosingExclusion)
{
    PluginReadWriteLock lock;
    int shared = 0; // written only under the write side
    std::atomic<bool> torn { false };

    // Between the two increments the value is odd, so a reader that gets in during a write can see
    // the half-done state. The int is deliberately not atomic: the lock is all that orders access
    // to it.
    auto writerTask = [&] {
        for (int i = 0; i < 2000; ++i)
        {
            PluginReadWriteLock::ScopedWrite w (lock);
            shared += 1;
            shared += 1; // readers must never see an odd value
        }
    };

    auto readerTask = [&] {
        for (int i = 0; i < 20000; ++i)
        {
            PluginReadWriteLock::ScopedRead r (lock);
            if (shared % 2 != 0)
                torn = true;
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back (writerTask);
    for (int i = 0; i < 6; ++i)
        threads.emplace_back (readerTask);
    for (auto& t : threads)
        t.join();

    EXPECT_FALSE (torn.load());
    // Two writers, 2000 rounds each, two increments a round: 8000. If two writers overlapped, lost
    // increments would leave the sum short.
    EXPECT_EQ (shared, 2 * 2000 * 2);
}
