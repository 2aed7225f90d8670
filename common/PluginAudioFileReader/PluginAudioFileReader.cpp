#include "PluginAudioFileReader/PluginAudioFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using Container = PluginAudioFileHeader::Container;
using Refusal = PluginAudioFileReader::Refusal;

/**
    A WAV file as the audio library's reader can take it: a plain header (RIFF, or RF64 for more
    than 4 GB of audio) with the file's own format chunk and a data chunk of the true size, followed
    by the file's audio bytes, read from the file as they are asked for. Nothing else of the file is
    shown (metadata chunks are not read by anything here).
*/
class PlainWavStream final : public juce::InputStream
{
public:
    PlainWavStream (std::unique_ptr<juce::InputStream> file, juce::MemoryBlock plainHeader, int64_t audioStart, int64_t audioBytes)
        : source (std::move (file)), head (std::move (plainHeader)), dataStart (audioStart), dataBytes (audioBytes)
    {
    }

    juce::int64 getTotalLength() override { return (juce::int64) head.getSize() + dataBytes; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = std::clamp<juce::int64> (newPosition, 0, getTotalLength());
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        auto* out = static_cast<char*> (destination);
        int done = 0;
        const auto headSize = (juce::int64) head.getSize();
        if (maxBytes > 0 && position < headSize)
        {
            const int n = (int) std::min<juce::int64> (maxBytes, headSize - position);
            std::memcpy (out, static_cast<const char*> (head.getData()) + position, (size_t) n);
            position += n;
            done = n;
        }
        // The audio bytes come from the file as asked, so that the file's stream sees (and reports)
        // every short read.
        const int wanted = (int) std::min<juce::int64> (maxBytes - done, getTotalLength() - position);
        if (wanted > 0 && source->setPosition (dataStart + position - headSize))
        {
            const int got = source->read (out + done, wanted);
            if (got > 0)
            {
                position += got;
                done += got;
            }
        }
        return done;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    const juce::MemoryBlock head;
    const int64_t dataStart; // in the file
    const int64_t dataBytes;
    juce::int64 position = 0;
};

void writeChunkHeader (juce::MemoryOutputStream& out, const char* id, uint32_t size)
{
    out.write (id, 4);
    out.writeInt ((int) size);
}

// Shows the stream through PlainWavStream when the reader would take its header wrongly: it stops
// its chunk walk at a zero-length chunk, and believes a placeholder data size (0xFFFFFFFF, sox's
// 0x7FFFF000, 0, an RF64 ds64 size of 0).
std::unique_ptr<juce::InputStream> plainWhereNeeded (std::unique_ptr<juce::InputStream> stream, const PluginAudioFileHeader& header)
{
    if (! header.dataFound || ! (header.dataRunsToEnd || header.emptyChunk))
        return stream;

    const int64_t start = stream->getPosition();
    juce::MemoryBlock format ((size_t) std::min<uint32_t> (header.formatSize, 40u));
    if (! stream->setPosition (start + header.formatOffset) || stream->read (format.getData(), (int) format.getSize()) != (int) format.getSize())
        return stream; // the reader finds the same fault
    stream->setPosition (start);

    // Whole frames only: a file cut in the middle of a frame through a pipe ends at its last frame.
    uint64_t dataBytes = header.dataBytes;
    const auto frameBytes = (uint64_t) header.channels * (uint64_t) header.bitsPerSample / 8u;
    if (header.dataRunsToEnd && frameBytes > 0)
        dataBytes -= dataBytes % frameBytes;

    const auto formatChunk = (uint64_t) (8 + format.getSize() + (format.getSize() & 1));
    const bool rf64 = 4 + formatChunk + 8 + dataBytes > 0xFFFFFFFFu;
    juce::MemoryOutputStream head;
    head.write (rf64 ? "RF64" : "RIFF", 4);
    head.writeInt (rf64 ? -1 : (int) (uint32_t) (4 + formatChunk + 8 + dataBytes));
    head.write ("WAVE", 4);
    if (rf64)
    {
        const uint64_t frames = frameBytes > 0 ? dataBytes / frameBytes : 0;
        writeChunkHeader (head, "ds64", 28);
        head.writeInt64 ((juce::int64) (4 + 36 + formatChunk + 8 + dataBytes));
        head.writeInt64 ((juce::int64) dataBytes);
        head.writeInt64 ((juce::int64) frames);
        head.writeInt (0);
    }
    writeChunkHeader (head, "fmt ", (uint32_t) format.getSize());
    head.write (format.getData(), format.getSize());
    if ((format.getSize() & 1) != 0)
        head.writeByte (0);
    writeChunkHeader (head, "data", rf64 ? 0xFFFFFFFFu : (uint32_t) dataBytes);

    return std::make_unique<PlainWavStream> (std::move (stream), head.getMemoryBlock(), start + header.dataOffset, (int64_t) dataBytes);
}

juce::AudioFormat* formatFor (juce::AudioFormatManager& formats, Container container)
{
    return formats.findFormatForFileExtension (container == Container::flac ? ".flac" : ".wav");
}

// The extension of the formats that read a container other than WAV and FLAC, or null for data
// whose first bytes show no container a format is chosen by.
const char* extensionOf (Container container)
{
    switch (container)
    {
        case Container::ogg: return ".ogg";
        case Container::aiff: return ".aiff";
        case Container::mp3: return ".mp3";
        default: return nullptr;
    }
}
} // namespace

