// The meter core forgets what it measured: a cleared state measures as a fresh one.

#include "MeterTestSignals.h"

#include "Ebur128State/Ebur128State.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
struct StateDeleter
{
    void operator() (Ebur128State* st) const { Ebur128State::destroy (&st); }
};
using StatePtr = std::unique_ptr<Ebur128State, StateDeleter>;

// Every reading the state gives, in one list.
std::vector<double> readings (Ebur128State* st)
{
    std::vector<double> r (9, 0.0);
    Ebur128State::loudnessMomentary (st, &r[0]);
    Ebur128State::loudnessShortTerm (st, &r[1]);
    Ebur128State::loudnessGlobal (st, &r[2]);
    Ebur128State::loudnessRange (st, &r[3]);
    Ebur128State::momentaryMaximum (st, &r[4]);
    Ebur128State::shortTermMaximum (st, &r[5]);
    Ebur128State::samplePeak (st, 0, &r[6]);
    Ebur128State::truePeak (st, 1, &r[7]);
    Ebur128State::relativeThreshold (st, &r[8]);
    r.push_back ((double) Ebur128State::getBlockRevision (st));
    return r;
}
} // namespace

// After clear() the same programme reads exactly as in a state just created: windows, gating blocks,
// histograms with their energies, window maxima, peaks and filter states all start again, in queue and
// histogram mode, with and without the running-sum histories. What came before covers the whole 3 s
// ring, or only its first part (the state clears only what audio has reached).
TEST (MeterCore, AClearedStateMeasuresAsAFreshOne)
{
    constexpr int modes = Ebur128::EBUR128_MODE_MOMENTARY | Ebur128::EBUR128_MODE_SHORT_TERM | Ebur128::EBUR128_MODE_INTEGRATED
                          | Ebur128::EBUR128_MODE_LOUDNESS_RANGE | Ebur128::EBUR128_MODE_TRUE_PEAK;
    const std::vector<std::vector<meter_test::Segment>> befores {
        { { 3.0, -3.0 }, { 3.0, -40.0 } },  // wraps the ring
        { { 0.9, -3.0 }, { 0.45, -40.0 } }, // less than half of it
    };
    for (const auto& segments : befores)
        for (const int mode : { modes, modes | Ebur128::EBUR128_MODE_HISTOGRAM })
        {
            for (const int history : { 0, 480 })
            {
                SCOPED_TRACE (testing::Message() << "mode " << mode << ", history block " << history << ", before " << segments.front().seconds << " s");
                StatePtr used (Ebur128State::create (2, 48000, mode, history, 1));
                StatePtr fresh (Ebur128State::create (2, 48000, mode, history, 1));
                ASSERT_TRUE (used != nullptr && fresh != nullptr);

                const auto before = meter_test::toneSegments (48000, segments, 2, 5000.0);
                const auto programme = meter_test::toneSegments (48000, { { 2.0, -20.0 }, { 3.0, -31.0 } }, 2, 997.0);
                ASSERT_EQ (Ebur128State::addFrames (used.get(), before.data(), before.size() / 2, 1.0), Ebur128::EBUR128_OK);
                ASSERT_EQ (Ebur128State::clear (used.get()), Ebur128::EBUR128_OK);

                // Read all along: within the first 3 s the windows still reach back to where the
                // cleared ring was.
                std::vector<std::vector<double>> usedReadings, freshReadings;
                for (uint64_t at = 0; at < 48000 * 5; at += 480)
                {
                    Ebur128State::addFrames (used.get(), programme.data() + at * 2, 480, 1.0);
                    Ebur128State::addFrames (fresh.get(), programme.data() + at * 2, 480, 1.0);
                    if (at % 4800 == 0)
                    {
                        usedReadings.push_back (readings (used.get()));
                        freshReadings.push_back (readings (fresh.get()));
                    }
                }
                EXPECT_EQ (usedReadings, freshReadings);
                EXPECT_EQ (readings (used.get()), readings (fresh.get()));
            }
        }
}
