#pragma once

#include "PluginResidentPages/PluginResidentPages.h"

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <limits>

/**
    Sliding maximum over whole blocks of samples: the peak hold of the loudness meter.

    Each push stands for one block (its length in samples and its value). The entries form a
    monotonic queue, strictly decreasing from oldest to newest, so the oldest entry that still lies
    inside a window is that window's maximum, and a push costs O(1) amortised.

    The ring needs ceil(window / step) + 1 entries, where step is the shortest block seen; it is
    resized only when the window changes or a shorter block arrives. reserveForBlockSize() sizes it in
    advance so that the first push of a block of that size allocates nothing.

    Threading: none inside; one thread at a time (the meter's owner).
*/
class LoudnessRunningMaximum
{
public:
    struct Entry
    {
        float value = -std::numeric_limits<float>::infinity();
        int64_t index = 0; // `total` at the end of the block that produced the value
    };
    /** Its pages are in memory as the ring is given room, before the blocks fill it page by page. */
    using Ring = boost::circular_buffer<Entry, PluginResidentPages::Allocator<Entry>>;

    /** count < 1 does nothing. Non-finite values only advance time. */
    void push (int count, float x);
    /** The window in samples, at least 1. */
    void setWindow (int n);
    /** Sizes the ring for blocks of `blockSize` samples without recording a block. */
    void reserveForBlockSize (int blockSize);
    /** Forgets every block pushed (entries, time, latest and all-time values); the window and the
        ring's storage stay, so nothing is allocated. */
    void clear() noexcept
    {
        entries.clear();
        total = 0;
        latest = -std::numeric_limits<float>::infinity();
        allTimeMaximum = -std::numeric_limits<float>::infinity();
    }
    /** Forgets the all-time maximum (the peak hold); the window keeps its entries. */
    void resetAllTimeMaximum() noexcept { allTimeMaximum = -std::numeric_limits<float>::infinity(); }

    /** The largest value of the blocks that end within the last `w` samples; -inf when none. */
    float getMaximum (int64_t w) const noexcept;

    float getLatest() const noexcept { return latest; }
    float getAllTimeMaximum() const noexcept { return allTimeMaximum; }
    int getWindow() const noexcept { return window; }
    int getStep() const noexcept { return step; }
    int64_t getTotal() const noexcept { return total; }
    const Ring& getEntries() const noexcept { return entries; }

private:
    void resizeFor (int blockStep);
    void dropExpired();

    Ring entries;
    int64_t total = 0;
    int window = 1;
    int step = 0;
    float latest = -std::numeric_limits<float>::infinity();
    float allTimeMaximum = -std::numeric_limits<float>::infinity();
};
