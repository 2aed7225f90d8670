#include "EngineTestSupport.h"

#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include <gtest/gtest.h>

// With a level-dependent contour and the adaptive level on, programme louder than the calibration
// signal raises the contour's listening level by as many phon, up to the offset limit.
TEST (EngineAdaptiveLevel, ProgrammeAboveTheCalibrationRaisesTheContourLevel)
{
    struct Case
    {
        float gainDb;
        float offsetMax;
        float expectedPhon;
    };
    for (const auto c : { Case { 6.0f, 48.0f, 6.0f }, Case { 6.0f, 3.0f, 3.0f }, Case { 0.0f, 48.0f, 0.0f } })
    {
        SCOPED_TRACE (c.gainDb);
        Loudness engine;
        engine.setInt (PluginParamInt::loudnessContourType, 3, false, nullptr);
        engine.setBool (PluginParamBool::adaptiveSPL, true, false, nullptr);
        engine.setInt (PluginParamInt::calibrationSignalTypeV2, 0, false, nullptr);
        engine.setFloat (PluginParamFloat::referenceOffsetMax, false, nullptr, c.offsetMax);
        engine.prepareToPlay (512, 1, 1, 48000.0);

        // The band-limited pink noise the listening level was calibrated with, on one channel as it
        // was measured.
        const auto& signal = engine.getSignal (0).buffer;
        ASSERT_GT (signal.getNumSamples(), 48000);
        const float gain = std::pow (10.0f, c.gainDb / 20.0f);

        juce::AudioBuffer<float> buffer (1, 512);
        int pos = 0;
        for (int b = 0; b < 48000 * 12 / 512; ++b)
        {
            for (int i = 0; i < 512; ++i)
                buffer.setSample (0, i, gain * signal.getSample (0, (pos + i) % signal.getNumSamples()));
            engine.processBlock (1, 1, buffer, pos, false);
            pos += 512;
        }

        auto* fir = dynamic_cast<LoudnessContourFIR*> (engine.getBus().contour.get());
        ASSERT_NE (fir, nullptr);
        const auto* state = fir->getChannelState (0);
        ASSERT_NE (state, nullptr);
        const float level = state->target[LoudnessContourFIR::controlLevel];
        EXPECT_NEAR (level - engine.getFloat (PluginParamFloat::referenceSPL), c.expectedPhon, 0.5f);
    }
}
