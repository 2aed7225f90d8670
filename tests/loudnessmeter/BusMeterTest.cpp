/*
 * Checks how stored parameters turn into a bus meter's block size, and how preparation either
 * builds a meter or adopts one handed in. The first test compares the size computed directly with
 * the one that preparation returns. The second passes the same pointer through preparation twice,
 * first to build a meter and then to replace it with a ready one, and looks at the adaptive
 * start-up state after each call.
 */
#include <gtest/gtest.h>

#include "LoudnessBusMeter/LoudnessBusMeter.h"
#include "LoudnessParams/LoudnessParams.h"
#include "MeterSignals.h"

using namespace loudness_meter_test;

TEST (BusMeterPreparation, BlockSizeFromTheParameters)
{
    struct Case
    {
        const char* name;
        int units;
        float blockSize, blockSizeMs, beatsNum, beatsDen, lookaheadMs;
        double tempo;
        int expected;
    };
    const double nan = std::nan ("");
    // Worked at 48 kHz: a beat at 120 BPM lasts 0.5 s or 24000 samples, so a quarter is 6000; at
    // 128 BPM it is 22500 samples, a quarter of which is 5625. Half of a 20 ms look-ahead is 10
    // ms, or 480 samples.
    const Case cases[] = {
        { "10 samples is raised to 32", 0, 10.0f, 0, 1, 4, 0, 120.0, 32 },
        { "4800 samples", 0, 4800.0f, 0, 1, 4, 0, 120.0, 4800 },
        { "10 ms at 48 kHz", 1, 0, 10.0f, 1, 4, 0, 120.0, 480 },
        { "a quarter beat at 120 BPM", 2, 0, 0, 1, 4, 0, 120.0, 6000 },
        { "unknown tempo counts as 128 BPM", 2, 0, 0, 1, 4, 0, nan, 5625 },
        { "50 % of a 20 ms look-ahead", 3, 50.0f, 0, 1, 4, 20.0f, 120.0, 480 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessParams params;
        params.setInt (PluginParamInt::blockSizeUnits, c.units, false, nullptr);
        params.setFloat (PluginParamFloat::blockSize, false, nullptr, c.blockSize);
        params.setFloat (PluginParamFloat::blockSizeMs, false, nullptr, c.blockSizeMs);
        params.setFloat (PluginParamFloat::blockSizeBeatsNum, false, nullptr, c.beatsNum);
        params.setFloat (PluginParamFloat::blockSizeBeatsDen, false, nullptr, c.beatsDen);
        params.setFloat (PluginParamFloat::lookaheadMsV2, false, nullptr, c.lookaheadMs);
        // The stored values must be the ones asked for, or the case would test the ranges instead.
        ASSERT_EQ (params.getInt (PluginParamInt::blockSizeUnits), c.units);
        // The same parameter holds samples for unit 0 and a percentage for unit 3, so both compare
        // it. Values a case leaves at 0 because its unit does not need them go unchecked.
        if (c.units == 0 || c.units == 3)
        {
            ASSERT_EQ (params.getFloat (PluginParamFloat::blockSize), c.blockSize);
        }
        if (c.units == 3)
        {
            ASSERT_EQ (params.getFloat (PluginParamFloat::lookaheadMsV2), c.lookaheadMs);
        }
        if (c.units == 1)
        {
            ASSERT_EQ (params.getFloat (PluginParamFloat::blockSizeMs), c.blockSizeMs);
        }
        if (c.units == 2)
        {
            ASSERT_EQ (params.getFloat (PluginParamFloat::blockSizeBeatsDen), c.beatsDen);
        }

        EXPECT_EQ (computeLoudnessBusBlockSize (params, rate, c.tempo), c.expected);

        std::unique_ptr<LoudnessMeter> meter;
        LoudnessBusMeterSetup setup;
        setup.inputChannels = 2;
        setup.sampleRate = rate;
        // With an empty pointer and no meter handed in, preparation has to create one, and it
        // returns the block size it used.
        EXPECT_EQ (prepareLoudnessBusMeterFromParameters (meter, nullptr, params, c.tempo, setup), c.expected);
        ASSERT_NE (meter, nullptr);
        EXPECT_EQ (meter->getNumChannels(), 2);
    }
}

TEST (BusMeterPreparation, AdaptiveStartupArmsFreshAndHandedInMeters)
{
    for (bool startup : { true, false })
    {
        SCOPED_TRACE (startup ? "adaptive start-up on" : "off");
        LoudnessParams params;
        params.setBool (PluginParamBool::adaptiveStartup, startup, false, nullptr);
        params.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr); // momentary
        params.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
        params.setFloat (PluginParamFloat::blockSize, false, nullptr, (float) block);
        ASSERT_EQ (params.getBool (PluginParamBool::adaptiveStartup), startup);

        LoudnessBusMeterSetup setup;
        setup.inputChannels = 1;
        setup.sampleRate = rate;
        auto meter = std::make_unique<LoudnessMeter>();
        prepareLoudnessBusMeter (meter, nullptr, params, block, setup);
        ASSERT_NE (meter, nullptr);
        EXPECT_EQ (meter->getTypeMask(), 1);

        // Armed, the first value covers the first block; otherwise the full window with its silence.
        Sine sine (-20.0);
        feedBlock (*meter, { sine.next (block).data() }, block);
        const double blockLufs = -20.0 + sineRmsOffsetDb();
        // The 400 ms window spans four blocks of 100 ms. With sound in only one of them the energy
        // is a quarter, 10 log10 (1/4) = -6.02 dB, so -23.01 becomes -29.03 LUFS.
        EXPECT_NEAR (meter->getMeasurement (0, 0, false), startup ? blockLufs : blockLufs - 6.02, 0.05);

        // A handed-in meter is adopted as it is (not reconfigured); only the arming applies.
        auto handed = std::make_unique<LoudnessMeter>();
        // Channels, types and rate all differ from the setup and parameters above, so a
        // reconfiguration would show in the checks below.
        handed->configure (3, 12, 480, true, std::nullopt, 44100.0, nullptr);
        feedSilence (*handed, 0.1);
        // Taken before the move, which leaves the unique_ptr empty; the address then proves that
        // the very same object was adopted.
        const auto* handedPtr = handed.get();
        prepareLoudnessBusMeter (meter, std::move (handed), params, setup);
        EXPECT_EQ (meter.get(), handedPtr);
        EXPECT_EQ (meter->getNumChannels(), 3);
        EXPECT_EQ (meter->getSampleRate(), 44100.0);
        EXPECT_EQ (meter->getTypeMask(), 4095);
        // Arming empties the window fill. Unarmed, it equals the whole short-term window although
        // only 0.1 s was fed, because the initial silence counts as filled.
        EXPECT_EQ (meter->getChannelState (0).fills[0], startup ? 0 : meter->getShortTermWindow());
    }
}
