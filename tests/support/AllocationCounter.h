#pragma once

// Counts every heap allocation of the current thread while counting is on, at the C level, so that
// allocations inside libraries (plain malloc and posix_memalign, as FFTW uses) are seen as well as
// C++ `new`, which allocates through malloc. The interposed functions forward to glibc's allocator.
//
// A test executable that counts allocations expands QEL_DEFINE_ALLOCATION_COUNTER() once, in one
// source file. Under AddressSanitizer and ThreadSanitizer, which own the allocator (an interposed
// malloc is called before ThreadSanitizer's runtime is set up, and crashes it), nothing is
// interposed and QEL_ALLOCATION_COUNTER_AVAILABLE is 0: tests skip their checks.

#include <cstddef>

namespace qel_test
{
inline thread_local bool countingAllocations = false;
inline thread_local int allocationCount = 0;
inline thread_local std::size_t largestAllocation = 0; // bytes of the largest request while counting
/** When set, only the allocations made while it returns true are counted (on this thread): a test
    that asks "does this code allocate while it holds a lock" counts with a predicate that tells
    whether the lock is held. It must neither allocate nor lock. */
inline thread_local bool (*countOnlyWhile)() noexcept = nullptr;

inline void noteAllocation (std::size_t bytes = 0) noexcept
{
    if (countingAllocations && (countOnlyWhile == nullptr || countOnlyWhile()))
    {
        ++allocationCount;
        if (bytes > largestAllocation)
            largestAllocation = bytes;
    }
}

/** Counts the allocations of the current thread for its lifetime. */
struct CountAllocations
{
    CountAllocations()
    {
        allocationCount = 0;
        largestAllocation = 0;
        countingAllocations = true;
    }
    ~CountAllocations() { countingAllocations = false; }
    CountAllocations (const CountAllocations&) = delete;
    CountAllocations& operator= (const CountAllocations&) = delete;
    int count() const { return allocationCount; }
    std::size_t largest() const { return largestAllocation; }
};
} // namespace qel_test

using qel_test::allocationCount;
using qel_test::CountAllocations;
using qel_test::countingAllocations;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_ALLOCATION_COUNTER_AVAILABLE 0
#define QEL_DEFINE_ALLOCATION_COUNTER()
#else
#define QEL_ALLOCATION_COUNTER_AVAILABLE 1
#define QEL_DEFINE_ALLOCATION_COUNTER()                                          \
    extern "C"                                                                   \
    {                                                                            \
        void* __libc_malloc (std::size_t);                                       \
        void* __libc_calloc (std::size_t, std::size_t);                          \
        void* __libc_realloc (void*, std::size_t);                               \
        void* __libc_memalign (std::size_t, std::size_t);                        \
        void* malloc (std::size_t size)                                          \
        {                                                                        \
            qel_test::noteAllocation (size);                                     \
            return __libc_malloc (size);                                         \
        }                                                                        \
        void* calloc (std::size_t count, std::size_t size)                       \
        {                                                                        \
            qel_test::noteAllocation (count* size);                              \
            return __libc_calloc (count, size);                                  \
        }                                                                        \
        void* realloc (void* p, std::size_t size)                                \
        {                                                                        \
            qel_test::noteAllocation (size);                                     \
            return __libc_realloc (p, size);                                     \
        }                                                                        \
        void* aligned_alloc (std::size_t alignment, std::size_t size)            \
        {                                                                        \
            qel_test::noteAllocation (size);                                     \
            return __libc_memalign (alignment, size);                            \
        }                                                                        \
        void* memalign (std::size_t alignment, std::size_t size)                 \
        {                                                                        \
            qel_test::noteAllocation (size);                                     \
            return __libc_memalign (alignment, size);                            \
        }                                                                        \
        int posix_memalign (void** out, std::size_t alignment, std::size_t size) \
        {                                                                        \
            qel_test::noteAllocation (size);                                     \
            void* p = __libc_memalign (alignment, size);                         \
            if (p == nullptr)                                                    \
                return 12; /* ENOMEM */                                          \
            *out = p;                                                            \
            return 0;                                                            \
        }                                                                        \
    }
#endif
