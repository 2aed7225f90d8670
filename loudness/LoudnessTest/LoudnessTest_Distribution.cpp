// "Distribution LUFS": the source ranges and the distribution caches derived from them, the
// optimiser's independence of how its work is split over the recorded rows, and, per
// distribution type and loudness, block processing that draws target and output toward the
// distribution loudness (the leveler's part: skipped in this product, as are the reference
// distribution's cases).

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

#include <cmath>
#include <sstream>

void LoudnessTest::startDistributionLoudnessTests (PluginTests* tests)
{
    for (const int distributionType : { 0, 1, 2, 3 })
    {
        for (const float distributionLoudness : { -20.0f, -28.0f })
        {
            std::ostringstream name;
            name << "Distribution-Loudness (distributionType: " << LoudnessParams::getDistributionTypeStr (distributionType)
                 << ", distributionLoudness : " << (double) distributionLoudness << ")";
            tests->queueTest (
                getTestTypeName (distributionLoudnessTestType), name.str(),
                [distributionType, distributionLoudness] {
                    LoudnessTest fixture (distributionLoudnessTestType);
                    fixture.runDistributionLoudnessTest (distributionType, distributionLoudness);
                },
                true);
        }
    }
}

void LoudnessTest::runDistributionLoudnessTest (int distributionType, float distributionLoudness)
{
    using F = PluginParamFloat;
    using I = PluginParamInt;
    constexpr int loudnessType = 0; // momentary
    const float L = distributionLoudness;
    const auto isAnalyzed = [this] { return getOptimizationState() > 2; };
    const auto getSrcChannelCount = [this] (int type) {
        return PluginParams::isChannelLinked (type) ? 1 : getBus().inputChannels;
    };

    setFloat (F::sourceMinPercentile, false, nullptr, 0.0f);
    setFloat (F::sourceMaxPercentile, false, nullptr, 100.0f);
    // Block processing, not the offline analysis: this product's offline analysis measures spectra
    // only, and the optimiser below needs the measured rows.
    LOUDNESS_EXPECT (readFile (pinkNoise5s, false, 12, 0.0f, 0, true, 0.0f, true));
    if (getOptimizationState() == 2)
        setOptimizationState (3);
    LOUDNESS_EXPECT (isAnalyzed());

    setInt (I::distributionType, distributionType, false, nullptr);
    setFloat (F::distributionSkew, false, nullptr, 0.0f);
    setInt (I::ballisticsType, 3, false, nullptr); // "Inertial: direct"
    setFloat (F::attack, false, nullptr, 0.0f);
    setFloat (F::release, false, nullptr, 0.0f);

    LOUDNESS_EXPECT (getSrcChannelCount (loudnessType) >= 2);
    {
        const std::lock_guard<std::mutex> lock (statisticsMutex);
        sourceRangeCache.setMin (loudnessType, 0, -31.0f);
        sourceRangeCache.setMax (loudnessType, 0, -21.0f);
        sourceRangeCache.setMin (loudnessType, 1, -27.0f);
        sourceRangeCache.setMax (loudnessType, 1, -11.0f);
        LOUDNESS_EXPECT (LoudnessParams::equal (sourceRangeCache.getMin (loudnessType, -1), -31.0f, LOUDNESS_INC));
        LOUDNESS_EXPECT (LoudnessParams::equal (sourceRangeCache.getMax (loudnessType, -1), -11.0f, LOUDNESS_INC));
    }
    updateDistributionCache (loudnessType, -1);
    {
        const std::lock_guard<std::mutex> lock (statisticsMutex);
        LOUDNESS_EXPECT (LoudnessParams::equal (distributionRangeCache.getMin (loudnessType, -1), -31.0f, LOUDNESS_INC));
        LOUDNESS_EXPECT (LoudnessParams::equal (distributionRangeCache.getMax (loudnessType, -1), -11.0f, LOUDNESS_INC));
        LOUDNESS_EXPECT (LoudnessParams::equal (distributionLoudnessCache.getMin (loudnessType, -1), -21.0f, LOUDNESS_INC));
        LOUDNESS_EXPECT (LoudnessParams::equal (distributionLoudnessCache.getMax (loudnessType, -1), 20.0f, LOUDNESS_INC));
    }

    // The optimiser in sequence and in parallel must give the same timeline, bit for bit.
    const auto progress = [] (float) { return true; };
    const auto copyTimeline = [this] {
        const std::lock_guard<std::mutex> lock (statisticsMutex);
        return getStatisticsTimeline();
    };
    startOptimizing (true, false, progress);
    const LoudnessTimeline timelineMeasurementsNormal = copyTimeline();
    waitForOptimization();
    setOptimizationState (3);
    startOptimizing (true, true, progress);
    const LoudnessTimeline timelineMeasurementsParallel = copyTimeline();

    const int blockCount = timelineMeasurementsNormal.getBlockCount();
    // Two timelines without rows are equal: the comparison needs rows to mean anything.
    LOUDNESS_EXPECT (blockCount > 0);
    LOUDNESS_EXPECT (blockCount == timelineMeasurementsParallel.getBlockCount());
    for (int block = 0; block < blockCount; ++block)
        for (const int type : loudnessTypeOrder)
        {
            const int channelCount = timelineMeasurementsNormal.getChannelCount (type);
            LOUDNESS_EXPECT (channelCount == timelineMeasurementsParallel.getChannelCount (type));
            for (int channel = 0; channel < channelCount; ++channel)
            {
                const auto& timelineMeasurementNormal = timelineMeasurementsNormal.getCellBounded (block, type, channel);
                const auto& timelineMeasurementParallel = timelineMeasurementsParallel.getCellBounded (block, type, channel);
                for (int component = 0; component < 4; ++component)
                    LOUDNESS_EXPECT_TEXT (timelineMeasurementNormal[component] == timelineMeasurementParallel[component],
                                          "timelineMeasurementNormal == timelineMeasurementParallel");
            }
        }
    LOUDNESS_EXPECT (timelineMeasurementsNormal == timelineMeasurementsParallel);

    // Target and output are the leveler's levels, drawn toward the distribution; this product keeps
    // no reference distribution either.
    skipUnless (hasLeveler, noLevelerReason);
    skipUnless (distributionType != referenceDistribution, noReferenceDistributionReason);

    // Per loudness type: a distribution of L +- 1 draws the target to L (within 2 % of the
    // source's distance from L, 15 % for the source distribution) and the output within 25 %.
    const float maxErr = distributionType == sourceDistribution ? 0.15f : 0.02f;
    for (const int type : loudnessTypeOrder)
    {
        setInt (I::loudnessTypeV2, type, false, nullptr);
        {
            const std::lock_guard<std::mutex> lock (statisticsMutex);
            distributionRangeCache.setMin (LOUDNESS_TYPE_AUTO, -1, L - 1.0f);
            distributionRangeCache.setMax (LOUDNESS_TYPE_AUTO, -1, L + 1.0f);
        }
        LOUDNESS_EXPECT (readFile (pinkNoise5s, false, 12));

        const std::lock_guard<std::mutex> lock (statisticsMutex);
        const LoudnessTimeline timeline = getStatisticsTimeline();
        collectMeasurements (timeline);
        const int channels = PluginParams::isPerChannelType (type) ? timeline.getChannelCount (0) : 1;
        LOUDNESS_EXPECT (channels > 0);
        for (int c = 0; c < channels; ++c)
        {
            const float S = inputMeterValues[type][c];
            const float G = measurements.target[type][c];
            const float O = measurements.output[type][c];
            const auto checkRatio = [] (float percentErr, float maxErr) { LOUDNESS_EXPECT (percentErr <= maxErr); };
            checkRatio (std::abs (L - G) / std::abs (S - L), maxErr);
            checkRatio (std::abs (L - O) / std::abs (S - L), 0.25f);
        }
    }
}
