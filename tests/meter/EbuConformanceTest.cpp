// EBU Tech 3341 (EBU Mode loudness metering) and EBU Tech 3342 (loudness range) conformance: the published
// expected readings and tolerances (M, S, I +-0.1 LU; true peak +0.2 / -0.4 dB; LRA +-1 LU) for test signals
// synthesised here, at 44.1, 48, 96 and 192 kHz. Where the published signal's exact timing or content could not
// be confirmed, the test says so and states what its own signal checks.

#include "MeterTestSignals.h"

#include "Ebur128State/Ebur128State.h"
#include "support/Bs1770Reference.h"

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
constexpr int allModes = Ebur128::EBUR128_MODE_MOMENTARY | Ebur128::EBUR128_MODE_SHORT_TERM | Ebur128::EBUR128_MODE_INTEGRATED
                         | Ebur128::EBUR128_MODE_LOUDNESS_RANGE | Ebur128::EBUR128_MODE_TRUE_PEAK;

struct Reading
{
    double time; // seconds of audio fed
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
    const int mode = allModes | (config.histogram ? Ebur128::EBUR128_MODE_HISTOGRAM : 0);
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
        EXPECT_EQ (Ebur128State::addFrames (st, audio.data() + pos * (uint64_t) channels, n, 1.0), Ebur128::EBUR128_OK);
        Reading reading { (double) (pos + n) / config.rate, 0.0, 0.0 };
        EXPECT_EQ (Ebur128State::loudnessMomentary (st, &reading.momentary), Ebur128::EBUR128_OK);
        EXPECT_EQ (Ebur128State::loudnessShortTerm (st, &reading.shortTerm), Ebur128::EBUR128_OK);
        r.readings.push_back (reading);
    }
    EXPECT_EQ (Ebur128State::loudnessGlobal (st, &r.integrated), Ebur128::EBUR128_OK);
    EXPECT_EQ (Ebur128State::loudnessRange (st, &r.range), Ebur128::EBUR128_OK);
    double peak = 0.0;
    for (unsigned c = 0; c < (unsigned) channels; ++c)
    {
        double p = 0.0;
        EXPECT_EQ (Ebur128State::truePeak (st, c, &p), Ebur128::EBUR128_OK);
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

// Tech 3341 cases 3 to 6 (see tech3341IntegratedCases). Cases 7 and 8 are recorded programme material and cannot
// be synthesised.
TEST_P (EbuConformance, Tech3341Cases3To6IntegratedLoudness)
{
    for (const auto& c : meter_test::tech3341IntegratedCases())
    {
        const auto r = measure (meter_test::render (c, rate()), c.channels, GetParam(), framesPer (1.0));
        EXPECT_NEAR (r.integrated, -23.0, 0.1) << "case " << c.name;
    }
}

// Tech 3341 cases 9 and 12: two levels alternate with the period of the window (1.34 s at -20 and 1.66 s at
// -30 dBFS for short-term, 0.18 s and 0.22 s for momentary), so once the window is full every reading is -23.0,
// read every 10 ms.
TEST_P (EbuConformance, Tech3341Cases9And12ConstantReading)
{
    struct Case
    {
        int number;
        double loudSeconds;
        double quietSeconds;
        int repeats;
        double settled; // seconds after which every reading must hold
        double Reading::*field;
    };
    const Case cases[] {
        { 9, 1.34, 1.66, 5, 3.0, &Reading::shortTerm },
        { 12, 0.18, 0.22, 25, 1.0, &Reading::momentary },
    };
    for (const auto& c : cases)
    {
        std::vector<Segment> segments;
        for (int i = 0; i < c.repeats; ++i)
        {
            segments.push_back ({ c.loudSeconds, -20.0 });
            segments.push_back ({ c.quietSeconds, -30.0 });
        }
        const auto r = measure (toneSegments (rate(), segments), 2, GetParam(), framesPer (0.01));
        int checked = 0;
        for (const auto& reading : r.readings)
        {
            if (reading.time >= c.settled)
            {
                ASSERT_NEAR (reading.*(c.field), -23.0, 0.1) << "case " << c.number << " at " << reading.time << " s";
                ++checked;
            }
        }
        EXPECT_GT (checked, 100) << "case " << c.number;
    }
}

namespace
{
// The windows of cases 10/11 (short-term) and 13/14 (momentary), read every 10 ms as a meter display would.
struct WindowCase
{
    int number;
    double window;
    double Reading::*field;
};
} // namespace

// Tech 3341 cases 10 and 13: twenty signals, each a burst of a -23 dBFS tone as long as the window, read as a
// maximum of -23.0 whatever its start. The bursts here start at twenty offsets spread over one 10 ms reading
// step, so the readings meet every alignment; the published files' own start times are not reproduced.
TEST_P (EbuConformance, Tech3341Cases10And13MaximumOfABurst)
{
    const WindowCase cases[] { { 10, 3.0, &Reading::shortTerm }, { 13, 0.4, &Reading::momentary } };
    for (const auto& c : cases)
    {
        for (int k = 0; k < 20; ++k)
        {
            const double lead = 0.5 + 0.01 * k / 20.0;
            const auto audio = toneSegments (rate(), { { lead, silence }, { c.window, -23.0 }, { 1.0, silence } });
            const auto r = measure (audio, 2, GetParam(), framesPer (0.01));
            EXPECT_NEAR (maxOver (r, 0.0, 1e9, c.field), -23.0, 0.1) << "case " << c.number << " signal " << k + 1;
        }
    }
}

// Tech 3341 cases 11 and 14: twenty segments, each with a window-long burst 1 dB louder than the last, read as
// successive maxima of -38.0, -37.0, ..., -19.0. Each segment is two windows long and its burst starts a twentieth
// of a window later than the last, so no reading mixes two bursts; the published segment timing is not reproduced.
TEST_P (EbuConformance, Tech3341Cases11And14SuccessiveMaxima)
{
    const WindowCase cases[] { { 11, 3.0, &Reading::shortTerm }, { 14, 0.4, &Reading::momentary } };
    for (const auto& c : cases)
    {
        std::vector<Segment> segments;
        for (int k = 0; k < 20; ++k)
        {
            const double lead = c.window * k / 20.0;
            segments.push_back ({ lead, silence });
            segments.push_back ({ c.window, -38.0 + k });
            segments.push_back ({ c.window - lead, silence });
        }
        const auto r = measure (toneSegments (rate(), segments), 2, GetParam(), framesPer (0.01));
        const double segment = 2.0 * c.window;
        for (int k = 0; k < 20; ++k)
            EXPECT_NEAR (maxOver (r, segment * k, segment * (k + 1), c.field), -38.0 + k, 0.1)
                << "case " << c.number << " segment " << k + 1;
    }
}

// Tech 3341 cases 10, 11, 13 and 14 ask for the largest short-term or momentary loudness of each burst.
// Read as the largest value the window reaches at any frame, it must not depend on how the host cuts
// the audio: fed in blocks of 32, 512, 997 and 4096 frames, each burst's maximum lies within 0.01 LU of
// the exact BS.1770 value of the signal, computed from its samples. Twenty window-long bursts, each in a
// segment of its own and starting 63 frames later in it than the last; cases 10 and 13 all at -23 dBFS,
// cases 11 and 14 from -38 to -19 dBFS.
TEST (EbuMaxima, Tech3341Cases10To14DoNotDependOnTheBlockSize)
{
    struct Case
    {
        int number;
        uint64_t window; // frames at 48 kHz
        bool steps;
        int (*query) (const Ebur128State*, double*);
    };
    const Case cases[] {
        { 13, 19200, false, &Ebur128State::prevMomentaryMaximum },
        { 14, 19200, true, &Ebur128State::prevMomentaryMaximum },
        { 10, 144000, false, &Ebur128State::prevShortTermMaximum },
        { 11, 144000, true, &Ebur128State::prevShortTermMaximum },
    };
    constexpr double rate = bs1770_reference::rate;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("case " + std::to_string (c.number));
        const uint64_t segment = 2 * c.window + 9600; // the window empties before the next burst
        std::vector<Segment> segments;
        for (int k = 0; k < 20; ++k)
        {
            const uint64_t lead = 4800 + 63 * (uint64_t) k;
            segments.push_back ({ (double) lead / rate, silence });
            segments.push_back ({ (double) c.window / rate, c.steps ? -38.0 + k : -23.0 });
            segments.push_back ({ (double) (segment - lead - c.window) / rate, silence });
        }
        const auto audio = toneSegments (rate, segments);
        const auto exact = bs1770_reference::segmentMaxima (bs1770_reference::frameEnergies (audio, 2, { 1.0, 1.0 }),
                                                            (size_t) c.window, (size_t) segment);
        ASSERT_EQ (exact.size(), 20u);
        for (int k = 0; k < 20; ++k)
            ASSERT_NEAR (exact[(size_t) k], c.steps ? -38.0 + k : -23.0, 0.1) << "burst " << k + 1;

        for (uint64_t block : { 32, 512, 997, 4096 })
        {
            Ebur128State* st = Ebur128State::create (2, (uint64_t) rate, Ebur128::EBUR128_MODE_SHORT_TERM, 0, 0);
            ASSERT_NE (st, nullptr);
            std::vector<double> measured (20, -std::numeric_limits<double>::infinity());
            const uint64_t frames = audio.size() / 2;
            for (uint64_t pos = 0; pos < frames; pos += block)
            {
                const uint64_t n = std::min (block, frames - pos);
                Ebur128State::addFramesFloat (st, audio.data() + pos * 2, n);
                double v = 0.0;
                ASSERT_EQ (c.query (st, &v), Ebur128::EBUR128_OK);
                auto& m = measured[(size_t) ((pos + n - 1) / segment)];
                m = std::max (m, v);
            }
            Ebur128State::destroy (&st);
            for (int k = 0; k < 20; ++k)
                EXPECT_NEAR (measured[(size_t) k], exact[(size_t) k], 0.01) << "block " << block << ", burst " << k + 1;
        }
    }
}

