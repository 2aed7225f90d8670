#include "Loudness/Loudness.h"

// The engine's side of the channel arrangement: the layout it is given and the copy of another engine's
// arrangement. The arrangement itself lives in the LoudnessChannelArrangements base.

void Loudness::setChannelSet (const std::optional<juce::AudioChannelSet>& newChannelSet)
{
    channelSet = newChannelSet;
    applyArrangement (true);
    forEachListener ([&newChannelSet] (LoudnessListener& l) { l.channelSetChanged (newChannelSet); });
}

void Loudness::copyStateFrom (const Loudness* other, bool changeSource)
{
    applyRangesAndNotify (other, changeSource);

    auto& presetName = static_cast<LoudnessPresets<PresetType::presets>&> (*this);
    presetName.matchHint = other != nullptr ? other->LoudnessPresets<PresetType::presets>::matchHint : juce::String();
    presetName.forcesPresetRanges = other != nullptr && other->LoudnessPresets<PresetType::presets>::forcesPresetRanges;

    if (changeSource)
        return;

    int newPlayback = getPlaybackState();
    int newOptimisation = getOptimizationState();
    if (other != nullptr)
    {
        arrangementOverride = other->arrangementOverride;
        channelSet = other->channelSet;
        applyArrangement (false);
        newPlayback = other->getPlaybackState();
        newOptimisation = other->getOptimizationState();
    }
    setPlaybackState (newPlayback);
    setOptimizationState (newOptimisation);
    notifyAudioSourceChanged();
}
