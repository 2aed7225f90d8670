// A configuration that a change builds while audio plays (a new phase mode, a program that brings one) is
// built aside, beside the audio thread, and swapped in: what it starts from does not depend on what the
// audio thread happened to measure while it was built.

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "LoudnessContourType/LoudnessContourType.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>

// The swap forgets the measured level, so the new contour's filters must start from the parameters
// alone: a build that read the running measurement (the audio thread writes it every hop) would start
// them at that level and then glide away from it, differently on every run.
TEST (ConfigurationAside, AContourBuiltAsideStartsFromTheParametersAloneNotFromTheLevelMeasuredMeanwhile)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    auto& engine = p.getLoudness();
    engine.setBool (PluginParamBool::adaptiveSPL, true, false, nullptr);
    ASSERT_TRUE (isLevelDependentContour (engine.getInt (PluginParamInt::loudnessContourType)));
    engine.prepareToPlay (512, 2, 2, 48000.0);

    for (int round = 0; round < 2; ++round)
    {
        const int phaseMode = engine.getInt (PluginParamInt::phaseMode) == 0 ? 1 : 0;
        SCOPED_TRACE (phaseMode);
        // What the audio thread measured last, as far above the calibration signal as the offset goes.
        const float calibration = engine.getCalibrationLevel();
        ASSERT_TRUE (std::isfinite (calibration));
        engine.setMeasuredLoudness (calibration + 6.0f);
        ASSERT_NE (engine.getAdaptiveOffset (calibration), 0.0f) << "the measurement moves the listening level";

        const auto* running = engine.getBus().contour.get();
        engine.setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
        auto* built = dynamic_cast<LoudnessContourFIR*> (engine.getBus().contour.get());
        ASSERT_NE (built, nullptr);
        ASSERT_NE (built, running) << "the phase mode builds a new configuration";

        const auto* channel = built->getChannelState (0);
        ASSERT_NE (channel, nullptr);
        EXPECT_EQ (channel->current[LoudnessContourFIR::controlLevel], engine.getFloat (PluginParamFloat::referenceSPL))
            << "the new filters start from the level measured while they were built";
        EXPECT_FALSE (std::isfinite (engine.getMeasuredLoudness())) << "the swap forgets the measurement";
    }
}
