#pragma once

// Counts every lock the current thread takes or tries while counting is on, at the C level, so that
// the locks inside JUCE and the standard library (std::mutex, std::shared_mutex, JUCE's
// CriticalSection and ReadWriteLock, std::condition_variable) are seen as well as the program's
// own: pthread mutexes (lock, timed lock, try-lock), read-write locks (read, write, timed and try)
// and waits on condition variables (plain, timed and clocked). Every attempt is counted, whether or not another thread held the
// lock at that moment, so a lock on the audio path is found on a quiet machine too; an attempt that
// finds the lock held (the interposed lock tries it first) is counted as contended as well.
//
// A test executable that counts locks expands QEL_DEFINE_LOCK_COUNTER() once, in one source file:
// its functions replace glibc's in the whole process and forward to them. Under a sanitizer, which
// intercepts the same functions, nothing is interposed and QEL_LOCK_COUNTER_AVAILABLE is 0: tests skip
// their checks.

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <pthread.h>

namespace qel_test
{
struct LockSite
{
    const void* caller = nullptr; // the return address in the function that took the lock
    const void* lock = nullptr;
    const char* what = ""; // the function that was called
    int count = 0;
    int contended = 0;
};

struct LockTally
{
    int attempts = 0;  // locks taken or waited for (a try-lock is not one)
    int tries = 0;     // try-locks
    int contended = 0; // attempts and tries that found the lock held
    static constexpr int maximumSites = 32;
    std::array<LockSite, maximumSites> sites {}; // the distinct (caller, lock) pairs, first come
    int numSites = 0;
};

inline thread_local bool countingLocks = false;
inline thread_local LockTally lockTally;
/** When set, only the locks taken while it returns true are counted (on this thread): a test that asks
    "does a block lock" counts with a predicate that tells whether the thread is inside a block. It
    must neither lock nor allocate. */
inline thread_local bool (*countLocksOnlyWhile)() noexcept = nullptr;

inline bool countsLocks() noexcept
{
    return countingLocks && (countLocksOnlyWhile == nullptr || countLocksOnlyWhile());
}

inline void noteLock (const char* what, const void* lock, const void* caller, bool isTry, bool contended) noexcept
{
    auto& t = lockTally;
    (isTry ? t.tries : t.attempts) += 1;
    t.contended += contended ? 1 : 0;
    for (int i = 0; i < t.numSites; ++i)
        if (t.sites[(std::size_t) i].caller == caller && t.sites[(std::size_t) i].lock == lock)
        {
            ++t.sites[(std::size_t) i].count;
            t.sites[(std::size_t) i].contended += contended ? 1 : 0;
            return;
        }
    if (t.numSites < LockTally::maximumSites)
        t.sites[(std::size_t) t.numSites++] = { caller, lock, what, 1, contended ? 1 : 0 };
}

/** Adds one tally (a block's) to another (a run's). Not while counting. */
inline void mergeLockTally (LockTally& into, const LockTally& from) noexcept
{
    into.attempts += from.attempts;
    into.tries += from.tries;
    into.contended += from.contended;
    for (int i = 0; i < from.numSites; ++i)
    {
        const auto& site = from.sites[(std::size_t) i];
        int j = 0;
        while (j < into.numSites && ! (into.sites[(std::size_t) j].caller == site.caller && into.sites[(std::size_t) j].lock == site.lock))
            ++j;
        if (j < into.numSites)
        {
            into.sites[(std::size_t) j].count += site.count;
            into.sites[(std::size_t) j].contended += site.contended;
        }
        else if (into.numSites < LockTally::maximumSites)
            into.sites[(std::size_t) into.numSites++] = site;
    }
}

/** Counts the locks of the current thread for its lifetime. */
struct CountLocks
{
    CountLocks() noexcept
    {
        lockTally = {};
        countingLocks = true;
    }
    ~CountLocks() { countingLocks = false; }
    CountLocks (const CountLocks&) = delete;
    CountLocks& operator= (const CountLocks&) = delete;
    const LockTally& tally() const noexcept { return lockTally; }
};

/** The sites of a tally, one a line: the function called, how often, how often contended, the
    caller (named by `name`, given the caller's address: support/CodeSymbols.h names functions) and
    the lock's address. */
template <typename Name>
std::string describeLockSites (const LockTally& tally, Name&& name)
{
    std::string text;
    for (int i = 0; i < tally.numSites; ++i)
    {
        const auto& site = tally.sites[(std::size_t) i];
        char counts[128];
        std::snprintf (counts, sizeof counts, " x%d (%d contended) from ", site.count, site.contended);
        char lock[64];
        std::snprintf (lock, sizeof lock, ", lock %p\n", site.lock);
        text += std::string ("  ") + site.what + counts + name (site.caller) + lock;
    }
    return text;
}

namespace lock_counter_detail
{
/** glibc's own function of that name (and version), looked up on its first use: the lock functions
    run before any static initialiser of this program has. */
template <typename Function>
Function next (std::atomic<void*>& slot, const char* name, const char* version = nullptr) noexcept
{
    void* f = slot.load (std::memory_order_relaxed);
    if (f == nullptr)
    {
        f = version != nullptr ? dlvsym (RTLD_NEXT, name, version) : dlsym (RTLD_NEXT, name);
        slot.store (f, std::memory_order_relaxed);
    }
    return reinterpret_cast<Function> (f);
}
} // namespace lock_counter_detail
} // namespace qel_test

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_LOCK_COUNTER_AVAILABLE 0
#define QEL_DEFINE_LOCK_COUNTER()
#else
#define QEL_LOCK_COUNTER_AVAILABLE 1
// Each lock is tried first while counting, to tell a contended attempt; a try that finds the lock free
// has taken it, as the lock itself would have. glibc's functions are found with dlsym (RTLD_NEXT) on
// their first use (the condition variables' current version by name).
#define QEL_DEFINE_LOCK_COUNTER()                                                                                               \
    namespace qel_test::lock_counter_detail                                                                                     \
    {                                                                                                                           \
    std::atomic<void*> mutexLock, mutexTrylock, mutexTimedlock, rwlockRdlock, rwlockWrlock, rwlockTryrdlock,                    \
        rwlockTrywrlock, condWait, condTimedwait, condClockwait;                                                                \
    using MutexFn = int (*) (pthread_mutex_t*);                                                                                 \
    using RwlockFn = int (*) (pthread_rwlock_t*);                                                                               \
    }                                                                                                                           \
    extern "C"                                                                                                                  \
    {                                                                                                                           \
        int pthread_mutex_lock (pthread_mutex_t* m)                                                                             \
        {                                                                                                                       \
            using namespace qel_test::lock_counter_detail;                                                                      \
            const auto lock = next<MutexFn> (mutexLock, "pthread_mutex_lock");                                                  \
            if (! qel_test::countsLocks())                                                                                      \
                return lock (m);                                                                                                \
            const int tried = next<MutexFn> (mutexTrylock, "pthread_mutex_trylock") (m);                                        \
            qel_test::noteLock ("pthread_mutex_lock", m, __builtin_return_address (0), false, tried == EBUSY);                  \
            return tried == EBUSY ? lock (m) : tried;                                                                           \
        }                                                                                                                       \
        int pthread_mutex_trylock (pthread_mutex_t* m)                                                                          \
        {                                                                                                                       \
            using namespace qel_test::lock_counter_detail;                                                                      \
            const int result = next<MutexFn> (mutexTrylock, "pthread_mutex_trylock") (m);                                       \
            if (qel_test::countsLocks())                                                                                        \
                qel_test::noteLock ("pthread_mutex_trylock", m, __builtin_return_address (0), true, result == EBUSY);           \
            return result;                                                                                                      \
        }                                                                                                                       \
        int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t)                                              \
        {                                                                                                                       \
            using namespace qel_test::lock_counter_detail;                                                                      \
            if (qel_test::countsLocks())                                                                                        \
                qel_test::noteLock ("pthread_mutex_timedlock", m, __builtin_return_address (0), false, false);                  \
            return next<int (*) (pthread_mutex_t*, const struct timespec*)> (mutexTimedlock, "pthread_mutex_timedlock") (m, t); \
        }                                                                                                                       \
        int pthread_rwlock_rdlock (pthread_rwlock_t* l)                                                                         \
        {                                                                                                                       \
            using namespace qel_test::lock_counter_detail;                                                                      \
            const auto lock = next<RwlockFn> (rwlockRdlock, "pthread_rwlock_rdlock");                                           \
            if (! qel_test::countsLocks())                                                                                      \
                return lock (l);                                                                                                \
            const int tried = next<RwlockFn> (rwlockTryrdlock, "pthread_rwlock_tryrdlock") (l);                                 \
            qel_test::noteLock ("pthread_rwlock_rdlock", l, __builtin_return_address (0), false, tried == EBUSY);               \
            return tried == EBUSY ? lock (l) : tried;                                                                           \
        }                                                                                                                       \
        int pthread_rwlock_wrlock (pthread_rwlock_t* l)                                                                         \
        {                                                                                                                       \
            using namespace qel_test::lock_counter_detail;                                                                      \
            const auto lock = next<RwlockFn> (rwlockWrlock, "pthread_rwlock_wrlock");                                           \
            if (! qel_test::countsLocks())                                                                                      \
                return lock (l);                                                                                                \
            const int tried = next<RwlockFn> (rwlockTrywrlock, "pthread_rwlock_trywrlock") (l);                                 \
            qel_test::noteLock ("pthread_rwlock_wrlock", l, __builtin_return_address (0), false, tried == EBUSY);               \
            return tried == EBUSY ? lock (l) : tried;                                                                           \
        }                                                                                                                       \
        int pthread_rwlock_tryrdlock (pthread_rwlock_t* l)                                                                      \
        {                                                                                                                       \
            using namespace qel_test::lock_counter_detail;                                                                      \
            const int result = next<RwlockFn> (rwlockTryrdlock, "pthread_rwlock_tryrdlock") (l);                                \
            if (qel_test::countsLocks())                                                                                        \
                qel_test::noteLock ("pthread_rwlock_tryrdlock", l, __builtin_return_address (0), true, result == EBUSY);        \
            return result;                                                                                                      \
        }                                                                                                                       \
        int pthread_rwlock_trywrlock (pthread_rwlock_t* l)                                                                      \
        {                                                                                                                       \
            using namespace qel_test::lock_counter_detail;                                                                      \
            const int result = next<RwlockFn> (rwlockTrywrlock, "pthread_rwlock_trywrlock") (l);                                \
            if (qel_test::countsLocks())                                                                                        \
                qel_test::noteLock ("pthread_rwlock_trywrlock", l, __builtin_return_address (0), true, result == EBUSY);        \
            return result;                                                                                                      \
        }                                                                                                                       \
        int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)                                                           \
        {                                                                                                                       \
            using namespace qel_test::lock_counter_detail;                                                                      \
            if (qel_test::countsLocks())                                                                                        \
                qel_test::noteLock ("pthread_cond_wait", c, __builtin_return_address (0), false, true);                         \
            return next<int (*) (pthread_cond_t*, pthread_mutex_t*)> (condWait, "pthread_cond_wait", "GLIBC_2.3.2") (c, m);     \
        }                                                                                                                       \
        int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)                            \
        {                                                                                                                       \
            using namespace qel_test::lock_counter_detail;                                                                      \
            if (qel_test::countsLocks())                                                                                        \
                qel_test::noteLock ("pthread_cond_timedwait", c, __builtin_return_address (0), false, true);                    \
            return next<int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*)> (                                  \
                condTimedwait, "pthread_cond_timedwait", "GLIBC_2.3.2") (c, m, t);                                              \
        }                                                                                                                       \
        int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t)           \
        {                                                                                                                       \
            using namespace qel_test::lock_counter_detail;                                                                      \
            if (qel_test::countsLocks())                                                                                        \
                qel_test::noteLock ("pthread_cond_clockwait", c, __builtin_return_address (0), false, true);                    \
            return next<int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*)> (                       \
                condClockwait, "pthread_cond_clockwait") (c, m, clock, t);                                                      \
        }                                                                                                                       \
    }
#endif
