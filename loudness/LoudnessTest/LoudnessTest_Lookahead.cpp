// Where in time a gain change asked for by the side-chain lands on the main signal, for every
// look-ahead mode, length, burst position and direction. It needs a leveler gain stage: this
// product has none, so its cases are skipped with the reason; the body called directly fails at
// its first peak check ("peak0 == ..."), as no burst reduces anything.

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

#include <cmath>
#include <sstream>
#include <vector>

namespace
{
using F = PluginParamFloat;
using I = PluginParamInt;

// One cycle of a square wave per block: +1 where the single-precision sine of the phase is
// positive, else -1.
float squareCycle (int l, int blockSize)
{
    const float phase = (2.0f * ((float) l / (float) blockSize)) * 3.1415927f;
    return std::sin (phase) > 0.0f ? 1.0f : -1.0f;
}

// Down to two decimals, towards zero.
float truncateToHundredths (float x)
{
    const float scaled = x * 100.0f;
    return (std::abs (scaled) < 8388608.0f ? std::trunc (scaled) : scaled) / 100.0f;
}

// The level (1 full, 0.5 six dB down) of the output blocks that carry main blocks 0, k / 2 and
// k - 1: by mode kind (off, offset, floor, the statistics), direction (positive, negative) and
// burst block (first, middle, last).
constexpr float expectedLevels[4][2][3][3] {
    { { { 0.5f, 1.0f, 1.0f }, { 1.0f, 0.5f, 1.0f }, { 1.0f, 1.0f, 0.5f } }, // off
      { { 0.5f, 1.0f, 1.0f }, { 1.0f, 0.5f, 1.0f }, { 1.0f, 1.0f, 0.5f } } },
    { { { 1.0f, 1.0f, 1.0f }, { 1.0f, 1.0f, 1.0f }, { 1.0f, 1.0f, 1.0f } }, // offset
      { { 0.5f, 0.5f, 0.5f }, { 1.0f, 1.0f, 1.0f }, { 1.0f, 1.0f, 1.0f } } },
    { { { 1.0f, 1.0f, 1.0f }, { 1.0f, 1.0f, 1.0f }, { 1.0f, 1.0f, 1.0f } }, // floor
      { { 0.5f, 1.0f, 1.0f }, { 1.0f, 1.0f, 1.0f }, { 1.0f, 1.0f, 1.0f } } },
    { { { 0.5f, 1.0f, 1.0f }, { 0.5f, 0.5f, 1.0f }, { 0.5f, 0.5f, 0.5f } },   // avg, peak, pctile,
      { { 0.5f, 0.5f, 0.5f }, { 1.0f, 0.5f, 0.5f }, { 1.0f, 1.0f, 0.5f } } }, // trmean, wtdavg, trend
};

const float* expectedLevelsOf (int mode, int trigger, bool negativeLookahead)
{
    const int kind = mode == 0 ? 0 : mode == 1 ? 1
                                 : mode == 4   ? 2
                                               : 3;
    return expectedLevels[kind][negativeLookahead ? 1 : 0][trigger + 1];
}
} // namespace

void LoudnessTest::startLookaheadTests (PluginTests* tests)
{
    for (const int lookaheadBlocks : { 3, 5, 7 })
        for (int mode = 0; mode <= 8; ++mode)
            for (const int trigger : { -1, 0, 1 })
                for (const bool negativeLookahead : { false, true })
                {
                    std::ostringstream name;
                    name << "Lookahead (lookaheadBlocks: " << lookaheadBlocks
                         << ", Lookahead-mode: " << LoudnessParams::getLookaheadModeStr (mode) << ", trigger: " << trigger
                         << ", negativeLookahead: " << (negativeLookahead ? "true" : "false") << ")";
                    tests->queueTest (
                        getTestTypeName (lookaheadTestType), name.str(),
                        [lookaheadBlocks, mode, trigger, negativeLookahead] {
                            skipUnless (hasLeveler, noLevelerReason);
                            LoudnessTest fixture (lookaheadTestType);
                            fixture.runLookaheadTest (lookaheadBlocks, mode, trigger, negativeLookahead);
                        },
                        true);
                }
}

