// The ramp step of the product's ramp processor, and the engine's jump policies against the
// product's features.

#include "LoudnessTest/LoudnessTest.h"

#include "Ebur128State/Ebur128State.h"
#include "LoudnessRampProcessor/LoudnessRampProcessor.h"
#include "PluginTests/PluginTests.h"

#include <limits>
#include <string>
#include <vector>

void LoudnessTest::startRampProcessorTests (PluginTests* tests)
{
    for (const int blockSize : { 44, 32, 16384 })
    {
        tests->queueTest (
            getTestTypeName (rampProcessorTestType), "RampProcessorTest (blockSize: " + std::to_string (blockSize) + ")",
            [blockSize] {
                LoudnessTest fixture (rampProcessorTestType);
                fixture.runRampProcessorTest (blockSize);
            },
            true);
    }
}

void LoudnessTest::runRampProcessorTest (int blockSize)
{
    const int n = blockSize;

    for (int repetition = 0; repetition < 100; ++repetition)
    {
        const std::vector<float> src ((std::size_t) n, 1.0f);
        std::vector<float> rmp ((std::size_t) n, -std::numeric_limits<float>::infinity());

        // A ramp without a step is unity gain at unity loudness: the block comes out unchanged.
        for (const bool loudnessScale : { false, true })
        {
            const float zeroLoudness = gainToDecibels (loudnessScale, 1.0f);
            const float rmpActual = LoudnessRampProcessor::applyRamp (loudnessScale, zeroLoudness, 0.0f, n, src.data(), rmp.data());
            LOUDNESS_EXPECT (rmpActual == zeroLoudness);

            int i = 0;
            while (i < n && src[(std::size_t) i] == rmp[(std::size_t) i])
                ++i;
            if (i < n)
                LOUDNESS_EXPECT (src[i] == rmp[i]);
        }

        // Ramps that fall by 0, 1, 0.5, 0.25, 2 and 4 units over the block end on their target
        // exactly, also where the step is no exact binary fraction (44 samples).
        const float h = -1.0f / (float) n;
        for (const bool loudnessScale : { false, true })
        {
            const float start = gainToDecibels (loudnessScale, 1.0f);
            for (const float step : { 0.0f, h, 0.5f * h, 0.25f * h, 2.0f * h, 4.0f * h })
            {
                const float targetLoud = (float) n * step + start;
                const float rmpOutLoudness = LoudnessRampProcessor::applyRamp (loudnessScale, start, step, n, src.data(), rmp.data());
                LOUDNESS_EXPECT (rmpOutLoudness == targetLoud);
            }
        }
    }
}

//==============================================================================
void LoudnessTest::startDiscontinuityTests (PluginTests* tests)
{
    tests->queueTest (
        getTestTypeName (discontinuityTestType), "Discontinuity",
        [] {
            LoudnessTest fixture (discontinuityTestType);
            fixture.runDiscontinuityTest();
        },
        true);
}

void LoudnessTest::runDiscontinuityTest()
{
    // Both policies are constants of the build: this holds them to the features they follow.
    const bool hasAnalysis = LoudnessProductFeatures::hasAnalysis;
    const bool isOptimizer = LoudnessProductFeatures::isOptimizer;
    LOUDNESS_EXPECT (Loudness::jumpOnReset() == ! hasAnalysis);
    LOUDNESS_EXPECT (Loudness::jumpOnDiscontinuity() == (isOptimizer));
}
