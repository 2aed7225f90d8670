// Readings of the loudness meter that must not depend on how the host cuts the audio into blocks, or on
// the meter keeping its gating blocks in histograms: each is checked against the exact value of the test
// signal, computed from its samples.

#include <gtest/gtest.h>

#include "Ebur128State/Ebur128State.h"
#include "LoudnessMeter/LoudnessMeter.h"
#include "meter/MeterTestSignals.h"
#include "support/Bs1770Reference.h"

#include <algorithm>
#include <cmath>
#include <vector>

using meter_test::Segment;
using meter_test::toneSegments;

namespace
{
constexpr double rate = bs1770_reference::rate;
constexpr double silence = -1000.0;
constexpr int momentary = 0, shortTerm = 1, momentaryLinked = 5, shortTermLinked = 6;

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

// Window-long bursts of a stereo 1 kHz tone, each in a segment of its own that the window has left again
// before the next begins; burst k starts 63 frames later in its segment than the one before, so the
// bursts meet the block boundaries at many phases.
struct Bursts
{
    size_t window;              // frames
    std::vector<int> indexes;   // burst numbers k (their offsets)
    std::vector<double> levels; // peak dBFS, one per burst
};

std::vector<float> burstSegment (size_t window, int index, double level)
{
    const auto lead = (double) (4800 + 63 * index) / rate;
    const double seconds = (double) window / rate;
    return toneSegments (rate, { { lead, silence }, { seconds, level }, { seconds + 0.2, silence } });
}

// Feeds the bursts to one meter in blocks of `block` frames. Each burst reads a larger maximum than any
// before, so after each segment the meter's maximum, per channel and linked, is that burst's: it must lie
// within 0.01 LU of the exact value computed from the segment's samples.
void checkMaxima (const Bursts& bursts, int block)
{
    const bool isMomentary = bursts.window == 19200;
    const auto k = (size_t) (isMomentary ? windowMomentary : windowShortTerm);
    LoudnessMeter meter;
    meter.configure (2, LoudnessMeter::allTypes, block, true, std::nullopt, rate, nullptr);
    meter.clearLoudnessTypes();
    meter.enableLoudnessType (isMomentary ? momentary : shortTerm);
    meter.enableLoudnessType (isMomentary ? momentaryLinked : shortTermLinked);

    for (size_t b = 0; b < bursts.indexes.size(); ++b)
    {
        SCOPED_TRACE ("burst " + std::to_string (bursts.indexes[b] + 1) + ", block " + std::to_string (block));
        const auto audio = burstSegment (bursts.window, bursts.indexes[b], bursts.levels[b]);
        auto exact = [&] (std::vector<double> weights) {
            const auto energies = bs1770_reference::frameEnergies (audio, 2, weights);
            return bs1770_reference::segmentMaxima (energies, bursts.window, energies.size()).front();
        };
        const double exactChannel = exact ({ 1.0, 0.0 });
        const double exactLinked = exact ({ 1.0, 1.0 });
        ASSERT_NEAR (exactLinked, bursts.levels[b], 0.1); // the signal is the one the case describes

        feed (meter, audio, block);
        EXPECT_NEAR (meter.getChannelState (0).maxima[k], exactChannel, 0.01);
        EXPECT_NEAR (meter.getChannelState (1).maxima[k], exactChannel, 0.01);
        EXPECT_NEAR (meter.getLinkedState().maxima[k], exactLinked, 0.01);
    }
}
} // namespace

// EBU Tech 3341 cases 13 and 14 (momentary) and 11 (short-term): the largest reading of a burst, per channel
// and linked, lies within 0.01 LU of the signal's exact BS.1770 value at host blocks of 32, 512, 997 and
// 4096 frames. Case 14's twenty bursts rise from -38 to -19 dBFS; case 13's bursts all read -23 and get a
// meter each; case 11 takes three of its bursts.
TEST (LoudnessMeterExactness, Tech3341MaximaDoNotDependOnTheBlockSize)
{
    Bursts case14 { 19200, {}, {} };
    for (int k = 0; k < 20; ++k)
    {
        case14.indexes.push_back (k);
        case14.levels.push_back (-38.0 + k);
    }
    const Bursts case11 { 144000, { 0, 9, 19 }, { -38.0, -29.0, -19.0 } };

    for (int block : { 32, 512, 997, 4096 })
    {
        SCOPED_TRACE ("case 14");
        checkMaxima (case14, block);
    }
    for (int k : { 0, 5, 10, 15, 19 })
        for (int block : { 32, 512, 997, 4096 })
        {
            SCOPED_TRACE ("case 13");
            checkMaxima ({ 19200, { k }, { -23.0 } }, block);
        }
    for (int block : { 997, 4096 })
    {
        SCOPED_TRACE ("case 11");
        checkMaxima (case11, block);
    }
}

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

    constexpr int unbinned = Ebur128::EBUR128_MODE_INTEGRATED | Ebur128::EBUR128_MODE_LOUDNESS_RANGE;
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
