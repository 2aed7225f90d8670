#include "PluginOggStreamReader/PluginOggStreamReader.h"

#include <algorithm>
#include <cstdio>

namespace
{
void clear (int* const* destChannels, int numDestChannels, int offset, int count)
{
    if (count <= 0)
        return;
    for (int c = 0; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
            std::fill_n (reinterpret_cast<float*> (destChannels[c]) + offset, count, 0.0f);
}

bool fail (int* const* destChannels, int numDestChannels, int offset, int count)
{
    clear (destChannels, numDestChannels, offset, count);
    return false;
}

/** The speakers of Vorbis channel order for one to eight channels, in the stream's order; empty
    for other counts. */
juce::Array<juce::AudioChannelSet::ChannelType> vorbisOrderSpeakers (int channels)
{
    using T = juce::AudioChannelSet::ChannelType;
    switch (channels)
    {
        case 1:
            return { T::centre };
        case 2:
            return { T::left, T::right };
        case 3:
            return { T::left, T::centre, T::right };
        case 4:
            return { T::left, T::right, T::leftSurround, T::rightSurround };
        case 5:
            return { T::left, T::centre, T::right, T::leftSurround, T::rightSurround };
        case 6:
            return { T::left, T::centre, T::right, T::leftSurround, T::rightSurround, T::LFE };
        case 7:
            return { T::left, T::centre, T::right, T::leftSurroundSide, T::rightSurroundSide, T::centreSurround, T::LFE };
        case 8:
            return { T::left, T::centre, T::right, T::leftSurroundSide, T::rightSurroundSide, T::leftSurroundRear,
                     T::rightSurroundRear, T::LFE };
        default:
            return {};
    }
}
} // namespace

bool PluginOggStreamReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                         juce::int64 startSampleInFile, int numSamples)
{
    // Past the length there is nothing: silence, and no decoding.
    const auto available = std::clamp<juce::int64> (lengthInSamples - std::max<juce::int64> (startSampleInFile, 0), 0, numSamples);
    const int wanted = static_cast<int> (available);
    clear (destChannels, numDestChannels, startOffsetInDestBuffer + wanted, numSamples - wanted);
    if (wanted <= 0)
        return true;

    if (startSampleInFile != nextPosition)
    {
        decodedFrames = decodedOffset = 0;
        if (! seekDecoder (startSampleInFile))
        {
            nextPosition = -1;
            return fail (destChannels, numDestChannels, startOffsetInDestBuffer, wanted);
        }
        nextPosition = startSampleInFile;
    }

    int done = 0;
    while (done < wanted)
    {
        if (decodedOffset >= decodedFrames)
        {
            const long frames = decodeNext();
            if (frames <= 0)
            {
                // The stream ended before its length, or the decoder reports an error: a hole (a
                // page that failed its checksum or is missing), a bad packet or link.
                nextPosition = -1;
                decodedFrames = decodedOffset = 0;
                return fail (destChannels, numDestChannels, startOffsetInDestBuffer + done, wanted - done);
            }
            decodedFrames = (int) frames;
            decodedOffset = 0;
        }

        // Frames decoded beyond one request wait for the next one.
        const int take = std::min (decodedFrames - decodedOffset, wanted - done);
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done;
            if (c >= (int) numChannels)
                std::fill (out, out + take, 0.0f);
            else
                copyDecoded (sourceChannel[(size_t) c], decodedOffset, take, out);
        }
        done += take;
        decodedOffset += take;
        nextPosition += take;
    }

    // The last frame was handed out: the rest of the stream must decode to its end with no error
    // and no audio beyond the length, or damage after the last good page would pass.
    if (nextPosition == lengthInSamples && (decodedOffset < decodedFrames || ! endsCleanly()))
    {
        nextPosition = -1;
        return fail (destChannels, numDestChannels, startOffsetInDestBuffer, wanted);
    }
    return true;
}

bool PluginOggStreamReader::endsCleanly()
{
    decodedFrames = decodedOffset = 0;
    return decodeNext() == 0;
}

juce::AudioChannelSet PluginOggStreamReader::vorbisOrderLayout (int channels, bool vorbisOrder, std::vector<int>& sourceChannel)
{
    sourceChannel.clear();
    const auto speakers = vorbisOrder ? vorbisOrderSpeakers (channels) : juce::Array<juce::AudioChannelSet::ChannelType>();
    if (speakers.isEmpty())
    {
        for (int c = 0; c < channels; ++c)
            sourceChannel.push_back (c);
        return juce::AudioChannelSet::discreteChannels (channels);
    }

    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::channelSetWithChannels (speakers);
    for (int c = 0; c < layout.size(); ++c)
        sourceChannel.push_back (channels == 1 ? 0 : speakers.indexOf (layout.getTypeOfChannel (c)));
    return layout;
}

int PluginOggStreamReader::seekStream (juce::InputStream& in, juce::int64 offset, int whence)
{
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target += in.getPosition();
    else if (whence == SEEK_END)
    {
        const auto total = in.getTotalLength();
        if (total < 0)
            return -1;
        target += total;
    }
    if (target < 0)
        return -1;
    return in.setPosition (target) ? 0 : -1;
}
