// The level conversions every part of the system shares: decibels and LUFS against their closed
// forms, the exact values at unity gain that the ramps and meters rely on, and silence.

#include "PluginLevelConversions/PluginLevelConversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float minusInfF = -std::numeric_limits<float>::infinity();
constexpr double minusInf = -std::numeric_limits<double>::infinity();
} // namespace

TEST (LevelConversions, UnityGainIsExactOnBothScales)
{
    EXPECT_EQ (gainToDecibels (false, 1.0f), 0.0f);
    EXPECT_EQ (gainToDecibels (true, 1.0f), -0.691f);
    EXPECT_EQ (decibelsToGain (false, 0.0f), 1.0f);
    EXPECT_EQ (decibelsToGain (true, -0.691f), 1.0f);

    EXPECT_EQ (gainToDecibels (false, 1.0), 0.0);
    EXPECT_EQ (gainToDecibels (true, 1.0), -0.691);
    EXPECT_EQ (decibelsToGain (true, -0.691), 1.0);
}

TEST (LevelConversions, ClosedFormsAndRoundTrips)
{
    EXPECT_NEAR (decibelsToGain (false, -6.0), 0.5011872336, 1e-9);
    EXPECT_NEAR (decibelsToGain (false, -30.0f), 0.0316228f, 1e-7f);
    EXPECT_NEAR (gainToDecibels (false, 0.5), -6.0205999133, 1e-9);
    EXPECT_NEAR (gainToDecibels (true, 0.5), -6.0205999133 - 0.691, 1e-9);

    // A full-scale sine has a mean square of 0.5: -3.01 dB, -3.70 LUFS before any weighting.
    EXPECT_NEAR (energyToLoudness (0.5), -3.7013, 1e-4);
    EXPECT_NEAR (loudnessToEnergy (-23.0), std::pow (10.0, -2.2309), 1e-12);

    for (int level = -60; level <= 60; level += 10)
    {
        const float x = (float) level;
        for (const bool lufs : { false, true })
        {
            EXPECT_NEAR (gainToDecibels (lufs, decibelsToGain (lufs, x)), x, 1e-3f) << level << " lufs " << lufs;
            EXPECT_NEAR (removeLoudnessOffset (lufs, addLoudnessOffset (lufs, x)), x, 1e-5f);
        }
        // LUFS of a gain lies 0.691 below its decibel level; the offsets move between the two.
        const float gain = decibelsToGain (false, x);
        EXPECT_NEAR (gainToDecibels (false, gain) - gainToDecibels (true, gain), 0.691f, 1e-4f) << level;
        EXPECT_NEAR (addLoudnessOffset (true, gainToDecibels (true, gain)), gainToDecibels (false, gain), 1e-4f);
        EXPECT_NEAR (energyToLoudness (loudnessToEnergy (level)), level, 1e-9);
    }
}

TEST (LevelConversions, SilenceAndMissingValues)
{
    EXPECT_EQ (gainToDecibels (false, 0.0f), minusInfF);
    EXPECT_EQ (gainToDecibels (true, 0.0f), minusInfF);
    EXPECT_EQ (gainToDecibels (false, -0.5), minusInf);
    EXPECT_EQ (decibelsToGain (false, minusInfF), 0.0f);
    EXPECT_EQ (decibelsToGain (false, std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ (decibelsToGain (true, minusInf), 0.0);

    EXPECT_EQ (energyToLoudness (0.0), minusInf);
    EXPECT_EQ (energyToLoudness (-1.0), minusInf);
    EXPECT_EQ (energyToLoudness (std::numeric_limits<double>::quiet_NaN()), minusInf);
    EXPECT_EQ (loudnessToEnergy (minusInf), 0.0);
}
