// The header reader on bytes in memory: it leaves the stream where it found it, stays bounded on
// headers built to make it walk or read far, and places WAV speakers by the mask's rules.

#include <gtest/gtest.h>

#include "PluginAudioFileHeader/PluginAudioFileHeader.h"
#include "PluginAudioFileReader/PluginAudioFileReader.h"
#include "PluginSpeakerLayout/PluginSpeakerLayout.h"

namespace
{
using Header = PluginAudioFileHeader;
using CS = juce::AudioChannelSet;

// A RIFF WAVE form of the given chunks; each chunk is written with its size as given.
struct Chunk
{
    const char* id;
    juce::MemoryBlock body;
    juce::int64 claimedSize = -1; // -1: the body's size
};

juce::MemoryBlock wave (const std::vector<Chunk>& chunks)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (0);
    out.write ("WAVE", 4);
    for (const auto& chunk : chunks)
    {
        out.write (chunk.id, 4);
        out.writeInt ((int) (chunk.claimedSize >= 0 ? chunk.claimedSize : (juce::int64) chunk.body.getSize()));
        out.write (chunk.body.getData(), chunk.body.getSize());
    }
    return out.getMemoryBlock();
}

// A format chunk: PCM or float as given, or extensible with `mask` and the PCM sub-format.
juce::MemoryBlock format (uint16_t tag, int channels, int bits, uint32_t mask = 0)
{
    juce::MemoryOutputStream out;
    out.writeShort ((short) tag);
    out.writeShort ((short) channels);
    out.writeInt (48000);
    out.writeInt (48000 * channels * bits / 8);
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    if (tag == 0xFFFE)
    {
        out.writeShort (22);
        out.writeShort ((short) bits);
        out.writeInt ((int) mask);
        const uint8_t pcmGuid[16] = { 1, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        out.write (pcmGuid, sizeof (pcmGuid));
    }
    return out.getMemoryBlock();
}

Header readFrom (const juce::MemoryBlock& bytes)
{
    juce::MemoryInputStream stream (bytes, false);
    return Header::read (stream);
}
} // namespace

TEST (AudioFileHeader, LeavesTheStreamWhereItWas)
{
    const auto bytes = wave ({ { "fmt ", format (1, 2, 16) }, { "data", juce::MemoryBlock (64, true) } });
    juce::MemoryInputStream stream (bytes, false);
    stream.setPosition (0);
    const auto header = Header::read (stream);
    EXPECT_EQ (stream.getPosition(), 0);
    EXPECT_EQ (header.container, Header::Container::wav);
    EXPECT_TRUE (header.formatFound);
    EXPECT_EQ (header.channels, 2);
    EXPECT_EQ (header.bitsPerSample, 16);
    EXPECT_EQ (header.unsupportedEncoding(), "");
}

TEST (AudioFileHeader, HostileChunksEndTheWalk)
{
    // A chunk that claims far more than the data holds ends the header.
    const auto huge = readFrom (wave ({ { "JUNK", juce::MemoryBlock (8, true), 0x7FFFFFF0 }, { "fmt ", format (1, 2, 16) } }));
    EXPECT_TRUE (huge.truncated);
    EXPECT_FALSE (huge.formatFound);
    EXPECT_EQ (huge.unreadableCause(), "the header is cut short");

    // More empty chunks than the walk takes: it stops, and the header tells nothing it did not read.
    std::vector<Chunk> many ((size_t) Header::maximumChunks + 1, Chunk { "JUNK", {} });
    many.push_back ({ "fmt ", format (6, 1, 8) });
    const auto walked = readFrom (wave (many));
    EXPECT_FALSE (walked.formatFound);
    EXPECT_EQ (walked.unsupportedEncoding(), "");

    // A format chunk shorter than PCM's sixteen bytes, and an extensible one without its extension.
    EXPECT_TRUE (readFrom (wave ({ { "fmt ", juce::MemoryBlock (12, true) } })).formatTooShort);
    auto shortExtensible = format (0xFFFE, 3, 16);
    shortExtensible.setSize (18);
    const auto cutBytes = wave ({ { "fmt ", shortExtensible }, { "data", juce::MemoryBlock (6, true) } });
    const auto cut = readFrom (cutBytes);
    EXPECT_TRUE (cut.formatTooShort);
    EXPECT_EQ (cut.unreadableCause(), "the WAV format chunk is too short");
    // No speakers are placed by a mask the chunk is too short to hold: the file is refused first.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto opened = PluginAudioFileReader::open (formats, std::make_unique<juce::MemoryInputStream> (cutBytes, true));
    EXPECT_EQ (opened.refusal, PluginAudioFileReader::Refusal::damagedHeader);
    EXPECT_EQ (opened.speakers.layout.size(), 0);
}

