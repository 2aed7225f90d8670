/*
 * Checks an FFT analyser and a set of free frequency helpers against values worked out by hand or
 * by a plain sum. The analyser tests prepare an object first, size their arrays from its bin
 * count, then either call analyze for scaled magnitudes or drive the unscaled transforms directly.
 * A spectrum from the forward transform goes straight to the product and the inverse, and passes
 * through reorder before it is read by bin. The frequency tests cover bin conversion, the
 * displayed range and the axis scales at their clamps and round trips, and the last test adds and
 * removes spectra in a running sum.
 */
#include <gtest/gtest.h>

#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// With a whole number of cycles per block the sine is periodic over n samples, so without a window
// its energy lands in a single bin; a fractional count would leak into the others.
std::vector<float> sine (int n, double amplitude, double cyclesPerBlock, double phase = 0.0)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * cyclesPerBlock * i / n + phase));
    return x;
}

// The fixed seed gives the same signal on each run of a given build, so a failure can be repeated.
std::vector<double> randomSignal (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> x ((size_t) n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}
} // namespace

TEST (PluginFFTAnalyzer, RectangularAnalysisReadsConstantAtDcAndNothingElse)
{
    for (int size : { 128, 2048, 65536 })
    {
        SCOPED_TRACE (size);
        PluginFFTAnalyzer fft;
        ASSERT_TRUE (fft.prepare (size, PluginFFTAnalyzer::windowRect));
        // The bin count is read after prepare because it follows from the size: 128 samples give
        // 65 bins. The constant is negative so that the expected 0.75 also shows that a magnitude
        // drops the sign.
        std::vector<float> x ((size_t) size, -0.75f), mags ((size_t) fft.getBinCount());
        fft.analyze (x.data(), mags.data());
        EXPECT_NEAR (mags[0], 0.75f, 1e-6f);
        for (int k = 1; k < fft.getBinCount(); ++k)
            ASSERT_NEAR (mags[(size_t) k], 0.0f, 1e-6f) << "bin " << k;
    }
}

TEST (PluginFFTAnalyzer, BinCentredSineReadsItsAmplitudeWithEveryWindow)
{
    // Rect is exact; the others compensate their coherent gain (Kaiser is not normalised, its
    // smaller sum is compensated too) and differ only by leakage from the mirrored frequency.
    struct Case
    {
        int window;
        double tolerance;
    };
    const Case cases[] { { PluginFFTAnalyzer::windowRect, 1e-5 }, { PluginFFTAnalyzer::windowHann, 2e-3 }, { PluginFFTAnalyzer::windowHamming, 2e-3 }, { PluginFFTAnalyzer::windowBlackman, 2e-3 }, { PluginFFTAnalyzer::windowKaiser, 2e-3 } };
    const int size = 4096, bin = 300;
    const double amplitude = 0.5;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.window);
        PluginFFTAnalyzer fft;
        ASSERT_TRUE (fft.prepare (size, c.window, 6.0));
        // The phase of 0.3 splits the energy between the real and imaginary parts, so a reading
        // that used only one of them would miss the amplitude.
        auto x = sine (size, amplitude, bin, 0.3);
        std::vector<float> mags ((size_t) fft.getBinCount());
        fft.analyze (x.data(), mags.data());
        // The tolerance is relative: 0.5 * 1e-5 = 5e-6 for the rectangular window and 0.5 * 2e-3 =
        // 1e-3 for the others.
        EXPECT_NEAR (mags[(size_t) bin], amplitude, amplitude * c.tolerance);
        if (c.window == PluginFFTAnalyzer::windowRect)
        {
            EXPECT_NEAR (mags[(size_t) bin - 1], 0.0f, 1e-5f);
            EXPECT_NEAR (mags[(size_t) bin + 1], 0.0f, 1e-5f);
        }
        else
        {
            // The limit is 0.5 * 0.01 = 0.005. The direct neighbours are not held to zero here,
            // since a tapered window spreads the peak over them.
            EXPECT_LT (mags[(size_t) bin + 10], amplitude * 1e-2); // a window concentrates the energy
        }
    }
}

