/*
 * Checks the engine's queries on its statistics timeline and its wait for running work. The
 * timeline tests write known values straight into the cells, with no audio processed, then read
 * them back as maxima or as exported text. Cells are addressed by block, type and channel, then by
 * component, so the expected numbers follow from the fill loops. The last test needs work in
 * progress before it waits.
 */
#include "EngineTestSupport.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// A statistics timeline of two channels and three blocks, as the optimiser leaves one.
void fillStatistics (Loudness& engine)
{
    engine.withStatisticsTimeline ([] (LoudnessTimeline& t) {
        t.prepare (2);
        const float peaks[3][2] = { { -12.0f, -3.5f }, { minusInfinity, -7.0f }, { -1.25f, -40.0f } };
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 2; ++c)
            {
                t.getCell (b, 4, c)[0] = peaks[b][c];
                // The level falls by 1 per block and per channel: block 0 of channel 0 holds the
                // maximum, -20, and block 2 of channel 1 the minimum, -23.
                t.getCell (b, 0, c)[0] = -20.0f - (float) (b + c);
                t.getCell (b, 0, c)[2] = -18.0f;
                t.getCell (b, 0, c)[3] = -19.5f;
            }
        t.getCell (1, 9, 0)[0] = 2.0f; // linked peak
    });
}
} // namespace

TEST (EngineQueries, TimelineMaximaOverBlocksAndChannels)
{
    TestEngine engine (true);
    EXPECT_EQ (engine.getTimelineMaxPeak(), minusInfinity) << "an empty timeline has none";
    fillStatistics (engine);
    // The largest peak sits in the last block, so a scan that missed that block would give -3.5.
    EXPECT_EQ (engine.getTimelineMaxPeak(), -1.25f);
    EXPECT_EQ (engine.getTimelineMax (4, 0), -1.25f);
    EXPECT_EQ (engine.getTimelineMax (0, 0), -20.0f);
    EXPECT_EQ (engine.getTimelineMax (0, 3), -19.5f);
    EXPECT_EQ (engine.getTimelineMax (0, 1), minusInfinity) << "a component never written";
    EXPECT_EQ (engine.getTimelineMax (9, 0), 2.0f) << "a linked type has one cell per block";
}

// The export writes "<path>.csv", every channel of the active type in turn, and reports failure
// without leaving anything behind.
TEST (EngineQueries, TimelineExportWritesTheActiveTypeBesideThePath)
{
    TestEngine engine (true);
    engine.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr);
    fillStatistics (engine);
    const auto folder = qel_test::makeScratchFolder ("qel-timeline-export");

    const auto path = folder.getChildFile ("run").getFullPathName();
    EXPECT_EQ (engine.exportTimelineCsv (path), "");
    const auto lines = juce::StringArray::fromLines (folder.getChildFile ("run.csv").loadFileAsString().trimEnd());
    // Two channels of three blocks each give six lines, so channel 1 begins at index 3.
    ASSERT_EQ (lines.size(), 6);
    EXPECT_EQ (lines[0], "0,-20.000000,-18.000000,-19.500000,0.000000,0.000000");
    EXPECT_EQ (lines[2], "2,-22.000000,-18.000000,-19.500000,0.000000,0.000000");
    EXPECT_EQ (lines[3], "0,-21.000000,-18.000000,-19.500000,0.000000,0.000000") << "channel 1 starts again at block 0";
    // Hidden files count too, so a leftover temporary file would show beside run.csv.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);

    const auto missing = folder.getChildFile ("no such folder").getChildFile ("run").getFullPathName();
    EXPECT_TRUE (engine.exportTimelineCsv (missing).contains ("no such folder"));
    EXPECT_FALSE (engine.exportTimelineCsv ("relative/run").isEmpty());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "no temporary file left";
    folder.deleteRecursively();
}

// waitForProcessing returns only once the work holding the processing mutex has ended.
TEST (EngineQueries, WaitForProcessingWaitsForTheWorkInProgress)
{
    TestEngine engine (true);
    {
        const BlockInProgress block (engine);
        engine.waitForProcessing();
        // An early return from the wait could find this flag still false.
        EXPECT_TRUE (block.ended.load());
    }
    engine.waitForProcessing(); // nothing running: returns at once
}
