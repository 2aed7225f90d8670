#include <gtest/gtest.h>

#include "PluginMinimumPhase/PluginMinimumPhase.h"

#include <cmath>
#include <complex>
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
    EXPECT_EQ (mp.getFFTSize(), 8192);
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
    EXPECT_GT (std::abs (minimum[0]), 0.5);  // a minimum-phase filter starts at once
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