// Nyquist has no mirrored partner, so its bin must not get the factor 2 of the inner bins. The
// alternating sum is 256 * 0.25 = 64, and 64 / 256 = 0.25; doubling would read 0.5. The last of
// the 256 / 2 + 1 = 129 bins is index 128.
TEST (PluginFFTAnalyzer, NyquistAlternationReadsItsAmplitudeInTheLastBin)
{
    PluginFFTAnalyzer fft;
    ASSERT_TRUE (fft.prepare (256, PluginFFTAnalyzer::windowRect));
    std::vector<float> x (256);
    for (int i = 0; i < 256; ++i)
        x[(size_t) i] = (i % 2 == 0) ? 0.25f : -0.25f;
    std::vector<float> mags (129);
    fft.analyze (x.data(), mags.data());
    EXPECT_NEAR (mags[128], 0.25f, 1e-7f);
    EXPECT_NEAR (mags[0], 0.0f, 1e-7f);
    EXPECT_NEAR (mags[64], 0.0f, 1e-7f);
}

TEST (PluginFFTAnalyzer, AnalysisInPlaceEqualsSeparateArrays)
{
    PluginFFTAnalyzer fft;
    ASSERT_TRUE (fft.prepare (1024, PluginFFTAnalyzer::windowHann));
    auto signal = randomSignal (1024, 7);
    std::vector<float> in (signal.begin(), signal.end()), separate (513);
    fft.analyze (in.data(), separate.data());
    // This call has to come second, as it overwrites the first 513 input samples with magnitudes.
    // The comparison below is exact, so both calls must do the same arithmetic.
    fft.analyze (in.data(), in.data());
    for (int k = 0; k < 513; ++k)
        ASSERT_EQ (in[(size_t) k], separate[(size_t) k]) << k;
}

// One analyser is prepared three times, so each prepare must replace the window and sum of the one
// before. A rectangular window is reported as a null pointer with a sum of exactly N, and callers
// of getWindow have to expect that null.
TEST (PluginFFTAnalyzer, RectAfterHannDropsTheWindow)
{
    PluginFFTAnalyzer fft;
    ASSERT_TRUE (fft.prepare (512, PluginFFTAnalyzer::windowHann));
    EXPECT_NE (fft.getWindow(), nullptr);
    EXPECT_NEAR (fft.getWindowSum(), 512.0, 1e-9); // normalised to sum N
    ASSERT_TRUE (fft.prepare (512, PluginFFTAnalyzer::windowKaiser, 8.0));
    EXPECT_LT (fft.getWindowSum(), 512.0 * 0.6); // natural values
    ASSERT_TRUE (fft.prepare (512, PluginFFTAnalyzer::windowRect));
    EXPECT_EQ (fft.getWindow(), nullptr);
    EXPECT_EQ (fft.getWindowSum(), 512.0);
    EXPECT_EQ (fft.getBinCount(), 257);
}

TEST (PluginFFTAnalyzer, RefusesSizesThatAreNotPowersOfTwo)
{
    PluginFFTAnalyzer fft;
    // The list holds near misses too: 1 is a power of two and still refused, and 96000 is a
    // multiple of 128 but no power of two.
    for (int size : { 0, -128, 1, 3, 100, 1000, 96000 })
    {
        SCOPED_TRACE (size);
        EXPECT_FALSE (fft.prepare (size, PluginFFTAnalyzer::windowRect));
        EXPECT_FALSE (fft.isPrepared());
        EXPECT_EQ (fft.getBinCount(), 0);
    }
    // Four elements are enough only because the call returns before it touches the arrays; the 9s
    // would show a write.
    float in[4] {}, out[4] { 9, 9, 9, 9 };
    fft.analyze (in, out); // unprepared: leaves the output alone, no crash
    EXPECT_EQ (out[0], 9.0f);
}

