#pragma once

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

/** The documentation capture tool's processor: the product's processor under its own product id,
    driven block by block by the capture run, which renders the editor in step with the audio.

    Thread rules: the capture runs on one thread; prepareCaptureInput is called there before the
    input's first block. */
class LoudnessCapture : public LoudnessAudioProcessor
{
public:
    static constexpr const char* captureProductId = "QELKrelvo";

    LoudnessCapture();
    ~LoudnessCapture() override;

    /** What the capture knows of one input file. */
    struct InputInfo
    {
        std::int64_t length = 0; // samples per channel
        int numChannels = 0;
        double sampleRate = 0.0;
        std::optional<juce::AudioChannelSet> channelSet;
    };

    /** How the capture feeds the prepared engine. */
    struct InputPreparation
    {
        int latency = 0;   // samples by which the engine's output trails its input
        int blockSize = 0; // the engine's hop after the preparation
        bool prepared = false;
    };

    /** Prepares the engine for one input: the recorder's frame count for its length, its channel
        set, and the engine at its rate and channel count. The latency is the engine's real delay,
        also with "delayCompensation" off, because the capture lines its frames up with the audio.
        An input without a positive rate or without channels is not prepared (prepared false, no
        frames). */
    InputPreparation prepareCaptureInput (const InputInfo& input);
};