void LoudnessTest::runLookaheadTest (int lookaheadBlocks, int lookaheadMode, int trigger, bool negativeLookahead)
{
    constexpr double sampleRate = 44100.0;
    constexpr float peakGain = 1.0f;
    const int k = lookaheadBlocks;
    const int blockSize = getBlocksize();
    const int lookahead = k * blockSize;

    // A full-scale peak block asks for 6 dB less, silence for nothing.
    setFloat (F::attack, false, nullptr, 0.0f);
    setFloat (F::release, false, nullptr, 0.0f);
    setInt (I::loudnessTypeV2, 4, false, nullptr);
    setFloat (F::knee, false, nullptr, 0.0f);
    setFloat (F::sourceMinDBFS, false, nullptr, -6.0f);
    setFloat (F::sourceMaxDBFS, false, nullptr, 0.0f);
    setFloat (F::targetMinDBFS, false, nullptr, -6.0f);
    setFloat (F::targetMaxDBFS, false, nullptr, -6.0f);
    setInt (I::lookaheadModeV2, lookaheadMode, false, nullptr);
    const float lookaheadMs = (float) (lookahead / 44.1) + 0.001f;
    setFloat (F::lookaheadMsV2, false, nullptr, negativeLookahead ? -lookaheadMs : lookaheadMs);
    setInt (I::lookaheadBudgetUnits, 0, false, nullptr);
    setFloat (F::lookaheadBudget, false, nullptr, (float) lookahead);
    settleParameterChanges (*this);

    prepareToPlay (blockSize, 2, 2, sampleRate);
    prepareProcessing (2, 2, true, sampleRate);

    const int latency = getProcessingLatency();
    const int outputOffsetBlocks = latency / blockSize;
    const int length = latency + 2 * lookahead;
    const int triggerBlock = trigger < 0 ? 0 : trigger == 0 ? k / 2
                                                            : k - 1;
    const int blocks = (length + blockSize - 1) / blockSize;

    juce::AudioBuffer<float> main (2, blocks * blockSize), sidechain (2, blocks * blockSize);
    main.clear();
    sidechain.clear();
    for (int c = 0; c < 2; ++c)
    {
        for (int l = 0; l < lookahead; ++l)
            main.setSample (c, l, squareCycle (l, blockSize));
        for (int l = 0; l < blockSize; ++l)
            sidechain.setSample (c, triggerBlock * blockSize + l, squareCycle (l, blockSize));
    }

    juce::AudioBuffer<float> input (2, blockSize), detector (2, blockSize), output (2, blockSize);
    std::vector<float> peaks;
    for (int position = 0; position < length; position += blockSize)
    {
        for (int c = 0; c < 2; ++c)
        {
            input.copyFrom (c, 0, main, c, position, blockSize);
            detector.copyFrom (c, 0, sidechain, c, position, blockSize);
        }
        output.clear();
        processBlock (2, 2, input, detector, output, position, false);
        peaks.push_back (output.getMagnitude (0, blockSize));
    }

    LOUDNESS_EXPECT ((int) peaks.size() > outputOffsetBlocks + k - 1);
    const float peak0 = truncateToHundredths (peaks[(std::size_t) outputOffsetBlocks]);
    const float peak1 = truncateToHundredths (peaks[(std::size_t) (outputOffsetBlocks + k / 2)]);
    const float peak2 = truncateToHundredths (peaks[(std::size_t) (outputOffsetBlocks + k - 1)]);

    const float* expected = expectedLevelsOf (lookaheadMode, trigger, negativeLookahead);
    if (expected[0] == 1.0f)
        LOUDNESS_EXPECT (peak0 == peakGain * 1.0f);
    else
        LOUDNESS_EXPECT (peak0 == peakGain * 0.5f);
    if (expected[1] == 1.0f)
        LOUDNESS_EXPECT (peak1 == peakGain * 1.0f);
    else
        LOUDNESS_EXPECT (peak1 == peakGain * 0.5f);
    if (expected[2] == 1.0f)
        LOUDNESS_EXPECT (peak2 == peakGain * 1.0f);
    else
        LOUDNESS_EXPECT (peak2 == peakGain * 0.5f);
}
