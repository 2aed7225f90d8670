// Readings of the loudness meter that must not depend on the meter keeping its gating blocks in
// histograms: each is checked against the exact value of the test signal.

#include <gtest/gtest.h>

#include "Ebur128State/Ebur128State.h"
#include "LoudnessMeter/LoudnessMeter.h"
#include "meter/MeterTestSignals.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// Feeds an interleaved stereo signal to both channels of the meter in blocks of `block` frames.
void feed (LoudnessMeter& meter, const std::vector<float>& stereo, int block)
{
    const size_t frames = stereo.size() / 2;
    std::vector<float> left (frames), right (frames);
    for (size_t i = 0; i < frames; ++i)
    {
        left[i] = stereo[2 * i];
        right[i] = stereo[2 * i + 1];
    }
    for (size_t pos = 0; pos < frames; pos += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, frames - pos);
        meter.process (0, left.data() + pos, n);
        meter.process (1, right.data() + pos, n);
    }
}

} // namespace

// The meter keeps its gating and short-term blocks in histograms. With each bin's energy sum kept beside its
// count, its integrated loudness (per channel and linked) and its loudness range equal those of core states
// that keep every block's own energy within 0.001 LU. EBU Tech 3342 case 1: 20 s at -20, then 20 s at
// -30 dBFS.
TEST (LoudnessMeterExactness, IntegratedAndRangeMatchTheUnbinnedComputation)
{
    constexpr int integrated = 10, integratedLinked = 11;
    const auto audio = meter_test::render (meter_test::tech3342RangeCases().front(), rate);
    LoudnessMeter meter;
    meter.setLoudnessRangeEnabled (true);
    meter.configure (2, LoudnessMeter::allTypes, 4800, true, std::nullopt, rate, nullptr);
    feed (meter, audio, 4800);
    meter.updateLoudnessRange();

    constexpr int unbinned = EBUR128_MODE_INTEGRATED | EBUR128_MODE_LOUDNESS_RANGE;
    Ebur128State* stereo = Ebur128State::create (2, (uint64_t) rate, unbinned, 0, 0);
    Ebur128State* left = Ebur128State::create (1, (uint64_t) rate, unbinned, 0, 0);
    ASSERT_TRUE (stereo != nullptr && left != nullptr);
    std::vector<float> leftSamples (audio.size() / 2);
    for (size_t i = 0; i < leftSamples.size(); ++i)
        leftSamples[i] = audio[2 * i];
    Ebur128State::addFramesFloat (stereo, audio.data(), audio.size() / 2);
    Ebur128State::addFramesFloat (left, leftSamples.data(), leftSamples.size());
    double linkedIntegrated = 0.0, channelIntegrated = 0.0, range = 0.0;
    Ebur128State::loudnessGlobal (stereo, &linkedIntegrated);
    Ebur128State::loudnessGlobal (left, &channelIntegrated);
    Ebur128State::loudnessRange (stereo, &range);
    Ebur128State::destroy (&stereo);
    Ebur128State::destroy (&left);

    EXPECT_NEAR (meter.getMeasurement (0, integratedLinked, false), linkedIntegrated, 0.001);
    EXPECT_NEAR (meter.getMeasurement (0, integrated, false), channelIntegrated, 0.001);
    EXPECT_NEAR (meter.getMeasurement (1, integrated, false), channelIntegrated, 0.001);
    EXPECT_NEAR (meter.getLRA(), range, 0.001);
}
