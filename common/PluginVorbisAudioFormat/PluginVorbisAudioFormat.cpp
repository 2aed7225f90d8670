#include "PluginVorbisAudioFormat/PluginVorbisAudioFormat.h"

#include "PluginOpusAudioFormat/PluginOpusAudioFormat.h"

// The static callback sets of the header are not used here.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
namespace vorbis_file
{
size_t read (void* data, size_t size, size_t count, void* stream)
{
    if (size == 0 || count == 0)
        return 0;
    const auto bytes = (int) std::min<size_t> (size * count, 1u << 30);
    const int got = static_cast<juce::InputStream*> (stream)->read (data, bytes);
    return got > 0 ? (size_t) got / size : 0;
}

int seek (void* stream, ogg_int64_t offset, int whence)
{
    return PluginOpusAudioFormat::seekStream (*static_cast<juce::InputStream*> (stream), offset, whence);
}

long tell (void* stream)
{
    return (long) static_cast<juce::InputStream*> (stream)->getPosition();
}

class Reader final : public juce::AudioFormatReader
{
public:
    Reader (juce::InputStream* stream, std::unique_ptr<OggVorbis_File> opened)
        : juce::AudioFormatReader (stream, "Ogg-Vorbis file"), file (std::move (opened))
    {
        const auto* info = ov_info (file.get(), -1);
        sampleRate = (double) info->rate;
        numChannels = (unsigned int) info->channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = std::max<juce::int64> (0, ov_pcm_total (file.get(), -1));

        // A speaker layout keeps its channels in JUCE's order; the stream holds them in Vorbis
        // order, so each channel of the layout is taken from its speaker's position.
        layout = PluginOpusAudioFormat::vorbisOrderLayout ((int) numChannels, true, sourceChannel);
    }

    ~Reader() override { ov_clear (file.get()); }

    juce::AudioChannelSet getChannelLayout() override { return layout; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        // Past the length there is nothing: silence, and no decoding.
        const auto available = std::clamp<juce::int64> (lengthInSamples - std::max<juce::int64> (startSampleInFile, 0), 0, numSamples);
        const int wanted = static_cast<int> (available);
        clear (destChannels, numDestChannels, startOffsetInDestBuffer + wanted, numSamples - wanted);
        if (wanted <= 0)
            return true;

        if (startSampleInFile != nextPosition)
        {
            pending = nullptr;
            pendingFrames = pendingOffset = 0;
            if (ov_pcm_seek (file.get(), startSampleInFile) != 0)
            {
                nextPosition = -1;
                return fail (destChannels, numDestChannels, startOffsetInDestBuffer, wanted);
            }
            nextPosition = startSampleInFile;
        }

        int done = 0;
        while (done < wanted)
        {
            if (pendingOffset >= pendingFrames)
            {
                int link = 0;
                const long frames = ov_read_float (file.get(), &pending, 4096, &link);
                if (frames <= 0)
                {
                    // The stream ended before its length, or the decoder reports an error: a hole
                    // (a page that failed its checksum or is missing), a bad link.
                    nextPosition = -1;
                    pending = nullptr;
                    pendingFrames = pendingOffset = 0;
                    return fail (destChannels, numDestChannels, startOffsetInDestBuffer + done, wanted - done);
                }
                pendingFrames = (int) frames;
                pendingOffset = 0;
            }

            const int take = std::min (pendingFrames - pendingOffset, wanted - done);
            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;
                auto* out = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done;
                if (c >= (int) numChannels)
                    std::fill (out, out + take, 0.0f);
                else
                    std::copy_n (pending[sourceChannel[(size_t) c]] + pendingOffset, take, out);
            }
            done += take;
            pendingOffset += take;
            nextPosition += take;
        }

        // The last frame was handed out: the rest of the stream must decode to its end with no
        // error and no audio beyond the length, or damage after the last good page would pass.
        if (nextPosition == lengthInSamples && (pendingOffset < pendingFrames || ! endsCleanly()))
        {
            nextPosition = -1;
            return fail (destChannels, numDestChannels, startOffsetInDestBuffer, wanted);
        }
        return true;
    }

private:
    bool endsCleanly()
    {
        float** rest = nullptr;
        int link = 0;
        pending = nullptr;
        pendingFrames = pendingOffset = 0;
        return ov_read_float (file.get(), &rest, 4096, &link) == 0;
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

    std::unique_ptr<OggVorbis_File> file;
    juce::AudioChannelSet layout;
    std::vector<int> sourceChannel; // for every channel of the layout, its channel in the stream
    juce::int64 nextPosition = 0;   // position of the next frame handed out, -1 when unknown
    float** pending = nullptr;      // the decoder's last frames, per channel
    int pendingFrames = 0;
    int pendingOffset = 0; // frames of them already handed out
};
} // namespace vorbis_file
} // namespace

PluginVorbisAudioFormat::PluginVorbisAudioFormat() : juce::AudioFormat ("Ogg-Vorbis file", juce::StringArray { ".ogg", ".oga" }) {}

PluginVorbisAudioFormat::~PluginVorbisAudioFormat() = default;

juce::Array<int> PluginVorbisAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
}

juce::Array<int> PluginVorbisAudioFormat::getPossibleBitDepths()
{
    return { 32 };
}

juce::AudioFormatReader* PluginVorbisAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    const ov_callbacks callbacks { vorbis_file::read, vorbis_file::seek, nullptr, vorbis_file::tell };
    auto file = std::make_unique<OggVorbis_File>();
    const bool opened = ov_open_callbacks (sourceStream, file.get(), nullptr, 0, callbacks) == 0;

    bool usable = opened && ov_seekable (file.get()) != 0;
    if (usable)
    {
        // One shape for the whole file: links of a chained stream that change the channels or the
        // rate cannot be read as one block of channels.
        const auto* first = ov_info (file.get(), 0);
        usable = first != nullptr && first->channels > 0 && ov_pcm_total (file.get(), -1) >= 0;
        for (int link = 1; usable && link < ov_streams (file.get()); ++link)
        {
            const auto* info = ov_info (file.get(), link);
            usable = info != nullptr && info->channels == first->channels && info->rate == first->rate;
        }
    }

    if (! usable)
    {
        if (opened)
            ov_clear (file.get());
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }
    return new vorbis_file::Reader (sourceStream, std::move (file));
}
