#pragma once

#include "StateMachine/StateMachine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** States of the playback fades. */
enum class AudioFadeState : int
{
    none = 0,
    fadingIn = 1,
    fadingOut = 2
};

/** The fade state machine of file playback: 150 ms linear ramps that soften starts, stops and
    jumps. A start fades in from idle; a stop fades out and rests; a fade started against a running
    one reverses the ramp at the gain it has reached.

    Thread rules: the fades are started on the message thread or a progress-window task and applied
    by the thread that renders the blocks; the state changes under the machine's mutex (applyFade
    takes it only when a fade ends). getFadeState reads a copy of the state without a lock, for the
    host's audio thread. The progress is a relaxed atomic: only its owner thread's view matters. */
class PluginAudioFileFilterState : public StateMachine<AudioFadeState>
{
public:
    PluginAudioFileFilterState();
    virtual ~PluginAudioFileFilterState();

    /** Samples of one fade: the integer part of 0.15 x sampleRate. */
    static int getFadeLength (double sampleRate) noexcept;

    void startFadeIn (double sampleRate);
    void startFadeOut (double sampleRate);

    /** Ramps the block by the running fade (fadeLength samples in all) and moves the machine on
        when the fade ends: a finished fade-out goes on into a fade-in while playing, else rests. */
    void applyFade (juce::AudioBuffer<float>& buffer, int fadeLength, bool playing);

    /** The state without taking the machine's mutex. */
    AudioFadeState getFadeState() const noexcept { return mirror.get(); }
    bool isFadeOut() const noexcept { return getFadeState() == AudioFadeState::fadingOut; }
    int getFadeProgress() const noexcept { return fadeProgress.load (std::memory_order_relaxed); }

private:
    std::atomic<int> fadeProgress { 0 }; // samples of the running fade already applied
    StateMachineMirror<AudioFadeState> mirror { *this };
};
