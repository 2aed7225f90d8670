// "Atmos test": the 7.1 asset through the engine once per loudness type 0 to 9. The LFE channel
// takes no part in loudness (momentary, short-term: BS.1770 leaves it out), but its level and its
// peaks are measured like any other channel's, so an overloaded LFE shows; every other channel
// carries a mean source level in the engine's timeline, and the peak rows reach the file's own
// sample peaks. With the leveler, the mean target must lie 2 dB below the mean source
// (equal-width ranges, the target 2 below) and the output on the target. Without it the case ends
// skipped after the source checks.

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

#include <cmath>
#include <sstream>
#include <string>

void LoudnessTest::startAtmosTests (PluginTests* tests)
{
    for (int loudnessTypeActive = 0; loudnessTypeActive <= 9; ++loudnessTypeActive)
    {
        std::ostringstream name;
        name << "Atmos (loudnessTypeActive: " << loudnessTypeActive << ")";
        tests->queueTest (
            getTestTypeName (atmosTestType), name.str(),
            [loudnessTypeActive] {
                LoudnessTest fixture (atmosTestType);
                fixture.runAtmosTest (loudnessTypeActive);
            },
            true);
    }
}

void LoudnessTest::runAtmosTest (int loudnessTypeActive)
{
    using F = PluginParamFloat;
    using I = PluginParamInt;
    using B = PluginParamBool;

    setBool (B::adaptiveStartup, false, false, nullptr);
    setBool (B::adaptiveEdges, false, false, nullptr);
    setFloat (F::attack, false, nullptr, 0.0f);
    setFloat (F::release, false, nullptr, 0.0f);
    setInt (I::loudnessTypeV2, loudnessTypeActive, false, nullptr);
    if (PluginParams::isPeakType (loudnessTypeActive))
    {
        setFloat (F::sourceMinDBFS, false, nullptr, -68.0f);
        setFloat (F::sourceMaxDBFS, false, nullptr, 4.0f);
        setFloat (F::targetMinDBFS, false, nullptr, -70.0f);
        setFloat (F::targetMaxDBFS, false, nullptr, 2.0f);
        setFloat (F::distributionMin, false, nullptr, -70.0f);
        setFloat (F::distributionMax, false, nullptr, 2.0f);
    }
    else
    {
        setFloat (F::sourceMinLUFS, false, nullptr, -158.0f);
        setFloat (F::sourceMaxLUFS, false, nullptr, 38.0f);
        setFloat (F::targetMinLUFS, false, nullptr, -160.0f);
        setFloat (F::targetMaxLUFS, false, nullptr, 36.0f);
        setFloat (F::distributionMin, false, nullptr, -160.0f);
        setFloat (F::distributionMax, false, nullptr, 36.0f);
    }

    expectAsset (atmos71);
    LOUDNESS_EXPECT (readFile (atmos71));

    const std::lock_guard<std::mutex> lock (statisticsMutex);
    const auto& timeline = getStatisticsTimeline();
    const int channelCount = PluginParams::isPerChannelType (loudnessTypeActive) ? timeline.getChannelCount (0) : 1;
    LOUDNESS_EXPECT (channelCount == (PluginParams::isChannelLinked (loudnessTypeActive) ? 1 : 8));

    // The means come from the engine's timeline. Without rows every mean is -inf, and -inf - 2
    // equals -inf: the comparisons below would pass on nothing.
    LOUDNESS_EXPECT_TEXT (timeline.getBlockCount() > 0,
                          "timeline.getBlockCount() > 0 (the engine's timeline holds no measurement of the file, so "
                          "there is no mean to compare)");

    // The source means come from the engine's recording of the block processing: every channel
    // carries a level, but the LFE none of loudness.
    constexpr float targetDlt = 2.0f;
    constexpr int lfeChannel = 3;
    const auto isLfeWithoutLoudness = [loudnessTypeActive] (int channel) {
        return channel == lfeChannel && PluginParams::isPerChannelType (loudnessTypeActive)
               && (loudnessTypeActive == 0 || loudnessTypeActive == 1);
    };
    for (int i = 0; i < channelCount; ++i)
    {
        const float avgSourceMeasurement = measurements.source[loudnessTypeActive][i];
        if (isLfeWithoutLoudness (i))
            LOUDNESS_EXPECT_TEXT (std::isinf (avgSourceMeasurement), "isinf(avgSourceMeasurement) (LFE, loudness type " + std::to_string (loudnessTypeActive) + ")");
        else
            LOUDNESS_EXPECT_TEXT (std::isfinite (avgSourceMeasurement), "isfinite(avgSourceMeasurement) (channel " + std::to_string (i) + ", loudness type " + std::to_string (loudnessTypeActive) + ")");
    }

    // The sample peak rows reach each channel's largest sample of the file, the LFE's too; the
    // linked peak the largest of all channels.
    if (loudnessTypeActive == 4 || loudnessTypeActive == 9)
    {
        const int fileChannels = inputBuffer.getNumChannels();
        LOUDNESS_EXPECT (fileChannels == 8);
        float loudestPeak = 0.0f;
        for (int c = 0; c < fileChannels; ++c)
            loudestPeak = juce::jmax (loudestPeak, inputBuffer.getMagnitude (c, 0, inputBuffer.getNumSamples()));
        for (int i = 0; i < channelCount; ++i)
        {
            const float filePeak = loudnessTypeActive == 4 ? inputBuffer.getMagnitude (i, 0, inputBuffer.getNumSamples()) : loudestPeak;
            float maxPeakRow = -INFINITY;
            for (int b = 0; b < timeline.getBlockCount(); ++b)
                maxPeakRow = juce::jmax (maxPeakRow, timeline.readValue (b, loudnessTypeActive, i, measurementSource));
            const float filePeakDb = 20.0f * std::log10 (filePeak);
            LOUDNESS_EXPECT_TEXT (filePeak > 0.0f && LoudnessParams::equal (maxPeakRow, filePeakDb),
                                  "equal(maxPeakRow, filePeakDb) (channel " + std::to_string (i) + ": " + std::to_string (maxPeakRow)
                                      + " against " + std::to_string (filePeakDb) + " dBFS)");
        }
    }

    // Target and output are the leveler's levels.
    skipUnless (hasLeveler, noLevelerReason);
    for (int i = 0; i < channelCount; ++i)
    {
        const float avgSourceMeasurement = measurements.source[loudnessTypeActive][i];
        const float avgTargetMeasurement = measurements.target[loudnessTypeActive][i];
        const float avgOutputMeasurement = measurements.output[loudnessTypeActive][i];
        if (isLfeWithoutLoudness (i))
        {
            LOUDNESS_EXPECT (std::isinf (avgTargetMeasurement));
            LOUDNESS_EXPECT (std::isinf (avgOutputMeasurement));
            continue;
        }
        LOUDNESS_EXPECT (LoudnessParams::equal (avgSourceMeasurement - targetDlt, avgTargetMeasurement));
        LOUDNESS_EXPECT (LoudnessParams::equal (avgOutputMeasurement, avgTargetMeasurement));
    }
}
