#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct soxr;

/** Plays another positionable source (the inner source, not owned) at a different sample rate.

    Every channel has its own libsoxr resampler (very high quality, linear phase). The resampler's
    own delay is held back inside it, so output position p is source position p x sourceRate /
    outputRate: a jump or a start never shifts the audio in time. Positions and lengths are in output
    samples; conversions round to the nearest integer, halves away from zero.

    Thread rules: every public operation holds the source's mutex for its whole run, calls into the
    inner source included, so the rendering thread and the message thread may use it together.
    Buffers are allocated in prepareToPlay only. */
class ResamplingPositionableAudioSource : public juce::PositionableAudioSource
{
public:
    ResamplingPositionableAudioSource (juce::PositionableAudioSource& inner, int channelCount, double sourceRate);
    ~ResamplingPositionableAudioSource() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    void setNextReadPosition (juce::int64 position) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping (bool shouldLoop) override;

    /** Positions the source from a position of the inner source. */
    void setSourcePosition (juce::int64 sourcePosition);

    int getMaximumInputBlock() const;
    bool isPrepared() const;
    bool hasResamplers() const;
    int getChannelCount() const noexcept { return channelCount; }
    double getSourceRate() const noexcept { return sourceRate; }

private:
    struct Channel
    {
        soxr* resampler = nullptr;
        std::vector<double> output; // the latest output of the resampler
        std::size_t outputLength = 0;
        std::size_t readOffset = 0;
    };

    juce::int64 sourceToOutput (juce::int64 position) const noexcept;
    juce::int64 outputToSource (juce::int64 position) const noexcept;
    void destroyResamplers() noexcept;
    void clearResamplers() noexcept;
    void resetLocked();
    int copyResampled (const juce::AudioSourceChannelInfo& info, int offset, int count);
    /** Feeds the resamplers; false when one of them failed. */
    bool resampleMore (int needed);

    const double sourceRate;
    const int channelCount;

    mutable std::mutex mutex; // guards everything below
    juce::PositionableAudioSource* inner;
    std::deque<Channel> channels;                 // one per channel while the rates differ
    juce::AudioBuffer<float> inputBuffer;         // (channel count, maximum input block)
    std::vector<std::vector<double>> workBuffers; // the input as doubles, per channel
    double outputRate = 0.0;
    int maximumInputBlock = 0;
    std::int64_t inputFed = 0;
    std::int64_t outputTaken = 0;
    juce::int64 readPosition = 0;
    bool looping = false;
    bool prepared = false;
};
