// "Fast analyze": the engine's offline analysis of a whole file must leave the engine's timeline as
// block-by-block processing of the same file does, for every loudness type with "analyzeAll" on and
// for the current type with it off. The reads run without a contour: the contour reshapes the
// spectrum on purpose (its level offsets keep pink noise's loudness only to within hundredths of a
// dB), while the check that the block-by-block read leaves the level unchanged is exact.

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

#include <string>

void LoudnessTest::startFastAnalyzeTests (PluginTests* tests)
{
    tests->queueTest (
        getTestTypeName (fastAnalyzeTestType), "fastAnalyzeTest",
        [] {
            LoudnessTest fixture (fastAnalyzeTestType);
            fixture.runFastAnalyzeTest();
        },
        true);
}

namespace
{
/** Where two timelines first differ by the tolerance, for the failure text. */
std::string describeFirstDifference (const LoudnessTimeline& fast, const LoudnessTimeline& normal)
{
    if (fast.getBlockCount() != normal.getBlockCount())
        return " (" + std::to_string (fast.getBlockCount()) + " rows against " + std::to_string (normal.getBlockCount()) + ")";
    for (const int type : loudnessTypeOrder)
    {
        if (fast.equal (normal, type, LOUDNESS_INC, true))
            continue;
        const int channels = PluginParams::isPerChannelType (type) ? fast.getChannelCount (0) : 1;
        for (int b = 0; b < fast.getBlockCount(); ++b)
            for (int c = 0; c < channels; ++c)
                if (const float f = fast.readValue (b, type, c, measurementSource), n = normal.readValue (b, type, c, measurementSource);
                    ! LoudnessParams::equal (f, n))
                    return " (loudness type " + std::to_string (type) + ", row " + std::to_string (b) + ", channel "
                           + std::to_string (c) + ": " + std::to_string (f) + " against " + std::to_string (n) + ")";
        return " (loudness type " + std::to_string (type) + ")";
    }
    return {};
}
} // namespace

void LoudnessTest::runFastAnalyzeTest()
{
    const char* filename = pinkNoise5s;
    constexpr int loopCount = 6;
    setInt (PluginParamInt::loudnessContourType, 0, false, nullptr);

    LOUDNESS_EXPECT (readFile (filename, false, loopCount, 0.0f, 0, true, 0.0f, true, true, true));
    LOUDNESS_EXPECT (unchanged());

    LoudnessTimeline normalLoudnessTimeline;
    {
        const std::lock_guard<std::mutex> lock (statisticsMutex);
        normalLoudnessTimeline = getStatisticsTimeline();
    }
    // The block-by-block read goes on for the processing delay to bring the output out; the rows
    // of that tail lie past the file, which is all the analysis reads.
    const int fileRows = (int) ((reader->lengthInSamples * loopCount + getBlocksize() - 1) / getBlocksize());
    LOUDNESS_EXPECT (normalLoudnessTimeline.getBlockCount() >= fileRows);
    normalLoudnessTimeline.removeBlocks (fileRows, normalLoudnessTimeline.getBlockCount() - fileRows);

    for (const bool analyzeAll : { true, false })
    {
        setBool (PluginParamBool::analyzeAll, analyzeAll, false, nullptr);
        LOUDNESS_EXPECT (readFile (filename, true, loopCount, 0.0f, 0, true, 0.0f, true, true, false));
        LOUDNESS_EXPECT (unchanged());

        LoudnessTimeline fastLoudnessTimeline;
        {
            const std::lock_guard<std::mutex> lock (statisticsMutex);
            fastLoudnessTimeline = getStatisticsTimeline();
        }

        // Two timelines without rows are equal: the comparisons need rows to mean anything.
        LOUDNESS_EXPECT (normalLoudnessTimeline.getBlockCount() > 0 && fastLoudnessTimeline.getBlockCount() > 0);
        if (analyzeAll)
        {
            LOUDNESS_EXPECT_TEXT (fastLoudnessTimeline.equal (normalLoudnessTimeline, LOUDNESS_TYPE_AUTO, LOUDNESS_INC, true),
                                  "fastLoudnessTimeline.equal(normalLoudnessTimeline, LOUDNESS_TYPE_AUTO, LOUDNESS_INC, true)"
                                      + describeFirstDifference (fastLoudnessTimeline, normalLoudnessTimeline));
        }
        else
        {
            LOUDNESS_EXPECT (! fastLoudnessTimeline.equal (normalLoudnessTimeline, LOUDNESS_TYPE_AUTO, LOUDNESS_INC, true));
            LOUDNESS_EXPECT (fastLoudnessTimeline.equal (normalLoudnessTimeline, getInt (PluginParamInt::loudnessTypeV2),
                                                         LOUDNESS_INC, true));
        }
    }
}
