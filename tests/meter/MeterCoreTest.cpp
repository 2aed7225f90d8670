// Behaviour of the meter core that a user of the meter, or BS.1770 itself, fixes: limits, block timing,
// gating edges, channel weighting, chunk independence, result codes and real-time safety.

#include "MeterTestSignals.h"

#include "Ebur128State/Ebur128State.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

using meter_test::Noise;
using meter_test::toneSegments;

namespace
{
constexpr int loudnessModes = Ebur128::EBUR128_MODE_MOMENTARY | Ebur128::EBUR128_MODE_SHORT_TERM | Ebur128::EBUR128_MODE_INTEGRATED | Ebur128::EBUR128_MODE_LOUDNESS_RANGE;
constexpr int allModes = loudnessModes | Ebur128::EBUR128_MODE_TRUE_PEAK;
constexpr double inf = std::numeric_limits<double>::infinity();

struct StateDeleter
{
    void operator() (Ebur128State* st) const { Ebur128State::destroy (&st); }
};
using StatePtr = std::unique_ptr<Ebur128State, StateDeleter>;

StatePtr make (unsigned channels, uint64_t rate, int mode, int historyBlockSize = 0)
{
    return StatePtr (Ebur128State::create (channels, rate, mode, historyBlockSize, 0));
}

std::vector<float> noise (uint64_t frames, unsigned channels, double gain, uint64_t seed)
{
    Noise n (seed);
    std::vector<float> v (frames * channels);
    for (auto& x : v)
        x = (float) (gain * n.next());
    return v;
}

double momentary (Ebur128State* st)
{
    double v = 0.0;
    EXPECT_EQ (Ebur128State::loudnessMomentary (st, &v), Ebur128::EBUR128_OK);
    return v;
}

// Counts C++ heap allocations of this thread while switched on.
thread_local bool countingAllocations = false;
thread_local int allocationCount = 0;
} // namespace

