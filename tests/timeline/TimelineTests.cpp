/*
 * Exercises LoudnessTimeline as a flat array of cells, one row per block, through shape, indexing,
 * growth, row removal, comparison, clearing, CSV output and sorting. The channel count is set
 * first, through initialize or prepare, because it fixes the row length. After that getCell adds
 * missing rows on access and hands back a cell to write.
 */
#include "LoudnessTimeline/LoudnessTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float negInf = -std::numeric_limits<float>::infinity();

bool cellIsEmpty (const LoudnessTimelineCell& c)
{
    for (int k = 0; k < 4; ++k)
        if (c[k] != negInf)
            return false;
    return true;
}
} // namespace

TEST (Timeline, InitializeRefusesImpossibleShapesAndKeepsTheOldOne)
{
    LoudnessTimeline t;
    ASSERT_TRUE (t.initialize (2, 3));

    // A row holds 6 * (channels + 1) cells, so 2 channels give 18. The last pair asks for no
    // blocks yet is still refused: 6 * 357913942 is 2147483652, just past the largest 32-bit int.
    const std::pair<int, int> refused[] = { { -1, 0 }, { 0, 5 }, { 2, -1 }, { 2147483647, 1 }, { 2, 2147483647 }, { 357913941, 0 } };
    for (auto [channels, blocks] : refused)
    {
        EXPECT_FALSE (t.initialize (channels, blocks)) << channels << " channels, " << blocks << " blocks";
        EXPECT_EQ (t.getStride(), 18);
        EXPECT_EQ (t.getBlockCount(), 3);
        EXPECT_EQ (t.getMeasurementCount(), 54);
    }
}

TEST (Timeline, EmptyShapeWithoutChannels)
{
    LoudnessTimeline t;
    EXPECT_EQ (t.getStride(), 1);
    ASSERT_TRUE (t.initialize (0, 0));
    EXPECT_EQ (t.getChannelCount (0), 0);
    // Type 5 is linked and counts one channel whatever the shape, which is why a row without
    // channels still holds 6 cells.
    EXPECT_EQ (t.getChannelCount (5), 1);
    EXPECT_EQ (t.getBlockCount(), 0);
    EXPECT_EQ (t.getMeasurementCount(), 0);
    EXPECT_EQ (t.getStride(), 6);
}

TEST (Timeline, CellIndicesForTwoChannels)
{
    LoudnessTimeline t;
    ASSERT_TRUE (t.initialize (2, 0));
    // Per-channel cells come first in a row, at window type * channels + channel, and the linked
    // ones follow from channels * 6. Block 3 starts at 54 and linked Peak is window type 4, giving
    // 54 + 12 + 4; per-channel Peak of channel 1 is 54 + 4 * 2 + 1.
    EXPECT_EQ (t.getCellIndex (3, 9, 0), 70);  // linked Peak of block 3
    EXPECT_EQ (t.getCellIndex (3, 9, 1), 70);  // the channel is ignored for linked types
    EXPECT_EQ (t.getCellIndex (3, 4, 1), 63);  // per-channel Peak, channel 1
    EXPECT_EQ (t.getCellIndex (0, 10, 1), 11); // Integrated is window type 5
    EXPECT_EQ (t.getCellIndex (0, 11, 0), 17); // Integrated (Linked) is the last cell of the row
    EXPECT_EQ (t.getCellIndex (0, 13, 1), 1);  // the automatic type indexes like Momentary
    EXPECT_EQ (t.getCellIndex (0, 12, 1), 12); // 12 and above: linked window type 0
    EXPECT_EQ (t.getCellIndex (0, 20, 0), 12);
}

TEST (Timeline, GetCellGrowsWithEmptyCells)
{
    LoudnessTimeline t;
    t.prepare (2);
    EXPECT_EQ (t.getBlockCount(), 0);

    // Touching block 5 creates rows 0 to 5 at once, and the value lands in flat cell 5 * 18 + 3 =
    // 93.
    t.getCell (5, 1, 1)[0] = -23.0f;
    EXPECT_EQ (t.getBlockCount(), 6);
    EXPECT_EQ (t.getMeasurementCount(), 6 * 18);
    for (int i = 0; i < t.getMeasurementCount(); ++i)
    {
        if (i != t.getCellIndex (5, 1, 1))
        {
            EXPECT_TRUE (cellIsEmpty (t.getCellAt (i))) << i;
        }
    }
    EXPECT_EQ (t.getCell (5, 1, 1)[0], -23.0f);
    EXPECT_EQ (t.getCell (5, 1, 1)[1], negInf);

    // getCellAt grows to the row of the flat index.
    t.getCellAt (7 * 18 + 3);
    EXPECT_EQ (t.getBlockCount(), 8);
    EXPECT_THROW (t.getCellBounded (8, 0, 0), std::out_of_range);
}

TEST (Timeline, RemoveBlocksMovesLaterRowsDown)
{
    LoudnessTimeline t;
    t.prepare (1);
    for (int b = 0; b < 5; ++b)
        t.getCell (b, 0, 0)[0] = (float) b;
    t.removeBlocks (1, 2);
    ASSERT_EQ (t.getBlockCount(), 3);
    EXPECT_EQ (t.getCell (0, 0, 0)[0], 0.0f);
    EXPECT_EQ (t.getCell (1, 0, 0)[0], 3.0f);
    EXPECT_EQ (t.getCell (2, 0, 0)[0], 4.0f);
}