namespace
{
struct TruePeakCase
{
    const char* name;
    std::function<double (double t)> signal; // the continuous-time signal; empty for a single full-scale sample
    double expectedDb;
};

// Raised-cosine fades keep the tone band-limited at its edges, so the sampled signal's true peak is the tone's
// own peak.
double fade (double t, double length)
{
    const double f = 0.02;
    if (t < 0.0 || t > length)
        return 0.0;
    const double edge = std::min (t, length - t);
    return edge >= f ? 1.0 : 0.5 - 0.5 * std::cos (M_PI * edge / f);
}

constexpr double truePeakSeconds = 1.0;

std::function<double (double)> tone (double levelDb, double frequency, double phaseDegrees)
{
    const double amplitude = std::pow (10.0, levelDb / 20.0);
    return [=] (double t) {
        return fade (t, truePeakSeconds) * amplitude * std::sin (2.0 * M_PI * frequency * t + phaseDegrees * M_PI / 180.0);
    };
}

// Cases 15 to 19 are sines at fs/4, fs/6 and fs/8 of 48 kHz whose phase puts the samples below the crest (the
// same continuous tones at the other rates). The last three are signals of our own at 0 dBTP: what the published
// cases 20 to 23 contain could not be confirmed, only that each reads 0.0 dBTP.
std::vector<TruePeakCase> truePeakCases()
{
    return {
        { "15", tone (-6.0, 12000.0, 0.0), -6.0 },  // samples on the crests at 48 kHz
        { "16", tone (-6.0, 12000.0, 45.0), -6.0 }, // samples 3 dB below the crests at 48 kHz
        { "17", tone (-6.0, 8000.0, 60.0), -6.0 },
        { "18", tone (-6.0, 6000.0, 67.5), -6.0 },
        { "19", tone (20.0 * std::log10 (std::sqrt (2.0)), 12000.0, 45.0), 3.0 }, // 0 dBFS samples, +3 dBTP between
        { "single full-scale sample", {}, 0.0 },
        { "full-scale 12 kHz, samples 3 dB below", tone (0.0, 12000.0, 45.0), 0.0 },
        { "full-scale 15 kHz", tone (0.0, 15000.0, 17.0), 0.0 },
    };
}
} // namespace