// The replacements below pair malloc with free on purpose.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new (std::size_t size)
{
    if (countingAllocations)
        ++allocationCount;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

TEST (MeterCore, RefusesAndAcceptsRatesAndChannelCounts)
{
    EXPECT_EQ (make (2, 15, allModes), nullptr);
    EXPECT_EQ (make (2, 2822401, allModes), nullptr);
    EXPECT_NE (make (2, 16, allModes), nullptr);
    EXPECT_NE (make (2, 2822400, Ebur128::EBUR128_MODE_MOMENTARY), nullptr);
    EXPECT_EQ (make (0, 48000, allModes), nullptr);
    EXPECT_EQ (make (65, 48000, allModes), nullptr);
    EXPECT_NE (make (64, 48000, allModes), nullptr);
    EXPECT_EQ (make (2, 48000, Ebur128::EBUR128_MODE_SHORT_TERM & ~Ebur128::EBUR128_MODE_MOMENTARY), nullptr) << "momentary is mandatory";
}

TEST (MeterCore, SamplesPer100msAndRingLength)
{
    auto st44 = make (2, 44100, loudnessModes);
    EXPECT_EQ (Ebur128State::samplesIn100ms (st44.get()), 4410u);
    EXPECT_EQ (Ebur128State::ringFrames (st44.get()), 132300u);
    auto st22 = make (2, 22050, Ebur128::EBUR128_MODE_MOMENTARY);
    EXPECT_EQ (Ebur128State::samplesIn100ms (st22.get()), 2205u);

    // At 16 Hz a 100 ms hop is rounded up to 2 frames; the ring must still hold a whole 400 ms block.
    auto st16 = make (1, 16, Ebur128::EBUR128_MODE_INTEGRATED);
    EXPECT_GE (Ebur128State::ringFrames (st16.get()), 4 * Ebur128State::samplesIn100ms (st16.get()));
}

TEST (MeterCore, TruePeakOversamplingFactorFollowsTheRate)
{
    const std::vector<std::pair<uint64_t, unsigned>> cases { { 44100, 4 }, { 95999, 4 }, { 96000, 2 }, { 191999, 2 }, { 192000, 0 } };
    for (const auto& [rate, factor] : cases)
        EXPECT_EQ (Ebur128State::truePeakFactor (make (1, rate, allModes).get()), factor) << rate;

    // Without oversampling the true peak is the sample peak.
    auto st = make (1, 192000, allModes);
    const auto tone = toneSegments (192000.0, { { 0.5, -3.0 } }, 1, 11000.0);
    ASSERT_EQ (Ebur128State::addFramesFloat (st.get(), tone.data(), tone.size()), Ebur128::EBUR128_OK);
    double tp = 0.0, sp = 0.0;
    ASSERT_EQ (Ebur128State::truePeak (st.get(), 0, &tp), Ebur128::EBUR128_OK);
    ASSERT_EQ (Ebur128State::samplePeak (st.get(), 0, &sp), Ebur128::EBUR128_OK);
    EXPECT_EQ (tp, sp);
}

// The true peak of every call is the largest oversampled value (or the sample peak, when larger), with
// every output of the 49-tap interpolator computed: nothing the meter leaves out to save work may change
// it. Mono, stereo (screened in single precision) and three channels, at factor 4 and 2, on signals
// whose peaks fall between samples, rise steadily, ring on into the next call after a burst, or come
// twice, closer than single precision tells apart.
TEST (MeterCore, TruePeakIsTheLargestOversampledValueOfEveryCall)
{
    // Every output of every phase, straight from the filter's definition: a 49-tap Hann-windowed sinc.
    const auto reference = [] (const std::vector<float>& x, unsigned channels, unsigned factor, uint64_t from, uint64_t to,
                               unsigned c) {
        double h[49];
        for (unsigned j = 0; j < 49; ++j)
        {
            const double m = (double) j - 24.0;
            h[j] = m == 0.0 ? 1.0 : std::sin (m * M_PI / factor) / (m * M_PI / factor);
            h[j] *= (1.0 - std::cos (2.0 * M_PI * j / 48.0)) / 2.0;
        }
        double peak = 0.0;
        for (uint64_t n = from; n < to; ++n)
            for (unsigned p = 0; p < factor; ++p)
            {
                double y = 0.0;
                for (unsigned j = p; j < 49; j += factor)
                    if (std::fabs (h[j]) > 1e-6 && n >= j / factor)
                        y += h[j] * (double) x[(n - j / factor) * channels + c];
                peak = std::max (peak, (double) (float) std::fabs (y));
            }
        return peak;
    };

    for (uint64_t rate : { 48000, 96000 })
        for (unsigned channels : { 1u, 2u, 3u })
        {
            const uint64_t frames = rate / 4;
            std::vector<float> x (frames * channels);
            Noise n (channels);
            // Twin peaks between two equal samples, one of them moved by about 1e-8 through a sample of 1e-6
            // five frames on (on channel 0 the second twin has it, on the others the first): single
            // precision sees one value twice. Both fall into one call of 512 frames.
            const uint64_t twin = frames * 4 / 5;
            const auto twinValue = [&] (uint64_t i, unsigned c) {
                for (uint64_t start : { twin, twin + 40 })
                {
                    if (i == start || i == start + 1)
                        return 0.7;
                    if (i == start + 5 && (start == twin) == (c != 0))
                        return 1e-6;
                }
                return 0.0;
            };
            for (uint64_t i = 0; i < frames; ++i)
                for (unsigned c = 0; c < channels; ++c)
                {
                    const double t = (double) i / (double) frames;
                    double v = 0.0;
                    if (t < 0.3) // noise rising 20 dB: new maxima all the time
                        v = 0.05 * std::pow (10.0, t / 0.3) * n.next();
                    else if (t < 0.6) // a quarter-rate sine sampled 45 degrees off its crests
                        v = 0.6 * std::sin (M_PI / 2.0 * (double) i + M_PI / 4.0 + c);
                    else if (t < 0.62) // a burst, then silence the interpolator rings into
                        v = 0.9 * n.next();
                    else
                        v = twinValue (i, c);
                    x[i * channels + c] = (float) v;
                }
            for (uint64_t chunk : { 1, 37, 512 })
            {
                SCOPED_TRACE (std::to_string (rate) + " Hz, " + std::to_string (channels) + " channels, chunks of "
                              + std::to_string (chunk));
                auto st = make (channels, rate, allModes);
                const unsigned factor = Ebur128State::truePeakFactor (st.get());
                int checked = 0;
                for (uint64_t pos = 0; pos < frames; pos += chunk)
                {
                    const uint64_t count = std::min (chunk, frames - pos);
                    ASSERT_EQ (Ebur128State::addFramesFloat (st.get(), x.data() + pos * channels, count), Ebur128::EBUR128_OK);
                    // Chunks of 1 frame: every 97th call is enough.
                    if (chunk == 1 && pos % 97 != 0)
                        continue;
                    for (unsigned c = 0; c < channels; ++c)
                    {
                        double samplePeak = 0.0;
                        for (uint64_t i = pos; i < pos + count; ++i)
                            samplePeak = std::max (samplePeak, (double) std::fabs (x[i * channels + c]));
                        const double expected = std::max (reference (x, channels, factor, pos, pos + count, c), samplePeak);
                        double measured = 0.0;
                        ASSERT_EQ (Ebur128State::prevTruePeak (st.get(), c, &measured), Ebur128::EBUR128_OK);
                        ASSERT_NEAR (measured, expected, expected * 1e-9) << "call at frame " << pos << ", channel " << c;
                        ++checked;
                    }
                }
                EXPECT_GE (checked, 20);
            }
        }
}

// BS.1770: a 0 dBFS 997 Hz sine on one front channel reads -3.01 LUFS; a stereo 1 kHz sine at -23 dBFS
// reads -23.0 LUFS.
TEST (MeterCore, ReadsLufsAsTheStandardDefinesThem)
{
    auto mono = make (1, 48000, loudnessModes);
    const auto sine = toneSegments (48000.0, { { 2.0, 0.0 } }, 1, 997.0);
    Ebur128State::addFramesFloat (mono.get(), sine.data(), sine.size());
    EXPECT_NEAR (momentary (mono.get()), -3.01, 0.01);

    // The scale divides every sample: a scale of 2 reads 6.02 dB lower.
    auto scaled = make (1, 48000, loudnessModes);
    Ebur128State::addFrames (scaled.get(), sine.data(), sine.size(), 2.0);
    EXPECT_NEAR (momentary (scaled.get()), -3.01 - 6.02, 0.01);

    auto stereo = make (2, 48000, loudnessModes);
    const auto tone = toneSegments (48000.0, { { 2.0, -23.0 } });
    Ebur128State::addFramesFloat (stereo.get(), tone.data(), tone.size() / 2);
    EXPECT_NEAR (momentary (stereo.get()), -23.0, 0.02);
}

TEST (MeterCore, DefaultChannelCodes)
{
    const std::vector<std::vector<int>> expected {
        { 1 },
        { 1, 2 },
        { 1, 2, 3 },
        { 1, 2, 4, 5 },
        { 1, 2, 3, 4, 5 },
        { 1, 2, 3, 0, 4, 5 },
        { 1, 2, 3, 0, 4, 5, 0 },
        { 1, 2, 3, 0, 4, 5, 0, 0 },
    };
    for (const auto& codes : expected)
    {
        auto st = make ((unsigned) codes.size(), 48000, Ebur128::EBUR128_MODE_MOMENTARY);
        for (unsigned i = 0; i < codes.size(); ++i)
        {
            int code = -1;
            ASSERT_EQ (Ebur128State::getChannel (st.get(), i, &code), Ebur128::EBUR128_OK);
            EXPECT_EQ (code, codes[i]) << codes.size() << " channels, index " << i;
        }
        int code = 0;
        EXPECT_EQ (Ebur128State::getChannel (st.get(), (unsigned) codes.size(), &code), Ebur128::EBUR128_ERROR_CHANNEL);
    }
}

TEST (MeterCore, DualMonoCountsTheChannelTwiceAndOnlyOnMono)
{
    const auto tone = toneSegments (48000.0, { { 1.0, -20.0 } }, 1);
    auto plain = make (1, 48000, loudnessModes);
    auto dual = make (1, 48000, loudnessModes);
    ASSERT_EQ (Ebur128State::setChannel (dual.get(), 0, Ebur128::EBUR128_DUAL_MONO), Ebur128::EBUR128_OK);
    Ebur128State::addFramesFloat (plain.get(), tone.data(), tone.size());
    Ebur128State::addFramesFloat (dual.get(), tone.data(), tone.size());
    EXPECT_NEAR (momentary (dual.get()) - momentary (plain.get()), 3.0103, 1e-3);

    auto stereo = make (2, 48000, loudnessModes);
    testing::internal::CaptureStderr();
    EXPECT_EQ (Ebur128State::setChannel (stereo.get(), 0, Ebur128::EBUR128_DUAL_MONO), Ebur128::EBUR128_ERROR_CHANNEL);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "EBUR128_DUAL_MONO only works with mono files!\n");
    int code = 0;
    Ebur128State::getChannel (stereo.get(), 0, &code);
    EXPECT_EQ (code, Ebur128::EBUR128_LEFT) << "a refused code leaves the channel as it was";
    EXPECT_EQ (Ebur128State::setChannel (stereo.get(), 2, Ebur128::EBUR128_LEFT), Ebur128::EBUR128_ERROR_CHANNEL);
}

