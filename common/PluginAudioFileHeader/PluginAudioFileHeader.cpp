#include "PluginAudioFileHeader/PluginAudioFileHeader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
using Container = PluginAudioFileHeader::Container;

uint16_t le16 (const uint8_t* p) noexcept
{
    return (uint16_t) (p[0] | (p[1] << 8));
}

uint32_t le32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

uint64_t le64 (const uint8_t* p) noexcept
{
    return (uint64_t) le32 (p) | ((uint64_t) le32 (p + 4) << 32);
}

bool startsWith (const uint8_t* bytes, int length, const char* tag) noexcept
{
    const auto n = (int) std::strlen (tag);
    return length >= n && std::memcmp (bytes, tag, (size_t) n) == 0;
}

// The tail shared by every sub-format GUID that stands for a format tag:
// {tttttttt-0000-0010-8000-00AA00389B71}, the tag in the first four bytes.
constexpr uint8_t tagGuidTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
// Ambisonic B-format PCM, {00000001-0721-11D3-8644-C8C1CA000000}, which the WAV reader takes as PCM.
constexpr uint8_t ambisonicPcmGuid[16] = { 0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00 };
// Wave64 begins with the GUID of its "riff" chunk.
constexpr uint8_t wave64Riff[16] = { 'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00 };

constexpr uint16_t tagPcm = 0x0001;
constexpr uint16_t tagFloat = 0x0003;
constexpr uint16_t tagExtensible = 0xFFFE;

juce::String guidText (const uint8_t* g)
{
    return juce::String::formatted ("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned) le32 (g), (unsigned) le16 (g + 4),
                                    (unsigned) le16 (g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

// Reads as many bytes as there are, up to `count`.
int readUpTo (juce::InputStream& stream, uint8_t* destination, int count)
{
    int got = 0;
    while (got < count)
    {
        const int n = stream.read (destination + got, count - got);
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

void readFormat (PluginAudioFileHeader& header, const uint8_t* fmt, uint32_t size)
{
    header.formatTag = le16 (fmt);
    header.channels = le16 (fmt + 2);
    header.sampleRate = le32 (fmt + 4);
    header.bitsPerSample = le16 (fmt + 14);
    header.formatFound = true;

    if (header.formatTag != tagExtensible)
        return;
    header.extensible = true;
    // The reader needs the whole extension: valid bits, speaker mask and sub-format.
    if (size < 40)
    {
        header.formatTooShort = true;
        return;
    }
    header.channelMask = le32 (fmt + 20);
    const uint8_t* guid = fmt + 24;
    if (std::memcmp (guid + 4, tagGuidTail, sizeof (tagGuidTail)) == 0 && le32 (guid) <= 0xFFFF)
        header.formatTag = (uint16_t) le32 (guid);
    else if (std::memcmp (guid, ambisonicPcmGuid, sizeof (ambisonicPcmGuid)) == 0)
        header.formatTag = tagPcm;
    else
    {
        header.standardSubFormat = false;
        header.subFormatGuid = guidText (guid);
    }
}

// Whether the bytes from `from` to the end are whole chunks, one after the other, with names of
// printable characters: what follows an empty data chunk in a file that is complete, as opposed to
// audio behind a data size left at 0.
bool chunksFillTheRest (juce::InputStream& stream, int64_t from, int64_t total)
{
    int64_t position = from;
    for (int i = 0; i < PluginAudioFileHeader::maximumChunks && position < total; ++i)
    {
        uint8_t chunk[8];
        if (! stream.setPosition (position) || readUpTo (stream, chunk, 8) < 8)
            return false;
        for (int c = 0; c < 4; ++c)
            if (chunk[c] < 0x20 || chunk[c] > 0x7E)
                return false;
        const uint64_t size = le32 (chunk + 4);
        position += 8 + (int64_t) std::min<uint64_t> (size + (size & 1), (uint64_t) total);
        if (position > total + 1) // a missing pad byte at the very end is no fault
            return false;
    }
    return position >= total;
}

// Walks the chunks of a RIFF or RF64 WAVE form from just after "WAVE" to its format and data chunks.
// Offsets are kept from `start`, where the form begins.
void readWaveChunks (PluginAudioFileHeader& header, juce::InputStream& stream, int64_t start, int64_t total, bool rf64, uint32_t riffSize)
{
    int64_t position = start + 12;
    uint64_t rf64DataSize = 0;
    bool rf64Sized = false;

    // What goes wrong after the format chunk was read leaves the format as it is; the file then
    // holds no audio, because it ends inside a chunk's header (cut short) or has no data chunk.
    auto endOfHeader = [&header] (bool cutShort) {
        if (cutShort)
            header.truncated = true;
        else if (! header.formatFound)
            header.formatMissing = true;
    };

    for (int i = 0; i < PluginAudioFileHeader::maximumChunks; ++i)
    {
        // The form ends with the file: before its data chunk, the file is cut short where the
        // form says it goes on.
        if (position >= total)
            return endOfHeader (! header.dataFound && (int64_t) riffSize + 8 > total - start);
        uint8_t chunk[8];
        if (! stream.setPosition (position) || readUpTo (stream, chunk, 8) < 8)
            return endOfHeader (true);
        uint64_t size = le32 (chunk + 4);

        if (startsWith (chunk, 8, "fmt "))
        {
            // PCM's 16 bytes, or an extensible header's 40.
            if (size < 16)
            {
                header.formatTooShort = true;
                return;
            }
            uint8_t fmt[40] {};
            const int wanted = (int) std::min<uint64_t> (size, sizeof (fmt));
            if (readUpTo (stream, fmt, wanted) < wanted)
                return endOfHeader (true);
            header.formatOffset = position + 8 - start;
            header.formatSize = (uint32_t) size;
            readFormat (header, fmt, header.formatSize);
            if (header.formatTooShort || header.dataFound)
                return;
        }
        else if (startsWith (chunk, 8, "data"))
        {
            header.dataFound = true;
            header.dataOffset = position + 8 - start;
            const auto holds = (uint64_t) std::max<int64_t> (0, total - (position + 8));
            // RF64 gives the size in its ds64 chunk; without one the size is not given at all.
            header.dataStatedInDs64 = rf64 && size == 0xFFFFFFFFu;
            header.dataStatedBytes = header.dataStatedInDs64 ? (rf64Sized ? rf64DataSize : 0) : size;
            const auto stated = header.dataStatedBytes;
            const auto frameBytes = header.formatFound ? (uint64_t) header.channels * (uint64_t) ((header.bitsPerSample + 7) / 8) : 0;

            if (stated == holds || (stated == 0 && chunksFillTheRest (stream, position + 8, total)))
                header.dataBytes = stated; // as stated, also where a placeholder happens to be true
            else if (PluginAudioFileHeader::isPlaceholderSize (stated, header.dataStatedInDs64, frameBytes))
            {
                // A writer that could not go back to fill the size in: the audio is the rest of the file.
                header.dataRunsToEnd = true;
                header.dataBytes = holds;
            }
            else if (stated > holds)
            {
                header.dataCutShort = true;
                header.dataBytes = holds;
            }
            else
                header.dataBytes = stated; // other chunks follow the audio

            if (header.formatFound || header.dataRunsToEnd || header.dataCutShort)
                return endOfHeader (false);
            size = stated;
        }
        else if (rf64 && startsWith (chunk, 8, "ds64") && size >= 16)
        {
            uint8_t ds64[16];
            if (readUpTo (stream, ds64, 16) < 16)
                return endOfHeader (true);
            rf64DataSize = le64 (ds64 + 8);
            rf64Sized = true;
        }
        else if (size == 0)
        {
            header.emptyChunk = true;
        }

        position += 8 + (int64_t) std::min<uint64_t> (size + (size & 1), (uint64_t) total);
        if (position > total)
            return endOfHeader (true);
    }
    endOfHeader (false);
}

// A FLAC stream: the "fLaC" marker and the header of its first metadata block, which must be a whole
// STREAMINFO block.
void readFlac (PluginAudioFileHeader& header, juce::InputStream& stream, int64_t markerAt, int64_t total)
{
    header.container = Container::flac;
    constexpr int64_t streamInfoEnd = 4 + 4 + 34;
    header.truncated = total - markerAt < streamInfoEnd;
    // STREAMINFO's total sample count, 36 bits from its 14th byte on: 0 where the encoder could not
    // go back to write it (into a pipe).
    uint8_t info[18] {};
    if (! header.truncated && stream.setPosition (markerAt + 8) && readUpTo (stream, info, (int) sizeof (info)) == (int) sizeof (info))
        header.flacLengthUnknown = (info[13] & 0x0F) == 0 && info[14] == 0 && info[15] == 0 && info[16] == 0 && info[17] == 0;
}

// An ID3v2 tag in front of the audio: 10 bytes and a size of four 7-bit bytes.
int64_t afterId3Tag (const uint8_t* bytes, int length) noexcept
{
    if (length < 10 || ! startsWith (bytes, length, "ID3"))
        return 0;
    return 10 + (int64_t) (((bytes[6] & 0x7F) << 21) | ((bytes[7] & 0x7F) << 14) | ((bytes[8] & 0x7F) << 7) | (bytes[9] & 0x7F));
}
} // namespace

//==============================================================================
PluginAudioFileHeader PluginAudioFileHeader::read (juce::InputStream& stream)
{
    PluginAudioFileHeader header;
    const int64_t start = stream.getPosition();
    const int64_t length = stream.getTotalLength();
    const int64_t total = length >= 0 ? length : std::numeric_limits<int64_t>::max();

    uint8_t magic[16] {};
    const int got = readUpTo (stream, magic, (int) sizeof (magic));

    if (got <= 0)
    {
        header.container = Container::empty;
    }
    else if (startsWith (magic, got, "RIFF") || startsWith (magic, got, "RF64"))
    {
        if (got < 12)
        {
            header.container = Container::wav;
            header.truncated = true;
        }
        else if (std::memcmp (magic + 8, "WAVE", 4) == 0)
        {
            header.container = Container::wav;
            readWaveChunks (header, stream, start, total, magic[1] == 'F', le32 (magic + 4));
        }
    }
    else if (got >= 16 && std::memcmp (magic, wave64Riff, sizeof (wave64Riff)) == 0)
    {
        header.container = Container::wave64;
    }
    else if (startsWith (magic, got, "RIFX"))
    {
        header.container = Container::rifx;
    }
    else if (startsWith (magic, got, "fLaC"))
    {
        readFlac (header, stream, start, total);
    }
    else if (const int64_t tagEnd = afterId3Tag (magic, got); tagEnd > 0)
    {
        uint8_t marker[4] {};
        const bool markerRead = tagEnd < total && stream.setPosition (start + tagEnd) && readUpTo (stream, marker, 4) == 4;
        if (markerRead && startsWith (marker, 4, "fLaC"))
            readFlac (header, stream, start + tagEnd, total);
        else
            header.container = Container::mp3;
    }
    else if (startsWith (magic, got, "OggS"))
    {
        header.container = Container::ogg;
    }
    else if (startsWith (magic, got, "FORM"))
    {
        header.container = Container::aiff;
    }
    else if (startsWith (magic, got, "caff"))
    {
        header.container = Container::caf;
    }
    else if (got >= 2 && magic[0] == 0xFF && (magic[1] & 0xE0) == 0xE0)
    {
        header.container = Container::mp3; // an MPEG audio frame without a tag
    }

    stream.setPosition (start);
    return header;
}

juce::String PluginAudioFileHeader::unsupportedEncoding() const
{
    if (container == Container::wave64)
        return "Wave64";
    if (container == Container::rifx)
        return "Big-endian WAV (RIFX)";
    if (container != Container::wav || ! formatFound || formatTooShort)
        return {};
    if (! standardSubFormat)
        return "WAV sub-format " + subFormatGuid;

    const juce::String bits (bitsPerSample);
    switch (formatTag)
    {
        // The reader decodes exactly these sizes: other PCM sizes would leave the samples unread,
        // other float sizes would be taken for integers.
        case tagPcm: return bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32 ? juce::String() : bits + "-bit PCM WAV";
        case tagFloat: return bitsPerSample == 32 ? juce::String() : bits + "-bit float WAV";
        case 0x0002: return "MS ADPCM WAV";
        case 0x0006: return "A-law WAV";
        case 0x0007: return juce::String::fromUTF8 ("\xc2\xb5-law WAV");
        case 0x0011: return "IMA ADPCM WAV";
        case 0x0031: return "GSM 6.10 WAV";
        case 0x0050: return "MPEG WAV";
        case 0x0055: return "MP3 WAV";
        case 0x674F:
        case 0x6750:
        case 0x6751:
        case 0x676F:
        case 0x6770:
        case 0x6771: return "Ogg Vorbis WAV";
        default: break;
    }
    return juce::String::formatted ("WAV format 0x%04X", (unsigned) formatTag);
}

juce::String PluginAudioFileHeader::unreadableCause() const
{
    switch (container)
    {
        case Container::empty: return "the file is empty";
        case Container::ogg: return "it holds Ogg data, not WAV or FLAC";
        case Container::aiff: return "it holds AIFF data, not WAV or FLAC";
        case Container::mp3: return "it holds MP3 data, not WAV or FLAC";
        case Container::caf: return "it holds CAF data, not WAV or FLAC";
        case Container::unknown: return "it is not WAV or FLAC data";
        case Container::wave64:
        case Container::rifx:
        case Container::wav:
        case Container::flac: break;
    }
    if (truncated)
        return "the header is cut short";
    if (container == Container::flac)
        return "the FLAC header is damaged";
    if (formatMissing)
        return "the WAV header has no format chunk";
    if (formatTooShort)
        return "the WAV format chunk is too short";
    return "the WAV header is damaged";
}

namespace
{
// A size as the header holds it: 0, or in hexadecimal, as placeholders are known.
juce::String sizeText (uint64_t size)
{
    if (size == 0)
        return "0";
    if (size > 0xFFFFFFFFu)
        return "0x" + juce::String::toHexString ((juce::int64) size).toUpperCase();
    return juce::String::formatted ("0x%08X", (unsigned) size);
}
} // namespace

bool PluginAudioFileHeader::isPlaceholderSize (uint64_t size, bool inDs64, uint64_t frameBytes) noexcept
{
    if (inDs64)
        return size == 0 || size == ~uint64_t { 0 };
    // sox states 0x7FFFF000 bytes, less what does not make a whole frame.
    constexpr uint64_t soxUnknown = 0x7FFFF000u;
    const bool sox = size == soxUnknown || (frameBytes > 0 && size == soxUnknown - soxUnknown % frameBytes);
    return size == 0 || size == 0xFFFFFFFFu || sox;
}

juce::String PluginAudioFileHeader::readingNote() const
{
    if (container == Container::flac && flacLengthUnknown)
        return "the FLAC header gives no length (its STREAMINFO total sample count is 0); the audio was read to the end of the file";
    if (! dataRunsToEnd)
        return {};
    return juce::String ("the WAV header gives no length (its ") + (dataStatedInDs64 ? "ds64" : "data") + " size is "
           + sizeText (dataStatedBytes) + "); the audio was read to the end of the file";
}

juce::String PluginAudioFileHeader::cutShortCause() const
{
    if (! dataCutShort)
        return {};
    return "the WAV header gives " + juce::String ((juce::int64) dataStatedBytes) + " bytes of audio, the file holds "
           + juce::String ((juce::int64) dataBytes) + ": it is cut short";
}

namespace
{

// The audio a chained stream of an Ogg file carries, from the identification header that begins it.
struct OggLink
{
    const char* codec = nullptr; // "Ogg Vorbis", "Opus", or null for another codec
    int channels = 0;
    uint32_t rate = 0; // Vorbis only: Opus is always decoded at 48 kHz
};

OggLink oggLinkOf (const uint8_t* packet, size_t size)
{
    OggLink link;
    if (size >= 16 && std::memcmp (packet, "\x01vorbis", 7) == 0)
        link = { "Ogg Vorbis", packet[11], le32 (packet + 12) };
    else if (size >= 10 && std::memcmp (packet, "OpusHead", 8) == 0)
        link = { "Opus", packet[9], 0 };
    return link;
}

// What a chained Ogg file changes between its streams that its reader cannot take, or empty.
juce::String oggChainChange (const OggLink& first, const OggLink& link)
{
    if (std::strcmp (first.codec, link.codec) != 0)
        return juce::String ("the Ogg file changes codec between its chained streams (") + first.codec + ", then " + link.codec + ")";
    if (first.rate != link.rate)
        return juce::String ("the ") + first.codec + " file changes sample rate between its chained streams (" + juce::String (first.rate)
               + " Hz, then " + juce::String (link.rate) + " Hz)";
    if (first.channels != link.channels)
        return juce::String ("the ") + first.codec + " file changes channel count between its chained streams (" + juce::String (first.channels)
               + ", then " + juce::String (link.channels) + ")";
    return {};
}

PluginAudioFileHeader::Damage findOggDamage (juce::InputStream& source, int64_t start)
{
    PluginAudioFileHeader::Damage damage;
    juce::BufferedInputStream in (&source, 1 << 16, false);
    const auto total = in.getTotalLength();
    std::optional<OggLink> first;
    juce::String change;
    std::vector<uint8_t> page;
    bool cut = false;
    for (int64_t position = start; position < total;)
    {
        uint8_t head[27 + 255] {};
        // Cut inside the last page: what a decoder reads as a shorter stream, and the cause when
        // it finds no stream before the cut.
        if (! in.setPosition (position) || readUpTo (in, head, 27) < 27)
        {
            cut = true;
            break;
        }
        if (! startsWith (head, 27, "OggS"))
        {
            damage.damagedPage = true;
            return damage;
        }
        const int segments = head[26];
        if (readUpTo (in, head + 27, segments) < segments)
        {
            cut = true;
            break;
        }
        int64_t body = 0;
        for (int i = 0; i < segments; ++i)
            body += head[27 + i];
        const int64_t size = 27 + segments + body;
        if (position + size > total)
        {
            cut = true;
            break;
        }
        page.assign (head, head + 27 + segments);
        page.resize ((size_t) size);
        if (readUpTo (in, page.data() + 27 + segments, (int) body) < (int) body)
            break;
        const uint32_t stored = le32 (page.data() + 22);
        if (PluginAudioFileHeader::oggPageChecksum (page) != stored)
        {
            damage.damagedPage = true;
            return damage;
        }
        // The first page of a stream (beginning-of-stream flag) holds its identification header.
        if ((head[5] & 0x02) != 0 && change.isEmpty())
        {
            const auto link = oggLinkOf (page.data() + 27 + segments, (size_t) body);
            if (link.codec != nullptr && ! first.has_value())
                first = link;
            else if (link.codec != nullptr)
                change = oggChainChange (*first, link);
        }
        position += size;
    }
    if (change.isNotEmpty())
        damage.cause = change;
    else if (cut)
        damage.damagedPage = true;
    else if (! first.has_value())
        damage.cause = "the Ogg data holds neither a Vorbis nor an Opus stream";
    else
        damage.cause = juce::String ("the ") + first->codec + " header is damaged";
    return damage;
}
} // namespace

PluginAudioFileHeader::Damage PluginAudioFileHeader::findDamage (juce::InputStream& stream) const
{
    const int64_t start = stream.getPosition();
    Damage damage;
    switch (container)
    {
        case Container::ogg: damage = findOggDamage (stream, start); break;
        case Container::aiff: damage.cause = "the AIFF header is damaged"; break;
        case Container::mp3: damage.cause = "the MP3 data holds no frame that can be read"; break;
        default: damage.cause = unreadableCause(); break;
    }
    stream.setPosition (start);
    return damage;
}

uint32_t PluginAudioFileHeader::oggPageChecksum (std::vector<uint8_t>& page)
{
    static const auto table = [] {
        std::array<uint32_t, 256> crcs {};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
            crcs[i] = r;
        }
        return crcs;
    }();
    std::fill (page.begin() + 22, page.begin() + 26, (uint8_t) 0);
    uint32_t crc = 0;
    for (const auto byte : page)
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
    return crc;
}
