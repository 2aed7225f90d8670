#include "PluginOpusAudioFormat/PluginOpusAudioFormat.h"

#include <opus/opusfile.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace
{
constexpr double opusRate = 48000.0;
// 120 ms at 48 kHz: the longest Opus packet, the buffer libopusfile recommends per channel.
constexpr int decodeFrames = 5760;

int readCallback (void* stream, unsigned char* data, int bytes)
{
    return static_cast<juce::InputStream*> (stream)->read (data, bytes);
}

int seekCallback (void* stream, opus_int64 offset, int whence)
{
    return PluginOpusAudioFormat::seekStream (*static_cast<juce::InputStream*> (stream), offset, whence);
}

opus_int64 tellCallback (void* stream)
{
    return static_cast<juce::InputStream*> (stream)->getPosition();
}

class OpusReader final : public juce::AudioFormatReader
{
public:
    OpusReader (juce::InputStream* stream, OggOpusFile* opened)
        : juce::AudioFormatReader (stream, "Opus file"), file (opened)
    {
        sampleRate = opusRate;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        numChannels = static_cast<unsigned int> (op_channel_count (file, -1));
        lengthInSamples = std::max<juce::int64> (0, op_pcm_total (file, -1));
        interleaved.resize ((size_t) decodeFrames * numChannels);

        // A speaker layout keeps its channels in JUCE's (and WAV's) order; the decoder gives them
        // in Vorbis order, so each channel of the layout is taken from its speaker's position.
        const auto* head = op_head (file, -1);
        const int family = head != nullptr ? head->mapping_family : 255;
        layout = PluginOpusAudioFormat::vorbisOrderLayout ((int) numChannels, family == 0 || family == 1, sourceChannel);
    }

    ~OpusReader() override { op_free (file); }

    juce::AudioChannelSet getChannelLayout() override { return layout; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        // Past the stated end there is nothing: silence, and no decoding.
        const auto available = std::clamp<juce::int64> (lengthInSamples - std::max<juce::int64> (startSampleInFile, 0), 0, numSamples);
        const int wanted = static_cast<int> (available);
        clear (destChannels, numDestChannels, startOffsetInDestBuffer + wanted, numSamples - wanted);
        if (wanted <= 0)
            return true;

        if (startSampleInFile != nextPosition)
        {
            bufferedFrames = bufferOffset = 0;
            if (op_pcm_seek (file, startSampleInFile) != 0)
            {
                nextPosition = -1;
                return fail (destChannels, numDestChannels, startOffsetInDestBuffer, wanted);
            }
            nextPosition = startSampleInFile;
        }

        int done = 0;
        while (done < wanted)
        {
            if (bufferOffset >= bufferedFrames)
            {
                const int frames = op_read_float (file, interleaved.data(), (int) interleaved.size(), nullptr);
                if (frames <= 0)
                {
                    // The stream ended before its stated length, or the decoder reports an error: a
                    // hole (a page that failed its checksum or is missing), a bad packet or link.
                    nextPosition = -1;
                    bufferedFrames = bufferOffset = 0;
                    return fail (destChannels, numDestChannels, startOffsetInDestBuffer + done, wanted - done);
                }
                bufferedFrames = frames;
                bufferOffset = 0;
            }

            // Frames decoded beyond one request wait here for the next one.
            const int take = std::min (bufferedFrames - bufferOffset, wanted - done);
            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;
                auto* out = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done;
                if (c >= (int) numChannels)
                {
                    std::fill (out, out + take, 0.0f);
                    continue;
                }
                const float* in = interleaved.data() + (size_t) bufferOffset * numChannels + (size_t) sourceChannel[(size_t) c];
                for (int i = 0; i < take; ++i)
                    out[i] = in[(size_t) i * numChannels];
            }
            done += take;
            bufferOffset += take;
            nextPosition += take;
        }

        // The last frame was handed out: the rest of the stream must decode to its end with no
        // error and no audio beyond the length, or damage after the last good page would pass.
        if (nextPosition == lengthInSamples && (bufferOffset < bufferedFrames || ! endsCleanly()))
        {
            nextPosition = -1;
            return fail (destChannels, numDestChannels, startOffsetInDestBuffer, wanted);
        }
        return true;
    }

private:
    bool endsCleanly()
    {
        return op_read_float (file, interleaved.data(), (int) interleaved.size(), nullptr) == 0;
    }

    static void clear (int* const* destChannels, int numDestChannels, int offset, int count)
    {
        if (count <= 0)
            return;
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::fill_n (reinterpret_cast<float*> (destChannels[c]) + offset, count, 0.0f);
    }

    static bool fail (int* const* destChannels, int numDestChannels, int offset, int count)
    {
        clear (destChannels, numDestChannels, offset, count);
        return false;
    }

    OggOpusFile* const file;
    juce::AudioChannelSet layout;
    std::vector<int> sourceChannel; // for every channel of the layout, its position in the decoded frames
    juce::int64 nextPosition = 0;   // file position of the next frame handed out, -1 when unknown
    std::vector<float> interleaved; // decoded frames, interleaved
    int bufferedFrames = 0;         // frames held in interleaved
    int bufferOffset = 0;           // frames of them already handed out
};
} // namespace

juce::Array<juce::AudioChannelSet::ChannelType> PluginOpusAudioFormat::vorbisOrderSpeakers (int channels)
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

PluginOpusAudioFormat::PluginOpusAudioFormat() : juce::AudioFormat ("Opus file", juce::StringArray { ".opus", ".ogg" }) {}

PluginOpusAudioFormat::~PluginOpusAudioFormat() = default;

juce::Array<int> PluginOpusAudioFormat::getPossibleSampleRates()
{
    return { 48000 };
}

juce::Array<int> PluginOpusAudioFormat::getPossibleBitDepths()
{
    return { 32 };
}

juce::AudioFormatReader* PluginOpusAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    const OpusFileCallbacks callbacks { readCallback, seekCallback, tellCallback, nullptr };
    int error = 0;
    auto* file = op_open_callbacks (sourceStream, &callbacks, nullptr, 0, &error);

    bool usable = file != nullptr && op_seekable (file) != 0;
    if (usable)
    {
        // One channel count for the whole file: links of a chained stream that change it cannot be
        // read as one block of channels.
        const int channels = op_channel_count (file, -1);
        for (int link = 0; link < op_link_count (file) && usable; ++link)
            usable = op_channel_count (file, link) == channels;
        usable = usable && channels > 0 && op_pcm_total (file, -1) >= 0;
    }

    if (! usable)
    {
        if (file != nullptr)
            op_free (file);
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }
    return new OpusReader (sourceStream, file);
}

juce::AudioChannelSet PluginOpusAudioFormat::vorbisOrderLayout (int channels, bool vorbisOrder, std::vector<int>& sourceChannel)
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

int PluginOpusAudioFormat::seekStream (juce::InputStream& in, juce::int64 offset, int whence)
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