TEST (MeterCore, SurroundChannelsWeigh141)
{
    const auto tone = toneSegments (48000.0, { { 1.0, -20.0 } }, 1);
    auto front = make (1, 48000, loudnessModes);
    auto surround = make (1, 48000, loudnessModes);
    Ebur128State::setChannel (surround.get(), 0, Ebur128::EBUR128_LEFT_SURROUND);
    Ebur128State::addFramesFloat (front.get(), tone.data(), tone.size());
    Ebur128State::addFramesFloat (surround.get(), tone.data(), tone.size());
    EXPECT_NEAR (momentary (surround.get()) - momentary (front.get()), 10.0 * std::log10 (1.41), 1e-3);

    auto unused = make (1, 48000, loudnessModes);
    Ebur128State::setChannel (unused.get(), 0, Ebur128::EBUR128_UNUSED);
    Ebur128State::addFramesFloat (unused.get(), tone.data(), tone.size());
    EXPECT_EQ (momentary (unused.get()), -inf);
}

// Cutting the input into chunks of any size gives exactly the same blocks and readings as one call.
TEST (MeterCore, ChunkSizeDoesNotChangeAnyResult)
{
    for (int historyBlock : { 0, 480 })
        for (int histogram : { 0, (int) Ebur128::EBUR128_MODE_HISTOGRAM })
        {
            const auto audio = noise (48000 * 4, 2, 0.3, 7);
            struct Readings
            {
                double m, s, i, lra, tp, sp, maxM, maxS;
                uint64_t revision;
                bool operator== (const Readings&) const = default;
            };
            auto run = [&] (uint64_t chunk) {
                auto st = make (2, 48000, allModes | histogram, historyBlock);
                for (uint64_t pos = 0; pos < audio.size() / 2; pos += chunk)
                    Ebur128State::addFramesFloat (st.get(), audio.data() + pos * 2, std::min<uint64_t> (chunk, audio.size() / 2 - pos));
                Readings r {};
                Ebur128State::loudnessMomentary (st.get(), &r.m);
                Ebur128State::loudnessShortTerm (st.get(), &r.s);
                Ebur128State::loudnessGlobal (st.get(), &r.i);
                Ebur128State::loudnessRange (st.get(), &r.lra);
                Ebur128State::truePeak (st.get(), 1, &r.tp);
                Ebur128State::samplePeak (st.get(), 1, &r.sp);
                Ebur128State::momentaryMaximum (st.get(), &r.maxM);
                Ebur128State::shortTermMaximum (st.get(), &r.maxS);
                r.revision = Ebur128State::getBlockRevision (st.get());
                return r;
            };
            const auto whole = run (audio.size() / 2);
            EXPECT_EQ (whole.revision, 37u);
            for (uint64_t chunk : { 1, 7, 4410 })
                EXPECT_TRUE (run (chunk) == whole) << "chunk " << chunk << " history " << historyBlock << " histogram " << histogram;
        }
}

