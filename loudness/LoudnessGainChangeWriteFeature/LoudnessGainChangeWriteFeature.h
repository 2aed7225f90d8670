#pragma once

#include "PluginOutputParameterPoints/PluginOutputParameterPoints.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>

class PluginParams;

/** Makes the gain the contour filter applied visible to the host as automation of the
    "gainChangeWrite" output, so that the host can record it.

    The audio thread publishes the gain after every block (publishGain). What happens next
    depends on "gainChangeWriteMode":
    - Disabled: nothing reaches the host and the written gain returns to 0.
    - Compatibility: a 60 Hz timer on the message thread writes the latest published gain inside
      one host change gesture, which stays open while the transport plays.
    - Native (VST3 only; elsewhere it behaves as Compatibility): the audio thread writes the
      value itself without a gesture, as an output parameter change at the sample offset it was
      published for (the block's last sample); the project's VST3 wrapper takes it from
      getOutputParameterPoints() after the block and hands it to the host at that offset.
    Consecutive writes always differ by at least 0.001.

    It is an optional feature of the processor: the processor lists it as a base and, once its
    host parameters exist, connects it to them and to the engine's parameter store. Unconnected
    (or without a "gainChangeWrite" host parameter) it writes nothing.

    Threads: the published fields are atomics written by the audio thread and read by the timer;
    timerLastGain, timerHasLast and gestureOpen belong to the message thread. The reset paths of the
    audio thread and of a state load on a host thread clear the first two, so those are atomics too. */
class LoudnessGainChangeWriteFeature : public juce::Timer, public PluginOutputParameterPointSource
{
public:
    LoudnessGainChangeWriteFeature() = default;
    ~LoudnessGainChangeWriteFeature() override = default;

    /** What the writer works with; fixed for the owner's life. */
    struct Connection
    {
        PluginParams* params = nullptr;                     // the engine's store: the mode and the written gain
        juce::AudioParameterFloat* gainParameter = nullptr; // the host's "gainChangeWrite"
        bool hasModeParameter = false;                      // the host has "gainChangeWriteMode"
        bool isVST3 = false;                                // the owner runs in the VST3 wrapper
    };
    /** Message thread, before the timer starts and before any block. */
    void connect (const Connection& connectionToUse) noexcept { connection = connectionToUse; }

    static constexpr float minimumChange = 0.001f;
    static constexpr int timerHz = 60;

    /** Audio thread, after every engine block; sampleOffset is the block's last sample. */
    void publishGain (int sampleOffset, bool playing, float gain);

    /** Message thread, 60 times per second while the writer runs. */
    void timerCallback() override;

    /** Sets the host parameter and the engine's value without telling the host. */
    void writeGain (float gain);

    /** Ends an open gesture; with resetGain a non-zero written gain returns to 0. */
    void endGesture (bool resetGain);

    /** Clears every shared field but the gesture, then writes gain 0. */
    void reset();

    /** The gain snapped to the host parameter's legal values; 0 without that parameter. */
    float snapGain (float gain) const;

    /** Stops the timer, closes a gesture and returns the written gain to 0. */
    void shutdown();

    bool isGestureOpen() const noexcept { return gestureOpen; }

    /** Audio thread: the Native path's changes of the block being processed, at their offsets. */
    PluginOutputParameterPoints& getOutputParameterPoints() noexcept override { return outputPoints; }

private:
    juce::AudioParameterFloat* gainParameter() const noexcept { return connection.params != nullptr ? connection.gainParameter : nullptr; }
    bool hasModeParameter() const noexcept { return connection.hasModeParameter; }
    int getMode() const noexcept;
    bool isVST3() const noexcept { return connection.isVST3; }
    float getWrittenGain() const noexcept;
    void writeNative (int sampleOffset, bool playing, float gain);
    void clearShared() noexcept;

    Connection connection;
    std::atomic<float> nativeLastGain { 0.0f };
    std::atomic<bool> nativeHasLast { false };
    std::atomic<float> publishedGain { 0.0f };
    std::atomic<bool> publishedPlaying { false };
    std::atomic<float> timerLastGain { 0.0f }; // message thread; cleared by any reset
    std::atomic<bool> timerHasLast { false };  // message thread; cleared by any reset
    bool gestureOpen = false;                  // message thread
    PluginOutputParameterPoints outputPoints;  // audio thread
};
