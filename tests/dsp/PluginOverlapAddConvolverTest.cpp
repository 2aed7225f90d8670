/*
 * Checks block-wise FFT convolution against results that can be computed independently: pure
 * delays from a centred impulse, and a direct time-domain sum. A test first prepares the
 * convolver, then a slot, then loads the slot's filter, and from there feeds samples whose overlap
 * is carried in the slot from call to call. Because of that carried state, a slot reused for a new
 * signal is reset first. The later tests cover skipped output, tail handover, scaling, subnormal
 * values and refused sizes.
 */
#include <gtest/gtest.h>

#include "PluginOverlapAddConvolver/PluginOverlapAddConvolver.h"

#include <cmath>
#include <random>
#include <vector>

namespace
{
// The fixed seed makes a failing run repeatable; different seeds keep filter and signal
// uncorrelated.
std::vector<double> randomSignal (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> x ((size_t) n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

// For odd n the peak sits exactly in the middle, so filtering delays by (n - 1) / 2 samples: n =
// 33 puts it at index 16.
std::vector<double> centredImpulse (int n)
{
    std::vector<double> h ((size_t) n, 0.0);
    h[(size_t) (n / 2)] = 1.0;
    return h;
}

// The reference result, cut to the input's length. Samples before the start count as silence: k <=
// i stops the unsigned i - k from wrapping.
std::vector<double> directConvolution (const std::vector<double>& x, const std::vector<double>& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t k = 0; k < h.size() && k <= i; ++k)
            y[i] += h[k] * x[i - k];
    return y;
}

// Runs the whole signal through the slot in blocks of the given sizes, cycling through them.
template <typename Sample>
std::vector<Sample> runBlocks (PluginOverlapAddConvolver& conv, PluginOverlapAddConvolver::ConvolverSlot& slot,
                               const std::vector<Sample>& x, const std::vector<int>& blocks)
{
    std::vector<Sample> y (x.size(), Sample (0));
    size_t pos = 0, b = 0;
    while (pos < x.size())
    {
        // The last block is cut to what remains. With 5000 samples and sizes 64, 1000, 33, four
        // cycles cover 4388; the next 64 leaves 548, so the 1000 becomes 548. The list must hold a
        // positive size, or the loop cannot advance.
        const int count = (int) std::min (x.size() - pos, (size_t) blocks[b++ % blocks.size()]);
        conv.convolve (slot, x.data() + pos, y.data() + pos, count);
        pos += (size_t) count;
    }
    return y;
}
} // namespace

TEST (PluginOverlapAddConvolver, CentredImpulseDelaysByHalfTheLengthAcrossAnyBlockSizes)
{
    // The 48 kHz contour filter: 4097 taps, 16384-point FFT, hop 12288.
    PluginOverlapAddConvolver conv;
    ASSERT_TRUE (conv.prepare (4097));
    ASSERT_EQ (conv.getFFTSize(), 16384);
    // A hop of input convolved with the taps spans hop + taps - 1 samples; 12288 + 4096 just fills
    // the FFT, so nothing wraps around.
    ASSERT_EQ (conv.getHop(), 16384 - 4096);
    PluginOverlapAddConvolver::ConvolverSlot slot;
    ASSERT_TRUE (conv.prepareSlot (slot));
    const auto h = centredImpulse (4097);
    conv.setFilter (slot, h.data(), 4097);

    // The sizes fall below, on and just past the hop, and 40000 spans more than three hops in one
    // call.
    const std::vector<std::vector<int>> blockPlans { { 512 }, { 1, 7, 300, 4096 }, { 12288 }, { 12289, 5 }, { 40000, 1 }, { 2047, 2048, 2049 } };
    const auto x = randomSignal (100000, 3);
    const int delay = (4097 - 1) / 2;
    for (const auto& plan : blockPlans)
    {
        SCOPED_TRACE (plan.front());
        // The slot still holds the previous plan's overlap, which would otherwise leak into the
        // first 4096 samples, where the first 2048 are expected to be silent.
        conv.resetSlot (slot);
        const auto y = runBlocks (conv, slot, x, plan);
        for (int i = 0; i < (int) x.size(); ++i)
            ASSERT_NEAR (y[(size_t) i], i >= delay ? x[(size_t) (i - delay)] : 0.0, 1e-12) << "sample " << i;
    }
}

TEST (PluginOverlapAddConvolver, FloatAudioThroughCentredImpulseIsDelayedExactly)
{
    PluginOverlapAddConvolver conv;
    ASSERT_TRUE (conv.prepare (257));
    PluginOverlapAddConvolver::ConvolverSlot slot;
    ASSERT_TRUE (conv.prepareSlot (slot));
    const auto h = centredImpulse (257);
    conv.setFilter (slot, h.data(), 257);
    const auto xd = randomSignal (5000, 4);
    std::vector<float> x (xd.begin(), xd.end());
    const auto y = runBlocks (conv, slot, x, { 64, 1000, 33 });
    // Starts after the delay because ASSERT_FLOAT_EQ allows a few units in the last place, which
    // leaves practically no room for FFT rounding around an expected zero.
    for (int i = 128; i < 5000; ++i)
        ASSERT_FLOAT_EQ (y[(size_t) i], x[(size_t) (i - 128)]) << i;
}

TEST (PluginOverlapAddConvolver, KnownFilterMatchesDirectConvolution)
{
    struct Case
    {
        int taps;
        int fftSize;
        std::vector<int> blocks;
    };
    // An FFT size of 0 leaves the choice to prepare. With 300 taps the hop is 512 - 299 = 213, so
    // a block of 700 needs four transforms; with 64 taps in 64 points, each tail reaches across 63
    // further hops.
    const Case cases[] { { 257, 0, { 100, 1, 513, 999 } },
                         { 300, 512, { 700, 13 } }, // even length, hop of only 213
                         { 1, 0, { 5, 17 } },       // a plain gain: no tail at all
                         { 64, 64, { 1, 2, 3 } } }; // hop of one sample
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.taps);
        PluginOverlapAddConvolver conv;
        ASSERT_TRUE (conv.prepare (c.taps, c.fftSize));
        PluginOverlapAddConvolver::ConvolverSlot slot;
        ASSERT_TRUE (conv.prepareSlot (slot));
        // Random taps have no symmetry, so a time-reversed filter would show up here, while a
        // centred impulse would hide it.
        const auto h = randomSignal (c.taps, 11);
        conv.setFilter (slot, h.data(), c.taps);
        const auto x = randomSignal (4000, 12);
        const auto y = runBlocks (conv, slot, x, c.blocks);
        const auto expected = directConvolution (x, h);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (y[i], expected[i], 1e-11) << i;
    }
}