// Histogram mode keeps each bin's energy sum beside its count: on the EBU test signals integrated loudness,
// its relative gate and the loudness range equal those of queue mode (every block's own energy) within
// 0.001 LU, where bin centres were up to 0.05 LU off.
TEST (MeterCore, HistogramModeMatchesQueueModeOnTheEbuSignals)
{
    std::vector<std::pair<std::string, meter_test::EbuProgramme>> cases;
    for (const auto& c : meter_test::tech3341IntegratedCases())
        cases.push_back ({ std::string ("Tech 3341 case ") + c.name, c });
    for (const auto& c : meter_test::tech3342RangeCases())
        cases.push_back ({ std::string ("Tech 3342 case ") + c.name, c });
    for (const auto& [name, c] : cases)
    {
        SCOPED_TRACE (name);
        const auto audio = meter_test::render (c, 48000.0);
        auto queue = make ((unsigned) c.channels, 48000, loudnessModes);
        auto histogram = make ((unsigned) c.channels, 48000, loudnessModes | Ebur128::EBUR128_MODE_HISTOGRAM);
        struct Readings
        {
            double integrated = 0.0, threshold = 0.0, range = 0.0;
        } q, h;
        for (auto [st, r] : { std::pair { queue.get(), &q }, std::pair { histogram.get(), &h } })
        {
            Ebur128State::addFramesFloat (st, audio.data(), audio.size() / (size_t) c.channels);
            ASSERT_EQ (Ebur128State::loudnessGlobal (st, &r->integrated), Ebur128::EBUR128_OK);
            ASSERT_EQ (Ebur128State::relativeThreshold (st, &r->threshold), Ebur128::EBUR128_OK);
            ASSERT_EQ (Ebur128State::loudnessRange (st, &r->range), Ebur128::EBUR128_OK);
        }
        EXPECT_NEAR (h.integrated, q.integrated, 0.001);
        EXPECT_NEAR (h.threshold, q.threshold, 0.001);
        EXPECT_NEAR (h.range, q.range, 0.001);
    }
}

