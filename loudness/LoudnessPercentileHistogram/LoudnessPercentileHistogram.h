#pragma once

#include <cstdint>
#include <limits>
#include <vector>

/**
    Counts per fixed-width bin with two Fenwick trees (counts, and bin index x count), so that
    adding a value, the count or index-weighted sum below a bin and the bin of a rank are all
    O(log bins): with 20,002 bins a query visits at most 15 tree entries.

    Threading: none inside; the owner serialises access. reset() and release() allocate or free;
    add() and the queries do not.
*/
class LoudnessPercentileHistogram
{
public:
    /** bins[bin] += delta (a negative delta removes values). The bin must lie in [0, bin count). */
    void add (int bin, int delta) noexcept;

    /** Sum of the counts of the bins below b (0 for b <= 0). */
    int64_t countBelow (int b) const noexcept;
    /** Sum of bin index x count over the bins below b. */
    int64_t sumBelow (int b) const noexcept;

    /** The bin that holds the (r+1)-th smallest value; the last bin when r is at or above the count. */
    int binOfRank (int64_t r) const noexcept;
    /** The first bin at which the cumulative count reaches n (n <= 0: bin 0; n above the count:
        the last bin). */
    int binOfCount (int64_t n) const noexcept;

    /** bin count zeroed bins and trees; count, sum 0; marker -inf. */
    void reset (int binCount);
    /** Frees the arrays; count, sum 0; marker -inf. */
    void release();

    int getBinCount() const noexcept { return (int) bins.size(); }
    int getBin (int bin) const noexcept { return bins[(std::size_t) bin]; }
    int64_t getCount() const noexcept { return count; }
    void setCount (int64_t n) noexcept { count = n; }
    int64_t getSum() const noexcept { return sum; }
    bool isAllocated() const noexcept { return ! bins.empty(); }

    float marker = -std::numeric_limits<float>::infinity();

private:
    int64_t prefix (const std::vector<int64_t>& tree, int b) const noexcept;
    int searchStart() const noexcept;

    std::vector<int32_t> bins;
    std::vector<int64_t> countTree; // bin count + 1 entries, entry 0 unused
    std::vector<int64_t> sumTree;
    int64_t count = 0;
    int64_t sum = 0;
};
