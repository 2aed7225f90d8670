// The partitioned convolution against the plain sum y[t] = sum_k h[k] x[t - k]: partition layouts at their
// edges, call sizes from one sample to several partitions, and two filters sharing one input history.

#include <gtest/gtest.h>

#include "PluginOverlapAddConvolver/PluginOverlapAddConvolver.h"

#include <cmath>
#include <random>
#include <vector>

namespace
{
std::vector<double> randomSignal (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> x (static_cast<std::size_t> (n));
    for (auto& v : x)
        v = dist (rng);
    return x;
}

double direct (const std::vector<double>& x, const std::vector<double>& h, std::size_t t)
{
    double y = 0.0;
    for (std::size_t k = 0; k < h.size() && k <= t; ++k)
        y += h[k] * x[t - k];
    return y;
}
} // namespace

TEST (PartitionedConvolution, EqualsTheDirectSumForEveryPartitionLayoutAndCallSize)
{
    struct Case
    {
        int taps, partition;
        std::vector<int> calls;
        int expectedPartitions;
    };
    const Case cases[] {
        { 65, 64, { 1, 2, 3, 700 }, 1 },        // P + 1 taps still fit one partition
        { 66, 64, { 64, 64, 1 }, 2 },           // one tap more needs a second
        { 257, 64, { 100, 1, 513, 999 }, 4 },   // the last partition takes P + 1 taps
        { 300, 128, { 127, 129, 5, 1000 }, 3 }, // even length, calls across block edges
        { 4097, 1024, { 1440 }, 4 },            // the 48 kHz contour filter at its default hop
        { 4097, 1024, { 32, 4096, 17, 3000 }, 4 },
        { 1, 64, { 5, 17 }, 1 }, // a plain gain
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.taps << " taps, P " << c.partition);
        PluginOverlapAddConvolver conv;
        ASSERT_TRUE (conv.prepare (c.taps, 0, c.partition));
        EXPECT_EQ (conv.getPartitionCount(), c.expectedPartitions);
        PluginOverlapAddConvolver::ConvolverSlot slot;
        ASSERT_TRUE (conv.prepareSlot (slot));
        const auto h = randomSignal (c.taps, 11);
        conv.setFilter (slot, h.data(), c.taps);

        const auto x = randomSignal (12000, 12);
        std::vector<double> y (x.size());
        std::size_t position = 0;
        for (std::size_t call = 0; position < x.size(); ++call)
        {
            const int count = static_cast<int> (std::min<std::size_t> (x.size() - position, static_cast<std::size_t> (c.calls[call % c.calls.size()])));
            conv.convolve (slot, x.data() + position, y.data() + position, count);
            position += static_cast<std::size_t> (count);
        }

        for (std::size_t t = 0; t < x.size(); ++t)
            ASSERT_NEAR (y[t], direct (x, h, t), 1e-11) << "sample " << t;
    }
}

TEST (PartitionedConvolution, TwoFiltersOnOneStreamAndAFilterSetMidStreamActAsIfAlwaysRunning)
{
    // A crossfade's situation: the heard filter runs all along, a new one is set into the spare filter
    // half-way through a block and must at once give the full convolution of the whole input so far.
    constexpr int taps = 1025;
    PluginOverlapAddConvolver conv;
    ASSERT_TRUE (conv.prepare (taps, 0, 256));
    PluginOverlapAddConvolver::Stream stream;
    PluginOverlapAddConvolver::Filter heard, spare;
    ASSERT_TRUE (conv.prepareStream (stream));
    ASSERT_TRUE (conv.prepareFilter (heard));
    ASSERT_TRUE (conv.prepareFilter (spare));
    const auto h0 = randomSignal (taps, 1);
    const auto h1 = randomSignal (taps, 2);
    const auto h2 = randomSignal (taps, 3);
    conv.setFilter (heard, h0.data(), taps);
    conv.setFilter (spare, h1.data(), taps);

    const auto x = randomSignal (9000, 4);
    std::vector<float> y0 (x.size());
    std::vector<double> y1 (x.size());
    std::vector<int> spareFilter (x.size(), 0); // which spare filter a sample's output came from; 0: not taken
    const int calls[] { 300, 77, 1000, 1, 999 };
    std::size_t position = 0;
    bool switched = false;
    for (std::size_t call = 0; position < x.size(); ++call)
    {
        const int count = static_cast<int> (std::min<std::size_t> (x.size() - position, static_cast<std::size_t> (calls[call % 5])));
        if (! switched && position > 4000)
        {
            conv.setFilter (spare, h2.data(), taps); // mid-block: the stream holds a partial block
            switched = true;
        }
        const bool withOutput = call % 3 != 1; // without outputs the input still enters the history
        conv.convolve<double, float> (stream, heard, withOutput ? y0.data() + position : nullptr, &spare,
                                      withOutput ? y1.data() + position : nullptr, x.data() + position, count, 1.0);
        if (withOutput)
            std::fill_n (spareFilter.begin() + static_cast<std::ptrdiff_t> (position), count, switched ? 2 : 1);
        position += static_cast<std::size_t> (count);
    }

    ASSERT_TRUE (switched);
    for (std::size_t t = 0; t < x.size(); ++t)
    {
        if (spareFilter[t] == 0)
            continue;
        ASSERT_NEAR (y0[t], direct (x, h0, t), 1e-5) << "heard filter, sample " << t;
        ASSERT_NEAR (y1[t], direct (x, spareFilter[t] == 2 ? h2 : h1, t), 1e-11) << "spare filter, sample " << t;
    }
}

TEST (PartitionedConvolution, SinglePrecisionStaysBelowMinus120DecibelsOfTheDirectSum)
{
    // The contour's convolver: the same layouts in single precision, against the sum in double. Its
    // error is set by the float transforms and spectra, about -140 dB of the signal.
    struct Case
    {
        int taps, partition;
        std::vector<int> calls;
    };
    const Case cases[] {
        { 257, 64, { 100, 1, 513, 999 } },
        { 4097, 1024, { 1440 } },
        { 7809, 1024, { 2880, 64, 17 } }, // the 96 kHz contour filter
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.taps << " taps, P " << c.partition);
        PluginOverlapAddConvolverFloat conv;
        ASSERT_TRUE (conv.prepare (c.taps, 0, c.partition));
        PluginOverlapAddConvolverFloat::ConvolverSlot slot;
        ASSERT_TRUE (conv.prepareSlot (slot));
        auto h = randomSignal (c.taps, 21);
        for (std::size_t k = 0; k < h.size(); ++k) // a decaying filter, as designed ones are
            h[k] *= std::exp (-8.0 * static_cast<double> (k) / static_cast<double> (h.size()));
        conv.setFilter (slot, h.data(), c.taps);

        const auto x = randomSignal (12000, 22);
        std::vector<float> xf (x.begin(), x.end()), y (x.size());
        const std::vector<double> heard (xf.begin(), xf.end()); // the input as the float convolver sees it
        std::size_t position = 0;
        for (std::size_t call = 0; position < x.size(); ++call)
        {
            const int count = static_cast<int> (std::min<std::size_t> (x.size() - position, static_cast<std::size_t> (c.calls[call % c.calls.size()])));
            conv.convolve (slot, xf.data() + position, y.data() + position, count);
            position += static_cast<std::size_t> (count);
        }

        double error = 0.0, energy = 0.0;
        for (std::size_t t = 0; t < x.size(); ++t)
        {
            const double expected = direct (heard, h, t);
            error += (y[t] - expected) * (y[t] - expected);
            energy += expected * expected;
        }
        EXPECT_LT (10.0 * std::log10 (error / energy), -120.0);
    }
}