// The largest momentary and short-term loudness follow the windows the caller sets; a window the ring
// cannot hold is not followed, and a state without the short-term window has no short-term maximum.
TEST (MeterCore, WindowMaximaFollowTheirWindows)
{
    // 0.2 s of a -20 dBFS tone in silence: a 400 ms window reads it 3.01 dB down, a 200 ms window whole.
    const auto audio = toneSegments (48000.0, { { 1.0, -1000.0 }, { 0.2, -20.0 }, { 1.0, -1000.0 } }, 1);
    auto st = make (1, 48000, loudnessModes);
    double v = 0.0;
    EXPECT_EQ (Ebur128State::momentaryMaximum (st.get(), &v), Ebur128::EBUR128_OK);
    EXPECT_EQ (v, -inf) << "nothing fed yet";
    Ebur128State::addFramesFloat (st.get(), audio.data(), audio.size());
    Ebur128State::momentaryMaximum (st.get(), &v);
    EXPECT_NEAR (v, -23.01 - 3.01, 0.02);
    Ebur128State::shortTermMaximum (st.get(), &v);
    EXPECT_NEAR (v, -23.01 - 10.0 * std::log10 (15.0), 0.02);
    Ebur128State::prevMomentaryMaximum (st.get(), &v);
    EXPECT_NEAR (v, -23.01 - 3.01, 0.02) << "one call: its maximum is the maximum since creation";

    EXPECT_EQ (Ebur128State::setMaximumWindows (st.get(), 9600, 0), Ebur128::EBUR128_OK);
    Ebur128State::addFramesFloat (st.get(), audio.data(), audio.size());
    Ebur128State::momentaryMaximum (st.get(), &v);
    EXPECT_NEAR (v, -23.01, 0.02);
    EXPECT_EQ (Ebur128State::shortTermMaximum (st.get(), &v), Ebur128::EBUR128_ERROR_MODE) << "not followed";

    EXPECT_EQ (Ebur128State::setMaximumWindows (st.get(), 19200, 144001), Ebur128::EBUR128_ERROR_MODE) << "longer than the ring";
    EXPECT_EQ (Ebur128State::shortTermMaximum (st.get(), &v), Ebur128::EBUR128_ERROR_MODE);
    EXPECT_EQ (Ebur128State::momentaryMaximum (st.get(), &v), Ebur128::EBUR128_OK);

    // Followed again in the middle of a hop after a stretch without: the frames already in the window
    // leave it with their own energies, so a steady tone keeps reading its level.
    const auto tone = toneSegments (48000.0, { { 2.0, -20.0 } }, 1);
    auto steady = make (1, 48000, loudnessModes);
    EXPECT_EQ (Ebur128State::setMaximumWindows (steady.get(), 0, 0), Ebur128::EBUR128_OK);
    Ebur128State::addFramesFloat (steady.get(), tone.data(), 49234);
    EXPECT_EQ (Ebur128State::setMaximumWindows (steady.get(), 19200, 0), Ebur128::EBUR128_OK);
    for (size_t pos = 49234; pos < tone.size(); pos += 997)
        Ebur128State::addFramesFloat (steady.get(), tone.data() + pos, std::min<size_t> (997, tone.size() - pos));
    Ebur128State::momentaryMaximum (steady.get(), &v);
    EXPECT_NEAR (v, -23.01, 0.01);

    auto momentaryOnly = make (1, 48000, Ebur128::EBUR128_MODE_MOMENTARY);
    EXPECT_EQ (Ebur128State::shortTermMaximum (momentaryOnly.get(), &v), Ebur128::EBUR128_ERROR_MODE);
    EXPECT_EQ (Ebur128State::prevMomentaryMaximum (momentaryOnly.get(), &v), Ebur128::EBUR128_OK);
}

