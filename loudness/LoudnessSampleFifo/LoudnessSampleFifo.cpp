#include "LoudnessSampleFifo/LoudnessSampleFifo.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::size_t segmentReserve = 16;
}

template <typename Sample>
void LoudnessSampleFifo<Sample>::resize (int rowCount, int newHop, int capacity)
{
    hop = newHop;
    rows.clear();
    rows.resize (static_cast<std::size_t> (std::max (rowCount, 0)));

    const int reserveCount = capacity > 0 ? capacity : std::max (newHop, 0);

    // The rows' storage is written once here, on the preparing thread: a reserved page the audio
    // thread were the first to write would be a page fault there.
    for (auto& row : rows)
    {
        row.samples.resize (static_cast<std::size_t> (reserveCount));
        row.samples.clear();
        row.segments.resize (segmentReserve);
        row.segments.clear();
    }
}

template <typename Sample>
void LoudnessSampleFifo<Sample>::resizeSingleRow (int capacity)
{
    resize (1, capacity, capacity);
}

template <typename Sample>
void LoudnessSampleFifo<Sample>::clear() noexcept
{
    for (auto& row : rows)
    {
        row.samples.clear();
        row.readOffset = 0;
        row.segments.clear();
        row.segmentIndex = 0;
        row.expectedPosition = 0;
        row.total = 0;
    }
}

template <typename Sample>
void LoudnessSampleFifo<Sample>::addSegment (int row, std::int64_t position, int length)
{
    auto& r = rows[static_cast<std::size_t> (row)];

    if (r.segmentIndex >= static_cast<std::int64_t> (r.segments.size()))
    {
        r.segments.clear();
        r.segmentIndex = 0;
        r.segments.push_back ({ position, length });
        return;
    }

    auto& last = r.segments.back();
    const bool continues = (position == -1 && last.position == -1)
                           || (position != -1 && last.position != -1 && last.position + last.length == position);

    if (continues)
        last.length += length;
    else
        r.segments.push_back ({ position, length });
}

template <typename Sample>
std::int64_t LoudnessSampleFifo<Sample>::appendScaled (int row, const Sample* source, std::int64_t position, int count, float gain)
{
    auto& r = rows[static_cast<std::size_t> (row)];

    if (count < 1)
        return r.total;

    addSegment (row, position, count);
    const auto start = r.samples.size();
    r.samples.resize (start + static_cast<std::size_t> (count));
    auto* destination = r.samples.data() + start;

    if (source == nullptr)
        std::fill (destination, destination + count, Sample (0));
    else if (gain == 1.0f)
        std::memcpy (destination, source, static_cast<std::size_t> (count) * sizeof (Sample));
    else
        for (int i = 0; i < count; ++i)
            destination[i] = source[i] * static_cast<Sample> (gain);

    r.total += count;
    return r.total;
}

template <typename Sample>
Sample* LoudnessSampleFifo<Sample>::reserve (int row, int count)
{
    auto& r = rows[static_cast<std::size_t> (row)];

    if (count < 1)
        return nullptr;

    addSegment (row, -1, count);
    r.total += count;
    const auto start = r.samples.size();
    r.samples.resize (start + static_cast<std::size_t> (count), Sample (0));
    return r.samples.data() + start;
}

template <typename Sample>
void LoudnessSampleFifo<Sample>::consume (int row, int count)
{
    auto& r = rows[static_cast<std::size_t> (row)];
    std::int64_t remaining = count == 0 ? hop : count;

    if (remaining < 1)
        return;

    r.readOffset += remaining;
    const auto size = static_cast<std::int64_t> (r.samples.size());

    if (r.readOffset >= size)
    {
        r.samples.clear();
        r.readOffset = 0;
    }
    else if (r.readOffset > 0 && r.readOffset * 2 >= size)
    {
        // Moves within the capacity: erase never reallocates.
        r.samples.erase (r.samples.begin(), r.samples.begin() + static_cast<std::ptrdiff_t> (r.readOffset));
        r.readOffset = 0;
    }

    auto index = static_cast<std::size_t> (r.segmentIndex);

    while (remaining > 0 && index < r.segments.size())
    {
        auto& segment = r.segments[index];

        if (segment.length > remaining)
        {
            segment.length -= static_cast<int> (remaining);

            if (segment.position != -1)
                segment.position += remaining;

            break;
        }

        remaining -= segment.length;
        ++index;
    }

    if (index >= r.segments.size())
        r.segments.clear();
    else if (index > 0 && index * 2 >= r.segments.size())
        r.segments.erase (r.segments.begin(), r.segments.begin() + static_cast<std::ptrdiff_t> (index));
    else
    {
        r.segmentIndex = static_cast<std::int64_t> (index);
        return;
    }

    r.segmentIndex = 0;
}

template class LoudnessSampleFifo<float>;
template class LoudnessSampleFifo<double>;
