// The ramp step of the product's ramp processor; the engine's jump policies against the product's
// features, and its handling of jumps in the host position.

#include "LoudnessTest/LoudnessTest.h"

#include "Ebur128State/Ebur128State.h"
#include "LoudnessRampProcessor/LoudnessRampProcessor.h"
#include "PluginTests/PluginTests.h"

#include <limits>
#include <mutex>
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

    // Blocks at the host positions they continue count no discontinuity; a jump forward or back
    // counts exactly one, and the recorded rows follow the positions across it.
    constexpr double rate = 48000.0;
    const int blockSize = getBlocksize();
    prepareToPlay (blockSize, 2, 2, rate);
    prepareProcessing (2, 2, false, rate);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::Random random (0);
    const auto play = [&] (int firstBlock, int blocks) {
        for (int b = firstBlock; b < firstBlock + blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
            processBlock (2, 2, block, (std::int64_t) b * blockSize, false);
        }
    };
    const auto recordedRows = [this] {
        const std::lock_guard<std::mutex> lock (statisticsMutex);
        return getStatisticsTimeline().getBlockCount();
    };

    play (0, 4);
    const auto afterStart = getDiscontinuityCount();
    play (4, 4);
    LOUDNESS_EXPECT (getDiscontinuityCount() == afterStart);
    LOUDNESS_EXPECT (recordedRows() == 8);

    play (40, 2);
    LOUDNESS_EXPECT (getDiscontinuityCount() == afterStart + 1);
    LOUDNESS_EXPECT (recordedRows() == 42);

    play (0, 2);
    LOUDNESS_EXPECT (getDiscontinuityCount() == afterStart + 2);
    LOUDNESS_EXPECT (recordedRows() == 42);
}