TEST (MeterCore, AStateWithoutWindowMaximaReadsAsOneWithThem)
{
    // The meter's unweighted states follow no window maximum and keep no histories: every reading
    // they give (windows of any length from the ring, gated, range, peaks) is the same bit for bit as
    // a state's with both, and a window maximum is refused, never followed.
    const auto audio = noise (48000 * 7 + 1234, 2, 0.3, 11);
    for (const uint64_t rate : { 44100u, 48000u, 96000u })
    {
        SCOPED_TRACE (rate);
        auto full = make (2, rate, allModes, 512);
        auto bare = StatePtr (Ebur128State::create (2, rate, allModes, 0, 0, false));
        ASSERT_NE (bare, nullptr);
        double v = 0.0;
        EXPECT_EQ (Ebur128State::momentaryMaximum (bare.get(), &v), Ebur128::EBUR128_ERROR_MODE) << "none followed from creation";
        EXPECT_EQ (Ebur128State::setMaximumWindows (bare.get(), 0, 0), Ebur128::EBUR128_OK);
        EXPECT_EQ (Ebur128State::setMaximumWindows (bare.get(), 19200, 0), Ebur128::EBUR128_ERROR_MODE);
        EXPECT_EQ (Ebur128State::prevMomentaryMaximum (bare.get(), &v), Ebur128::EBUR128_ERROR_MODE);
        EXPECT_EQ (Ebur128State::momentaryHistory (bare.get()), nullptr);

        for (size_t pos = 0; pos < audio.size() / 2;)
        {
            const size_t n = std::min<size_t> (1999, audio.size() / 2 - pos);
            for (auto* st : { full.get(), bare.get() })
                ASSERT_EQ (Ebur128State::addFramesFloat (st, audio.data() + 2 * pos, n), Ebur128::EBUR128_OK);
            pos += n;
            for (const uint64_t frames : { (uint64_t) 1, (uint64_t) 777, rate / 10 * 3, rate * 3 })
            {
                double a = 0.0, b = 0.0;
                ASSERT_EQ (Ebur128State::loudnessWindow (full.get(), frames, &a), Ebur128::EBUR128_OK);
                ASSERT_EQ (Ebur128State::loudnessWindow (bare.get(), frames, &b), Ebur128::EBUR128_OK);
                EXPECT_EQ (a, b) << frames << " frames at " << pos;
            }
        }
        using Query = int (*) (const Ebur128State*, double*);
        for (const Query query : { (Query) &Ebur128State::loudnessGlobal, (Query) &Ebur128State::loudnessRange,
                                   (Query) &Ebur128State::maxPrevTruePeak, (Query) &Ebur128State::maxPrevSamplePeak })
        {
            double a = 0.0, b = 0.0;
            EXPECT_EQ (query (full.get(), &a), Ebur128::EBUR128_OK);
            EXPECT_EQ (query (bare.get(), &b), Ebur128::EBUR128_OK);
            EXPECT_EQ (a, b);
        }
        EXPECT_EQ (Ebur128State::clear (bare.get()), Ebur128::EBUR128_OK);
        EXPECT_EQ (Ebur128State::setChannel (bare.get(), 1, Ebur128::EBUR128_RIGHT), Ebur128::EBUR128_OK);
        EXPECT_EQ (Ebur128State::changeParameters (bare.get(), 1, rate * 2), Ebur128::EBUR128_OK);
        EXPECT_EQ (Ebur128State::addFramesFloat (bare.get(), audio.data(), 48000), Ebur128::EBUR128_OK);
        EXPECT_EQ (Ebur128State::momentaryMaximum (bare.get(), &v), Ebur128::EBUR128_ERROR_MODE) << "still none after a new rate";
    }
}

TEST (MeterCore, SilenceReadsMinusInfinity)
{
    for (int histogram : { 0, (int) Ebur128::EBUR128_MODE_HISTOGRAM })
    {
        auto st = make (2, 48000, loudnessModes | histogram);
        const std::vector<float> zeros (48000 * 2 * 5, 0.0f);
        Ebur128State::addFramesFloat (st.get(), zeros.data(), zeros.size() / 2);
        double i = 0.0, lra = 1.0, threshold = 0.0, s = 0.0;
        Ebur128State::loudnessGlobal (st.get(), &i);
        Ebur128State::loudnessRange (st.get(), &lra);
        Ebur128State::relativeThreshold (st.get(), &threshold);
        Ebur128State::loudnessShortTerm (st.get(), &s);
        EXPECT_EQ (i, -inf);
        EXPECT_EQ (lra, 0.0);
        EXPECT_EQ (threshold, -70.0);
        EXPECT_EQ (s, -inf);
        EXPECT_EQ (momentary (st.get()), -inf);
        EXPECT_EQ (Ebur128State::getBlockRevision (st.get()), 0u);
    }
}

// Gating blocks: the first after exactly 400 ms, then one per 100 ms; blocks below -70 LUFS are not counted.
TEST (MeterCore, GatingBlocksAndTheAbsoluteGate)
{
    const auto loud = toneSegments (48000.0, { { 1.0, -20.0 } }, 1);
    auto st = make (1, 48000, Ebur128::EBUR128_MODE_INTEGRATED);
    Ebur128State::addFramesFloat (st.get(), loud.data(), 19199);
    EXPECT_EQ (Ebur128State::getBlockRevision (st.get()), 0u);
    Ebur128State::addFramesFloat (st.get(), loud.data() + 19199, 1);
    EXPECT_EQ (Ebur128State::getBlockRevision (st.get()), 1u);
    Ebur128State::addFramesFloat (st.get(), loud.data() + 19200, 4800 * 3);
    EXPECT_EQ (Ebur128State::getBlockRevision (st.get()), 4u);

    // A mono 1 kHz tone at -67.1 dBFS reads about -70.1 LUFS: below the gate. At -66.9 dBFS it is above.
    for (const auto& [level, counted] : std::vector<std::pair<double, bool>> { { -67.1, false }, { -66.9, true } })
    {
        auto quiet = make (1, 48000, Ebur128::EBUR128_MODE_INTEGRATED);
        const auto tone = toneSegments (48000.0, { { 2.0, level } }, 1);
        Ebur128State::addFramesFloat (quiet.get(), tone.data() + 4800, tone.size() - 4800); // skip the filter's onset
        double i = 0.0;
        Ebur128State::loudnessGlobal (quiet.get(), &i);
        if (counted)
        {
            EXPECT_GT (Ebur128State::getBlockRevision (quiet.get()), 0u);
            EXPECT_NEAR (i, level - 3.01, 0.05);
        }
        else
        {
            EXPECT_EQ (Ebur128State::getBlockRevision (quiet.get()), 0u);
            EXPECT_EQ (i, -inf);
        }
    }
}

