/*
 * Checks a detector equaliser from filter design to output. prepare() sets the rate and
 * setSettings() designs the sections when something changed; process() and processForMonitor()
 * then filter blocks, while getMagnitudeDb() computes the curve to draw from the same settings.
 * measure() sends signal through the audio path, so that the sound and the drawn curve can be held
 * against the same theoretical gain. Smoothing of settings, the monitor fade and its scratch
 * buffers are checked on their own.
 */
#include "EqTestSupport.h"

#include "LoudnessDetectorEQ/LoudnessDetectorEQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace eqtest;

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 512;

// prepare() comes first because a design needs the sample rate: at a rate of 0 the sections stay
// the identity.
LoudnessDetectorEQ prepared (const LoudnessDetectorEQ::Settings& s, int channels = 1)
{
    LoudnessDetectorEQ eq;
    eq.prepare (channels, block, fs);
    eq.setSettings (s);
    return eq;
}

// Measures the gain at one frequency through channel 0. The filter's memories are not reset here
// and carry over from one block to the next, and from one call to the next on the same eq.
double measure (LoudnessDetectorEQ& eq, double frequency, int monitorMode = LoudnessDetectorEQ::monitorDetector)
{
    return measureGain (fs, frequency, [&] (const double* in, double* out, int n) {
        std::vector<float> chunk (block);
        for (int i = 0; i < n; i += block)
        {
            // The last block may be shorter: 1200 samples go through as 512, 512 and 176.
            const int count = std::min (block, n - i);
            for (int k = 0; k < count; ++k)
                chunk[size_t (k)] = float (in[i + k]);
            const auto result = eq.processForMonitor (0, chunk.data(), count, monitorMode);
            for (int k = 0; k < count; ++k)
                out[i + k] = result.first[k];
        }
    });
}
} // namespace

TEST (DetectorEQ, CutoffsAreOrderedAndClamped)
{
    LoudnessDetectorEQ::Settings s;
    s.highPassEnabled = s.lowPassEnabled = true;
    // The cutoffs are given the wrong way round and come back swapped, so the high-pass lies at or
    // below the low-pass. 40000 Hz is above half the sample rate and is limited to 0.49 x 48000 =
    // 23520 Hz.
    s.highPassFrequency = 8000.0f;
    s.lowPassFrequency = 200.0f;
    s.midFrequency = 40000.0f;
    auto eq = prepared (s);
    EXPECT_EQ (eq.getHighPassCutoff(), 200.0f);
    EXPECT_EQ (eq.getLowPassCutoff(), 8000.0f);
    EXPECT_EQ (eq.getMidFrequency(), 23520.0f);
}

TEST (DetectorEQ, SlopesChooseTheSections)
{
    LoudnessDetectorEQ::Settings s;
    s.highPassEnabled = true;
    // Slope n stands for (n + 1) x 6 dB per octave. Even values have an odd order and need the
    // first-order stage; slope 0 consists of nothing else.
    s.highPassSlope = 0; // 6 dB/oct
    auto eq = prepared (s);
    EXPECT_TRUE (eq.hasHighPassFirstOrder());
    EXPECT_EQ (eq.getHighPassSectionCount(), 0);

    s.highPassSlope = 2; // 18 dB/oct: first order plus one section of Q 1
    eq.setSettings (s);
    EXPECT_TRUE (eq.hasHighPassFirstOrder());
    ASSERT_EQ (eq.getHighPassSectionCount(), 1);
    // 90 Hz is the default high-pass frequency, as the test sets none. The expected section is
    // rounded to single precision too, which is why the coefficients can be compared exactly.
    const auto expected = toSinglePrecisionSection (designHighPass (fs, 90.0f, 1.0f));
    const auto& section = eq.getChannelRecord (0)[1];
    EXPECT_EQ (section.b0, expected.b0);
    EXPECT_EQ (section.a1, expected.a1);
    EXPECT_EQ (section.a2, expected.a2);
    // Unused sections stay the identity.
    EXPECT_EQ (eq.getChannelRecord (0)[2].b0, 1.0f);
    EXPECT_EQ (eq.getChannelRecord (0)[2].a1, 0.0f);
}