TEST (Timeline, GatedEqualityUsesTheFloorOfTheType)
{
    LoudnessTimeline a, b;
    a.prepare (1);
    b.prepare (1);
    a.getCell (0, 3, 0)[0] = -75.0f; // True Peak: floor -70
    b.getCell (0, 3, 0)[0] = -90.0f;
    // Both values lie under the floor, so gating treats them as the same; ungated they are 15
    // apart.
    EXPECT_TRUE (a.equal (b, 3, LOUDNESS_INC, true));
    EXPECT_FALSE (a.equal (b, 3, LOUDNESS_INC, false));

    a.getCell (0, 0, 0)[0] = -150.0f; // Momentary: floor -160
    b.getCell (0, 0, 0)[0] = -155.0f;
    EXPECT_FALSE (a.equal (b, 0, LOUDNESS_INC, true));
    EXPECT_TRUE (a.equal (b, 0, 5.5f, true));
    EXPECT_FALSE (a.equal (b, LOUDNESS_TYPE_AUTO, LOUDNESS_INC, true));

    b.getCell (0, 0, 0)[0] = -150.0005f;
    EXPECT_TRUE (a.equal (b, LOUDNESS_TYPE_AUTO, LOUDNESS_INC, true));

    // A NaN is no measurement once gated, but never equal ungated.
    a.getCell (0, 6, 0)[2] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (a.equal (b, 6, LOUDNESS_INC, true));
    EXPECT_FALSE (a.equal (b, 6, LOUDNESS_INC, false));

    b.getCell (1, 0, 0);
    EXPECT_FALSE (a.equal (b, 0, LOUDNESS_INC, true)); // block counts differ

    // Each timeline is indexed with its own shape: channel 7's Integrated cell lies beyond a
    // one-channel row.
    LoudnessTimeline wide;
    wide.prepare (8);
    wide.getCell (0, 0, 0);
    LoudnessTimeline narrow;
    narrow.initialize (1, 1);
    EXPECT_FALSE (narrow == wide);
    // Momentary of channel 7 is cell 7 of the narrow row, still inside its 12 cells and empty. For
    // Integrated, 5 * 1 + 7 = 12 is one past the end, hence the throw.
    EXPECT_TRUE (wide.equal (narrow, 0, LOUDNESS_INC, false));
    EXPECT_THROW (wide.equal (narrow, 10, LOUDNESS_INC, false), std::out_of_range);
}

TEST (Timeline, ClearComponentAndMaximum)
{
    LoudnessTimeline t;
    t.prepare (2);
    t.getCell (0, 4, 0)[0] = -6.0f;
    t.getCell (1, 4, 1)[0] = -3.0f;
    t.getCell (1, 4, 1)[2] = -1.0f;
    // Positive infinity would win any comparison, so the expected -3 shows that the maximum skips
    // it while spanning both channels.
    t.getCell (2, 4, 0)[0] = std::numeric_limits<float>::infinity();
    EXPECT_EQ (t.getMaximum (4, 0), -3.0f);
    t.clearComponent (4, 0);
    EXPECT_EQ (t.getMaximum (4, 0), negInf);
    EXPECT_EQ (t.getMaximum (4, 2), -1.0f);
}

TEST (Timeline, CsvWritersUseTheSharedLineFormat)
{
    LoudnessTimeline t;
    t.prepare (2);
    t.getCell (0, 0, 0)[0] = -20.0f;
    t.getCell (1, 0, 1)[0] = -40.0f;

    auto file = juce::File::createTempFile (".csv");
    ASSERT_TRUE (t.writeCsv (file, 0).isEmpty());
    EXPECT_EQ (file.loadFileAsString(),
               "0,-20.000000,-inf,-inf,0.000000,0.000000\n"
               "1,-inf,-inf,-inf,0.000000,0.000000\n"
               "0,-inf,-inf,-inf,0.000000,0.000000\n"
               "1,-40.000000,-inf,-inf,0.000000,0.000000\n");

    auto* out = std::fopen (file.getFullPathName().toRawUTF8(), "w");
    ASSERT_NE (out, nullptr);
    EXPECT_TRUE (t.writeGainCsv (out, 0).isEmpty());
    // Closing flushes the buffered output, which must happen before the file is read back.
    std::fclose (out);
    // A level of -20 becomes 10^(-20 / 20) = 0.1 and an unmeasured one 0. The -40 of channel 1
    // would be 0.01 and does not appear.
    EXPECT_EQ (file.loadFileAsString(),
               "0,0.100000,0.000000,0.000000,0.000000,0.000000\n"
               "1,0.000000,0.000000,0.000000,0.000000,0.000000\n");
    file.deleteFile();

    EXPECT_FALSE (t.writeCsv (juce::File ("/nonexistent-dir/timeline.csv"), 0).isEmpty());
}

TEST (Timeline, SortsBlocksByValueWithStableTies)
{
    LoudnessTimeline t;
    t.prepare (1);
    const float values[] = { -10.0f, -30.0f, -10.0f, -20.0f };
    for (int b = 0; b < 4; ++b)
        t.getCell (b, 0, 0)[0] = values[b];
    std::vector<int> order { 0, 1, 2, 3 };
    // std::sort may reorder equal elements, so the comparator itself has to put block 0 before
    // block 2, which both hold -10.
    std::sort (order.begin(), order.end(), compareTimelineBlocksByValue { &t, 0, 0 });
    EXPECT_EQ (order, (std::vector<int> { 1, 3, 0, 2 }));
}
