#pragma once

#include <cstdint>
#include <vector>

/**
    A multichannel sample FIFO: one row of samples per channel, consumed from the front through a read
    offset, each row remembering where its samples came from on the host timeline as a list of segments.
    The engine keeps its input, detector and output FIFOs in this form, and every contour filter keeps its
    dry signal, delayed by the filter's latency, in a float and a double FIFO.

    Invariant: the unconsumed segments of a row cover exactly its unread samples, in order. Consecutive
    appends merge into one segment when the new one continues the last (same run of positions, or both
    without a position, -1).

    Memory: resize() reserves the capacity the owner states and writes it once, so that its pages are in
    memory; appends within it and every consume never allocate, because a row is compacted (unread
    samples moved to the front) at the latest when half of it has been read. Owners size the capacity for their worst case so that the audio thread never
    reallocates.

    Threading: none inside. The owner (the engine, under its processing mutex) serialises every call;
    resize() allocates and belongs outside the audio thread. Rows are addressed without a range check:
    callers keep the row below the row count.
*/
template <typename Sample>
class LoudnessSampleFifo
{
public:
    struct Segment
    {
        std::int64_t position = -1; // host timeline position of the first sample; -1: no position
        int length = 0;
    };

    struct Row
    {
        std::vector<Sample> samples;
        std::int64_t readOffset = 0; // samples at the front already consumed
        std::vector<Segment> segments;
        std::int64_t segmentIndex = 0;     // first unconsumed segment
        std::int64_t expectedPosition = 0; // the position the block processing expects at the head next
        std::int64_t total = 0;            // samples ever appended
    };

    std::vector<Row> rows;
    int hop = 0; // the default count of consume()

    /** Discards all rows, creates rowCount empty rows and sets the hop. Each row reserves capacity
        samples (hop when capacity is 0 or less and hop is positive) and room for 16 segments. */
    void resize (int rowCount, int newHop, int capacity);
    /** One row with hop = capacity (used by self-tests). */
    void resizeSingleRow (int capacity);

    /** Empties every row as resize() left it (no samples, no segments, counters 0), keeping the
        rows, the hop and the storage: allocates nothing, so it is fit for the audio thread. */
    void clear() noexcept;

    /** Records length new samples at the back of the row's segment list (merging as the invariant says;
        when every segment has been consumed the list restarts with this one). */
    void addSegment (int row, std::int64_t position, int length);

    /** Appends count samples: source[i] x gain, the source bit for bit when gain is exactly 1, zeros for a
        null source. Returns the row's new total. A count below 1 appends nothing. */
    std::int64_t appendScaled (int row, const Sample* source, std::int64_t position, int count, float gain);

    /** Appends count samples: source[i] x gainAt (i), the gain of each sample (a gain that glides),
        zeros for a null source. Returns the row's new total. A count below 1 appends nothing. */
    template <typename GainAt>
    std::int64_t appendScaledBy (int row, const Sample* source, std::int64_t position, int count, GainAt&& gainAt)
    {
        auto& r = rows[static_cast<std::size_t> (row)];
        if (count < 1 || source == nullptr)
            return appendScaled (row, source, position, count, 1.0f);

        addSegment (row, position, count);
        const auto start = r.samples.size();
        r.samples.resize (start + static_cast<std::size_t> (count));
        auto* destination = r.samples.data() + start;
        for (int i = 0; i < count; ++i)
            destination[i] = source[i] * static_cast<Sample> (gainAt (i));
        r.total += count;
        return r.total;
    }

    /** Appends count zeros without a position and returns them for writing (valid until the row changes
        size); null for a count below 1. */
    Sample* reserve (int row, int count);

    /** Drops count samples (0: the hop) from the head of the row and of its segments, compacting both
        once at least half of them has been read. */
    void consume (int row, int count = 0);

    int getUnread (int row) const noexcept
    {
        const auto& r = rows[static_cast<std::size_t> (row)];
        return static_cast<int> (static_cast<std::int64_t> (r.samples.size()) - r.readOffset);
    }

    /** The row's head when it holds at least `needed` unread samples, else null (read as silence). */
    const Sample* getHead (int row, int needed) const noexcept
    {
        const auto& r = rows[static_cast<std::size_t> (row)];
        return getUnread (row) >= needed ? r.samples.data() + r.readOffset : nullptr;
    }
};

extern template class LoudnessSampleFifo<float>;
extern template class LoudnessSampleFifo<double>;

/** Drops one hop from the head of one row. A row index out of range or a hop below 1 changes nothing. */
template <typename Sample>
void consumeFifoBlock (LoudnessSampleFifo<Sample>& fifo, int row)
{
    if (row < 0 || row >= static_cast<int> (fifo.rows.size()) || fifo.hop < 1)
        return;
    fifo.consume (row);
}
