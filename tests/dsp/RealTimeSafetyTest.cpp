#include <gtest/gtest.h>

#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"
#include "PluginMinimumPhase/PluginMinimumPhase.h"
#include "PluginOverlapAddConvolver/PluginOverlapAddConvolver.h"

#include <cstddef>
#include <cstdlib>
#include <vector>

// Counts every heap allocation of the current thread while counting is on, at the C level, so
// that allocations inside FFTW (plain malloc and posix_memalign) are seen as well as C++ `new`.
// The interposed functions forward to glibc's own allocator. Under AddressSanitizer, which owns
// the allocator itself, the check is left out.
#if ! defined (__SANITIZE_ADDRESS__)
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
}

namespace
{
thread_local bool countingAllocations = false;
thread_local int allocationCount = 0;

inline void noteAllocation() noexcept
{
    if (countingAllocations)
        ++allocationCount;
}

struct CountAllocations
{
    CountAllocations() { allocationCount = 0; countingAllocations = true; }
    ~CountAllocations() { countingAllocations = false; }
    int count() const { return allocationCount; }
};
} // namespace

extern "C"
{
void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12;  // ENOMEM
    *out = p;
    return 0;
}
}
#endif

TEST (RealTimeSafety, ProcessingAndDesignAllocateNothingAfterPrepare)
{
#if defined (__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#endif
    PluginOverlapAddConvolver conv;
    PluginMinimumPhase minimumPhase;
    PluginFFTAnalyzer analyzer;
    PluginOverlapAddConvolver::ConvolverSlot active, spare;
    {
        CountAllocations setUp;  // the counter does see allocations: prepare makes buffers and plans
        ASSERT_TRUE (conv.prepare (4097));
        ASSERT_TRUE (minimumPhase.prepare (4097));
        ASSERT_TRUE (analyzer.prepare (16384, PluginFFTAnalyzer::windowKaiser, 7.0));
        ASSERT_TRUE (conv.prepareSlot (active));
        ASSERT_TRUE (conv.prepareSlot (spare));
        EXPECT_GT (setUp.count(), 0);
    }

    std::vector<double> taps (4097, 0.0), spectrum (16384), inD (30000, 0.25), outD (30000);
    std::vector<float> inF (30000, 0.5f), outF (30000), mags (8193);
    taps[2048] = 1.0;
    taps[2050] = 0.25;
    taps[2046] = 0.25;

    CountAllocations counter;
    minimumPhase.design (taps.data(), 4097, 48000.0, 1000.0);
    conv.setFilter (active, taps.data(), 4097);
    conv.setFilter (spare, taps.data(), 4097);
    for (int block : { 1, 64, 512, 12288, 12289, 30000 })
    {
        conv.convolve (active, inF.data(), outF.data(), block);
        conv.convolve (active, inD.data(), outD.data(), block, 2.0);
        conv.convolve (spare, inF.data(), outD.data(), block);
        conv.convolve (spare, inD.data(), outF.data(), block);
        conv.convolve (spare, inD.data(), (double*) nullptr, block);
    }
    conv.copyTail (active, spare);
    conv.resetSlot (active);
    analyzer.analyze (inF.data(), mags.data());
    analyzer.transformForward (inD.data(), spectrum.data());
    analyzer.multiplySpectra (spectrum.data(), spectrum.data(), spectrum.data(), 0.5f);
    analyzer.transformInverse (spectrum.data(), outD.data());
    analyzer.reorder (spectrum.data(), outD.data());
    analyzer.getMagnitudes (spectrum.data(), mags.data(), false);
    EXPECT_EQ (counter.count(), 0);
}
