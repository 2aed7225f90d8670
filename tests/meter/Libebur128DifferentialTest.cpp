// The meter core against Debian's libebur128 on a few minutes of varied material. Both implement
// BS.1770 with the same filters, gates and 49-tap true-peak interpolator, so readings must agree to
// rounding. Loudness range differs by design: libebur128 takes a short-term block once per second, the
// core every 100 ms, so it is compared with a tolerance.

#include "MeterTestSignals.h"

#include "Ebur128State/Ebur128State.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using meter_test::Noise;

namespace
{
struct CoreDeleter
{
    void operator() (Ebur128State* st) const { Ebur128State::destroy (&st); }
};
struct OracleDeleter
{
    void operator() (ebur128_state* st) const { ebur128_destroy (&st); }
};
using Core = std::unique_ptr<Ebur128State, CoreDeleter>;
using Oracle = std::unique_ptr<ebur128_state, OracleDeleter>;

// One of libebur128's loudness readings; NaN when it refuses, so that a refusal fails the comparison.
template <typename Query>
double read (ebur128_state* st, Query query)
{
    double v = std::nan ("");
    return query (st, &v) == EBUR128_SUCCESS ? v : std::nan ("");
}

// Noise through a one-pole low-pass (darker material), tones of changing pitch and level, silence gaps,
// bursts and clicks: per channel with its own gain so the channels differ.
std::vector<float> variedMaterial (double rate, unsigned channels, double seconds, uint64_t seed)
{
    Noise noise (seed);
    const auto frames = (uint64_t) (seconds * rate);
    std::vector<float> out (frames * channels);
    std::vector<double> lowpass (channels, 0.0);
    for (uint64_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        const int section = (int) (t / 7.0) % 6;
        for (unsigned c = 0; c < channels; ++c)
        {
            const double n = noise.next();
            double v = 0.0;
            switch (section)
            {
                case 0: v = 0.3 * n; break;
                case 1:
                    lowpass[c] += 0.05 * (n - lowpass[c]);
                    v = 2.0 * lowpass[c];
                    break;
                case 2: v = 0.5 * std::sin (2.0 * M_PI * (200.0 + 150.0 * c + 900.0 * std::fmod (t, 7.0)) * t) * (0.2 + 0.8 * std::fabs (std::sin (t))); break;
                case 3: v = 0.0; break; // silence gap
                case 4: v = (std::fmod (t, 0.5) < 0.12 ? 0.8 : 0.02) * n; break;
                default: v = 0.05 * n + ((i % 9973) == 0 ? 0.95 : 0.0); break;
            }
            out[i * channels + c] = (float) (v * (1.0 - 0.15 * c));
        }
    }
    return out;
}

// Loudness range after EBU Tech 3342 from a series of short-term readings: absolute gate -70 LUFS,
// relative gate 20 LU below the energy mean, then the spread between the 10th and 95th percentiles.
double rangeFromShortTerm (const std::vector<double>& readings)
{
    std::vector<double> blocks;
    double energy = 0.0;
    for (double s : readings)
        if (s >= -70.0)
        {
            blocks.push_back (s);
            energy += std::pow (10.0, (s + 0.691) / 10.0);
        }
    if (blocks.empty())
        return 0.0;
    const double gate = 10.0 * std::log10 (energy / (double) blocks.size()) - 0.691 - 20.0;
    std::vector<double> gated;
    for (double s : blocks)
        if (s >= gate)
            gated.push_back (s);
    std::sort (gated.begin(), gated.end());
    const auto n = (double) (gated.size() - 1);
    return gated[(size_t) (n * 0.95 + 0.5)] - gated[(size_t) (n * 0.1 + 0.5)];
}

struct Case
{
    unsigned channels;
    double rate;
    bool histogram;
};

void compareWithOracle (const Case& k, double seconds)
{
    const auto audio = variedMaterial (k.rate, k.channels, seconds, 11 + k.channels);
    const int mode = Ebur128::EBUR128_MODE_MOMENTARY | Ebur128::EBUR128_MODE_SHORT_TERM | Ebur128::EBUR128_MODE_INTEGRATED | Ebur128::EBUR128_MODE_LOUDNESS_RANGE
                     | Ebur128::EBUR128_MODE_TRUE_PEAK | (k.histogram ? Ebur128::EBUR128_MODE_HISTOGRAM : 0);
    const Core core (Ebur128State::create (k.channels, (uint64_t) k.rate, mode, 0, 0));
    ASSERT_NE (core, nullptr);
    const Oracle oracle (ebur128_init (k.channels, (unsigned long) k.rate,
                                       EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK
                                           | (k.histogram ? EBUR128_MODE_HISTOGRAM : 0)));
    ASSERT_NE (oracle, nullptr);

    const auto chunk = (uint64_t) (k.rate / 10);
    const uint64_t frames = audio.size() / k.channels;
    int compared = 0;
    std::vector<double> oracleShortTerm; // every 100 ms from 3 s on, the core's loudness-range hop
    for (uint64_t pos = 0; pos + chunk <= frames; pos += chunk)
    {
        Ebur128State::addFramesFloat (core.get(), audio.data() + pos * k.channels, chunk);
        ASSERT_EQ (ebur128_add_frames_float (oracle.get(), audio.data() + pos * k.channels, chunk), EBUR128_SUCCESS);
        double m = 0.0, s = 0.0;
        Ebur128State::loudnessMomentary (core.get(), &m);
        Ebur128State::loudnessShortTerm (core.get(), &s);
        const double om = read (oracle.get(), ebur128_loudness_momentary);
        const double os = read (oracle.get(), ebur128_loudness_shortterm);
        if (std::isinf (om) || std::isinf (m))
            EXPECT_EQ (m, om) << "momentary at " << pos;
        else
            EXPECT_NEAR (m, om, 0.01) << "momentary at " << pos;
        if (std::isinf (os) || std::isinf (s))
            EXPECT_EQ (s, os) << "short-term at " << pos;
        else
            EXPECT_NEAR (s, os, 0.01) << "short-term at " << pos;
        ++compared;
        if (pos + chunk >= 30 * chunk)
            oracleShortTerm.push_back (os);
    }
    EXPECT_GT (compared, 100);

    double i = 0.0, lra = 0.0;
    Ebur128State::loudnessGlobal (core.get(), &i);
    Ebur128State::loudnessRange (core.get(), &lra);
    EXPECT_NEAR (i, read (oracle.get(), ebur128_loudness_global), 0.01);
    // Same blocks as the core (3 s every 100 ms), from the oracle's own short-term readings; histogram mode
    // rounds block energies to 0.1 LU bins.
    EXPECT_NEAR (lra, rangeFromShortTerm (oracleShortTerm), k.histogram ? 0.15 : 0.01);
    // libebur128's own range rests on one block per second: on material with steps this far apart the
    // two hops can differ by a few LU.
    EXPECT_NEAR (lra, read (oracle.get(), ebur128_loudness_range), 3.0);
    for (unsigned c = 0; c < k.channels; ++c)
    {
        double tp = 0.0;
        Ebur128State::truePeak (core.get(), c, &tp);
        double otp = 0.0;
        ASSERT_EQ (ebur128_true_peak (oracle.get(), c, &otp), EBUR128_SUCCESS);
        EXPECT_NEAR (20.0 * std::log10 (tp), 20.0 * std::log10 (otp), 0.05) << "channel " << c;
    }
}
} // namespace

TEST (Libebur128Differential, StereoAt48kQueue) { compareWithOracle ({ 2, 48000.0, false }, 150.0); }
TEST (Libebur128Differential, StereoAt44k1Histogram) { compareWithOracle ({ 2, 44100.0, true }, 90.0); }
TEST (Libebur128Differential, SurroundWithLfeAt48k) { compareWithOracle ({ 6, 48000.0, false }, 60.0); }
TEST (Libebur128Differential, StereoAt96kFactorTwoTruePeak) { compareWithOracle ({ 2, 96000.0, false }, 45.0); }