TEST (DetectorEQ, MeasuredPassResponsesAreButterworth)
{
    LoudnessDetectorEQ::Settings s;
    s.highPassEnabled = true;
    s.highPassSlope = 3; // 24 dB/oct
    s.highPassFrequency = 200.0f;
    s.lowPassEnabled = true;
    s.lowPassSlope = 2; // 18 dB/oct
    s.lowPassFrequency = 5000.0f;
    auto eq = prepared (s);
    for (double f : { 100.0, 200.0, 1000.0, 5000.0, 10000.0 })
    {
        // Slope 3 is order 4 and slope 2 is order 3. The two filters run in series, so their gains
        // multiply before the change to dB.
        const double expected = toDb (butterworthGain (4, 200.0, f, fs, true) * butterworthGain (3, 5000.0, f, fs, false));
        EXPECT_NEAR (toDb (measure (eq, f)), expected, 0.05) << f; // single precision sections
        EXPECT_NEAR (eq.getMagnitudeDb (float (f)), expected, 0.02) << f;
    }
}

TEST (DetectorEQ, MidBandActivity)
{
    LoudnessDetectorEQ::Settings s;
    s.midEnabled = true;
    // A gain this close to 0 dB counts as none, and the mid section stays the exact identity.
    s.midGainDb = 0.00005f;
    auto eq = prepared (s);
    EXPECT_EQ (eq.getChannelRecord (0)[LoudnessDetectorEQ::midSection].b0, 1.0f);
    EXPECT_NEAR (eq.getMagnitudeDb (1000.0f), 0.0f, 1e-6f);

    // A band-pass is active at any gain and raised by it, in the audio and in the drawing.
    s.midShape = LoudnessDetectorEQ::midBandPass;
    s.midGainDb = 6.0f;
    s.midQ = 2.0f;
    eq.setSettings (s);
    // The test sets no mid frequency; the default of 1000 Hz is the centre of the band, where the
    // full gain applies.
    EXPECT_NEAR (eq.getMagnitudeDb (1000.0f), 6.0f, 0.01f);
    EXPECT_NEAR (toDb (measure (eq, 1000.0, LoudnessDetectorEQ::monitorPostEq)), 6.0, 0.02);

    // A bell at its frequency.
    s.midShape = LoudnessDetectorEQ::midBell;
    s.midGainDb = -9.0f;
    eq.setSettings (s);
    EXPECT_NEAR (toDb (measure (eq, 1000.0)), -9.0, 0.02);
}

TEST (DetectorEQ, MixAndTrimInTheDrawnResponse)
{
    LoudnessDetectorEQ::Settings s;
    s.highPassEnabled = true;
    s.highPassFrequency = 2000.0f;
    // With mix 0 the drawn curve has no filtered part. The high-pass at 2000 Hz leaves no trace
    // even at 50 Hz, and what remains is the trim of -3 dB.
    s.mix = 0.0f;
    s.trimDb = -3.0f;
    auto eq = prepared (s);
    for (float f : { 50.0f, 1000.0f, 20000.0f })
        EXPECT_NEAR (eq.getMagnitudeDb (f), -3.0f, 1e-4f);

    // mix 0.5 over a filter response of 0 (a band-pass cut to nothing) draws -6.02 dB.
    LoudnessDetectorEQ::Settings z;
    z.midEnabled = true;
    z.midShape = LoudnessDetectorEQ::midBandPass;
    // -1000 dB is a factor of 1e-50, less than the smallest float, so the filtered part becomes 0.
    // Mix 0.5 leaves 0.5 x 1 + 0.5 x 0 = 0.5, which is -6.02 dB.
    z.midGainDb = -1000.0f;
    z.mix = 0.5f;
    auto half = prepared (z);
    EXPECT_NEAR (half.getMagnitudeDb (1000.0f), -6.02f, 0.01f);
    z.mix = 1.0f;
    half.setSettings (z);
    // With mix 1 the total gain is 0, and the curve reports minus infinity instead of stopping at
    // some floor.
    EXPECT_EQ (half.getMagnitudeDb (1000.0f), -INFINITY);

    // An equaliser that was not prepared draws a flat line at 0 dB.
    LoudnessDetectorEQ none;
    EXPECT_EQ (none.getMagnitudeDb (1000.0f), 0.0f);
}

