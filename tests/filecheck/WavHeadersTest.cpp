// WAV files that other programs write and read: sizes a pipe left open, zero-length chunks, names
// that do not end in .wav, and headers whose format chunk or channel count cannot be right.

#include "Ebur128Reference.h"
#include "FileCheckFixtures.h"
#include "support/WavSizeCases.h"

#include "LoudnessFileCheck/LoudnessFileCheck.h"

#include <cmath>

using namespace file_check_test;

namespace
{
using FC = LoudnessFileCheck;
constexpr double headerTestRate = 48000.0;

class FileCheckWavHeaders : public ScratchTest
{
};

// A 16-bit PCM format chunk of `size` bytes (16 for the whole chunk; fewer cuts it).
juce::MemoryBlock pcm16Format (int channels, int size = 16)
{
    juce::MemoryOutputStream out;
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) headerTestRate);
    out.writeInt ((int) headerTestRate * channels * 2);
    out.writeShort ((short) (channels * 2));
    out.writeShort (16);
    auto block = out.getMemoryBlock();
    block.setSize ((size_t) size);
    return block;
}

struct HeaderChunk
{
    const char* id;
    juce::MemoryBlock body;
    int64_t claimedSize = -1; // -1: the body's size
};

// A RIFF WAVE file of these chunks (each padded to an even size, as the format asks); riffSize -1
// writes the true size.
void writeHeaderChunks (const juce::File& file, const std::vector<HeaderChunk>& chunks, int64_t riffSize = -1)
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    for (const auto& c : chunks)
    {
        body.write (c.id, 4);
        body.writeInt ((int) (uint32_t) (c.claimedSize >= 0 ? c.claimedSize : (int64_t) c.body.getSize()));
        body.write (c.body.getData(), c.body.getSize());
        if ((c.body.getSize() & 1) != 0 && c.claimedSize < 0)
            body.writeByte (0);
    }
    juce::MemoryOutputStream wav;
    wav.write ("RIFF", 4);
    wav.writeInt ((int) (uint32_t) (riffSize >= 0 ? riffSize : (int64_t) body.getDataSize()));
    wav.write (body.getData(), body.getDataSize());
    if (! file.replaceWithData (wav.getData(), wav.getDataSize()))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
}

// Two channels of different tones, 4 s: long enough for every metric.
Planar twoTones()
{
    return { sine (0.3, 997.0, headerTestRate, 4.0), sine (0.1, 440.0, headerTestRate, 4.0) };
}

void expectMeasures (const FC::Result& r, const Planar& stored)
{
    ASSERT_EQ (r.state, FC::ScanState::Complete) << r.error;
    EXPECT_EQ (r.frames, (int64_t) stored[0].size());
    EXPECT_EQ (r.channels, (int) stored.size());
    const auto reference = measureWithLibebur128 (interleave (stored), (unsigned) stored.size(), 48000, { 1, 2 }, true);
    EXPECT_NEAR (r.values[FC::Integrated], reference.integrated, 0.01);
    EXPECT_NEAR (r.values[FC::Rms], rmsDb (stored), 1e-4);
    EXPECT_NEAR (r.values[FC::SamplePeak], samplePeakDb (stored), 1e-4);
}

void expectRefused (const FC::Result& r, const juce::String& error)
{
    EXPECT_EQ (r.state, FC::ScanState::Failed);
    EXPECT_EQ (r.error, error);
    for (double v : r.values)
        EXPECT_TRUE (std::isnan (v)) << "partial measurements are never reported";
}
} // namespace

TEST_F (FileCheckWavHeaders, SizesLeftOpenByAPipeReadToTheEndOfTheFile)
{
    // As a program writing WAV into a pipe leaves it: RIFF and data sizes 0xFFFFFFFF, an INFO list
    // between the format and the data.
    Planar stored;
    const auto data = pcm16 (twoTones(), &stored);
    juce::MemoryOutputStream info;
    info.write ("INFOISFT", 8);
    info.writeInt (14);
    info.write ("Lavf59.27.100\0", 14);
    writeHeaderChunks (path ("piped.wav"), { { "fmt ", pcm16Format (2) }, { "LIST", info.getMemoryBlock() }, { "data", data, 0xFFFFFFFF } }, 0xFFFFFFFF);
    expectMeasures (FC::measure (path ("piped.wav")), stored);

    // A pipe closed in the middle of a frame ends with the last whole frame.
    juce::MemoryBlock partial (data);
    partial.append ("\x01\x02\x03", 3);
    writeHeaderChunks (path ("cut-in-a-frame.wav"), { { "fmt ", pcm16Format (2) }, { "data", partial, 0xFFFFFFFF } }, 0xFFFFFFFF);
    expectMeasures (FC::measure (path ("cut-in-a-frame.wav")), stored);
}

