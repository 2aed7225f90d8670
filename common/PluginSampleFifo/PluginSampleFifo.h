#pragma once

#include <cstdint>
#include <vector>

// A per-bus sample FIFO: one row per channel of float samples read from a
// moving offset, with a list of segments that tell where each run of samples
// came from in the source (position -1 for none), and the hop length that one
// block of processing consumes.
//
// Thread rules: owned and used by the audio thread once prepared; rows are
// sized outside the audio thread, so consuming never allocates (it only
// shrinks or moves within the capacity already reserved).
struct PluginSampleFifo
{
    struct Segment
    {
        std::int64_t sourcePosition = -1;   // -1: not from a source position
        std::int32_t length = 0;            // samples
    };

    struct Row
    {
        std::vector<float> samples;
        std::size_t readOffset = 0;
        std::vector<Segment> segments;
        std::size_t segmentReadIndex = 0;
    };

    std::vector<Row> rows;
    int hop = 0;   // samples consumed by one block
};

// Drops one hop from the head of one row: the read offset and the segment
// list both advance by the hop; each store is compacted once at least half of
// it has been read, and emptied when all of it has. A row index out of range
// or a hop below 1 changes nothing.
void consumeFifoBlock (PluginSampleFifo& fifo, int row);