TEST (DetectorEQ, RedesignsOnlyOnChange)
{
    LoudnessDetectorEQ::Settings s;
    s.highPassEnabled = true;
    LoudnessDetectorEQ eq;
    eq.prepare (2, block, fs);
    eq.setSettings (s);
    const auto designs = eq.getDesignCount();
    EXPECT_EQ (designs, 1);
    eq.setSettings (s);
    EXPECT_EQ (eq.getDesignCount(), designs);
    s.trimDb = 5e-7f; // within 1e-6
    eq.setSettings (s);
    EXPECT_EQ (eq.getDesignCount(), designs);
    s.highPassFrequency = 120.0f;
    eq.setSettings (s);
    EXPECT_EQ (eq.getDesignCount(), designs + 1);
    // A new prepare() makes the existing design stale, so the same settings are designed once
    // more: 2 designs above the first.
    eq.prepare (2, block, fs);
    eq.setSettings (s);
    EXPECT_EQ (eq.getDesignCount(), designs + 2);

    // Without a rate the sections stay the identity.
    LoudnessDetectorEQ idle;
    idle.prepare (1, block, 0.0);
    idle.setSettings (s);
    // The settings count as handled even without a rate, so no design stays pending.
    EXPECT_FALSE (idle.isDirty());
    EXPECT_EQ (idle.getChannelRecord (0)[1].b0, 1.0f);
}

TEST (DetectorEQ, BypassAndMonitorBuffers)
{
    LoudnessDetectorEQ::Settings off;
    auto eq = prepared (off);
    std::vector<float> in (block);
    for (int i = 0; i < block; ++i)
        in[size_t (i)] = float (std::sin (0.3 * i));

    // With nothing enabled there is no copy: both pointers are the caller's own buffer, which must
    // stay alive while the result is in use.
    const auto bypass = eq.process (0, in.data(), block);
    EXPECT_EQ (bypass.first, in.data());
    EXPECT_EQ (bypass.filtered, in.data());
    // Delta is the difference that the equaliser makes, which is exactly 0 in bypass.
    const auto delta = eq.processForMonitor (0, in.data(), block, LoudnessDetectorEQ::monitorDelta);
    for (int i = 0; i < block; ++i)
        ASSERT_EQ (delta.first[i], 0.0f);

    LoudnessDetectorEQ::Settings s;
    s.lowPassEnabled = true;
    s.lowPassFrequency = 1000.0f;
    s.trimDb = 6.0f;
    s.mix = 1.0f;
    auto wet = prepared (s);
    auto full = wet.processForMonitor (0, in.data(), block, LoudnessDetectorEQ::monitorDetector);
    // At mix 1 there is nothing to blend, and the output is the filtered buffer itself.
    EXPECT_EQ (full.first, full.filtered);

    s.mix = 0.0f;
    wet.setSettings (s);
    auto dryOnly = wet.processForMonitor (0, in.data(), block, LoudnessDetectorEQ::monitorOff);
    const float trim = std::pow (10.0f, 6.0f / 20.0f);
    // At mix 0 the output is the input times the trim, a factor of about 1.995 for 6 dB, in a
    // buffer apart from the filtered one.
    EXPECT_NE (dryOnly.first, dryOnly.filtered);
    EXPECT_FLOAT_EQ (dryOnly.first[10], in[10] * trim);

    s.mix = 0.25f;
    wet.setSettings (s);
    const auto pre = wet.process (0, in.data(), block);
    std::vector<float> dry (pre.first, pre.first + block), filtered (pre.filtered, pre.filtered + block);
    // Clears the filter memories left by the block above, so that the next block starts out like
    // the one in the newly built twin.
    wet.resetStates();
    auto blended = wet.processForMonitor (0, in.data(), block, LoudnessDetectorEQ::monitorDetector);
    // Fresh memories both times: the same filtered block, mixed 0.75 dry + 0.25 filtered.
    LoudnessDetectorEQ twin = prepared (s);
    // The filtered buffer already contains the trim. In the sum below, the trim therefore
    // multiplies the dry part alone.
    const auto reference = twin.process (0, in.data(), block);
    for (int i = 0; i < block; ++i)
        ASSERT_NEAR (blended.first[i], 0.75f * in[size_t (i)] * trim + 0.25f * reference.filtered[i], 1e-6f);

    const auto preEq = wet.processForMonitor (0, in.data(), block, LoudnessDetectorEQ::monitorPreEq);
    EXPECT_FLOAT_EQ (preEq.first[3], in[3] * trim);
    // A mode number that is not known gives the same as the pre-EQ monitor: the dry signal with
    // trim, whatever the mix.
    const auto unknown = wet.processForMonitor (0, in.data(), block, -2);
    EXPECT_FLOAT_EQ (unknown.first[3], in[3] * trim);
}