juce::String PluginAudioFileReader::Opened::refusalText() const
{
    switch (refusal)
    {
        case Refusal::none: return {};
        case Refusal::noReader:
            if (damage.has_value() && damage->damagedPage)
                return "an Ogg page of it fails its checksum";
            return damage.has_value() ? damage->cause : juce::String ("not an audio file this program reads");
        case Refusal::damagedHeader: return header.unreadableCause();
        case Refusal::unsupportedEncoding: return header.unsupportedEncoding() + " is not supported";
        case Refusal::tooManyChannels:
            return "the header claims " + juce::String (claimedChannels) + " channels; at most " + juce::String (maximumChannels) + " are read";
        case Refusal::cutShort: return header.cutShortCause();
    }
    return {};
}

juce::String PluginAudioFileReader::couldNotRead (const juce::String& cause)
{
    return "Could not read the audio file: " + cause + ".";
}

namespace
{
// The refusals of audio the meter cannot take, each with its cause after the general text.
constexpr const char* emptyOrUnsupported = "Empty audio or unsupported sample rate (8-384 kHz)";
} // namespace

juce::String PluginAudioFileReader::unsupportedRate (double rate)
{
    const auto hertz = rate == std::floor (rate) ? juce::String ((juce::int64) rate) : juce::String (rate, 3);
    return juce::String (emptyOrUnsupported) + ": the sample rate is " + hertz + " Hz"
           + (rate == std::floor (rate) ? "." : ", not a whole number.");
}

juce::String PluginAudioFileReader::Opened::reason() const
{
    // A WAV whose format is whole but that holds no audio: it ends inside a chunk's header, or it
    // has no data chunk.
    const auto missingData = [this]() -> juce::String {
        if (header.container != PluginAudioFileHeader::Container::wav || header.dataFound)
            return {};
        return couldNotRead (header.truncated ? "the header is cut short" : "the WAV file has no data chunk");
    };
    switch (refusal)
    {
        case Refusal::unsupportedEncoding: return header.unsupportedEncoding() + " is not supported.";
        case Refusal::tooManyChannels:
            return "Too many audio channels: the header claims " + juce::String (claimedChannels) + "; at most "
                   + juce::String (maximumChannels) + " are read.";
        case Refusal::damagedHeader: return couldNotRead (header.unreadableCause());
        // A file that does not hold the audio it gives is damaged, as one that does not decode.
        case Refusal::cutShort: return decodingFailed;
        case Refusal::noReader:
        case Refusal::none: break;
    }
    // Data of a format that is read, which its format refused: damaged.
    if (reader == nullptr && damage.has_value())
        return damage->damagedPage ? juce::String (decodingFailed) : couldNotRead (damage->cause);
    if (reader == nullptr)
    {
        if (header.container == PluginAudioFileHeader::Container::wav && header.formatFound && ! header.formatTooShort)
        {
            if (header.channels < 1)
                return "The file has no audio channels.";
            if (header.sampleRate == 0)
                return unsupportedRate (0.0);
            if (const auto missing = missingData(); missing.isNotEmpty())
                return missing;
        }
        return couldNotRead (header.unreadableCause());
    }
    if (const auto missing = missingData(); missing.isNotEmpty())
        return missing;
    if (reader->numChannels < 1)
        return "The file has no audio channels.";
    if (! (reader->sampleRate > 0.0) || ! std::isfinite (reader->sampleRate))
        return unsupportedRate (reader->sampleRate > 0.0 ? reader->sampleRate : 0.0);
    if (reader->lengthInSamples <= 0)
        return juce::String (emptyOrUnsupported) + ": the file holds no audio frames.";
    return {};
}

