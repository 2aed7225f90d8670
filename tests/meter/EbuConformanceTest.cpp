// EBU Tech 3341 (EBU Mode loudness metering) and EBU Tech 3342 (loudness range) conformance, with the
// test signals synthesised from their published descriptions, at 44.1, 48, 96 and 192 kHz.

#include "MeterTestSignals.h"

#include "Ebur128State/Ebur128State.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using meter_test::Segment;
using meter_test::toneSegments;

namespace
{
constexpr double silence = -1000.0;
constexpr int allModes = EBUR128_MODE_MOMENTARY | EBUR128_MODE_SHORT_TERM | EBUR128_MODE_INTEGRATED
                         | EBUR128_MODE_LOUDNESS_RANGE | EBUR128_MODE_TRUE_PEAK;

struct Reading
{
    double time;       // seconds of audio fed
    double momentary;
    double shortTerm;
};

struct Result
{
    std::vector<Reading> readings;
    double integrated = 0.0;
    double range = 0.0;
    double truePeakDb = 0.0;
};

struct Config
{
    double rate;
    bool histogram;
};

// Feeds `audio` in chunks of `queryFrames` and reads momentary and short-term loudness after every chunk.
// Fine-grained readings use the running-sum histories (as the loudness meter does); coarse ones read the ring.
Result measure (const std::vector<float>& audio, int channels, const Config& config, uint64_t queryFrames)
{
    const int mode = allModes | (config.histogram ? EBUR128_MODE_HISTOGRAM : 0);
    const bool useHistories = queryFrames < (uint64_t) (config.rate / 20.0);
    Ebur128State* st = Ebur128State::create ((unsigned) channels, (uint64_t) config.rate, mode, useHistories ? (int) queryFrames : 0, 0);
    EXPECT_NE (st, nullptr);
    Result r;
    if (st == nullptr)
        return r;
    const uint64_t frames = audio.size() / (size_t) channels;
    for (uint64_t pos = 0; pos < frames; pos += queryFrames)
    {
        const uint64_t n = std::min (queryFrames, frames - pos);
        EXPECT_EQ (Ebur128State::addFrames (st, audio.data() + pos * (uint64_t) channels, n, 1.0), EBUR128_OK);
        Reading reading { (double) (pos + n) / config.rate, 0.0, 0.0 };
        EXPECT_EQ (Ebur128State::loudnessMomentary (st, &reading.momentary), EBUR128_OK);
        EXPECT_EQ (Ebur128State::loudnessShortTerm (st, &reading.shortTerm), EBUR128_OK);
        r.readings.push_back (reading);
    }
    EXPECT_EQ (Ebur128State::loudnessGlobal (st, &r.integrated), EBUR128_OK);
    EXPECT_EQ (Ebur128State::loudnessRange (st, &r.range), EBUR128_OK);
    double peak = 0.0;
    for (unsigned c = 0; c < (unsigned) channels; ++c)
    {
        double p = 0.0;
        EXPECT_EQ (Ebur128State::truePeak (st, c, &p), EBUR128_OK);
        peak = std::max (peak, p);
    }
    r.truePeakDb = 20.0 * std::log10 (peak);
    Ebur128State::destroy (&st);
    return r;
}

double maxOver (const Result& r, double from, double to, double Reading::*field)
{
    double m = -std::numeric_limits<double>::infinity();
    for (const auto& reading : r.readings)
        if (reading.time > from && reading.time <= to)
            m = std::max (m, reading.*field);
    return m;
}

class EbuConformance : public ::testing::TestWithParam<Config>
{
protected:
    double rate() const { return GetParam().rate; }
    uint64_t framesPer (double seconds) const { return (uint64_t) std::llround (seconds * rate()); }
};

std::string configName (const ::testing::TestParamInfo<Config>& info)
{
    return std::to_string ((int) info.param.rate) + (info.param.histogram ? "Histogram" : "Queue");
}
} // namespace

// Tech 3341 cases 1 and 2: a stereo 1 kHz sine reads its level in LUFS as momentary, short-term and integrated.
TEST_P (EbuConformance, Tech3341Cases1And2SteadyTone)
{
    for (double level : { -23.0, -33.0 })
    {
        const auto r = measure (toneSegments (rate(), { { 20.0, level } }), 2, GetParam(), framesPer (0.1));
        EXPECT_NEAR (r.readings.back().momentary, level, 0.1) << level;
        EXPECT_NEAR (r.readings.back().shortTerm, level, 0.1) << level;
        EXPECT_NEAR (r.integrated, level, 0.1) << level;
    }
}

// Tech 3341 cases 3 to 5: the relative gate removes the quiet parts, the absolute gate the very quiet ones.
TEST_P (EbuConformance, Tech3341Cases3To5Gating)
{
    const std::vector<std::vector<Segment>> cases {
        { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } },
        { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } },
        { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } },
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto r = measure (toneSegments (rate(), cases[i]), 2, GetParam(), framesPer (1.0));
        EXPECT_NEAR (r.integrated, -23.0, 0.1) << "case " << i + 3;
    }
}

