/*
 * Counts heap allocations while a configured meter runs, and expects none. Configuration may
 * allocate; after it the counter is reset, and 500 blocks of float, double and null input pass
 * through, mixed with setting changes and readings. Under the address sanitizer the test is
 * skipped.
 */
#include <gtest/gtest.h>

#include "MeterSignals.h"

#include <cstddef>
#include <cstdlib>

#include "support/AllocationCounter.h"

QEL_DEFINE_ALLOCATION_COUNTER()

TEST (MeterRealTime, ProcessingAllocatesNothingAfterConfiguration)
{
#if defined(__SANITIZE_ADDRESS__)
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
    // Saved first, so the check below works on a fixed number while counting is still on.
    const int afterConfigure = allocationCount;
    EXPECT_GT (afterConfigure, 0); // the counter sees the states being built

    allocationCount = 0;
    meter.armAdaptiveStartup (true);
    meter.adaptiveEdges = true;
    // Summing the readings lets one check at the end catch a NaN; readings of minus infinity add
    // up without producing one.
    float sink = 0.0f;
    for (int b = 0; b < 500; ++b)
    {
        if (b == 200)
            meter.setWeighting (3); // a weighting change mid-run
        if (b == 300)
            meter.setIntegratedMode (1);
        meter.process (0, left.data() + b * hop, hop);
        meter.process (1, right.data() + b * hop, hop); // the double path
        meter.process (2, (const float*) nullptr, hop); // silence
        meter.updateLoudnessRange();
        for (int type = 0; type < 12; ++type)
        {
            sink += meter.getMeasurement (0, type, false) + meter.getMeasurement (1, type, true);
            sink += meter.getWindowMaximum (0, type, 1);
        }
    }
    // Counting stops before the assertions, whose own allocations would otherwise be charged to
    // the meter.
    countingAllocations = false;
    EXPECT_EQ (allocationCount, 0);
    EXPECT_FALSE (std::isnan (sink));
    EXPECT_NEAR (meter.getMeasurement (0, 3 /* true peak */, false), -12.0, 0.1);
#endif
}
