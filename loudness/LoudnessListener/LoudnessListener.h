#pragma once

#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>

// The engine's events. The engine tells every registered listener
// synchronously, on the thread that caused the event (the audio thread for
// some of them): keep the handlers short and free of allocation there.
class LoudnessListener
{
public:
    virtual ~LoudnessListener() = default;

    // Before and after a parameter reset, with the reset's flags.
    virtual void parametersResetting (bool all, bool timing, bool changeSource)
    {
        (void) all;
        (void) timing;
        (void) changeSource;
    }
    virtual void parametersReset (bool all, bool timing, bool changeSource)
    {
        (void) all;
        (void) timing;
        (void) changeSource;
    }

    // The channel-set override changed (empty: no override).
    virtual void channelSetChanged (const std::optional<juce::AudioChannelSet>& channelSet) { (void) channelSet; }

    // After a (re)prepare, in samples.
    virtual void latencyChanged (int latencySamples) { (void) latencySamples; }

    virtual void hostPrepared() {}

    // The audio source or the loaded preset changed.
    virtual void audioSourceChanged() {}

    virtual void processingPrepared (int blockSize, int channels, bool force, double sampleRate)
    {
        (void) blockSize;
        (void) channels;
        (void) force;
        (void) sampleRate;
    }

    virtual void optimizationStateChanged (int oldState, int newState)
    {
        (void) oldState;
        (void) newState;
    }
    virtual void playbackStateChanged (int oldState, int newState)
    {
        (void) oldState;
        (void) newState;
    }
};
