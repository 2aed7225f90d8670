// The FIR contour allocates nothing while it processes, also when it redesigns and crossfades every block.

#include <gtest/gtest.h>

#include "ContourFIRFixture.h"

#include <cstddef>
#include <cstdlib>

#include "support/AllocationCounter.h"

QEL_DEFINE_ALLOCATION_COUNTER()

TEST (ContourFIRRealTime, ProcessingAllocatesNothingAfterPrepare)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#else
    for (const int phaseMode : { LoudnessContourFIR::phaseLinear, LoudnessContourFIR::phaseMinimum })
    {
        for (const int loudnessType : { 0, 5 }) // per-channel and shared mode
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

TEST (ContourFIRRealTime, ResetAllocatesNothing)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#else
    for (const int phaseMode : { LoudnessContourFIR::phaseLinear, LoudnessContourFIR::phaseMinimum })
    {
        ContourFIRFixture f;
        f.setContour (3, 60.0f, 80.0f);
        f.prepare (2, phaseMode);
        const auto input = makeSine (440.0, 48000.0, 512);
        std::vector<double> out (512);
        f.fir.process (0, input.data(), out.data(), 512, 1.0);
        allocationCount = 0;
        countingAllocations = true;
        f.fir.reset();
        countingAllocations = false;
        EXPECT_EQ (allocationCount, 0) << "phase mode " << phaseMode;
        EXPECT_EQ (f.fir.getDesignCount(), 1) << "the linked pair's filter is designed afresh, once";
    }
#endif
}
