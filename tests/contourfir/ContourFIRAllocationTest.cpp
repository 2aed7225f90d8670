// The FIR contour allocates nothing while it processes, also when it redesigns and crossfades every block.

#include <gtest/gtest.h>

#include "ContourFIRFixture.h"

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

TEST (ContourFIRRealTime, ProcessingAllocatesNothingAfterPrepare)
{
#if defined (__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#else
    for (const int phaseMode : { LoudnessContourFIR::phaseLinear, LoudnessContourFIR::phaseMinimum })
    {
        for (const int loudnessType : { 0, 5 })  // per-channel and shared mode
        {
            ContourFIRFixture f;
            f.setContour (3, 60.0f, 80.0f);
            f.setInt (PluginParamInt::loudnessTypeV2, loudnessType);
            f.setInt (PluginParamInt::ballisticsType, 0);
            f.setFloat (PluginParamFloat::ditherStrength, 0.5f);
            f.params.setBool (PluginParamBool::adaptiveSPL, true, false, nullptr);
            f.setInt (PluginParamInt::calibrationSignalTypeV2, 1);
            f.prepare (6, phaseMode, 48000.0, juce::AudioChannelSet::create5point1());

            const auto input = makeSine (440.0, 48000.0, 512);
            const std::vector<float> inputF (input.begin(), input.end());
            std::vector<float> outF (512);
            std::vector<double> outD (512);
            const float calibration = f.feature.getCalibrationLevel();

            allocationCount = 0;
            countingAllocations = true;
            for (int b = 0; b < 40; ++b)
            {
                // The level moves every block, so every block redesigns.
                f.feature.setMeasuredLoudness (calibration + static_cast<float> (b % 7));
                f.fir.setProcessedHops (b);
                f.params.setBool (PluginParamBool::playCalibrationSignal, b % 10 == 9, false, nullptr);
                f.fir.process (0, inputF.data(), outF.data(), 512, 1.0);
                f.fir.process (1, input.data(), outD.data(), 512, 2.0);
                f.fir.process (2, inputF.data(), outD.data(), 512, 1.0);
                f.fir.process (3, input.data(), outF.data(), 512, 1.0);
                f.fir.process (4, static_cast<const float*> (nullptr), outF.data(), 512, 1.0);
                f.fir.process (5, inputF.data(), static_cast<float*> (nullptr), 512, 1.0);
                (void) f.fir.getAverageGainDb();
                (void) f.fir.consumeResponseChanged (0);
            }
            countingAllocations = false;
            EXPECT_EQ (allocationCount, 0) << "phase mode " << phaseMode << ", loudness type " << loudnessType;
            EXPECT_GE (f.fir.getDesignCount(), 39) << "every block after the first redesigns";
        }
    }
#endif
}