TEST (PluginOverlapAddConvolver, TailStaysConsistentWithoutOutputAndEmptyBlocks)
{
    PluginOverlapAddConvolver conv;
    ASSERT_TRUE (conv.prepare (129));
    PluginOverlapAddConvolver::ConvolverSlot a, b;
    ASSERT_TRUE (conv.prepareSlot (a));
    ASSERT_TRUE (conv.prepareSlot (b));
    const auto h = randomSignal (129, 21);
    conv.setFilter (a, h.data(), 129);
    conv.setFilter (b, h.data(), 129);
    const auto x = randomSignal (600, 22);

    std::vector<double> ya (600), yb (600);
    conv.convolve (a, x.data(), ya.data(), 300);
    conv.convolve (b, x.data(), (double*) nullptr, 300);   // skipped output, overlap still carried
    conv.convolve (b, x.data() + 300, yb.data() + 300, 0); // an empty block changes nothing
    conv.convolve (a, x.data() + 300, ya.data() + 300, 300);
    conv.convolve (b, x.data() + 300, yb.data() + 300, 300);
    // Exact equality is fair because both slots split the signal at sample 300 and so do the same
    // arithmetic. The comparison further down splits at 250 against one run of 600, hence its
    // tolerance.
    for (int i = 300; i < 600; ++i)
        ASSERT_EQ (ya[(size_t) i], yb[(size_t) i]) << i;

    // A slot that takes over another's overlap continues its output seamlessly (crossfades).
    PluginOverlapAddConvolver::ConvolverSlot c;
    ASSERT_TRUE (conv.prepareSlot (c));
    conv.setFilter (c, h.data(), 129);
    conv.resetSlot (a);
    std::vector<double> whole (600), split (600);
    conv.convolve (a, x.data(), whole.data(), 600);
    conv.resetSlot (a);
    conv.convolve (a, x.data(), split.data(), 250);
    // Must come after a's first 250 samples and before c's first block: c has its own copy of the
    // filter settings but no overlap yet.
    conv.copyTail (a, c);
    conv.convolve (c, x.data() + 250, split.data() + 250, 350);
    for (int i = 0; i < 600; ++i)
        ASSERT_NEAR (split[(size_t) i], whole[(size_t) i], 1e-14) << i;
}

