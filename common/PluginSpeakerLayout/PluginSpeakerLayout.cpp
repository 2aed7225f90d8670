#include "PluginSpeakerLayout/PluginSpeakerLayout.h"

#include <array>

namespace
{
using CS = juce::AudioChannelSet;

// WAV's speaker positions are mask bits 0 to 17, in the order of the channel types (bit k is type
// k + 1); the higher bits are reserved and place nothing.
constexpr int wavSpeakerBits = 18;
constexpr uint32_t wavSpeakers = (1u << wavSpeakerBits) - 1u;

// The layouts of files without positions, by channel count, as WAV masks and in the names users
// know them by. WAV's back pair is the surround pair of four to six channels (at 110 degrees, as
// JUCE's leftSurround and rightSurround); in eight channels it sits beside the side pair.
struct AssumedLayout
{
    uint32_t mask;
    const char* names;
};
constexpr std::array<AssumedLayout, 9> assumedLayouts { {
    { 0x000, "" },
    { 0x004, "C" },
    { 0x003, "L R" },
    { 0x007, "L R C" },
    { 0x033, "L R Ls Rs" },
    { 0x037, "L R C Ls Rs" },
    { 0x03F, "L R C LFE Ls Rs" },
    { 0x70F, "L R C LFE Cs Ls Rs" },
    { 0x63F, "L R C LFE Lb Rb Ls Rs" },
} };

juce::String speakerAbbreviations (const CS& layout, int count)
{
    juce::StringArray names;
    for (int i = 0; i < count; ++i)
        names.add (CS::getAbbreviatedChannelTypeName (layout.getTypeOfChannel (i)));
    return names.joinIntoString (" ");
}

juce::String countOfChannelsText (int n)
{
    return juce::String (n) + (n == 1 ? " channel" : " channels");
}
} // namespace

uint32_t PluginSpeakerLayout::maskWithoutPositions (int channels) noexcept
{
    return channels >= 0 && channels < (int) assumedLayouts.size() ? assumedLayouts[(size_t) channels].mask : 0u;
}

PluginSpeakerLayout PluginSpeakerLayout::fromMask (int channels, uint32_t mask)
{
    PluginSpeakerLayout result;
    for (int bit = 0; bit < wavSpeakerBits && result.layout.size() < channels; ++bit)
        if ((mask >> bit) & 1u)
            result.layout.addChannel (static_cast<CS::ChannelType> (bit + 1));
    result.placedByMask = result.layout.size();

    // Discrete types come after every speaker type, so the set keeps the file's channel order.
    auto discrete = static_cast<int> (CS::discreteChannel0);
    while (result.layout.size() < channels)
        result.layout.addChannel (static_cast<CS::ChannelType> (discrete++));
    return result;
}

PluginSpeakerLayout PluginSpeakerLayout::forWav (int channels, uint32_t mask)
{
    if ((mask & wavSpeakers) == 0)
    {
        auto result = fromMask (channels, maskWithoutPositions (channels));
        result.source = channels > 2 ? Source::noPositions : Source::file;
        return result;
    }
    auto result = fromMask (channels, mask);
    result.source = result.placedByMask < channels ? Source::partialMask : Source::file;
    return result;
}

PluginSpeakerLayout PluginSpeakerLayout::forFlac (int channels)
{
    return fromMask (channels, maskWithoutPositions (channels));
}

PluginSpeakerLayout PluginSpeakerLayout::fromLayout (int channels, const juce::AudioChannelSet& reported)
{
    PluginSpeakerLayout result;
    result.layout = reported.size() == channels && ! reported.isDisabled() ? reported : CS::canonicalChannelSet (channels);
    return result;
}

juce::String PluginSpeakerLayout::describe() const
{
    const int channels = layout.size();
    switch (source)
    {
        case Source::noPositions:
        {
            const auto speakers = channels < (int) assumedLayouts.size() ? juce::String (assumedLayouts[(size_t) channels].names)
                                                                         : countOfChannelsText (channels) + " at weight 1.0";
            return speakers + ", assumed: the file gives no speaker positions";
        }
        case Source::partialMask:
            return speakerAbbreviations (layout, placedByMask) + " + " + countOfChannelsText (channels - placedByMask) + " at weight 1.0, assumed: the channel mask places "
                   + juce::String (placedByMask) + " of " + juce::String (channels) + " channels";
        case Source::file: break;
    }

    // A set the audio library has no name for is listed by its speakers, so that different layouts
    // never share one text; the layout a file without positions takes has the names it is reported
    // under when it is assumed (a mask of 0x63F names the same eight speakers as none at all).
    const auto description = layout.getDescription();
    if (description != "Unknown")
        return description;
    if (channels < (int) assumedLayouts.size() && fromMask (channels, assumedLayouts[(size_t) channels].mask).layout == layout)
        return assumedLayouts[(size_t) channels].names;
    return speakerAbbreviations (layout, channels);
}
