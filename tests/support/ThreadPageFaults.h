#pragma once

// Page faults the calling thread has taken: a first touch of a page that is not in memory yet.

#include <sys/resource.h>

#include <cstdint>

namespace qel_test
{
// Minor and major page faults this thread has taken so far.
inline std::int64_t threadPageFaults() noexcept
{
    rusage usage {};
    ::getrusage (RUSAGE_THREAD, &usage);
    return static_cast<std::int64_t> (usage.ru_minflt) + static_cast<std::int64_t> (usage.ru_majflt);
}
} // namespace qel_test