juce::String PluginAudioFileReader::Opened::noAudioCause() const
{
    if (refusal != Refusal::none && refusal != Refusal::noReader)
        return {};
    if (header.container == PluginAudioFileHeader::Container::wav && header.formatFound && ! header.formatTooShort && header.channels >= 1
        && header.sampleRate != 0 && ! header.dataFound)
        return header.truncated ? "the header is cut short" : "the WAV file has no data chunk";
    if (reader != nullptr && reader->lengthInSamples <= 0)
        return "the file holds no audio frames";
    return {};
}

PluginAudioFileReader::Opened PluginAudioFileReader::open (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto stream = file.createInputStream();
    if (stream == nullptr)
    {
        Opened opened;
        opened.refusal = Refusal::noReader;
        return opened;
    }
    return open (formats, std::unique_ptr<juce::InputStream> (std::move (stream)));
}

PluginAudioFileReader::Opened PluginAudioFileReader::open (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream)
{
    Opened opened;
    if (stream == nullptr)
    {
        opened.refusal = Refusal::noReader;
        return opened;
    }
    opened.header = PluginAudioFileHeader::read (*stream);
    const auto& header = opened.header;
    const auto start = stream->getPosition();
    auto refuse = [&opened] (Refusal why) {
        opened.reader.reset();
        opened.refusal = why;
        return std::move (opened);
    };

    // Wave64, RIFX and the WAV encodings the reader would misread.
    if (header.unsupportedEncoding().isNotEmpty())
        return refuse (Refusal::unsupportedEncoding);

    const bool wav = header.container == Container::wav;
    if (wav)
    {
        // The reader would take whatever follows a short format chunk for the format.
        if (! header.formatFound || header.formatTooShort)
            return refuse (Refusal::damagedHeader);
        if (header.channels > maximumChannels)
        {
            opened.claimedChannels = header.channels;
            return refuse (Refusal::tooManyChannels);
        }
        // Read, a file cut short would pass for the whole, or end in silence.
        if (header.dataCutShort)
            return refuse (Refusal::cutShort);
        stream = plainWhereNeeded (std::move (stream), header);
    }

    if (wav || header.container == Container::flac)
    {
        if (auto* format = formatFor (formats, header.container))
            opened.reader.reset (format->createReaderFor (stream.release(), true));
    }
    else
    {
        // By the content, whatever the name says: the formats of the container the first bytes
        // show, or every format when they show none.
        const auto* extension = extensionOf (header.container);
        bool tried = false;
        for (auto* format : formats)
        {
            if (opened.reader != nullptr || (extension != nullptr && ! format->getFileExtensions().contains (extension, true)))
                continue;
            tried = true;
            stream->setPosition (start);
            if (auto* reader = format->createReaderFor (stream.get(), false))
            {
                stream.release();
                opened.reader.reset (reader);
            }
        }
        if (opened.reader == nullptr && extension != nullptr && tried)
        {
            stream->setPosition (start);
            opened.damage = header.findDamage (*stream);
        }
    }

    // An Ogg stream whose every page of audio fails its checksum opens from its headers with no
    // audio at all: damaged, not empty.
    if (opened.reader != nullptr && opened.reader->lengthInSamples <= 0 && header.container == Container::ogg
        && opened.reader->input != nullptr)
    {
        auto& input = *opened.reader->input;
        const auto position = input.getPosition();
        if (input.setPosition (start))
            if (auto damage = header.findDamage (input); damage.damagedPage)
                opened.damage = damage;
        input.setPosition (position);
        if (opened.damage.has_value())
            return refuse (Refusal::noReader);
    }

    if (opened.reader == nullptr)
        return refuse (Refusal::noReader);

    const auto channels = (int64_t) opened.reader->numChannels;
    if (channels > maximumChannels)
    {
        opened.claimedChannels = channels;
        return refuse (Refusal::tooManyChannels);
    }

    const int count = (int) channels;
    if (wav)
        opened.speakers = PluginSpeakerLayout::forWav (count, header.channelMask);
    else if (header.container == Container::flac)
        opened.speakers = PluginSpeakerLayout::forFlac (count);
    else
        opened.speakers = PluginSpeakerLayout::fromLayout (count, opened.reader->getChannelLayout());
    return opened;
}
