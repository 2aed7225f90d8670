#include <gtest/gtest.h>

#include "PluginFFTPlanner/PluginFFTPlanner.h"
#include "PluginMinimumPhase/PluginMinimumPhase.h"
#include "support/CepstralReference.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The test's own DTFT, evaluated term by term.
double magnitude (const std::vector<double>& h, double normalisedFrequency)
{
    std::complex<double> sum;
    for (size_t k = 0; k < h.size(); ++k)
        sum += h[k] * std::polar (1.0, -2.0 * pi * normalisedFrequency * (double) k);
    return std::abs (sum);
}

// A linear-phase shelf: unit impulse plus a Hann-windowed sinc low-pass, both centred. Gain 1.5
// below fc, 1 above it: a smooth response like the contour filters', without zeros.
std::vector<double> linearPhaseShelf (int n, double fc)
{
    std::vector<double> h ((size_t) n, 0.0);
    const int c = n / 2;
    for (int k = 0; k < n; ++k)
    {
        const double t = k - c;
        const double sinc = t == 0 ? 2.0 * fc : std::sin (2.0 * pi * fc * t) / (pi * t);
        const double window = 0.5 - 0.5 * std::cos (2.0 * pi * k / (n - 1));
        h[(size_t) k] = 0.5 * sinc * window;
    }
    h[(size_t) c] += 1.0;
    return h;
}
// IEC 61672 A-weighting relative to 1 kHz, as a linear magnitude.
double aWeighting (double f)
{
    auto ra = [] (double x) {
        const double x2 = x * x;
        return 12194.0 * 12194.0 * x2 * x2
               / ((x2 + 20.6 * 20.6) * std::sqrt ((x2 + 107.7 * 107.7) * (x2 + 737.9 * 737.9)) * (x2 + 12194.0 * 12194.0));
    };
    return ra (f) / ra (1000.0);
}

// Linear-phase FIR of n taps sampling a magnitude curve at the n DFT frequencies (windowed).
template <typename Curve>
std::vector<double> frequencySampled (int n, double rate, Curve curve)
{
    std::vector<double> h ((size_t) n);
    const int c = n / 2;
    for (int k = 0; k < n; ++k)
    {
        double sum = curve (0.0);
        for (int m = 1; m <= c; ++m)
            sum += 2.0 * curve (m * rate / n) * std::cos (2.0 * pi * m * (k - c) / n);
        h[(size_t) k] = sum / n * (0.5 - 0.5 * std::cos (2.0 * pi * (k + 1) / (n + 1)));
    }
    return h;
}
} // namespace

TEST (PluginMinimumPhase, CentredImpulseBecomesAnImpulseAtTapZero)
{
    for (int n : { 257, 4097 })
    {
        SCOPED_TRACE (n);
        PluginMinimumPhase mp;
        ASSERT_TRUE (mp.prepare (n));
        std::vector<double> h ((size_t) n, 0.0);
        h[(size_t) (n / 2)] = 1.0;
        mp.design (h.data(), n, 48000.0, 1000.0);
        EXPECT_NEAR (h[0], 1.0, 1e-6);
        for (int k = 1; k < n; ++k)
            ASSERT_NEAR (h[(size_t) k], 0.0, 1e-6) << k;
    }
}

TEST (PluginMinimumPhase, KeepsTheMagnitudeResponseAndMovesEnergyToTheStart)
{
    const int n = 1025;
    PluginMinimumPhase mp;
    ASSERT_TRUE (mp.prepare (n));
    EXPECT_EQ (mp.getFFTSize(), 4096);
    const auto linear = linearPhaseShelf (n, 0.01);
    auto minimum = linear;
    mp.design (minimum.data(), n, 48000.0, 1000.0);

    EXPECT_NEAR (magnitude (minimum, 1000.0 / 48000.0), magnitude (linear, 1000.0 / 48000.0), 1e-9);
    for (int i = 1; i < 200; ++i)
    {
        const double f = 0.5 * i / 200.0;
        const double before = 20.0 * std::log10 (magnitude (linear, f));
        const double after = 20.0 * std::log10 (magnitude (minimum, f));
        ASSERT_NEAR (after, before, 0.02) << "at " << f << " of the sample rate";
    }

    double total = 0.0, head = 0.0, linearHead = 0.0;
    for (int k = 0; k < n; ++k)
    {
        total += minimum[(size_t) k] * minimum[(size_t) k];
        if (k < n / 8)
        {
            head += minimum[(size_t) k] * minimum[(size_t) k];
            linearHead += linear[(size_t) k] * linear[(size_t) k];
        }
    }
    EXPECT_GT (head / total, 0.99);
    EXPECT_LT (linearHead / total, 0.01);
    EXPECT_GT (std::abs (minimum[0]), 0.5); // a minimum-phase filter starts at once
}