TEST (DetectorEQ, ProcessBlockEdges)
{
    LoudnessDetectorEQ::Settings s;
    s.highPassEnabled = true;
    auto eq = prepared (s);
    float sample = 1.0f;
    // No samples or no input is not an error: the input pointer comes back in both fields, and a
    // null pointer is not read.
    const auto empty = eq.processBlock (0, &sample, 0);
    EXPECT_EQ (empty.first, &sample);
    EXPECT_EQ (empty.filtered, &sample);
    const auto null = eq.processBlock (0, nullptr, 16);
    EXPECT_EQ (null.first, nullptr);
    EXPECT_EQ (null.filtered, nullptr);
    const auto monitor = eq.processForMonitor (0, nullptr, 16, 1);
    EXPECT_EQ (monitor.first, nullptr);
}

TEST (DetectorEQ, SmoothingMovesFrequenciesInOctaves)
{
    LoudnessDetectorEQ::SmoothingState state;
    // Puts the state at its start, where the first call takes over the target directly and does
    // not glide towards it.
    LoudnessDetectorEQ::initSettings (state);
    LoudnessDetectorEQ::Settings target, out;
    target.midFrequency = 100.0f;
    // One step covers 480 / 4800 = 0.1 of the distance. From 100 to 1000 Hz in octaves that is 100
    // x 10^0.1, about 125.9 Hz; a linear step would land at 190 Hz. The mix goes linearly from 1
    // to 0.9.
    const LoudnessEQSmoothing::Ballistics ballistics { 480, 4800, 4800, 1 };
    LoudnessDetectorEQ::smoothSettings (out, state, target, ballistics, 0, 0.0f);
    EXPECT_EQ (out.midFrequency, 100.0f); // the first call copies

    target.midFrequency = 1000.0f;
    target.mix = 0.0f;
    LoudnessDetectorEQ::smoothSettings (out, state, target, ballistics, 1, 0.0f);
    // A tenth of the way in log2: 100 x 10^0.1. The mix moves linearly.
    EXPECT_NEAR (out.midFrequency, 100.0 * std::pow (10.0, 0.1), 0.01);
    EXPECT_NEAR (out.mix, 0.9f, 1e-5f);
}

TEST (DetectorEQ, MonitorRampReachesOneExactly)
{
    LoudnessDetectorEQ::MonitorRamp ramp;
    ramp.prepare (48000.0);
    // The ramp lasts 5 ms, and 0.005 x 48000 is 240 steps. The limits below are 16 and 2048: 1000
    // Hz would give 5 steps, 1 MHz would give 5000.
    EXPECT_EQ (ramp.steps, 240);
    ramp.start();
    std::vector<float> values (300);
    ramp.fill (values.data(), 300);
    // Sample i holds (i + 1) / 240: the ramp does not begin at 0, and index 239 is exactly 1.
    // Later samples stay at 1.
    EXPECT_FLOAT_EQ (values[0], 1.0f / 240.0f);
    EXPECT_EQ (values[239], 1.0f);
    EXPECT_EQ (values[299], 1.0f);
    for (int i = 1; i < 240; ++i)
        ASSERT_GE (values[size_t (i)], values[size_t (i - 1)]);

    ramp.prepare (1000.0);
    EXPECT_EQ (ramp.steps, 16);
    ramp.prepare (1e6);
    EXPECT_EQ (ramp.steps, 2048);

    LoudnessDetectorEQ::MonitorScratch scratch;
    // reserve() grows the buffers but does not shrink them, so the smaller requests that follow
    // leave 64 samples in place.
    scratch.reserve (64);
    scratch.reserve (0);
    scratch.reserve (32);
    for (const auto& b : scratch.buffers)
        EXPECT_EQ (b.size(), 64u);
}
