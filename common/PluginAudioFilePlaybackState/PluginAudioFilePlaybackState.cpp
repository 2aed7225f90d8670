/*
 * Decides, for a pair of channel layouts, which file channel feeds each output channel, and keeps
 * the result with the rate for the code that renders. A file or output without a known layout
 * leaves the map empty.
 */
#include "PluginAudioFilePlaybackState/PluginAudioFilePlaybackState.h"

PluginAudioFilePlaybackState::~PluginAudioFilePlaybackState() = default;

void PluginAudioFilePlaybackState::setChannelSets (const std::optional<juce::AudioChannelSet>& outputSet,
                                                   const std::optional<juce::AudioChannelSet>& inputSet, double rate)
{
    outputChannelSet = outputSet;
    sampleRate = rate;
    engineBuffer.setSize (0, 0);

    channelMap.clear();
    identityMap = false;
    if (outputSet.has_value() && inputSet.has_value())
        channelMap = buildChannelMap (*outputSet, *inputSet, identityMap);
}

std::vector<int> PluginAudioFilePlaybackState::buildChannelMap (const juce::AudioChannelSet& outputSet,
                                                                const juce::AudioChannelSet& inputSet, bool& identity)
{
    identity = false;
    const int outputs = outputSet.size();
    std::vector<int> map ((size_t) juce::jmax (0, outputs), silentChannel);

    // Tested before the mono and stereo cases, so equal layouts of any size are reported as
    // identity.
    if (outputSet == inputSet)
    {
        for (int i = 0; i < outputs; ++i)
            map[(size_t) i] = i;
        identity = true;
    }
    else if (inputSet == juce::AudioChannelSet::mono() && outputSet == juce::AudioChannelSet::stereo())
    {
        map = { 0, 0 };
    }
    else if (inputSet == juce::AudioChannelSet::stereo() && outputSet == juce::AudioChannelSet::mono())
    {
        map = { meanOfFirstTwo };
    }
    else
    {
        // A stereo file into 5.1 gives { 0, 1, -1, -1, -1, -1 }: JUCE returns -1 for a missing
        // type, the same value as silentChannel.
        for (int i = 0; i < outputs; ++i)
            map[(size_t) i] = inputSet.getChannelIndexForType (outputSet.getTypeOfChannel (i));
    }
    return map;
}
