/*
 * Pins down the fade gain and the state changes of PluginAudioFileFilterState. The tests feed it
 * blocks of ones, which applyFade scales in place, so a sample read back is the gain itself.
 * Progress carries over from block to block, so the order and sizes of the blocks decide the
 * expected values.
 */
#include "PluginAudioFileFilterState/PluginAudioFileFilterState.h"

#include <gtest/gtest.h>

namespace
{
juce::AudioBuffer<float> ones (int channels, int samples)
{
    // A new JUCE buffer holds undefined samples, so each channel has to be filled before use.
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, samples);
    return buffer;
}
} // namespace

TEST (Fades, AFadeLastsOneHundredFiftyMilliseconds)
{
    EXPECT_EQ (PluginAudioFileFilterState::getFadeLength (48000.0), 7200);
    EXPECT_EQ (PluginAudioFileFilterState::getFadeLength (44100.0), 6615);
    EXPECT_EQ (PluginAudioFileFilterState::getFadeLength (0.0), 0);
}

TEST (Fades, AStopDuringAFadeInTurnsRoundAtTheGainReached)
{
    PluginAudioFileFilterState fades;
    const int length = 7200; // 150 ms at 48 kHz
    fades.startFadeIn (48000.0);
    ASSERT_EQ (fades.getFadeState(), AudioFadeState::fadingIn);

    auto first = ones (2, 1000);
    fades.applyFade (first, length, true);
    EXPECT_FLOAT_EQ (first.getSample (0, 0), 0.0f);
    EXPECT_NEAR (first.getSample (1, 999), 999.0f / length, 1e-6);

    // 1000 samples into the fade-in: the fade-out starts at 1000/7200 and is silent 1000 samples later.
    fades.startFadeOut (48000.0);
    // The turn must keep the progress of 1000: a fade-out begun at full gain would jump from
    // 999/7200 to 1.
    ASSERT_EQ (fades.getFadeState(), AudioFadeState::fadingOut);
    auto second = ones (2, 1500);
    fades.applyFade (second, length, false);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR (second.getSample (c, 0), 1000.0f / length, 1e-6);
        // The gain falls by 1/7200 a sample: (1000 - 999) / 7200 here, then zero for the rest of
        // the block.
        EXPECT_NEAR (second.getSample (c, 999), 1.0f / length, 1e-6);
        for (int i = 1000; i < 1500; ++i)
            ASSERT_EQ (second.getSample (c, i), 0.0f) << i;
    }
    // Not playing: the machine rests.
    EXPECT_EQ (fades.getFadeState(), AudioFadeState::none);
    EXPECT_EQ (fades.getFadeProgress(), 0);
}

TEST (Fades, AFinishedFadeOutGoesOnIntoAFadeInWhilePlaying)
{
    PluginAudioFileFilterState fades;
    fades.startFadeOut (1000.0); // 150 samples
    auto block = ones (1, 100);
    fades.applyFade (block, 150, true);
    EXPECT_EQ (fades.getFadeState(), AudioFadeState::fadingOut);
    block = ones (1, 100);
    // The fade-out ends inside this block. The next block still ends at 149/150, so the samples
    // left over here do not advance the fade-in.
    fades.applyFade (block, 150, true);
    EXPECT_EQ (fades.getFadeState(), AudioFadeState::fadingIn);

    // The fade-in runs its full length and ends at unity.
    block = ones (1, 150);
    fades.applyFade (block, 150, true);
    EXPECT_EQ (fades.getFadeState(), AudioFadeState::none);
    EXPECT_NEAR (block.getSample (0, 149), 149.0f / 150.0f, 1e-6);
    block = ones (1, 10);
    fades.applyFade (block, 150, true);
    EXPECT_EQ (block.getSample (0, 0), 1.0f);
}

TEST (Fades, StartingTheRunningFadeAgainChangesNothingAndListenersHearEveryChange)
{
    // Declared before the fades, so it outlives the object that holds its pointer.
    struct Log : StateMachine<AudioFadeState>::StateMachineListener
    {
        void stateChanged (AudioFadeState, AudioFadeState) override { ++changes; }
        int changes = 0;
    } log;

    PluginAudioFileFilterState fades;
    fades.addStateMachineListener (&log);
    fades.startFadeIn (48000.0);
    auto block = ones (1, 300);
    fades.applyFade (block, 7200, true);
    fades.startFadeIn (48000.0);
    // A restart would have put the progress back to 0.
    EXPECT_EQ (fades.getFadeProgress(), 300);
    EXPECT_EQ (log.changes, 1);

    fades.reset();
    EXPECT_EQ (fades.getFadeState(), AudioFadeState::none);
    // The first change was none to fadingIn; reset() adds the second, so it notifies listeners
    // too.
    EXPECT_EQ (log.changes, 2);
    fades.removeStateMachineListener (&log);
}