// Every size a header can give its audio against what the file holds (WavSizeCases.h): a real size
// is the audio, a placeholder reads to the end with a note, a real size the file does not hold is a
// file cut short and fails as the failure table says, with nothing measured.
TEST_F (FileCheckWavHeaders, AHeaderThatGivesNoLengthIsReadToTheEndAndACutFileFails)
{
    Planar stored, storedThree;
    const auto stereo = pcm16 (twoTones(), &stored);
    const auto three = pcm16 ({ sine (0.3, 997.0, headerTestRate, 4.0), sine (0.1, 440.0, headerTestRate, 4.0), sine (0.2, 330.0, headerTestRate, 4.0) },
                              &storedThree);
    FC::Profile measureOnly;
    for (const auto& c : qel_test::wavSizeCases (stereo, three))
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (path ("sizes.wav").replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto r = FC::measure (path ("sizes.wav"));
        using O = qel_test::WavSizeCase::Outcome;
        switch (c.outcome)
        {
            case O::asStated:
            case O::toTheEnd:
            {
                auto expected = c.channels == 3 ? storedThree : stored;
                for (auto& channel : expected)
                    channel.resize ((size_t) c.frames);
                expectMeasures (r, expected);
                const auto note = c.outcome == O::toTheEnd ? qel_test::noLengthNote (c.sizeText) : juce::String();
                EXPECT_EQ (r.note, note);
                const auto text = FC::resultText (r, measureOnly);
                if (note.isEmpty())
                    EXPECT_FALSE (text.contains ("Note:")) << text;
                else
                    EXPECT_TRUE (text.startsWith ("Not evaluated") && text.endsWith (". Note: " + note + ".")) << text;
                EXPECT_TRUE (r.isComplete (measureOnly)) << "the note does not make the check incomplete";
                break;
            }
            case O::cutShort:
                expectRefused (r, "Audio decoding failed; partial measurements were discarded.");
                EXPECT_EQ (r.frames, (int64_t) stored[0].size()) << "the length the header gives";
                EXPECT_EQ (r.channels, 2);
                break;
            case O::noAudio: expectRefused (r, "Empty audio or unsupported sample rate (8-384 kHz): the file holds no audio frames."); break;
        }
    }

    // A file cut short inside its format chunk, or inside the data chunk's own header, is refused
    // with that reason.
    const juce::MemoryBlock cut (pcm16Format (2).getData(), 10);
    writeHeaderChunks (path ("cut-in-fmt.wav"), { { "fmt ", cut, 16 } }, 36 + 0x7FFFF000);
    expectRefused (FC::measure (path ("cut-in-fmt.wav")), "Could not read the audio file: the header is cut short.");
    writeHeaderChunks (path ("whole.wav"), { { "fmt ", pcm16Format (2) }, { "data", stereo } });
    juce::MemoryBlock whole;
    ASSERT_TRUE (path ("whole.wav").loadFileAsData (whole));
    for (const size_t length : { 36, 40, 41, 43, 44 })
    {
        SCOPED_TRACE (length);
        ASSERT_TRUE (path ("cut-header.wav").replaceWithData (whole.getData(), length));
        expectRefused (FC::measure (path ("cut-header.wav")), length < 44 ? "Could not read the audio file: the header is cut short."
                                                                          : "Audio decoding failed; partial measurements were discarded.");
    }
    // A whole form that has no data chunk holds no audio.
    writeHeaderChunks (path ("no-data.wav"), { { "fmt ", pcm16Format (2) } });
    expectRefused (FC::measure (path ("no-data.wav")), "Could not read the audio file: the WAV file has no data chunk.");
}

// The table of WAVs that hold no audio, which the capture reads by the same rule (WavSizeCases.h).
TEST_F (FileCheckWavHeaders, AWavThatHoldsNoAudioIsRefusedWithItsCause)
{
    const auto stereo = pcm16 (twoTones());
    for (const auto& c : qel_test::wavNoAudioCases (stereo))
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (path ("empty.wav").replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        expectRefused (FC::measure (path ("empty.wav")), c.fileCheckReason);
        EXPECT_TRUE (c.fileCheckReason.contains (c.cause));
    }
}