TEST (MeterCore, MaxHistoryIsRaisedToTheLongestWindow)
{
    auto range = make (1, 48000, loudnessModes);
    EXPECT_EQ (Ebur128State::setMaxHistory (range.get(), 100), Ebur128::EBUR128_OK);
    EXPECT_EQ (Ebur128State::setMaxHistory (range.get(), 3000), Ebur128::EBUR128_NO_CHANGE) << "100 ms was stored as 3000 ms";

    auto momentaryOnly = make (1, 48000, Ebur128::EBUR128_MODE_MOMENTARY);
    EXPECT_EQ (Ebur128State::setMaxHistory (momentaryOnly.get(), 100), Ebur128::EBUR128_OK);
    EXPECT_EQ (Ebur128State::setMaxHistory (momentaryOnly.get(), 400), Ebur128::EBUR128_NO_CHANGE);

    // A limited history forgets old blocks: 3 s of history after a loud minute and 10 s of a quiet tone.
    auto limited = make (1, 48000, Ebur128::EBUR128_MODE_INTEGRATED);
    Ebur128State::setMaxHistory (limited.get(), 3000);
    const auto audio = toneSegments (48000.0, { { 60.0, -10.0 }, { 10.0, -30.0 } }, 1);
    Ebur128State::addFramesFloat (limited.get(), audio.data(), audio.size());
    double i = 0.0;
    Ebur128State::loudnessGlobal (limited.get(), &i);
    EXPECT_NEAR (i, -33.01, 0.05);
}

TEST (MeterCore, ResultCodesForMissingModesAndChannels)
{
    auto st = make (2, 48000, Ebur128::EBUR128_MODE_MOMENTARY);
    double v = 0.0;
    EXPECT_EQ (Ebur128State::loudnessShortTerm (st.get(), &v), Ebur128::EBUR128_ERROR_MODE) << "the ring holds only 400 ms";
    EXPECT_EQ (Ebur128State::loudnessGlobal (st.get(), &v), Ebur128::EBUR128_ERROR_MODE);
    EXPECT_EQ (Ebur128State::relativeThreshold (st.get(), &v), Ebur128::EBUR128_ERROR_MODE);
    EXPECT_EQ (Ebur128State::loudnessRange (st.get(), &v), Ebur128::EBUR128_ERROR_MODE);
    EXPECT_EQ (Ebur128State::samplePeak (st.get(), 0, &v), Ebur128::EBUR128_ERROR_MODE);
    EXPECT_EQ (Ebur128State::truePeak (st.get(), 0, &v), Ebur128::EBUR128_ERROR_MODE);
    EXPECT_EQ (Ebur128State::loudnessMomentary (st.get(), &v, 48000), Ebur128::EBUR128_ERROR_MODE) << "window longer than the ring";
    EXPECT_EQ (Ebur128State::loudnessMomentary (st.get(), &v, std::numeric_limits<uint64_t>::max() - 1), Ebur128::EBUR128_ERROR_MODE);

    auto peaks = make (2, 48000, allModes);
    EXPECT_EQ (Ebur128State::truePeak (peaks.get(), 2, &v), Ebur128::EBUR128_ERROR_CHANNEL);
    EXPECT_EQ (Ebur128State::samplePeak (peaks.get(), 2, &v), Ebur128::EBUR128_ERROR_CHANNEL);
    EXPECT_EQ (Ebur128State::setWeighting (peaks.get(), 5), Ebur128::EBUR128_ERROR_MODE);
    EXPECT_EQ (Ebur128State::setWeighting (peaks.get(), -1), Ebur128::EBUR128_ERROR_MODE);
    EXPECT_EQ (peaks->weighting, 0);
    EXPECT_EQ (Ebur128State::addFrames (peaks.get(), nullptr, 0, 0.0), Ebur128::EBUR128_ERROR_MODE) << "a zero scale has no meaning";

    auto histogram = make (1, 48000, loudnessModes | Ebur128::EBUR128_MODE_HISTOGRAM);
    auto queue = make (1, 48000, loudnessModes);
    const Ebur128State* mixed[] = { histogram.get(), queue.get() };
    EXPECT_EQ (Ebur128State::loudnessRangeMultiple (mixed, 2, &v), Ebur128::EBUR128_ERROR_MODE);
    EXPECT_EQ (Ebur128State::loudnessGlobalMultiple (mixed, 2, &v), Ebur128::EBUR128_OK);

    int major = 0, minor = 0, patch = 0;
    Ebur128State::getVersion (&major, &minor, &patch);
    EXPECT_EQ (major * 10000 + minor * 100 + patch, 10206);
}