// Tech 3341 case 6: five channels with the surround channels weighted by 1.41.
TEST_P (EbuConformance, Tech3341Case6FiveChannels)
{
    const auto audio = toneSegments (rate(), { { 20.0, 0.0 } }, 5, 1000.0, { -28.0, -28.0, -24.0, -30.0, -30.0 });
    const auto r = measure (audio, 5, GetParam(), framesPer (1.0));
    EXPECT_NEAR (r.integrated, -23.0, 0.1);
}

// Tech 3341 case 9: 1.34 s at -20 dBFS and 1.66 s at -30 dBFS alternate, so every 3 s window reads -23.0.
TEST_P (EbuConformance, Tech3341Case9ShortTermConstant)
{
    std::vector<Segment> segments;
    for (int i = 0; i < 7; ++i)
    {
        segments.push_back ({ 1.34, -20.0 });
        segments.push_back ({ 1.66, -30.0 });
    }
    const auto r = measure (toneSegments (rate(), segments), 2, GetParam(), framesPer (0.01));
    for (const auto& reading : r.readings)
    {
        if (reading.time >= 3.0)
        {
            ASSERT_NEAR (reading.shortTerm, -23.0, 0.1) << "at " << reading.time << " s";
        }
    }
}

// Tech 3341 case 10: a 3 s burst at -23 dBFS reads a maximum short-term loudness of -23.0 wherever it starts.
TEST_P (EbuConformance, Tech3341Case10ShortTermMaximumOfBursts)
{
    for (int k = 1; k <= 20; ++k)
    {
        const double lead = 0.5 + 0.005 * k + 0.0371 * (k % 3);
        const auto audio = toneSegments (rate(), { { lead, silence }, { 3.0, -23.0 }, { 2.0, silence } });
        const auto r = measure (audio, 2, GetParam(), framesPer (0.01));
        EXPECT_NEAR (maxOver (r, 0.0, 1e9, &Reading::shortTerm), -23.0, 0.1) << "burst " << k;
    }
}

// Tech 3341 case 11: twenty 6 s segments, each with a 3 s burst 1 dB louder than the last (-38 ... -19).
TEST_P (EbuConformance, Tech3341Case11ShortTermMaximumPerSegment)
{
    std::vector<Segment> segments;
    for (int k = 0; k < 20; ++k)
    {
        const double lead = 0.15 * k;
        segments.push_back ({ lead, silence });
        segments.push_back ({ 3.0, -38.0 + k });
        segments.push_back ({ 3.0 - lead, silence });
    }
    const auto r = measure (toneSegments (rate(), segments), 2, GetParam(), framesPer (0.01));
    for (int k = 0; k < 20; ++k)
        EXPECT_NEAR (maxOver (r, 6.0 * k, 6.0 * (k + 1), &Reading::shortTerm), -38.0 + k, 0.1) << "segment " << k;
}

// Tech 3341 case 12: 0.18 s at -20 dBFS and 0.22 s at -30 dBFS alternate, so every 400 ms window reads -23.0.
TEST_P (EbuConformance, Tech3341Case12MomentaryConstant)
{
    std::vector<Segment> segments;
    for (int i = 0; i < 25; ++i)
    {
        segments.push_back ({ 0.18, -20.0 });
        segments.push_back ({ 0.22, -30.0 });
    }
    const auto r = measure (toneSegments (rate(), segments), 2, GetParam(), framesPer (0.01));
    for (const auto& reading : r.readings)
    {
        if (reading.time >= 1.0)
        {
            ASSERT_NEAR (reading.momentary, -23.0, 0.1) << "at " << reading.time << " s";
        }
    }
}

// Tech 3341 case 13: a 0.4 s burst at -23 dBFS reads a maximum momentary loudness of -23.0 wherever it starts.
TEST_P (EbuConformance, Tech3341Case13MomentaryMaximumOfBursts)
{
    for (int k = 1; k <= 20; ++k)
    {
        const double lead = 0.3 + 0.0013 * k + 0.011 * (k % 4);
        const auto audio = toneSegments (rate(), { { lead, silence }, { 0.4, -23.0 }, { 0.6, silence } });
        const auto r = measure (audio, 2, GetParam(), framesPer (0.001));
        EXPECT_NEAR (maxOver (r, 0.0, 1e9, &Reading::momentary), -23.0, 0.1) << "burst " << k;
    }
}

