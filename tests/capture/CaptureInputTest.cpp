#include "LoudnessCapture/LoudnessCapture.h"
#include "support/ProcessorState.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{
class CaptureInput : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

// Where an impulse comes out of the engine, fed in blocks of the engine's hop. The bypassed path
// is the engine's delayed dry signal, so this is the delay the engine adds to the audio.
int impulseDelay (Loudness& engine, int channels, int hop)
{
    juce::AudioBuffer<float> block (channels, hop);
    for (int b = 0; b < 200; ++b)
    {
        block.clear();
        if (b == 0)
            for (int c = 0; c < channels; ++c)
                block.setSample (c, 0, 1.0f);
        engine.processBlock (channels, channels, block, (std::int64_t) b * hop, true);
        for (int i = 0; i < hop; ++i)
            if (std::abs (block.getSample (0, i)) > 0.5f)
                return b * hop + i;
    }
    return -1;
}
} // namespace

// The capture runs as a product of its own: a state it saves never changes the plug-in's settings, and
// the plug-in's states never change the capture's.
TEST_F (CaptureInput, StatesOfTheCaptureAndOfThePlugInAreKeptApart)
{
    LoudnessCapture capture;
    LoudnessAudioProcessor plugIn (PluginAudioProcessor::defaultProductId);
    EXPECT_TRUE (capture.getAudioFile().isFileClosed());

    capture.getLoudness().set (PluginParamFloat::attackMs, 700.0f);
    plugIn.getLoudness().set (PluginParamFloat::attackMs, 5.0f);
    const auto captureState = stateOf (capture);
    const auto plugInState = stateOf (plugIn);
    ASSERT_TRUE (capture.loadStateInformation (captureState.getData(), (int) captureState.getSize()))
        << "the capture takes its own states";

    EXPECT_FALSE (plugIn.loadStateInformation (captureState.getData(), (int) captureState.getSize()));
    EXPECT_FALSE (capture.loadStateInformation (plugInState.getData(), (int) plugInState.getSize()));
    EXPECT_EQ (plugIn.getLoudness().getFloat (PluginParamFloat::attackMs), 5.0f);
    EXPECT_EQ (capture.getLoudness().getFloat (PluginParamFloat::attackMs), 700.0f);
}

TEST_F (CaptureInput, FrameCountsAndThePreparedEngine)
{
    LoudnessCapture capture;
    auto& engine = capture.getLoudness();

    struct Case
    {
        std::int64_t length;
        double rate;
        int frames;
    };
    for (const auto& c : { Case { 48000, 48000.0, 60 }, Case { 800, 48000.0, 1 }, Case { 801, 48000.0, 2 },
                           Case { 144000, 48000.0, 180 }, Case { 0, 48000.0, 0 } })
    {
        const auto prepared = capture.prepareCaptureInput ({ c.length, 2, c.rate, juce::AudioChannelSet::stereo() });
        EXPECT_TRUE (prepared.prepared);
        EXPECT_EQ (capture.getCaptureRecorder().frameCount, c.frames) << c.length << " at " << c.rate;
        EXPECT_EQ (prepared.blockSize, engine.getBlocksize());
        EXPECT_FLOAT_EQ ((float) engine.getSampleRate(), 48000.0f);
    }

    // An input without a rate or without channels gives no frames and leaves the engine as it was.
    for (const auto& [rate, channels] : { std::pair { 0.0, 2 }, std::pair { -44100.0, 2 }, std::pair { 44100.0, 0 } })
    {
        const auto refused = capture.prepareCaptureInput ({ 48000, channels, rate, std::nullopt });
        EXPECT_FALSE (refused.prepared);
        EXPECT_EQ (capture.getCaptureRecorder().frameCount, 0);
        EXPECT_FLOAT_EQ ((float) engine.getSampleRate(), 48000.0f);
        EXPECT_EQ (engine.getBus().inputChannels, 2);
    }

    // A 5.1 input: the engine is prepared for six channels at the input's rate, with its channel set.
    const auto surround = juce::AudioChannelSet::create5point1();
    capture.prepareCaptureInput ({ 96000, 6, 44100.0, surround });
    EXPECT_EQ (engine.getBus().inputChannels, 6);
    EXPECT_EQ (engine.getBus().outputChannels, 6);
    EXPECT_FLOAT_EQ ((float) engine.getSampleRate(), 44100.0f);
    EXPECT_EQ (engine.getChannelSet(), surround);
}

TEST_F (CaptureInput, TheLatencyIsTheRealDelayEvenWithoutDelayCompensation)
{
    for (const bool compensation : { true, false })
    {
        LoudnessCapture capture;
        auto& engine = capture.getLoudness();
        engine.setBool (PluginParamBool::delayCompensation, compensation, false, nullptr);

        const auto prepared = capture.prepareCaptureInput ({ 48000, 2, 48000.0, juce::AudioChannelSet::stereo() });
        ASSERT_TRUE (prepared.prepared);
        ASSERT_GE (prepared.blockSize, 32);
        EXPECT_GT (prepared.latency, 0);
        EXPECT_EQ (prepared.latency, impulseDelay (engine, 2, prepared.blockSize)) << "compensation " << compensation;
        // The host is told no latency without compensation; the capture still needs the real one.
        EXPECT_EQ (engine.getLatencySamples(), compensation ? prepared.latency : 0);
    }
}
