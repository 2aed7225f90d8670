#include "Loudness/Loudness.h"

#include <algorithm>

// The effective channel arrangement: the current layout merged with the user's override or the stored
// default, and the tables the block processing, the meter and the contour read.

ChannelRows Loudness::mergeArrangement (const ChannelRows& defaults, const std::optional<ChannelRows>& arrangement)
{
    if (! arrangement.has_value())
        return defaults;
    if (defaults.empty())
        return *arrangement;

    ChannelRows merged = defaults;
    const std::size_t shared = std::min (defaults.size(), arrangement->size());

    for (std::size_t i = 0; i < merged.size(); ++i)
    {
        if (i < shared)
        {
            const auto& a = (*arrangement)[i];
            if (a.type != 0)
                merged[i].type = a.type;
            merged[i].enabled = a.enabled;
            merged[i].solo = a.solo;
            merged[i].mute = a.mute;
        }
        else
        {
            // A channel the arrangement does not describe is left unprocessed but audible.
            merged[i].enabled = false;
            merged[i].solo = false;
            merged[i].mute = false;
        }
    }
    return merged;
}

std::vector<Loudness::ChannelState> Loudness::computeChannelStates (const ChannelRows& entries, bool& solo)
{
    solo = std::any_of (entries.begin(), entries.end(), [] (const ChannelRow& e) { return e.solo; });

    std::vector<ChannelState> states;
    states.reserve (entries.size());
    for (const auto& e : entries)
        states.emplace_back (e.enabled && (! solo || e.solo), ! e.mute && (! solo || e.solo));
    return states;
}

void Loudness::applyArrangement (bool notify)
{
    ChannelRows defaults;
    if (channelSet.has_value())
    {
        for (const auto type : channelSet->getChannelTypes())
            defaults.push_back ({ static_cast<int> (type), true, false, false });
    }
    else if (bus.inputChannels >= 1)
    {
        defaults.assign (static_cast<std::size_t> (bus.inputChannels), ChannelRow {});
    }

    std::optional<ChannelRows> arrangement = arrangementOverride;
    if (! arrangement.has_value() && ! defaults.empty())
        arrangement = getDefaultArrangement (static_cast<int> (defaults.size()));

    // Everything is built here, on the calling thread; the audio thread's tables are swapped in under
    // the processing mutex, so a block never sees them half-built.
    ChannelRows merged = mergeArrangement (defaults, arrangement);
    juce::Array<int> types;
    for (const auto& e : merged)
        types.add (e.type);
    bool solo = false;
    auto states = computeChannelStates (merged, solo);

    {
        const std::lock_guard<std::mutex> lock (processingMutex);
        effectiveChannels.swap (merged);
        channelTypes.swapWith (types);
        channelStates.swap (states);
        anySolo.store (solo);
    }

    if (notify)
        arrangementChanged();
}

void Loudness::setArrangement (const juce::var& json)
{
    arrangementOverride = arrangementFromJson (json);
    applyArrangement (true);
}

void Loudness::setArrangementChannels (ChannelRows entries)
{
    arrangementOverride = std::move (entries);
    applyArrangement (true);
}

void Loudness::clearArrangement()
{
    arrangementOverride.reset();
    applyArrangement (true);
}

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
