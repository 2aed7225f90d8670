#include "EngineTestSupport.h"

#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include <gtest/gtest.h>

// The flat contour only delays: in either phase mode the output must be the input delayed by exactly
// the latency the engine reports to the host, whatever the host block sizes.
TEST (EngineProcessing, OutputIsInputDelayedByReportedLatencyInBothPhaseModes)
{
    for (const int phase : { static_cast<int> (LoudnessContourFIR::phaseMinimum), static_cast<int> (LoudnessContourFIR::phaseLinear) })
    {
        SCOPED_TRACE (phase);
        Loudness engine;
        engine.setInt (PluginParamInt::loudnessContourType, 0, false, nullptr);
        engine.setInt (PluginParamInt::phaseMode, phase, false, nullptr);
        engine.setBool (PluginParamBool::delayCompensation, true, false, nullptr);
        engine.prepareToPlay (1024, 2, 2, 48000.0);

        const int latency = engine.getLatencySamples();
        ASSERT_GT (latency, 0);
        EXPECT_EQ (latency, engine.getProcessingLatency());

        const auto input = makeSine (2, 48000, 997.0, 48000.0, 0.5f);
        const auto output = runInRandomBlocks (engine, input, 1024, 7u + static_cast<unsigned> (phase));
        EXPECT_LT (maxDelayedError (output, input[0], latency), 1.0e-4f);
    }
}