TEST (PluginOverlapAddConvolver, ScaleDividesTheInputAndInPlaceWorks)
{
    PluginOverlapAddConvolver conv;
    ASSERT_TRUE (conv.prepare (33));
    PluginOverlapAddConvolver::ConvolverSlot slot;
    ASSERT_TRUE (conv.prepareSlot (slot));
    const auto h = centredImpulse (33);
    conv.setFilter (slot, h.data(), 33);
    auto buffer = randomSignal (200, 5);
    // Kept as the reference, since the call below overwrites its own input.
    const auto x = buffer;
    conv.convolve (slot, buffer.data(), buffer.data(), 200, 4.0);
    for (int i = 16; i < 200; ++i)
        ASSERT_NEAR (buffer[(size_t) i], x[(size_t) (i - 16)] / 4.0, 1e-14) << i;

    // A zero divisor must not fill the output (and every later block) with infinities.
    conv.convolve (slot, x.data(), buffer.data(), 200, 0.0);
    for (double v : buffer)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (PluginOverlapAddConvolver, DecayingInputProducesNoDenormals)
{
    PluginOverlapAddConvolver conv;
    ASSERT_TRUE (conv.prepare (65));
    PluginOverlapAddConvolver::ConvolverSlot slot;
    ASSERT_TRUE (conv.prepareSlot (slot));
    const auto h = randomSignal (65, 8);
    conv.setFilter (slot, h.data(), 65);

    std::vector<double> x (1000);
    // Values turn subnormal near sample 255 and reach zero near sample 785, so the output would
    // pass through that range too.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 1e-300 * std::pow (0.5, (double) i * 0.1); // runs through the subnormal range
    std::vector<double> y (1000);
    conv.convolve (slot, x.data(), y.data(), 1000);
    std::vector<float> yf (1000);
    std::vector<double> tiny (1000, 1e-39); // becomes a subnormal float when rounded naively
    conv.convolve (slot, tiny.data(), yf.data(), 1000);
    for (size_t i = 0; i < y.size(); ++i)
    {
        ASSERT_NE (std::fpclassify (y[i]), FP_SUBNORMAL) << i;
        ASSERT_NE (std::fpclassify (yf[i]), FP_SUBNORMAL) << i;
    }
    // The tail is added into later blocks, so a subnormal left here would resurface after the
    // output itself looked fine.
    for (size_t i = 0; i < slot.tail.getSize(); ++i)
        ASSERT_NE (std::fpclassify (slot.tail[i]), FP_SUBNORMAL) << i;
}

TEST (PluginOverlapAddConvolver, RefusesUnusableSizes)
{
    PluginOverlapAddConvolver conv;
    EXPECT_FALSE (conv.prepare (0));
    EXPECT_FALSE (conv.prepare (257, 128));  // the FFT must hold the filter
    EXPECT_FALSE (conv.prepare (257, 1000)); // not a power of two
    EXPECT_FALSE (conv.isPrepared());
    PluginOverlapAddConvolver::ConvolverSlot slot;
    // The zeroed y and nonzero x make even a plain pass-through visible.
    float x[4] { 1, 2, 3, 4 }, y[4] {};
    conv.convolve (slot, x, y, 4); // unprepared: no crash, nothing written
    EXPECT_EQ (y[0], 0.0f);
}