TEST (PluginFFTAnalyzer, CanonicalOrderPlacesDcNyquistAndBinParts)
{
    // x = 1 + 2 cos(2 pi 3 n / N) + 4 sin(2 pi 5 n / N) + 0.5 (-1)^n, unscaled forward transform:
    // DC = N, Nyquist = N/2, bin 3 = 2 N/2 (real), bin 5 = -4 N/2 i.
    const int n = 64;
    std::vector<double> x ((size_t) n), spectrum ((size_t) n), canonical ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = 1.0 + 2.0 * std::cos (2 * pi * 3 * i / n) + 4.0 * std::sin (2 * pi * 5 * i / n) + ((i % 2) ? -0.5 : 0.5);
    PluginFFTAnalyzer fft;
    ASSERT_TRUE (fft.prepare (n, PluginFFTAnalyzer::windowRect));
    fft.transformForward (x.data(), spectrum.data());
    // The canonical order is DC at index 0, Nyquist at 1, then the real part of bin k at 2k and
    // its imaginary part at 2k + 1. Bin 3 is therefore found at index 6 and the imaginary part of
    // bin 5 at 11.
    fft.reorder (spectrum.data(), canonical.data());
    std::vector<double> expected ((size_t) n, 0.0);
    expected[0] = n;
    expected[1] = 0.5 * n;
    expected[6] = 2.0 * n / 2;
    expected[11] = -4.0 * n / 2;
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (canonical[(size_t) i], expected[(size_t) i], 1e-12) << i;

    std::vector<float> raw ((size_t) fft.getBinCount());
    // The magnitudes are taken from the canonical array. Bin 5 holds -128 as its imaginary part
    // and reads 128, while Nyquist reads 64 / 2 = 32.
    fft.getMagnitudes (canonical.data(), raw.data(), false); // plain |X_k|, no factor 2
    EXPECT_NEAR (raw[0], 64.0f, 1e-4f);
    EXPECT_NEAR (raw[3], 64.0f, 1e-4f);
    EXPECT_NEAR (raw[5], 128.0f, 1e-4f);
    EXPECT_NEAR (raw[32], 32.0f, 1e-4f);
}

// Neither direction scales, so a round trip multiplies by N and the caller has to divide. The
// error limits grow with the size for the same reason.
TEST (PluginFFTAnalyzer, ForwardThenInverseReturnsInputTimesN)
{
    for (int size : { 128, 16384, 65536 })
    {
        SCOPED_TRACE (size);
        PluginFFTAnalyzer fft;
        ASSERT_TRUE (fft.prepare (size, PluginFFTAnalyzer::windowRect));
        const auto x = randomSignal (size, (unsigned) size);
        std::vector<double> spectrum ((size_t) size), back ((size_t) size);
        fft.transformForward (x.data(), spectrum.data());
        fft.transformInverse (spectrum.data(), back.data());
        for (int i = 0; i < size; ++i)
            ASSERT_NEAR (back[(size_t) i], x[(size_t) i] * size, 1e-9 * size) << i;

        // In place, and on arrays that are not vector aligned (FFTW plans are tied to alignment).
        std::vector<double> buffer ((size_t) size + 1);
        // One double further on is 8 bytes, which takes a 16-byte aligned start off its boundary;
        // the extra element in the buffer leaves room for all values.
        double* odd = buffer.data() + 1;
        std::copy (x.begin(), x.end(), odd);
        // The result is compared with the spectrum from separate arrays without reordering, since
        // both are in the transform's own order.
        fft.transformForward (odd, odd);
        for (int i = 0; i < size; ++i)
            ASSERT_NEAR (odd[i], spectrum[(size_t) i], 1e-12 * size) << i;
        fft.transformInverse (odd, odd);
        for (int i = 0; i < size; ++i)
            ASSERT_NEAR (odd[i], x[(size_t) i] * size, 1e-9 * size) << i;
    }
}

// The product works on spectra in the transform's own order, so no reorder is needed between
// forward, product and inverse. Dividing by n below undoes the gain of the unscaled pair, and the
// factor 0.5 must appear once in the result.
TEST (PluginFFTAnalyzer, SpectralProductIsCircularConvolution)
{
    const int n = 128;
    PluginFFTAnalyzer fft;
    ASSERT_TRUE (fft.prepare (n, PluginFFTAnalyzer::windowRect));
    const auto a = randomSignal (n, 1), b = randomSignal (n, 2);
    std::vector<double> sa ((size_t) n), sb ((size_t) n), product ((size_t) n, 123.0), y ((size_t) n);
    fft.transformForward (a.data(), sa.data());
    fft.transformForward (b.data(), sb.data());
    fft.multiplySpectra (sa.data(), sb.data(), product.data(), 0.5f); // overwrites, no accumulation
    fft.transformInverse (product.data(), y.data());
    for (int i = 0; i < n; ++i)
    {
        double direct = 0.0;
        // The index wraps round the block: for i = 0 and j = 1 it is (0 - 1 + 128) % 128 = 127.
        // Adding n keeps the left operand of % from going negative.
        for (int j = 0; j < n; ++j)
            direct += a[(size_t) j] * b[(size_t) ((i - j + n) % n)];
        ASSERT_NEAR (y[(size_t) i] / n, 0.5 * direct, 1e-12) << i;
    }
}

