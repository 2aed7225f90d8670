// "LoudnessTimeline": the measurement timeline on its own, without audio.

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

#include <limits>

void LoudnessTest::startLoudnessTimelineTests (PluginTests* tests)
{
    tests->queueTest (
        getTestTypeName (loudnessTimelineTestType), "LoudnessTimeline",
        [] {
            // The fixture is built inside the queued function, so it exists only while the case
            // runs.
            LoudnessTest fixture (loudnessTimelineTestType);
            fixture.runLoudnessTimelineTest();
        },
        true);
}

// Checks rejected sizes first, then an empty timeline, a full write and read pass, and finally the
// return to empty.
void LoudnessTest::runLoudnessTimelineTest()
{
    constexpr int channelCount = 4;
    constexpr int blockCount = 1024;
    constexpr int momentary = 0;
    constexpr int momentaryLinked = 5;

    // Refused are negative counts, blocks without channels, and sizes at the limit of int. Zero
    // channels with zero blocks is valid, as the next timeline shows.
    LoudnessTimeline invalidTimeline;
    LOUDNESS_EXPECT (! invalidTimeline.initialize (-1, 0));
    LOUDNESS_EXPECT (! invalidTimeline.initialize (0, blockCount));
    LOUDNESS_EXPECT (! invalidTimeline.initialize (channelCount, -1));
    LOUDNESS_EXPECT (! invalidTimeline.initialize (std::numeric_limits<int>::max(), 1));
    LOUDNESS_EXPECT (! invalidTimeline.initialize (channelCount, std::numeric_limits<int>::max()));

    LoudnessTimeline timelineMeasurements;
    LOUDNESS_EXPECT (timelineMeasurements.initialize (0, 0));

    // Runs both on the fresh timeline and after it has been filled. A linked type reports one
    // channel even when there are no audio channels, while a per-channel type reports none.
    const auto expectEmpty = [&timelineMeasurements] {
        timelineMeasurements.prepare (0);
        LOUDNESS_EXPECT (timelineMeasurements.getChannelCount (momentary) == 0);
        LOUDNESS_EXPECT (timelineMeasurements.getChannelCount (momentaryLinked) == 1);
        LOUDNESS_EXPECT (timelineMeasurements.getBlockCount() == 0);
        LOUDNESS_EXPECT (timelineMeasurements.getMeasurementCount() == 0);
        LOUDNESS_EXPECT (timelineMeasurements.getStride() == LOUDNESS_ALGORITHM_COUNT);
    };
    expectEmpty();

    // Only the channel count is given here; the blocks come into being through getCell below.
    timelineMeasurements.prepare (channelCount);

    // Every cell of every block is written once, growing the timeline block by block through cell
    // access; all values are whole numbers below 2^24, so exact in single precision.
    float fCurrent = 0.0f;
    for (int block = 0; block < blockCount; ++block)
        for (const int type : loudnessTypeOrder)
            for (int channel = 0; channel < timelineMeasurements.getChannelCount (type); ++channel)
            {
                // Cell number n, counted from 0 in loop order, receives the values 4n to 4n + 3.
                // The read pass must therefore nest its loops in the same order.
                auto& cell = timelineMeasurements.getCell (block, type, channel);
                for (int measurementType = 0; measurementType < 4; ++measurementType)
                    cell[measurementType] = fCurrent + (float) measurementType;
                fCurrent += 4.0f;
            }

    // Non-vacuous: the pass below reads the whole 4-channel, 1024-block table.
    LOUDNESS_EXPECT (timelineMeasurements.getBlockCount() == blockCount);
    // Six types have a cell per channel and six have one linked cell: 4 * 6 + 6 = 30 cells a
    // block, 30720 in all. The count is of cells, not of the four values in each.
    LOUDNESS_EXPECT (timelineMeasurements.getMeasurementCount() == blockCount * (channelCount * 6 + 6));

    fCurrent = 0.0f;
    for (int block = 0; block < blockCount; ++block)
        for (const int type : loudnessTypeOrder)
            for (int channel = 0; channel < timelineMeasurements.getChannelCount (type); ++channel)
            {
                // Reading happens after all writing, so a cell that shares storage with another
                // one shows up as a wrong value.
                const auto& measurement = timelineMeasurements.getCell (block, type, channel);
                for (int measurementType = 0; measurementType < 4; ++measurementType)
                {
                    LOUDNESS_EXPECT (measurement[measurementType] == fCurrent);
                    fCurrent += 1.0f;
                }
            }
    // 30720 cells of four values make 122880, which proves that the read loops visited the whole
    // table.
    LOUDNESS_EXPECT (fCurrent == (float) (blockCount * (channelCount * 6 + 6) * 4));

    // Preparing for zero channels must drop the 1024 blocks just written.
    expectEmpty();
}