// Tech 3341 case 14: twenty 0.8 s segments with 0.4 s bursts 1 dB apart (-38 ... -19).
TEST_P (EbuConformance, Tech3341Case14MomentaryMaximumPerSegment)
{
    std::vector<Segment> segments;
    for (int k = 0; k < 20; ++k)
    {
        const double lead = 0.013 * k;
        segments.push_back ({ lead, silence });
        segments.push_back ({ 0.4, -38.0 + k });
        segments.push_back ({ 0.4 - lead, silence });
    }
    const auto r = measure (toneSegments (rate(), segments), 2, GetParam(), framesPer (0.001));
    for (int k = 0; k < 20; ++k)
        EXPECT_NEAR (maxOver (r, 0.8 * k, 0.8 * (k + 1), &Reading::momentary), -38.0 + k, 0.1) << "segment " << k;
}

namespace
{
struct TruePeakCase
{
    int number;
    // The continuous-time signal; its sampled version is what the meter sees.
    std::function<double (double t)> signal;
    bool dirac;
};

// Raised-cosine fades keep the tone band-limited at its edges, so the sampled signal's true peak is the
// continuous signal's peak.
double fade (double t, double length)
{
    const double f = 0.02;
    if (t < 0.0 || t > length)
        return 0.0;
    const double edge = std::min (t, length - t);
    return edge >= f ? 1.0 : 0.5 - 0.5 * std::cos (M_PI * edge / f);
}

std::vector<TruePeakCase> truePeakCases()
{
    constexpr double len = 1.0;
    auto tone = [] (double amplitude, double frequency, double phaseDegrees) {
        return [=] (double t) { return fade (t, len) * amplitude * std::sin (2.0 * M_PI * frequency * t + phaseDegrees * M_PI / 180.0); };
    };
    const double minus6 = std::pow (10.0, -6.0 / 20.0);
    return {
        { 15, tone (minus6, 12000.0, 0.0), false },     // samples on the crests at 48 kHz
        { 16, tone (minus6, 12000.0, 45.0), false },    // samples 3 dB below the crests at 48 kHz
        { 17, tone (minus6, 8000.0, 60.0), false },
        { 18, tone (minus6, 6000.0, 67.5), false },
        { 19, tone (std::sqrt (2.0), 12000.0, 45.0), false },  // full-scale samples, +3 dBTP between them
        { 20, {}, true },                                // a single full-scale sample
        { 21, [] (double t) { return fade (t, len) * (0.5 * std::sin (2.0 * M_PI * 1000.0 * t) + 0.5 * std::sin (2.0 * M_PI * 10000.0 * t + 0.3)); }, false },
        { 22, tone (1.0, 15000.0, 17.0), false },
        { 23, tone (1.0, 5000.0, 33.0), false },
    };
}
} // namespace

// Tech 3341 cases 15 to 23: the true peak lies within +0.2 / -0.4 dB of the signal's own true peak.
TEST_P (EbuConformance, Tech3341Cases15To23TruePeak)
{
    for (const auto& c : truePeakCases())
    {
        std::vector<float> audio;
        double expected = 0.0;
        const auto frames = framesPer (1.0);
        if (c.dirac)
        {
            audio.assign (frames * 2, 0.0f);
            audio[(frames / 2) * 2] = 1.0f;
            audio[(frames / 2) * 2 + 1] = 1.0f;
            expected = 1.0;
        }
        else
        {
            for (uint64_t i = 0; i < frames; ++i)
            {
                const auto v = (float) c.signal ((double) i / rate());
                audio.push_back (v);
                audio.push_back (v);
            }
            // The continuous signal's peak, on a grid 64 times denser than the samples.
            for (uint64_t i = 0; i < frames * 64; ++i)
                expected = std::max (expected, std::fabs (c.signal ((double) i / (rate() * 64.0))));
        }
        const auto r = measure (audio, 2, GetParam(), framesPer (0.1));
        const double expectedDb = 20.0 * std::log10 (expected);
        EXPECT_LE (r.truePeakDb, expectedDb + 0.2) << "case " << c.number;
        EXPECT_GE (r.truePeakDb, expectedDb - 0.4) << "case " << c.number;
    }
}

// Tech 3342 cases 1 to 4: loudness range of stepped tones.
TEST_P (EbuConformance, Tech3342Cases1To4LoudnessRange)
{
    const std::vector<std::pair<std::vector<Segment>, double>> cases {
        { { { 20.0, -20.0 }, { 20.0, -30.0 } }, 10.0 },
        { { { 20.0, -20.0 }, { 20.0, -15.0 } }, 5.0 },
        { { { 20.0, -40.0 }, { 20.0, -20.0 } }, 20.0 },
        { { { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }, 15.0 },
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto r = measure (toneSegments (rate(), cases[i].first), 2, GetParam(), framesPer (1.0));
        EXPECT_NEAR (r.range, cases[i].second, 1.0) << "case " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, EbuConformance,
                          ::testing::Values (Config { 44100.0, false }, Config { 48000.0, false }, Config { 96000.0, false },
                                             Config { 192000.0, false }, Config { 48000.0, true }),
                          configName);