TEST (PluginFFTAnalyzer, PlansMadeOnManyThreadsAtOnceAllWork)
{
    // The planner is process-wide state; unsynchronised plan creation corrupts it.
    std::atomic<int> failures { 0 };
    // Threads only count their failures in the atomic, and the check follows after all are joined,
    // which also keeps the captured reference valid.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([t, &failures] {
            for (int round = 0; round < 20; ++round)
            {
                // Within one round number the eight threads ask for eight different sizes, from
                // 128 to 128 << 7 = 16384, and the window index runs through 0 to 4. A constant
                // reads as 0.5 under any of them because the window's gain is compensated.
                const int size = 128 << ((t + round) % 8);
                PluginFFTAnalyzer fft;
                if (! fft.prepare (size, (t + round) % 5, 5.0))
                {
                    ++failures;
                    continue;
                }
                std::vector<float> x ((size_t) size, 0.5f), mags ((size_t) fft.getBinCount());
                fft.analyze (x.data(), mags.data());
                if (std::abs (mags[0] - 0.5f) > 1e-4f)
                    ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ (failures.load(), 0);
}

// Bin and frequency are related by f * size / rate: 1500 * 1024 / 48000 = 32. Results are held
// between 0 and the last bin, 512 of 513, and a rate of 0 gives bin 0 instead of a division by
// zero. The member versions take the size from the prepared analyser.
TEST (FrequencyHelpers, BinConversionsClampToTheSpectrum)
{
    EXPECT_FLOAT_EQ (frequencyToBin (1024, 513, 48000.0f, 1500.0f), 32.0f);
    EXPECT_FLOAT_EQ (frequencyToBin (1024, 513, 48000.0f, -100.0f), 0.0f);
    EXPECT_FLOAT_EQ (frequencyToBin (1024, 513, 48000.0f, 30000.0f), 512.0f);
    EXPECT_FLOAT_EQ (frequencyToBin (1024, 513, 0.0f, 1000.0f), 0.0f);
    EXPECT_FLOAT_EQ (binToFrequency (1024, 48000.0f, 32.0f), 1500.0f);

    PluginFFTAnalyzer fft;
    ASSERT_TRUE (fft.prepare (4096, PluginFFTAnalyzer::windowRect));
    EXPECT_FLOAT_EQ (fft.frequencyToBin (24000.0f, 48000.0f), 2048.0f);
    EXPECT_FLOAT_EQ (fft.binToFrequency (1.0f, 44100.0f), 44100.0f / 4096.0f);
}

TEST (FrequencyHelpers, SpectrumRangeIsTenHzToJustBelowNyquist)
{
    struct Case
    {
        float rate, high;
    };
    // The upper end is 0.49 of the rate, as in 48000 * 0.49 = 23520. Rates that give no usable
    // range fall back to the 44100 Hz result: zero, negative and non-finite ones, and also 20 Hz,
    // whose 9.8 Hz top would lie below the 10 Hz start.
    const Case cases[] { { 48000.0f, 23520.0f }, { 96000.0f, 47040.0f }, { 44100.0f, 21609.0f }, { 20.0f, 21609.0f }, { 0.0f, 21609.0f }, { -48000.0f, 21609.0f }, { std::numeric_limits<float>::quiet_NaN(), 21609.0f }, { std::numeric_limits<float>::infinity(), 21609.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto range = getSpectrumFrequencyRange (c.rate);
        EXPECT_EQ (range.low, 10.0f);
        EXPECT_FLOAT_EQ (range.high, c.high);
    }
}

TEST (FrequencyHelpers, ScalesFollowTheirDefinitions)
{
    EXPECT_FLOAT_EQ (toFrequencyScale (frequencyScaleLinear, -5.0f), -5.0f);
    EXPECT_FLOAT_EQ (toFrequencyScale (frequencyScaleLog, 1000.0f), 3.0f);
    // The logarithm of 0 would be minus infinity; the expected -6 is log10 of 1e-6, so the scale
    // stays finite. The linear scale passes negative values through, while mel stops at 0.
    EXPECT_FLOAT_EQ (toFrequencyScale (frequencyScaleLog, 0.0f), -6.0f);
    EXPECT_FLOAT_EQ (toFrequencyScale (frequencyScaleNote, 440.0f), std::log2 (440.0f));
    EXPECT_NEAR (toFrequencyScale (frequencyScaleMel, 1000.0f), 1000.0f, 0.1f); // mel is built so
    EXPECT_FLOAT_EQ (toFrequencyScale (frequencyScaleMel, -10.0f), 0.0f);
    // Only positive frequencies are sent there and back, since a value that was clamped cannot be
    // recovered.
    for (int scale = 0; scale < 4; ++scale)
        for (float f : { 20.0f, 440.0f, 1000.0f, 19000.0f })
            EXPECT_NEAR (fromFrequencyScale (scale, toFrequencyScale (scale, f)), f, f * 1e-5f) << scale;
}

TEST (FrequencyHelpers, RangePositionsAreClampedAndInvertible)
{
    const PluginFrequencyRange range { 10.0f, 20000.0f };
    EXPECT_EQ (scaleFrequencyRange (range, frequencyScaleLog, 5.0f), 0.0f);
    EXPECT_EQ (scaleFrequencyRange (range, frequencyScaleLog, 30000.0f), 1.0f);
    // A range without width has no positions to tell apart; it gives 0, and the inverse further
    // down gives its single frequency, rather than dividing by zero.
    EXPECT_EQ (scaleFrequencyRange ({ 1000.0f, 1000.0f }, frequencyScaleLog, 1000.0f), 0.0f);
    // The geometric mean sits half-way on a log axis, the arithmetic mean on a linear one.
    EXPECT_NEAR (scaleFrequencyRange (range, frequencyScaleLog, std::sqrt (10.0f * 20000.0f)), 0.5f, 1e-5f);
    // The arithmetic mean is (10 + 20000) / 2 = 10005. On the note axis, which is logarithmic too,
    // half-way is again the geometric mean, about 447.2 Hz.
    EXPECT_NEAR (scaleFrequencyRange (range, frequencyScaleLinear, 10005.0f), 0.5f, 1e-6f);
    EXPECT_NEAR (mapFrequencyRange (range, frequencyScaleNote, 0.5f), std::sqrt (10.0f * 20000.0f), 0.01f);
    EXPECT_FLOAT_EQ (mapFrequencyRange (range, frequencyScaleMel, -1.0f), 10.0f);
    EXPECT_FLOAT_EQ (mapFrequencyRange (range, frequencyScaleMel, 2.0f), 20000.0f);
    EXPECT_EQ (mapFrequencyRange ({ 50.0f, 50.0f }, frequencyScaleLog, 0.7f), 50.0f);
    for (int scale = 0; scale < 4; ++scale)
        for (float f : { 31.5f, 1000.0f, 16000.0f })
            EXPECT_NEAR (mapFrequencyRange (range, scale, scaleFrequencyRange (range, scale, f)), f, f * 1e-4f);
}

TEST (FrequencyHelpers, RemovingEverySpectrumLeavesExactlyZero)
{
    PluginFFTAnalyzer fft;
    ASSERT_TRUE (fft.prepare (128, PluginFFTAnalyzer::windowRect));
    std::vector<float> sum (65, 0.0f), a (65), b (65);
    for (int i = 0; i < 65; ++i)
    {
        a[(size_t) i] = 0.1f * (float) (i + 1) / 3.0f;
        b[(size_t) i] = 0.7f / (float) (i + 1);
    }
    accumulateSpectrum (fft, sum.data(), a.data());
    accumulateSpectrum (fft, sum.data(), b.data());
    EXPECT_FLOAT_EQ (sum[0], a[0] + b[0]);
    // After a and b are added, taking both away again can leave a rounding residue of either sign.
    // Only a non-negative result is asked for here, so a tiny positive rest is allowed.
    subtractSpectrum (fft, sum.data(), a.data());
    subtractSpectrum (fft, sum.data(), b.data());
    for (int i = 0; i < 65; ++i)
        ASSERT_GE (sum[(size_t) i], 0.0f) << i; // float rounding must not leave negative energy

    // A single spectrum added to zero is stored without rounding, so removing it must give exactly
    // zero in each bin.
    std::vector<float> only (65, 0.0f);
    accumulateSpectrum (fft, only.data(), a.data());
    subtractSpectrum (fft, only.data(), a.data());
    for (float v : only)
        ASSERT_EQ (v, 0.0f);

    // Subtracting a zero spectrum leaves only the treatment of residues to be seen: the negative
    // one is raised to 0, and 5e-7 shrinks by the factor 0.891 to about 4.46e-7.
    std::vector<float> residue (65, 0.0f), zero (65, 0.0f);
    residue[0] = -1e-9f;
    residue[1] = 5e-7f; // a small positive residue decays by 1 dB per removal
    subtractSpectrum (fft, residue.data(), zero.data());
    EXPECT_EQ (residue[0], 0.0f);
    EXPECT_NEAR (residue[1], 5e-7f * std::pow (10.0f, -1.0f / 20.0f), 1e-12f);
}