TEST (AudioFileHeader, WhereTheAudioLiesAndWhatTheDecoderWouldMisread)
{
    // Offsets count from "RIFF": 12 bytes of form, the format chunk (8 + 16), the empty chunk (8), the
    // data chunk's header (8).
    const auto padded = readFrom (wave ({ { "fmt ", format (1, 2, 16) }, { "junk", {} }, { "data", juce::MemoryBlock (64, true) } }));
    EXPECT_TRUE (padded.emptyChunk);
    EXPECT_TRUE (padded.dataFound);
    EXPECT_EQ (padded.formatOffset, 20);
    EXPECT_EQ (padded.formatSize, 16u);
    EXPECT_EQ (padded.dataOffset, 52);
    EXPECT_EQ (padded.dataBytes, 64u);
    EXPECT_FALSE (padded.dataRunsToEnd);

    // A data size left at 0xFFFFFFFF by a pipe: the audio runs to the end of the file.
    const auto piped = readFrom (wave ({ { "fmt ", format (1, 2, 16) }, { "data", juce::MemoryBlock (10, true), 0xFFFFFFFF } }));
    EXPECT_TRUE (piped.dataRunsToEnd);
    EXPECT_EQ (piped.dataBytes, 10u);
    EXPECT_FALSE (piped.emptyChunk);

    // An empty data chunk is no chunk the decoder stops at; a file cut before its data has none.
    const auto empty = readFrom (wave ({ { "fmt ", format (1, 2, 16) }, { "data", {} } }));
    EXPECT_TRUE (empty.dataFound);
    EXPECT_FALSE (empty.emptyChunk);
    const auto noData = readFrom (wave ({ { "fmt ", format (1, 2, 16) } }));
    EXPECT_TRUE (noData.formatFound);
    EXPECT_FALSE (noData.dataFound);
    EXPECT_FALSE (noData.truncated);
}

TEST (AudioFileHeader, WavSpeakersFollowTheMaskOrTheCommonLayouts)
{
    struct Case
    {
        uint16_t tag;
        int channels;
        uint32_t mask;
        std::vector<CS::ChannelType> speakers;
    };
    const auto discrete = [] (int n) { return static_cast<CS::ChannelType> (CS::discreteChannel0 + n); };
    const Case cases[] = {
        { 1, 1, 0, { CS::centre } },
        { 1, 2, 0, { CS::left, CS::right } },
        { 1, 4, 0, { CS::left, CS::right, CS::leftSurround, CS::rightSurround } },
        { 1, 5, 0, { CS::left, CS::right, CS::centre, CS::leftSurround, CS::rightSurround } },
        { 1, 6, 0, { CS::left, CS::right, CS::centre, CS::LFE, CS::leftSurround, CS::rightSurround } },
        { 0xFFFE, 3, 0, { CS::left, CS::right, CS::centre } },
        { 0xFFFE, 7, 0, { CS::left, CS::right, CS::centre, CS::LFE, CS::centreSurround, CS::leftSurroundSide, CS::rightSurroundSide } },
        { 1, 8, 0, { CS::left, CS::right, CS::centre, CS::LFE, CS::leftSurround, CS::rightSurround, CS::leftSurroundSide, CS::rightSurroundSide } },
        { 1, 9, 0, { discrete (0), discrete (1), discrete (2), discrete (3), discrete (4), discrete (5), discrete (6), discrete (7), discrete (8) } },
        { 0xFFFE, 4, 0x3F, { CS::left, CS::right, CS::centre, CS::LFE } },
        { 0xFFFE, 4, 0x603, { CS::left, CS::right, CS::leftSurroundSide, CS::rightSurroundSide } },
        { 0xFFFE, 3, 0x3, { CS::left, CS::right, discrete (0) } },
        { 0xFFFE, 3, 0xC0000000u, { CS::left, CS::right, CS::centre } }, // reserved bits place nothing
        { 0xFFFE, 3, 0x80004u, { CS::centre, discrete (0), discrete (1) } },
        { 0xFFFE, 20, 0x3FFFF, {} }, // checked below: WAV's 18 speakers, then two without a position
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, mask " + juce::String (c.mask));
        const auto header = readFrom (wave ({ { "fmt ", format (c.tag, c.channels, 16, c.mask) } }));
        ASSERT_TRUE (header.container == Header::Container::wav && header.formatFound && ! header.formatTooShort);
        const auto layout = PluginSpeakerLayout::forWav (header.channels, header.channelMask).layout;
        ASSERT_EQ (layout.size(), c.channels);
        if (c.speakers.empty())
        {
            EXPECT_EQ (layout.getTypeOfChannel (17), CS::topRearRight);
            EXPECT_EQ (layout.getTypeOfChannel (18), discrete (0));
            EXPECT_EQ (layout.getTypeOfChannel (19), discrete (1));
            continue;
        }
        for (int i = 0; i < c.channels; ++i)
            EXPECT_EQ (layout.getTypeOfChannel (i), c.speakers[(size_t) i]) << i;
    }

    // Other containers have no WAV speakers.
    const uint8_t flac[] = { 'I', 'D', '3', 3, 0, 0, 0, 0, 0, 2, 0, 0, 'f', 'L', 'a', 'C' };
    const auto tagged = readFrom (juce::MemoryBlock (flac, sizeof (flac)));
    EXPECT_EQ (tagged.container, Header::Container::flac) << "FLAC behind an ID3 tag";
    EXPECT_EQ (PluginSpeakerLayout::forWav (tagged.channels, tagged.channelMask).layout.size(), 0);
}
