// What a prepare rebuilds: a host's prepare builds the meter and the contour once for its layout, an
// unchanged layout rebuilds nothing, and whatever path a prepare took the output is the same, bit for bit.

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "support/ProcessorState.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
class PrepareReuse : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

// Four seconds of seeded noise with a 20 dB step halfway, through the processor's own block path.
std::vector<float> render (LoudnessAudioProcessor& p, int blockSize)
{
    juce::AudioBuffer<float> buffer (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    juce::Random random (11);
    std::vector<float> out;
    const int total = 4 * 48000;
    for (int start = 0; start < total; start += blockSize)
    {
        const float gain = start < total / 2 ? 0.02f : 0.2f;
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, gain * (random.nextFloat() * 2.0f - 1.0f));
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
    }
    return out;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}
} // namespace

TEST_F (PrepareReuse, OutputIsTheSameWhicheverWayThePrepareCame)
{
    for (const int phaseMode : { 0, 1 })
    {
        SCOPED_TRACE (phaseMode);
        LoudnessAudioProcessor direct (PluginAudioProcessor::defaultProductId);
        direct.getLoudness().setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
        direct.prepareToPlay (48000.0, 512);
        const auto reference = render (direct, 512);

        // Through other rates and block sizes: every step rebuilds the configuration aside.
        LoudnessAudioProcessor travelled (PluginAudioProcessor::defaultProductId);
        travelled.getLoudness().setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
        for (const double rate : { 96000.0, 44100.0, 48000.0 })
            travelled.prepareToPlay (rate, rate == 48000.0 ? 1024 : 256);
        travelled.prepareToPlay (48000.0, 512);
        EXPECT_TRUE (sameBits (render (travelled, 512), reference)) << "after other rates";

        // The same processor again, configured in place.
        direct.prepareToPlay (48000.0, 512);
        EXPECT_TRUE (sameBits (render (direct, 512), reference)) << "prepared again";
    }
}

TEST_F (PrepareReuse, AStateRestoredBeforePlayingSoundsAsASetUpPreparedWithIt)
{
    for (const int phaseMode : { 0, 1 })
    {
        SCOPED_TRACE (phaseMode);
        LoudnessAudioProcessor source (PluginAudioProcessor::defaultProductId);
        source.getLoudness().setFloat (PluginParamFloat::referenceSPL, false, nullptr, 70.0f);
        source.getLoudness().setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
        const auto saved = stateOf (source);

        LoudnessAudioProcessor prepared (PluginAudioProcessor::defaultProductId);
        prepared.setStateInformation (saved.getData(), (int) saved.getSize());
        prepareAsHost (prepared, 48000.0, 512);
        const auto reference = render (prepared, 512);

        // Restored into a running set-up: the state's settings and a clean start, as above.
        LoudnessAudioProcessor restored (PluginAudioProcessor::defaultProductId);
        prepareAsHost (restored, 48000.0, 512);
        restored.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (sameBits (render (restored, 512), reference));
    }
}

TEST_F (PrepareReuse, AnUnchangedLayoutRebuildsNeitherMeterNorContour)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.prepareToPlay (48000.0, 512);
    auto& engine = p.getLoudness();
    const auto* meter = engine.getBus().meter.get();
    const auto* contour = engine.getBus().contour.get();
    ASSERT_NE (meter, nullptr);
    ASSERT_EQ (engine.getBus().builtChannelSet, juce::AudioChannelSet::stereo()) << "the first prepare builds for the host's layout";

    engine.setChannelSet (juce::AudioChannelSet::stereo());
    EXPECT_EQ (engine.getBus().meter.get(), meter);
    EXPECT_EQ (engine.getBus().contour.get(), contour);

    // Another layout of the same width is a new arrangement: both follow it.
    engine.setChannelSet (juce::AudioChannelSet::discreteChannels (2));
    EXPECT_NE (engine.getBus().meter.get(), meter);
    EXPECT_EQ (engine.getBus().builtChannelSet, juce::AudioChannelSet::discreteChannels (2));
}