TEST (MeterCore, ChangeParametersKeepsTheStateUsable)
{
    auto st = make (2, 48000, loudnessModes);
    EXPECT_EQ (Ebur128State::changeParameters (st.get(), 2, 48000), Ebur128::EBUR128_NO_CHANGE);
    EXPECT_EQ (Ebur128State::changeParameters (st.get(), 65, 48000), Ebur128::EBUR128_ERROR_NO_MEMORY);
    EXPECT_EQ (Ebur128State::changeParameters (st.get(), 2, 15), Ebur128::EBUR128_ERROR_NO_MEMORY);
    ASSERT_EQ (Ebur128State::changeParameters (st.get(), 1, 44100), Ebur128::EBUR128_OK);
    EXPECT_EQ (Ebur128State::samplesIn100ms (st.get()), 4410u);
    const auto sine = toneSegments (44100.0, { { 1.0, 0.0 } }, 1, 997.0);
    Ebur128State::addFramesFloat (st.get(), sine.data(), sine.size());
    EXPECT_NEAR (momentary (st.get()), -3.01, 0.01);
}

// One NaN from the host must not silence the meter for the rest of the session.
TEST (MeterCore, RecoversFromNonFiniteInput)
{
    for (int weighting = 0; weighting < LoudnessWeightingFilter::typeCount; ++weighting)
    {
        auto st = make (2, 48000, allModes, 480);
        Ebur128State::setWeighting (st.get(), weighting);
        auto audio = toneSegments (48000.0, { { 5.0, -20.0 } });
        audio[1000] = std::numeric_limits<float>::quiet_NaN();
        audio[3001] = std::numeric_limits<float>::infinity();
        for (size_t pos = 0; pos < audio.size() / 2; pos += 480)
            Ebur128State::addFramesFloat (st.get(), audio.data() + pos * 2, 480);
        double s = 0.0, i = 0.0;
        Ebur128State::loudnessShortTerm (st.get(), &s);
        Ebur128State::loudnessGlobal (st.get(), &i);
        EXPECT_TRUE (std::isfinite (momentary (st.get()))) << weighting;
        EXPECT_TRUE (std::isfinite (s)) << weighting;
        EXPECT_TRUE (std::isfinite (i)) << weighting;
        if (weighting == 0)
        {
            EXPECT_NEAR (s, -20.0, 0.05);
            // The window maxima subtract what they added: the bad samples leave no lasting trace.
            double maxM = 0.0, maxS = 0.0;
            Ebur128State::prevMomentaryMaximum (st.get(), &maxM);
            Ebur128State::shortTermMaximum (st.get(), &maxS);
            EXPECT_NEAR (maxM, -20.0, 0.05);
            EXPECT_NEAR (maxS, -20.0, 0.05);
        }
    }
}

// Histogram mode with histories and true peak allocates nothing while audio is fed and read.
TEST (MeterCore, FeedingAndReadingAllocateNothingInHistogramMode)
{
    auto st = make (6, 48000, allModes | Ebur128::EBUR128_MODE_HISTOGRAM, 512);
    const auto audio = noise (48000 * 5, 6, 0.2, 3);
    allocationCount = 0;
    countingAllocations = true;
    double v = 0.0;
    for (size_t pos = 0; pos + 512 <= audio.size() / 6; pos += 512)
    {
        Ebur128State::addFramesFloat (st.get(), audio.data() + pos * 6, 512);
        Ebur128State::loudnessMomentary (st.get(), &v);
        Ebur128State::loudnessShortTerm (st.get(), &v);
        Ebur128State::loudnessGlobal (st.get(), &v);
        Ebur128State::loudnessRange (st.get(), &v);
        Ebur128State::maxPrevTruePeak (st.get(), &v);
    }
    countingAllocations = false;
    EXPECT_EQ (allocationCount, 0);
}
