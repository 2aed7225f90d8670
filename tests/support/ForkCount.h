#pragma once

// How often this process has forked: every fork() of it, whichever module calls it (a program started
// with posix_spawn is not one). A fork write-protects every page of the process, and each thread's next
// write to each of them faults. The C library runs the handler registered here after every fork().

#include <pthread.h>

#include <atomic>

namespace qel_test
{
/** Forks since the first call (which starts the count). */
inline int forksSoFar()
{
    static std::atomic<int> forks { 0 };
    [[maybe_unused]] static const int registered = pthread_atfork (
        nullptr, [] { forks.fetch_add (1); }, nullptr);
    return forks.load();
}
} // namespace qel_test