// Tech 3341 cases 15 to 19 and signals of our own: the true peak lies within +0.2 / -0.4 dB of the expected level.
TEST_P (EbuConformance, Tech3341Cases15To19TruePeak)
{
    for (const auto& c : truePeakCases())
    {
        const auto frames = framesPer (truePeakSeconds);
        std::vector<float> audio (frames * 2, 0.0f);
        for (uint64_t i = 0; i < frames; ++i)
        {
            const auto v = c.signal ? (float) c.signal ((double) i / rate()) : (i == frames / 2 ? 1.0f : 0.0f);
            audio[i * 2] = v;
            audio[i * 2 + 1] = v;
        }
        const auto r = measure (audio, 2, GetParam(), framesPer (0.1));
        EXPECT_LE (r.truePeakDb, c.expectedDb + 0.2) << c.name;
        EXPECT_GE (r.truePeakDb, c.expectedDb - 0.4) << c.name;
    }
}

// Tech 3342 cases 1 to 4: loudness range of 20 s steps of a stereo 1 kHz tone. Cases 5 and 6 are recorded
// programme material and cannot be synthesised.
TEST_P (EbuConformance, Tech3342Cases1To4LoudnessRange)
{
    for (const auto& c : meter_test::tech3342RangeCases())
    {
        const auto r = measure (meter_test::render (c, rate()), c.channels, GetParam(), framesPer (1.0));
        EXPECT_NEAR (r.range, c.expected, 1.0) << "case " << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, EbuConformance,
                          ::testing::Values (Config { 44100.0, false }, Config { 48000.0, false }, Config { 96000.0, false },
                                             Config { 192000.0, false }, Config { 48000.0, true }),
                          configName);
