// Dropping one hop from a bus FIFO row: the samples and the list of where they came from advance
// together, and each is compacted once at least half of it has been read.

#include <gtest/gtest.h>

#include "LoudnessSampleFifo/LoudnessSampleFifo.h"

#include <vector>

namespace
{
LoudnessSampleFifo<float> makeFifo (int hop, int samples, std::vector<LoudnessSampleFifo<float>::Segment> segments)
{
    LoudnessSampleFifo<float> fifo;
    fifo.hop = hop;
    fifo.rows.resize (1);

    for (int i = 0; i < samples; ++i)
        fifo.rows[0].samples.push_back ((float) i);

    fifo.rows[0].segments = std::move (segments);
    return fifo;
}
} // namespace

TEST (ConsumeFifoBlock, ARowShorterThanTheHopEmpties)
{
    auto fifo = makeFifo (64, 40, { { 1000, 40 } });
    consumeFifoBlock (fifo, 0);

    EXPECT_TRUE (fifo.rows[0].samples.empty());
    EXPECT_EQ (fifo.rows[0].readOffset, 0);
    EXPECT_TRUE (fifo.rows[0].segments.empty());
    EXPECT_EQ (fifo.rows[0].segmentIndex, 0);
}

TEST (ConsumeFifoBlock, ReadsAheadThenCompactsAtHalf)
{
    // 100 samples from two source runs and a gap; hop 30.
    auto fifo = makeFifo (30, 100, { { 500, 20 }, { -1, 25 }, { 9000, 55 } });
    auto& row = fifo.rows[0];

    consumeFifoBlock (fifo, 0); // offset 30 of 100: below half, nothing moves
    EXPECT_EQ (row.readOffset, 30);
    EXPECT_EQ (row.samples.size(), 100u);
    // 20 from the first run, 10 from the gap: the gap shrinks, its position stays -1.
    EXPECT_EQ (row.segmentIndex, 1);
    EXPECT_EQ (row.segments[1].position, -1);
    EXPECT_EQ (row.segments[1].length, 15);

    consumeFifoBlock (fifo, 0); // offset 60 of 100: at least half, compacted
    EXPECT_EQ (row.readOffset, 0);
    ASSERT_EQ (row.samples.size(), 40u);
    EXPECT_EQ (row.samples.front(), 60.0f);
    EXPECT_EQ (row.samples.back(), 99.0f);
    // 15 more of the gap and 15 of the third run; index 2 of 3 is past half, compacted.
    ASSERT_EQ (row.segments.size(), 1u);
    EXPECT_EQ (row.segmentIndex, 0);
    EXPECT_EQ (row.segments[0].position, 9015);
    EXPECT_EQ (row.segments[0].length, 40);
}

TEST (ConsumeFifoBlock, OtherRowsAndBadIndicesAreLeftAlone)
{
    auto fifo = makeFifo (10, 50, { { 0, 50 } });
    fifo.rows.push_back (fifo.rows[0]);

    consumeFifoBlock (fifo, 1);
    consumeFifoBlock (fifo, -1);
    consumeFifoBlock (fifo, 2);
    EXPECT_EQ (fifo.rows[0].readOffset, 0);
    EXPECT_EQ (fifo.rows[0].segments[0].length, 50);
    EXPECT_EQ (fifo.rows[1].readOffset, 10);
    EXPECT_EQ (fifo.rows[1].segments[0].position, 10);

    fifo.hop = 0;
    consumeFifoBlock (fifo, 0);
    EXPECT_EQ (fifo.rows[0].readOffset, 0);
}
