#include <gtest/gtest.h>

#include "MeterSignals.h"

#include <cstddef>
#include <cstdlib>

// Counts every heap allocation of the current thread while counting is on, at the C level, so that
// operator new and plain malloc are both seen. Left out under AddressSanitizer, which owns the allocator.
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
        return 12;   // ENOMEM
    *out = p;
    return 0;
}
}
#endif

TEST (MeterRealTime, ProcessingAllocatesNothingAfterConfiguration)
{
#if defined (__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#else
    using namespace loudness_meter_test;
    constexpr int hop = 480;
    const juce::Array<int> types { juce::AudioChannelSet::left, juce::AudioChannelSet::right, juce::AudioChannelSet::LFE };

    // Signals made before counting.
    Sine sine (-12.0);
    std::vector<float> left = sine.next (hop * 500);
    std::vector<double> right (left.begin(), left.end());

    allocationCount = 0;
    countingAllocations = true;
    LoudnessMeter meter;
    meter.setLoudnessRangeEnabled (true);
    meter.configure (3, LoudnessMeter::allTypes, hop, true, std::nullopt, rate, &types);
    const int afterConfigure = allocationCount;
    EXPECT_GT (afterConfigure, 0);   // the counter sees the states being built

    allocationCount = 0;
    meter.armAdaptiveStartup (true);
    meter.adaptiveEdges = true;
    float sink = 0.0f;
    for (int b = 0; b < 500; ++b)
    {
        if (b == 200)
            meter.setWeighting (3);            // a weighting change mid-run
        if (b == 300)
            meter.setIntegratedMode (1);
        meter.process (0, left.data() + b * hop, hop);
        meter.process (1, right.data() + b * hop, hop);   // the double path
        meter.process (2, (const float*) nullptr, hop);   // silence
        meter.updateLoudnessRange();
        for (int type = 0; type < 12; ++type)
        {
            sink += meter.getMeasurement (0, type, false) + meter.getMeasurement (1, type, true);
            sink += meter.getWindowMaximum (0, type, 1);
        }
    }
    countingAllocations = false;
    EXPECT_EQ (allocationCount, 0);
    EXPECT_FALSE (std::isnan (sink));
    EXPECT_NEAR (meter.getMeasurement (0, 3 /* true peak */, false), -12.0, 0.1);
#endif
}
