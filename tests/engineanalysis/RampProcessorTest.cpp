#include "Ebur128State/Ebur128State.h"
#include "LoudnessRampProcessor/LoudnessRampProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// A block of unity samples ramped from unity loudness must end exactly on the target,
// start + blockSize x step, on both scales and however the steps round.
TEST (RampProcessor, RampsEndExactlyOnTheirTarget)
{
    for (int blockSize : { 44, 32, 16384 })
    {
        for (bool lufs : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "block " << blockSize << (lufs ? " LUFS" : " dB"));
            const std::vector<float> src ((size_t) blockSize, 1.0f);
            std::vector<float> rmp ((size_t) blockSize, -std::numeric_limits<float>::infinity());

            const float start = gainToDecibels (lufs, 1.0f);
            EXPECT_EQ (start, lufs ? -0.691f : 0.0f);

            // No step: unity gain, every sample unchanged, ends on its start.
            EXPECT_EQ (LoudnessRampProcessor::applyRamp (lufs, start, 0.0f, blockSize, src.data(), rmp.data()), start);
            EXPECT_EQ (rmp, src);

            const float h = -1.0f / (float) blockSize;
            for (float fall : { 0.0f, 1.0f, 0.5f, 0.25f, 2.0f, 4.0f })
            {
                const float step = fall * h;
                const float target = (float) blockSize * step + start;
                EXPECT_EQ (LoudnessRampProcessor::applyRamp (lufs, start, step, blockSize, src.data(), rmp.data()), target)
                    << "fall " << fall;
                // The last sample carries the target's gain; the ramp never passes it.
                EXPECT_FLOAT_EQ (rmp.back(), decibelsToGain (lufs, target));
                for (float x : rmp)
                    EXPECT_GE (x, rmp.back());
            }
        }
    }
}

TEST (RampProcessor, RisingRampAndInfiniteGain)
{
    std::vector<float> src (4, 0.5f), out (4, 0.0f);

    // +6.0206 dB doubles the level: 0.5 rises to 1.0 on the last sample, never beyond.
    const float step = 20.0f * std::log10 (2.0f) / 4.0f;
    const float end = LoudnessRampProcessor::applyRamp (false, 0.0f, step, 4, src.data(), out.data());
    EXPECT_EQ (end, 4.0f * step);
    EXPECT_NEAR (out[3], 1.0f, 1e-6f);
    EXPECT_LT (out[0], out[1]);

    // A gain that overflows to infinity writes silence, not infinity.
    LoudnessRampProcessor::applyRamp (false, 1000.0f, 0.0f, 4, src.data(), out.data());
    EXPECT_EQ (out, std::vector<float> (4, 0.0f));
}
