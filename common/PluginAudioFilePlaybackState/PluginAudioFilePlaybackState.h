#pragma once

#include "PluginAudioFileFilterState/PluginAudioFileFilterState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

/** What file playback keeps besides its fades: the output layout it was prepared for, the rate it
    plays at, the mapping of file channels onto output channels and its two working buffers.

    Thread rules: setChannelSets runs on the message thread or a progress-window task while the
    playback renders no block; the thread that renders reads the map and uses the buffers. */
class PluginAudioFilePlaybackState : public PluginAudioFileFilterState
{
public:
    /** Map entries other than a file channel index. */
    static constexpr int silentChannel = -1;
    static constexpr int meanOfFirstTwo = -2;

    PluginAudioFilePlaybackState() = default;
    ~PluginAudioFilePlaybackState() override;

    /** Stores the output set and the rate, frees the engine buffer and rebuilds the channel map:
        for every output channel the file channel that feeds it. Without either set the map stays
        empty (nothing is mapped). */
    void setChannelSets (const std::optional<juce::AudioChannelSet>& outputSet,
                         const std::optional<juce::AudioChannelSet>& inputSet, double sampleRate);

    /** The map for one pair of sets: equal sets map straight through, mono to stereo feeds both
        channels, stereo to mono takes the mean of the two, anything else matches channel types
        (silence where the input lacks a type). */
    static std::vector<int> buildChannelMap (const juce::AudioChannelSet& outputSet, const juce::AudioChannelSet& inputSet,
                                             bool& identity);

    const std::optional<juce::AudioChannelSet>& getPlaybackChannelSet() const noexcept { return outputChannelSet; }
    double getSampleRate() const noexcept { return sampleRate; }
    const std::vector<int>& getChannelMap() const noexcept { return channelMap; }
    bool isIdentityMap() const noexcept { return identityMap; }

protected:
    juce::AudioBuffer<float> mappingBuffer; // a block in the file's channels before mapping
    juce::AudioBuffer<float> engineBuffer;  // file samples handed to the engine, processed in place
    std::vector<int> channelMap;
    bool identityMap = false;
    std::optional<juce::AudioChannelSet> outputChannelSet;
    double sampleRate = 0.0; // the processor's rate at the last prepare
};