TEST (PluginMinimumPhase, MagnitudeAtFollowsTheDefinition)
{
    const double half[] { 0.5 };
    for (double f : { 0.0, 1000.0, 12345.0, 24000.0 })
        EXPECT_NEAR (PluginMinimumPhase::magnitudeAt (half, 1, 48000.0, f), 0.5, 1e-15);
    EXPECT_EQ (PluginMinimumPhase::magnitudeAt (half, 1, 0.0, 1000.0), 0.0);
    EXPECT_EQ (PluginMinimumPhase::magnitudeAt (half, 0, 48000.0, 1000.0), 0.0);
    // A two-tap average: |cos(pi f / fs)|: 1 at DC, 0 at Nyquist, cos(30 degrees) at fs / 6.
    const double average[] { 0.5, 0.5 };
    EXPECT_NEAR (PluginMinimumPhase::magnitudeAt (average, 2, 48000.0, 0.0), 1.0, 1e-15);
    EXPECT_NEAR (PluginMinimumPhase::magnitudeAt (average, 2, 48000.0, 24000.0), 0.0, 1e-12);
    EXPECT_NEAR (PluginMinimumPhase::magnitudeAt (average, 2, 48000.0, 8000.0), std::sqrt (3.0) / 2.0, 1e-12);
}

TEST (PluginMinimumPhase, UnpreparedOrRefusedLeavesTheTapsAlone)
{
    PluginMinimumPhase mp;
    EXPECT_FALSE (mp.prepare (0));
    EXPECT_FALSE (mp.prepare (-5));
    std::vector<double> h { 0.0, 1.0, 0.0 };
    mp.design (h.data(), 3, 48000.0, 1000.0);
    EXPECT_EQ (h, (std::vector<double> { 0.0, 1.0, 0.0 }));
}

TEST (PluginMinimumPhase, KeepsAWideRangeWeightingCurveToAHundredthOfADecibel)
{
    // A-weighting spans 60 dB between 10 Hz and 1 kHz: the log spectrum's floor and the single-
    // precision cepstrum must not lose the deep bass. Same length and rate as the 48 kHz contour filter.
    const int n = 4097;
    const double rate = 48000.0;
    const auto linear = frequencySampled (n, rate, [] (double f) { return aWeighting (std::max (f, 1e-3)); });
    auto minimum = linear;
    PluginMinimumPhase mp;
    ASSERT_TRUE (mp.prepare (n));
    mp.design (minimum.data(), n, rate, 1000.0);
    for (double f : { 10.0, 20.0, 31.5, 63.0, 125.0, 1000.0, 4000.0, 16000.0, 20000.0 })
    {
        const double before = 20.0 * std::log10 (magnitude (linear, f / rate));
        const double after = 20.0 * std::log10 (magnitude (minimum, f / rate));
        EXPECT_NEAR (after, before, 0.01) << f << " Hz";
    }
}

TEST (PluginMinimumPhase, AgreesWithTheCepstralMethodInDoublePrecisionToSinglePrecisionRounding)
{
    // Both paths (from the taps and from the magnitudes) against the whole-transform method in double
    // precision: the single-precision design may differ from it by rounding only. The transform size is
    // four times the filter's span; the shortest lengths take the transforms' one-bin-at-a-time edges.
    const std::pair<int, int> lengths[] { { 4097, 16384 }, { 1025, 4096 }, { 1000, 4096 }, { 3, 8 } };
    for (const auto& [n, expectedSize] : lengths)
    {
        const double rate = 48000.0;
        const std::vector<double> filters[] { linearPhaseShelf (n, 0.01),
                                              frequencySampled (n, rate, [] (double f) { return aWeighting (std::max (f, 1e-3)); }) };
        PluginMinimumPhase mp;
        ASSERT_TRUE (mp.prepare (n));
        ASSERT_TRUE (mp.setReference (rate, 1000.0));
        const int m = mp.getFFTSize();
        ASSERT_EQ (m, expectedSize);

        for (const auto& linear : filters)
        {
            const auto reference = cepstral_reference::minimumPhase (linear, m, rate, 1000.0);
            double peak = 0.0;
            for (const double v : reference)
                peak = std::max (peak, std::abs (v));

            auto fromTaps = linear;
            mp.design (fromTaps.data(), n, rate, 1000.0);

            const auto exact = cepstral_reference::magnitudes (linear, m);
            std::vector<float> magnitudes (exact.begin(), exact.end());
            std::vector<double> fromMagnitudes (static_cast<std::size_t> (n));
            mp.designFromMagnitude (magnitudes.data(), magnitude (linear, 1000.0 / rate), fromMagnitudes.data(), n);

            double worstTaps = 0.0, worstMagnitudes = 0.0;
            for (std::size_t k = 0; k < reference.size(); ++k)
            {
                worstTaps = std::max (worstTaps, std::abs (fromTaps[k] - reference[k]));
                worstMagnitudes = std::max (worstMagnitudes, std::abs (fromMagnitudes[k] - reference[k]));
            }
            EXPECT_LT (worstTaps / peak, 2e-6) << n << " taps";
            EXPECT_LT (worstMagnitudes / peak, 2e-6) << n << " taps";
        }
    }
}
