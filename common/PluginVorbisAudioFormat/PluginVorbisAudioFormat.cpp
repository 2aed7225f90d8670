#include "PluginVorbisAudioFormat/PluginVorbisAudioFormat.h"

#include "PluginOggStreamReader/PluginOggStreamReader.h"

// The static callback sets of the header are not used here.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>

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
    return PluginOggStreamReader::seekStream (*static_cast<juce::InputStream*> (stream), offset, whence);
}

long tell (void* stream)
{
    return (long) static_cast<juce::InputStream*> (stream)->getPosition();
}

class Reader final : public PluginOggStreamReader
{
public:
    Reader (juce::InputStream* stream, std::unique_ptr<OggVorbis_File> opened)
        : PluginOggStreamReader (stream, "Ogg-Vorbis file"), file (std::move (opened))
    {
        const auto* info = ov_info (file.get(), -1);
        sampleRate = (double) info->rate;
        numChannels = (unsigned int) info->channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = std::max<juce::int64> (0, ov_pcm_total (file.get(), -1));

        // A speaker layout keeps its channels in JUCE's order; the stream holds them in Vorbis
        // order, so each channel of the layout is taken from its speaker's position.
        takeVorbisOrder (true);
    }

    ~Reader() override { ov_clear (file.get()); }

private:
    bool seekDecoder (juce::int64 frame) override { return ov_pcm_seek (file.get(), frame) == 0; }

    long decodeNext() override
    {
        int link = 0;
        return ov_read_float (file.get(), &decoded, 4096, &link);
    }

    void copyDecoded (int channel, int offset, int count, float* out) const override
    {
        std::copy_n (decoded[channel] + offset, count, out);
    }

    std::unique_ptr<OggVorbis_File> file;
    float** decoded = nullptr; // the decoder's last frames, per channel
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
