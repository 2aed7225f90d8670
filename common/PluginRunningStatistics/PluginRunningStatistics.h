#pragma once

#include "PluginResidentPages/PluginResidentPages.h"

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <memory>
#include <vector>

/**
    Per-channel running sum over the most recent N values of a sequence of doubles.

    Every push is O(1): the value leaving the window is subtracted from the running sum instead of
    re-summing the window. The sum therefore drifts by floating-point rounding over time; owners call
    resynchronise() when a window changes length or restarts.

    Threading: none inside. One thread at a time (the audio thread for the meter core's histories).
    Allocation happens only in reset(), setLength() and the constructors, and brings every page of the
    windows' storage into memory; push()/pushRaw() never allocate, nor take a page fault.
*/
class PluginRunningStatistics
{
public:
    /** Storage whose pages are brought into memory as it is allocated, before the thread that fills
        the window writes them: on the audio thread a first write to a page would be a page fault. */
    template <typename T>
    using ResidentAllocator = PluginResidentPages::Allocator<T>;
    using Ring = boost::circular_buffer<double, ResidentAllocator<double>>;

    struct Window
    {
        Window() = default;
        /** An empty window of the given capacity. Throws std::length_error("circular_buffer") when the
            capacity exceeds what the ring can hold. */
        explicit Window (uint64_t capacity);

        Ring values;           // oldest first
        double sum = 0.0;      // sum of the newest (capacity - countdown) values
        double total = 0.0;    // sum of all values since the last reset / resynchronisation
        double count = 0.0;    // number of values since then
        int64_t countdown = 0; // pushes left before the oldest value must be subtracted
    };

    /** Recreates `channels` empty windows of capacity `length`. */
    void reset (uint64_t length, uint64_t channels);
    /** Forgets all values; shape and capacities stay. */
    void clear();

    /** Guarded push: non-finite values occupy a place in the window but never enter (or leave) the sums. */
    void push (uint64_t channel, double x);
    /** Unguarded push for callers that only ever push finite values (the meter core's energies). */
    inline void pushRaw (uint64_t channel, double x)
    {
        auto& w = windows[channel];
        if (w.countdown <= 0)
        {
            if (! w.values.empty())
                w.sum -= w.values.front();
        }
        else
        {
            --w.countdown;
        }
        w.sum += x;
        w.total += x;
        w.count += 1.0;
        if (w.values.capacity() > 0)
            w.values.push_back (x);
    }

    /** One window and the values it receives: values[0], values[stride], ... */
    struct SquaresFeed
    {
        PluginRunningStatistics* statistics = nullptr;
        uint64_t channel = 0;
        const double* values = nullptr;
    };

    /** pushRaw() of the squares of count values for N windows at once, value by value: each window's
        sums are the same bit for bit as pushRaw() of each square in turn, with the running sums held
        in registers rather than stored and reloaded for every value, and the N chains of additions
        overlap instead of running one after the other. */
    template <int N>
    static void pushRawSquares (const SquaresFeed* feeds, uint64_t stride, uint64_t count)
    {
        Window* w[N];
        const double* v[N];
        double sum[N], total[N], pushed[N];
        int64_t countdown[N];
        bool keep[N];
#pragma GCC unroll 4
        for (int k = 0; k < N; ++k)
        {
            w[k] = &feeds[k].statistics->windows[feeds[k].channel];
            v[k] = feeds[k].values;
            sum[k] = w[k]->sum;
            total[k] = w[k]->total;
            pushed[k] = w[k]->count;
            countdown[k] = w[k]->countdown;
            keep[k] = w[k]->values.capacity() > 0;
        }
        for (uint64_t i = 0; i < count; ++i)
        {
#pragma GCC unroll 4
            for (int k = 0; k < N; ++k)
            {
                const double x = v[k][i * stride] * v[k][i * stride];
                if (countdown[k] <= 0)
                {
                    if (! w[k]->values.empty())
                        sum[k] -= w[k]->values.front();
                }
                else
                {
                    --countdown[k];
                }
                sum[k] += x;
                total[k] += x;
                pushed[k] += 1.0;
                if (keep[k])
                    w[k]->values.push_back (x);
            }
        }
#pragma GCC unroll 4
        for (int k = 0; k < N; ++k)
        {
            w[k]->sum = sum[k];
            w[k]->total = total[k];
            w[k]->count = pushed[k];
            w[k]->countdown = countdown[k];
        }
    }

    double getSum (uint64_t channel) const { return windows[channel].sum; }
    /** The sum divided by the window length, also while the window is still filling. */
    double getMean (uint64_t channel) const { return length > 0 ? windows[channel].sum / (double) length : 0.0; }
    /** Mean of everything pushed since the last reset or resynchronisation. */
    double getAverage (uint64_t channel) const
    {
        const auto& w = windows[channel];
        return w.count > 0.0 ? w.total / w.count : 0.0;
    }

    /** Restarts every window as if it held only its newest min(size, period) values. */
    void resynchronise (int period);
    /** Changes the window length, keeping the newest values (and their sum) that still fit. */
    void setLength (uint64_t newLength);

    uint64_t getLength() const { return length; }
    uint64_t getChannels() const { return windows.size(); }
    const Window& getWindow (uint64_t channel) const { return windows[channel]; }

private:
    uint64_t length = 0;
    std::vector<Window> windows;
};