TEST_F (FileCheckWavHeaders, ZeroLengthChunksAreSkipped)
{
    Planar stored;
    const auto data = pcm16 (twoTones(), &stored);
    const std::vector<std::pair<const char*, std::vector<HeaderChunk>>> files = {
        { "between.wav", { { "fmt ", pcm16Format (2) }, { "junk", {} }, { "data", data } } },
        { "before.wav", { { "JUNK", {} }, { "fmt ", pcm16Format (2) }, { "data", data } } },
        { "several.wav", { { "fmt ", pcm16Format (2) }, { "junk", {} }, { "PAD ", {} }, { "fact", juce::MemoryBlock (4, true) }, { "data", data } } },
    };
    for (const auto& [name, chunks] : files)
    {
        SCOPED_TRACE (name);
        writeHeaderChunks (path (name), chunks);
        expectMeasures (FC::measure (path (name)), stored);
    }
}

TEST_F (FileCheckWavHeaders, TheContentDecidesNotTheName)
{
    Planar stored;
    const auto data = pcm16 (twoTones(), &stored);
    writeWavBytes (path ("take.wav"), { 1, 2, 48000, 16 }, data);
    writeWavBytes (path ("take64.wav"), { 1, 2, 48000, 16, 0, 1, true }, data);
    writeAudio (path ("take.flac"), twoTones(), headerTestRate, 16);

    const std::vector<std::pair<const char*, const char*>> copies = {
        { "take.wav", "broadcast.bwf" },
        { "take64.wav", "long.rf64" },
        { "take.wav", "take.wave" },
        { "take.wav", "TAKE.BWF" },
        { "take.wav", "noextension" },
        { "take.flac", "flacdata" },
    };
    for (const auto& [from, to] : copies)
    {
        SCOPED_TRACE (to);
        ASSERT_TRUE (path (from).copyFileTo (path (to)));
        const auto r = FC::measure (path (to));
        ASSERT_EQ (r.state, FC::ScanState::Complete) << r.error;
        EXPECT_EQ (r.frames, (int64_t) stored[0].size());
        EXPECT_NEAR (r.values[FC::SamplePeak], samplePeakDb (stored), 0.01);
    }

    // A name of another kind is refused before the file is opened, whatever it holds.
    for (const char* name : { "song.mp3", "take.aiff", "notes.txt" })
    {
        ASSERT_TRUE (path ("take.wav").copyFileTo (path (name)));
        expectRefused (FC::measure (path (name)), "Supported files: WAV and FLAC.");
    }
}

TEST_F (FileCheckWavHeaders, DamagedFormatChunksAreRefused)
{
    // The reader would take the bytes after a short format chunk for the rest of the format: a
    // stereo file of 240,000 frames whose format chunk is cut to 8 bytes measured as 320,000 frames
    // of silence.
    const auto data = pcm16 ({ sine (0.3, 997.0, headerTestRate, 5.0), sine (0.3, 997.0, headerTestRate, 5.0) });
    for (const int size : { 8, 12, 14, 15 })
    {
        SCOPED_TRACE (size);
        writeHeaderChunks (path ("short-fmt.wav"), { { "fmt ", pcm16Format (2, size) }, { "data", data } });
        const auto r = FC::measure (path ("short-fmt.wav"));
        expectRefused (r, "Could not read the audio file: the WAV format chunk is too short.");
        EXPECT_EQ (r.frames, 0);
    }
}

TEST_F (FileCheckWavHeaders, ChannelCountsBeyondTheLimitAreNamed)
{
    for (const int channels : { 65, 3000, 32768, 65535 })
    {
        SCOPED_TRACE (channels);
        writeHeaderChunks (path ("wide.wav"), { { "fmt ", pcm16Format (channels) }, { "data", juce::MemoryBlock ((size_t) channels * 2 * 4, true) } });
        const auto r = FC::measure (path ("wide.wav"));
        expectRefused (r, "Too many audio channels: the header claims " + juce::String (channels) + "; at most 64 are read.");
        EXPECT_EQ (r.channels, channels);
        EXPECT_EQ ((int) FC::json ({ r }, {})["files"][0]["channels"], channels);
    }

    // 64 channels are read.
    Planar wide (64, sine (0.01, 997.0, headerTestRate, 1.0));
    writeWavBytes (path ("64.wav"), { 1, 64, 48000, 16 }, pcm16 (wide));
    const auto r = FC::measure (path ("64.wav"));
    EXPECT_EQ (r.state, FC::ScanState::Complete) << r.error;
    EXPECT_EQ (r.channels, 64);
}
