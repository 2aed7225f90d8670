#include "PluginSampleFifo/PluginSampleFifo.h"

#include <algorithm>

namespace
{
void consumeSamples (PluginSampleFifo::Row& row, std::size_t hop)
{
    row.readOffset += hop;

    if (row.readOffset >= row.samples.size())
    {
        row.samples.clear();
        row.readOffset = 0;
    }
    else if (row.readOffset != 0 && row.readOffset * 2 >= row.samples.size())
    {
        row.samples.erase (row.samples.begin(), row.samples.begin() + static_cast<std::ptrdiff_t> (row.readOffset));
        row.readOffset = 0;
    }
}

void consumeSegments (PluginSampleFifo::Row& row, std::int64_t hop)
{
    auto& segments = row.segments;
    std::size_t index = row.segmentReadIndex;
    std::int64_t remaining = hop;

    while (remaining > 0 && index < segments.size())
    {
        auto& segment = segments[index];

        if (segment.length > remaining)
        {
            segment.length -= static_cast<std::int32_t> (remaining);

            if (segment.sourcePosition != -1)
                segment.sourcePosition += remaining;

            break;
        }

        remaining -= segment.length;
        ++index;
    }

    if (index >= segments.size())
    {
        segments.clear();
        index = 0;
    }
    else if (index != 0 && index * 2 >= segments.size())
    {
        segments.erase (segments.begin(), segments.begin() + static_cast<std::ptrdiff_t> (index));
        index = 0;
    }

    row.segmentReadIndex = index;
}
} // namespace

void consumeFifoBlock (PluginSampleFifo& fifo, int row)
{
    if (row < 0 || static_cast<std::size_t> (row) >= fifo.rows.size() || fifo.hop < 1)
        return;

    auto& fifoRow = fifo.rows[static_cast<std::size_t> (row)];
    consumeSamples (fifoRow, static_cast<std::size_t> (fifo.hop));
    consumeSegments (fifoRow, fifo.hop);
}
