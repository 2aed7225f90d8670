// What a prepare loads: the contour filters once per sample rate for the whole process, and a calibration
// recording only when it is first needed, kept per rate.

#include "Loudness/Loudness.h"
#include "LoudnessAdaptiveSPLFeature/LoudnessAdaptiveSPLFeature.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "LoudnessParams/LoudnessParams.h"

#include <gtest/gtest.h>

TEST (FilterSharing, ContoursAtOneRateShareOneLoadAndARePrepareLoadsNothing)
{
    // Without parameters a contour designs from type 0: a prepare loads that type alone.
    LoudnessContourFIR a, b, other;
    a.configure (2, std::nullopt, nullptr, false, 48000.0);
    const auto* loaded = a.getContourState (0);
    ASSERT_NE (loaded, nullptr);
    EXPECT_NE (a.getContourState (LoudnessContourFIR::identityState), nullptr);
    for (int type = 1; type < 9; ++type)
        EXPECT_EQ (a.getContourState (type), nullptr) << "type " << type << " is not loaded before a contour needs it";

    b.configure (1, std::nullopt, nullptr, false, 48000.0);
    EXPECT_EQ (b.getContourState (0), loaded) << "a second contour at the rate uses the same filters";

    // A type loaded for one contour serves every contour at the rate.
    a.loadContourType (3);
    ASSERT_NE (a.getContourState (3), nullptr);
    EXPECT_EQ (b.getContourState (3), a.getContourState (3));
    EXPECT_TRUE (b.isTypeReady (3));
    EXPECT_FALSE (b.isTypeReady (4));

    a.configure (6, std::nullopt, nullptr, false, 48000.0);
    EXPECT_EQ (a.getContourState (0), loaded) << "a re-prepare keeps them";

    other.configure (2, std::nullopt, nullptr, false, 44100.0);
    EXPECT_NE (other.getContourState (0), loaded);
    EXPECT_EQ (other.getContourState (3), nullptr) << "another rate loads its own, when needed";
    EXPECT_EQ (other.getFilterLength(), 3585) << "the common length covers every type, loaded or not";
}

TEST (CalibrationLoading, OnlyThePlayingRecordingIsDecodedAndEachOnlyOncePerRate)
{
    LoudnessParams params;
    params.resetToDefaults (true, true, false);
    LoudnessAdaptiveSPLFeature feature (&params);

    params.setBool (PluginParamBool::playCalibrationSignal, false, false, nullptr);
    feature.prepareCalibrationSignals (2, 48000.0);
    for (int signal = 0; signal < LoudnessAdaptiveSPLFeature::signalCount; ++signal)
        EXPECT_TRUE (feature.needsSignal (signal)) << "nothing plays, nothing decoded: " << signal;

    params.setInt (PluginParamInt::calibrationSignalTypeV2, 1, false, nullptr);
    params.setBool (PluginParamBool::playCalibrationSignal, true, false, nullptr);
    feature.prepareCalibrationSignals (2, 48000.0);
    EXPECT_FALSE (feature.needsSignal (1)) << "the playing signal is decoded at prepare";
    EXPECT_TRUE (feature.needsSignal (0));
    EXPECT_EQ (feature.getSignal (1).buffer.getNumSamples(), 5 * 48000);

    // Per rate, for the process: the same recording at the same rate is the same decoded buffer.
    const auto first = LoudnessAdaptiveSPLFeature::decodeSignal (2, 48000.0);
    EXPECT_EQ (LoudnessAdaptiveSPLFeature::decodeSignal (2, 48000.0), first);
    EXPECT_EQ (LoudnessAdaptiveSPLFeature::decodeSignal (2, 44100.0)->getNumSamples(), 5 * 44100);
}

TEST (CalibrationLoading, SwitchingTheSignalOnDecodesItBeforeItPlays)
{
    Loudness engine;
    engine.setBool (PluginParamBool::playCalibrationSignal, false, false, nullptr);
    engine.setInt (PluginParamInt::calibrationSignalTypeV2, 1, false, nullptr);
    engine.prepareToPlay (512, 1, 1, 48000.0);
    EXPECT_TRUE (engine.needsSignal (1));

    // Changed off the audio thread: decoded in the parameter's reaction, so the next block plays it.
    engine.setBool (PluginParamBool::playCalibrationSignal, true, false, nullptr);
    EXPECT_FALSE (engine.needsSignal (1));
    engine.setInt (PluginParamInt::calibrationSignalTypeV2, 0, false, nullptr);
    EXPECT_FALSE (engine.needsSignal (0));
    engine.setInt (PluginParamInt::calibrationSignalTypeV2, 1, false, nullptr);

    juce::AudioBuffer<float> buffer (1, 512);
    float peak = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        buffer.clear();
        engine.processBlock (1, 1, buffer, b * 512, false);
        peak = std::max (peak, buffer.getMagnitude (0, 0, 512));
    }
    EXPECT_NEAR (peak, 0.1f, 0.005f) << "the 1 kHz sine at -20 dBFS peak";
}
