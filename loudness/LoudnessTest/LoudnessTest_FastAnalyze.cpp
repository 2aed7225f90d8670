// "Fast analyze": the engine's offline analysis of a whole file must leave the engine's timeline as
// block-by-block processing of the same file does, for every loudness type with "analyzeAll" on and
// for the current type with it off.

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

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

void LoudnessTest::runFastAnalyzeTest()
{
    const char* filename = pinkNoise5s;
    constexpr int loopCount = 6;

    LOUDNESS_EXPECT (readFile (filename, false, loopCount, 0.0f, 0, true, 0.0f, true, true, true));
    LOUDNESS_EXPECT (unchanged());

    LoudnessTimeline normalLoudnessTimeline;
    {
        const std::lock_guard<std::mutex> lock (statisticsMutex);
        normalLoudnessTimeline = getStatisticsTimeline();
    }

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
            LOUDNESS_EXPECT (fastLoudnessTimeline.equal (normalLoudnessTimeline, LOUDNESS_TYPE_AUTO, LOUDNESS_INC, true));
        }
        else
        {
            LOUDNESS_EXPECT (! fastLoudnessTimeline.equal (normalLoudnessTimeline, LOUDNESS_TYPE_AUTO, LOUDNESS_INC, true));
            LOUDNESS_EXPECT (fastLoudnessTimeline.equal (normalLoudnessTimeline, getInt (PluginParamInt::loudnessTypeV2),
                                                         LOUDNESS_INC, true));
        }
    }
}
