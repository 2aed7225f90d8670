/*
 * Tests how a published gain becomes parameter writes in the host. publishGain() only hands over a
 * value and the transport state; timerCallback() does the writing and opens or ends the gesture.
 * The tests call the two by hand in a fixed order, then compare the host's notifications, the host
 * parameter and the engine's stored value. The mode is set first, as it decides whether anything
 * is written.
 */
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{
constexpr int gainIndex = static_cast<int> (PluginParamFloat::gainChangeWrite);
constexpr int modeIndex = static_cast<int> (PluginParamInt::gainChangeWriteMode);

// What the host hears about the gain-change output.
struct HostRecorder : juce::AudioProcessorListener
{
    explicit HostRecorder (int index) : gainHostIndex (index) {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (index == gainHostIndex)
        {
            ++writes;
            lastValue = value;
        }
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // The comparison adds 1 for the watched parameter and 0 for others.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { gestures += index == gainHostIndex; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { gestureEnds += index == gainHostIndex; }

    int gainHostIndex;
    int writes = 0, gestures = 0, gestureEnds = 0;
    float lastValue = -1.0f;
};

// Member order matters: JUCE starts first, then the processor, and the writer reference and the
// recorder are both taken from that processor.
class GainWriter : public ::testing::Test
{
protected:
    GainWriter()
    {
        writer.stopTimer(); // the test drives the ticks by hand
        processor.addListener (&host);
    }
    // The recorder is destroyed before the processor, so it must stop listening here first.
    ~GainWriter() override { processor.removeListener (&host); }

    void setMode (int mode) { processor.getLoudness().setInt (modeIndex, mode, false, nullptr); }
    // Reads the host's parameter, while engineGain() reads the engine's store. A write has to
    // reach both.
    float hostGain() const { return processor.getHostFloatParameter (gainIndex)->get(); }
    float engineGain() { return processor.getLoudness().getFloat (gainIndex); }

    juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioProcessor processor { PluginAudioProcessor::defaultProductId };
    LoudnessGainChangeWriteFeature& writer = processor.getGainChangeWriter();
    // The host's parameter index is asked for, since it need not equal gainIndex, which counts
    // within the float parameters.
    HostRecorder host { processor.getHostFloatParameter (gainIndex)->getParameterIndex() };
};
} // namespace

TEST_F (GainWriter, CompatibilityWritesOncePerTickOnlyWhenTheGainMovedEnough)
{
    setMode (2);
    writer.publishGain (511, true, 1.0f);
    writer.timerCallback();
    EXPECT_EQ (host.gestures, 1);
    EXPECT_EQ (host.writes, 1);
    EXPECT_FLOAT_EQ (hostGain(), 1.0f);
    EXPECT_FLOAT_EQ (engineGain(), 1.0f);

    // 0.0005 per block: below the smallest change, nothing more reaches the host.
    for (int block = 1; block <= 5; ++block)
        writer.publishGain (511, true, 1.0f + 0.0005f * (float) block);
    // The last value published is 1.0025, only 0.0025 away from the 1.0 already written.
    writer.timerCallback();
    EXPECT_EQ (host.writes, 1);

    // 0.002 per block: one write per tick, with the latest published value.
    for (int tick = 1; tick <= 3; ++tick)
    {
        // Tick 1 publishes 1.002 to 1.010, tick 2 1.012 to 1.020 and tick 3 1.022 to 1.030. Only
        // the last of each five is written, so the host ends at 1.01, 1.02 and 1.03.
        for (int block = 1; block <= 5; ++block)
            writer.publishGain (511, true, 1.0f + 0.01f * (float) (tick - 1) + 0.002f * (float) block);
        writer.timerCallback();
        EXPECT_EQ (host.writes, 1 + tick);
        EXPECT_NEAR (hostGain(), 1.0f + 0.01f * (float) tick, 1.0e-4f);
    }
    EXPECT_EQ (host.gestures, 1); // one gesture for the whole run
    EXPECT_TRUE (writer.isGestureOpen());

    // The transport stops: the next tick ends the gesture and the written gain returns to 0.
    writer.publishGain (511, false, 2.0f);
    // The 2.0 published with the stopped transport is not written: both sides go to 0 instead.
    writer.timerCallback();
    EXPECT_FALSE (writer.isGestureOpen());
    EXPECT_EQ (host.gestureEnds, 1);
    EXPECT_FLOAT_EQ (engineGain(), 0.0f);
    EXPECT_FLOAT_EQ (hostGain(), 0.0f);
}

TEST_F (GainWriter, DisabledWritesNothingAndKeepsTheGainAtZero)
{
    setMode (0);
    for (int block = 0; block < 20; ++block)
    {
        writer.publishGain (511, true, 3.0f + (float) block);
        // Ticks come at blocks 0, 4, 8, 12 and 16, with gains from 3 to 19 waiting, and still
        // nothing is written.
        if (block % 4 == 0)
            writer.timerCallback();
    }
    EXPECT_EQ (host.writes, 0);
    EXPECT_EQ (host.gestures, 0);
    EXPECT_FLOAT_EQ (engineGain(), 0.0f);
    EXPECT_FLOAT_EQ (hostGain(), 0.0f);
}

TEST_F (GainWriter, NativeOutsideVST3BehavesAsCompatibility)
{
    // A processor built directly by the test has no VST3 wrapper around it; the expectations below
    // hold only under that condition.
    ASSERT_NE (processor.wrapperType, juce::AudioProcessor::wrapperType_VST3);
    setMode (1);
    writer.publishGain (511, true, -2.5f);
    EXPECT_EQ (host.writes, 0); // nothing from the audio side
    writer.timerCallback();
    EXPECT_EQ (host.gestures, 1);
    EXPECT_EQ (host.writes, 1);
    EXPECT_FLOAT_EQ (engineGain(), -2.5f);
}

TEST_F (GainWriter, GainsAreSnappedToTheParameterGridAndRange)
{
    // 1.234 goes to the nearest hundredth, values outside -35 to 35 stop at the nearer end, and a
    // value that is not a number becomes 0.
    EXPECT_FLOAT_EQ (writer.snapGain (1.234f), 1.23f);
    EXPECT_FLOAT_EQ (writer.snapGain (100.0f), 35.0f);
    EXPECT_FLOAT_EQ (writer.snapGain (-100.0f), -35.0f);
    EXPECT_FLOAT_EQ (writer.snapGain (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST_F (GainWriter, AStateRestoreClearsTheWriter)
{
    setMode (2);
    writer.publishGain (511, true, 4.0f);
    writer.timerCallback();
    ASSERT_FLOAT_EQ (engineGain(), 4.0f);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    // The state was taken while the gain stood at 4, yet the gain comes back as 0: a written gain
    // is not restored.
    processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (engineGain(), 0.0f);
    EXPECT_EQ (processor.getLoudness().getInt (modeIndex), 2); // the mode itself is kept

    // The next publication writes again.
    writer.publishGain (511, true, 4.0f);
    writer.timerCallback();
    EXPECT_FLOAT_EQ (engineGain(), 4.0f);
}
