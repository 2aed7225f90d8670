#include "PluginOpusAudioFormat/PluginOpusAudioFormat.h"

#include "PluginOggStreamReader/PluginOggStreamReader.h"

#include <opus/opusfile.h>

#include <algorithm>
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
    return PluginOggStreamReader::seekStream (*static_cast<juce::InputStream*> (stream), offset, whence);
}

opus_int64 tellCallback (void* stream)
{
    return static_cast<juce::InputStream*> (stream)->getPosition();
}

class OpusReader final : public PluginOggStreamReader
{
public:
    OpusReader (juce::InputStream* stream, OggOpusFile* opened) : PluginOggStreamReader (stream, "Opus file"), file (opened)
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
        takeVorbisOrder (family == 0 || family == 1);
    }

    ~OpusReader() override { op_free (file); }

private:
    bool seekDecoder (juce::int64 frame) override { return op_pcm_seek (file, frame) == 0; }

    long decodeNext() override { return op_read_float (file, interleaved.data(), (int) interleaved.size(), nullptr); }

    void copyDecoded (int channel, int offset, int count, float* out) const override
    {
        const float* in = interleaved.data() + (size_t) offset * numChannels + (size_t) channel;
        for (int i = 0; i < count; ++i)
            out[i] = in[(size_t) i * numChannels];
    }

    OggOpusFile* const file;
    std::vector<float> interleaved; // the decoder's last frames, interleaved
};
} // namespace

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
