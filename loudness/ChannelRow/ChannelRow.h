#pragma once

#include <vector>

// One channel of a channel arrangement: its speaker position (a
// juce::AudioChannelSet channel type, 0 for none) and whether it is
// processed, soloed or muted.
struct ChannelRow
{
    int type = 0;
    bool enabled = true;
    bool solo = false;
    bool mute = false;

    bool operator== (const ChannelRow&) const = default;
};

// An arrangement: one row per channel, first channel first.
using ChannelRows = std::vector<ChannelRow>;
