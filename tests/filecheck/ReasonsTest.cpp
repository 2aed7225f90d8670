// What the File Check says about a file it cannot read, and how it places the speakers of a WAV file
// whose header names none or fewer than it has channels.

#include "Ebur128Reference.h"
#include "FileCheckFixtures.h"

#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "support/OtherUser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

using namespace file_check_test;

namespace
{
using FC = LoudnessFileCheck;
constexpr double testRate = 48000.0;
constexpr uint16_t extensible = 0xFFFE;

class FileCheckReasons : public ScratchTest
{
protected:
    static void expectFailed (const FC::Result& r, const juce::String& error)
    {
        EXPECT_EQ (r.state, FC::ScanState::Failed);
        EXPECT_EQ (r.error, error);
        for (double v : r.values)
            EXPECT_TRUE (std::isnan (v)) << "partial measurements are never reported";
    }

    // Some bytes of audio data that no test reads as samples.
    static juce::MemoryBlock someData (size_t bytes = 9600)
    {
        juce::MemoryBlock data (bytes);
        for (size_t i = 0; i < bytes; ++i)
            static_cast<uint8_t*> (data.getData())[i] = (uint8_t) (i * 37);
        return data;
    }

    void writeBytes (const char* name, const std::string& bytes) const
    {
        // Replacing a file with no data deletes it.
        path (name).deleteFile();
        ASSERT_TRUE (bytes.empty() ? path (name).create().wasOk() : path (name).replaceWithData (bytes.data(), bytes.size()));
        ASSERT_EQ (path (name).getSize(), (juce::int64) bytes.size());
    }
};

const juce::String muLaw = juce::String::fromUTF8 ("\xc2\xb5-law WAV is not supported.");

// The error a user without permission to read the file gets. Root reads every file, so as root the
// check runs in a child process that has given up root.
juce::String errorWithoutReadPermission (const juce::File& file)
{
    if (::geteuid() != 0)
    {
        ::chmod (file.getFullPathName().toRawUTF8(), 0);
        return FC::measure (file).error;
    }

    ::chmod (file.getParentDirectory().getFullPathName().toRawUTF8(), 0711);
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);
    return juce::String::fromUTF8 (qel_test::runAsNobody ([&file] { return FC::measure (file).error.toStdString(); }).c_str());
}
} // namespace

TEST_F (FileCheckReasons, WavEncodingsTheReaderCannotDecodeAreNamed)
{
    struct Case
    {
        const char* name;
        WavFormat format;
        juce::String error;
    };
    const juce::String doubles = "64-bit float WAV is not supported.";
    const Case cases[] = {
        { "double.wav", { 3, 2, 48000, 64 }, doubles },
        { "double-rf64.wav", { 3, 2, 48000, 64, 0, 1, true }, doubles },
        { "double-extensible.wav", { extensible, 2, 48000, 64, 0x3, 3 }, doubles },
        { "alaw.wav", { 6, 1, 8000, 8 }, "A-law WAV is not supported." },
        { "ulaw.wav", { 7, 1, 8000, 8 }, muLaw },
        { "ulaw-extensible.wav", { extensible, 1, 8000, 8, 0x4, 7 }, muLaw },
        { "ima.wav", { 0x11, 1, 22050, 4 }, "IMA ADPCM WAV is not supported." },
        { "msadpcm.wav", { 2, 2, 44100, 4 }, "MS ADPCM WAV is not supported." },
        { "tag.wav", { 0x1234, 2, 48000, 16 }, "WAV format 0x1234 is not supported." },
        // The reader takes these two and reads no samples, or integers where there are floats: they
        // would measure as noise or silence.
        { "pcm12.wav", { 1, 2, 48000, 12 }, "12-bit PCM WAV is not supported." },
        { "float24.wav", { 3, 2, 48000, 24 }, "24-bit float WAV is not supported." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeWavBytes (path (c.name), c.format, someData());
        expectFailed (FC::measure (path (c.name)), c.error);
    }

    // Wave64 opens with the GUID of its "riff" chunk.
    const uint8_t wave64[] = { 'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00,
                               0x60, 0, 0, 0, 0, 0, 0, 0, 'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11,
                               0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A };
    ASSERT_TRUE (path ("take.wav").replaceWithData (wave64, sizeof (wave64)));
    expectFailed (FC::measure (path ("take.wav")), "Wave64 is not supported.");

    // The encodings the reader decodes are still measured.
    for (const auto& format : { WavFormat { 1, 2, 48000, 16 }, WavFormat { extensible, 2, 48000, 16, 0x3, 1 }, WavFormat { 1, 2, 48000, 16, 0, 1, true } })
    {
        writeWavBytes (path ("pcm.wav"), format, pcm16 ({ sine (0.5, 1000.0, testRate, 1.0), sine (0.5, 1000.0, testRate, 1.0) }));
        const auto r = FC::measure (path ("pcm.wav"));
        EXPECT_EQ (r.state, FC::ScanState::Complete) << r.error;
    }
}

TEST_F (FileCheckReasons, FilesThatCannotBeOpenedOrParsedSayWhy)
{
    using namespace std::string_literals; // the headers hold zero bytes
    struct Case
    {
        const char* name;
        std::string content;
        juce::String error;
    };
    const Case cases[] = {
        { "empty.wav", ""s, "Could not read the audio file: the file is empty." },
        { "text.wav", "Not audio, but a note about it."s, "Could not read the audio file: it is not WAV or FLAC data." },
        { "cut.wav", "RIFF\x24\x10\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00"s, "Could not read the audio file: the header is cut short." },
        { "cut.flac", "fLaC\x00\x00\x00\x22\x10\x00"s, "Could not read the audio file: the header is cut short." },
        { "ogg.flac", "OggS\x00\x02 then a page that is never read"s, "Could not read the audio file: it holds Ogg data, not WAV or FLAC." },
        { "aiff.wav", "FORM\x00\x00\x00\x40"s + "AIFFCOMM and the rest", "Could not read the audio file: it holds AIFF data, not WAV or FLAC." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeBytes (c.name, c.content);
        expectFailed (FC::measure (path (c.name)), c.error);
    }

    // Headers whose fields make no audio.
    writeWavBytes (path ("nochannels.wav"), { 1, 0, 48000, 16 }, someData());
    expectFailed (FC::measure (path ("nochannels.wav")), "The file has no audio channels.");
    writeWavBytes (path ("norate.wav"), { 1, 2, 0, 16 }, someData());
    expectFailed (FC::measure (path ("norate.wav")), "Empty audio or unsupported sample rate (8-384 kHz): the sample rate is 0 Hz.");

    // A WAVE form that ends before any format chunk, with a data chunk only.
    {
        juce::MemoryOutputStream wav;
        wav.write ("RIFF", 4);
        wav.writeInt (4 + 8 + 4);
        wav.write ("WAVEdata", 8);
        wav.writeInt (4);
        wav.writeInt (0);
        ASSERT_TRUE (path ("nofmt.wav").replaceWithData (wav.getData(), wav.getDataSize()));
        expectFailed (FC::measure (path ("nofmt.wav")), "Could not read the audio file: the WAV header has no format chunk.");
    }

    // An MP3 with its tag, named as a WAV.
    {
        juce::MemoryOutputStream mp3;
        mp3.write ("ID3\x03\x00\x00\x00\x00\x00\x0a", 10);
        mp3.writeRepeatedByte (0, 10);
        for (int i = 0; i < 8; ++i)
        {
            mp3.write ("\xff\xfb\x90\x64", 4);
            mp3.writeRepeatedByte (0, 413);
        }
        ASSERT_TRUE (path ("song.wav").replaceWithData (mp3.getData(), mp3.getDataSize()));
        expectFailed (FC::measure (path ("song.wav")), "Could not read the audio file: it holds MP3 data, not WAV or FLAC.");
    }

    expectFailed (FC::measure (path ("missing.wav")), "Could not read the audio file: no such file.");
    ASSERT_TRUE (path ("plain").replaceWithText ("a file, not a folder"));
    expectFailed (FC::measure (path ("plain").getChildFile ("take.wav")), "Could not read the audio file: no such file.");

    writeAudio (path ("locked.wav"), { sine (0.5, 1000.0, testRate, 1.0) }, testRate);
    EXPECT_EQ (errorWithoutReadPermission (path ("locked.wav")), "Could not read the audio file: permission denied.");
}

TEST_F (FileCheckReasons, ChannelsWithoutPositionsAreNeverLeftOut)
{
    // libebur128's channel codes, set explicitly for every channel in the file's order: 0 left out
    // (LFE), 1 and 2 front left and right, 3 front centre, 4 and 5 surround at 110 degrees, 11 and 12
    // side at 90 degrees (those four weigh 1.41), 15 back centre. A channel without a position is
    // measured at weight 1.0, which code 1 gives.
    struct Case
    {
        const char* name;
        WavFormat format;
        std::vector<int> codes;
        juce::String layout;
    };
    const juce::String none = ", assumed: the file gives no speaker positions";
    const Case cases[] = {
        { "1 channel, plain PCM", { 1, 1, 48000, 16 }, { 1 }, "Mono" },
        { "2 channels, plain PCM", { 1, 2, 48000, 16 }, { 1, 2 }, "Stereo" },
        { "3 channels, plain PCM", { 1, 3, 48000, 16 }, { 1, 2, 3 }, "L R C" + none },
        { "3 channels, extensible, mask 0", { extensible, 3, 48000, 16, 0, 1 }, { 1, 2, 3 }, "L R C" + none },
        { "4 channels, plain PCM", { 1, 4, 48000, 16 }, { 1, 2, 4, 5 }, "L R Ls Rs" + none },
        { "4 channels, extensible, mask 0", { extensible, 4, 48000, 16, 0, 1 }, { 1, 2, 4, 5 }, "L R Ls Rs" + none },
        { "5 channels, plain PCM", { 1, 5, 48000, 16 }, { 1, 2, 3, 4, 5 }, "L R C Ls Rs" + none },
        { "6 channels, plain PCM", { 1, 6, 48000, 16 }, { 1, 2, 3, 0, 4, 5 }, "L R C LFE Ls Rs" + none },
        { "7 channels, plain PCM", { 1, 7, 48000, 16 }, { 1, 2, 3, 0, 15, 11, 12 }, "L R C LFE Cs Ls Rs" + none },
        { "8 channels, plain PCM", { 1, 8, 48000, 16 }, { 1, 2, 3, 0, 4, 5, 11, 12 }, "L R C LFE Lb Rb Ls Rs" + none },
        { "10 channels, plain PCM", { 1, 10, 48000, 16 }, std::vector<int> (10, 1), "10 channels at weight 1.0" + none },
        { "12 channels, RF64, mask 0", { extensible, 12, 48000, 16, 0, 1, true }, std::vector<int> (12, 1), "12 channels at weight 1.0" + none },
        { "4 channels, only reserved mask bits", { extensible, 4, 48000, 16, 0x80000000u, 1 }, { 1, 2, 4, 5 }, "L R Ls Rs" + none },
        { "6 channels, mask of stereo", { extensible, 6, 48000, 16, 0x3, 1 }, { 1, 2, 1, 1, 1, 1 }, "L R + 4 channels at weight 1.0, assumed: the channel mask places 2 of 6 channels" },
        { "2 channels, mask of a centre", { extensible, 2, 48000, 16, 0x4, 1 }, { 3, 1 }, "C + 1 channel at weight 1.0, assumed: the channel mask places 1 of 2 channels" },
        // The mask's own speakers: an LFE it names is left out, whatever the channel count.
        { "4 channels, mask of 5.1", { extensible, 4, 48000, 16, 0x3F, 1 }, { 1, 2, 3, 0 }, "L R C Lfe" },
        { "4 channels, mask of front and side pairs", { extensible, 4, 48000, 16, 0x603, 1 }, { 1, 2, 11, 12 }, "L R Lss Rss" },
        // A mask of the speakers a file without positions takes names them as that file's layout.
        { "8 channels, mask of 7.1", { extensible, 8, 48000, 16, 0x63F, 1 }, { 1, 2, 3, 0, 4, 5, 11, 12 }, "L R C LFE Lb Rb Ls Rs" },
        { "4 channels, mask 0x33", { extensible, 4, 48000, 16, 0x33, 1 }, { 1, 2, 4, 5 }, "Quadraphonic" },
        { "6 channels, mask 0x3F", { extensible, 6, 48000, 16, 0x3F, 1 }, { 1, 2, 3, 0, 4, 5 }, "5.1 Surround" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every channel has its own level, so a channel placed or weighted wrongly changes the reading.
        Planar signal;
        for (int ch = 0; ch < c.format.channels; ++ch)
            signal.push_back (sine (0.04 + 0.03 * ch, 500.0 + 150.0 * ch, testRate, 4.0));
        Planar stored;
        const auto file = path ("untagged.wav");
        writeWavBytes (file, c.format, pcm16 (signal, &stored));

        const auto r = FC::measure (file);
        ASSERT_EQ (r.state, FC::ScanState::Complete) << r.error;
        EXPECT_EQ (r.channels, c.format.channels);
        EXPECT_EQ (r.layout, c.layout);
        EXPECT_EQ (r.layoutAssumed, c.layout.contains ("assumed"));
        ASSERT_EQ (c.codes.size(), (size_t) c.format.channels);
        const auto reference = measureWithLibebur128 (interleave (stored), (unsigned) c.format.channels, 48000, c.codes, true);
        EXPECT_NEAR (r.values[FC::Integrated], reference.integrated, 0.01);
        EXPECT_NEAR (r.values[FC::Lra], reference.range, 0.05);
        EXPECT_TRUE (r.unavailable[FC::Integrated].isEmpty());
    }
}

TEST_F (FileCheckReasons, FlacChannelsFollowTheOrderOfTheFlacFormat)
{
    // FLAC fixes its channel order by the count: for seven channels L R C LFE Cs Ls Rs, for eight
    // L R C LFE Lb Rb Ls Rs (the audio library's own sets for these counts have no LFE in seven
    // channels and put the back pair last). Codes as in ChannelsWithoutPositionsAreNeverLeftOut.
    const std::vector<std::pair<int, std::vector<int>>> cases = { { 7, { 1, 2, 3, 0, 15, 11, 12 } }, { 8, { 1, 2, 3, 0, 4, 5, 11, 12 } } };
    for (const auto& [channels, codes] : cases)
    {
        SCOPED_TRACE (channels);
        Planar signal;
        for (int ch = 0; ch < channels; ++ch)
            signal.push_back (sine (0.04 + 0.03 * ch, 500.0 + 150.0 * ch, testRate, 4.0));
        const auto stored = writeAudio (path ("surround.flac"), signal, testRate);
        const auto r = FC::measure (path ("surround.flac"));
        ASSERT_EQ (r.state, FC::ScanState::Complete) << r.error;
        EXPECT_FALSE (r.layoutAssumed);
        const auto reference = measureWithLibebur128 (interleave (stored), (unsigned) channels, 48000, codes, true);
        EXPECT_NEAR (r.values[FC::Integrated], reference.integrated, 0.01);
    }
}

TEST_F (FileCheckReasons, UnavailableMetricsSayWhy)
{
    const auto tone = [] (double seconds, double amplitude = 0.25) { return sine (amplitude, 1000.0, testRate, seconds); };
    const std::vector<float> silence (192000);
    Planar lfeOnly (6, silence);
    lfeOnly[3] = tone (4.0);

    struct Case
    {
        const char* name;
        Planar signal;
        juce::String integrated, lra;
    };
    const Case cases[] = {
        { "silence.wav", { silence, silence }, "the audio is silent", "the audio is silent" },
        { "blip.wav", { tone (0.3), tone (0.3) }, "shorter than 400 ms", "shorter than 400 ms" },
        { "whisper.wav", { tone (4.0, 1.0e-4), tone (4.0, 1.0e-4) }, "the loudness stays below the -70 LUFS gate", "the loudness stays below the -70 LUFS gate" },
        { "lfe.wav", lfeOnly, "the channels that count toward loudness are silent", "the channels that count toward loudness are silent" },
        { "sting.wav", { tone (2.0), tone (2.0) }, "", "shorter than 3 seconds" },
        { "chapter.wav", { tone (4.0), tone (4.0) }, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = c.signal.size() == 6 ? std::optional (juce::AudioChannelSet::create5point1()) : std::nullopt;
        writeAudio (path (c.name), c.signal, testRate, 24, layout);
        const auto r = FC::measure (path (c.name));
        ASSERT_EQ (r.state, FC::ScanState::Complete) << r.error;
        EXPECT_EQ (r.unavailable[FC::Integrated], c.integrated);
        EXPECT_EQ (r.unavailable[FC::Lra], c.lra);
        EXPECT_EQ (std::isnan (r.values[FC::Integrated]), c.integrated.isNotEmpty());
        EXPECT_EQ (std::isnan (r.values[FC::Lra]), c.lra.isNotEmpty());
        for (const auto metric : { FC::Rms, FC::SamplePeak, FC::TruePeak })
            EXPECT_TRUE (r.unavailable[(size_t) metric].isEmpty());
    }

    // Only an LFE: nothing counts toward loudness. Channels the mask leaves without a position do.
    writeWavBytes (path ("lfe.wav"), { extensible, 1, 48000, 16, 0x8, 1 }, pcm16 ({ tone (4.0) }));
    const auto lfe = FC::measure (path ("lfe.wav"));
    ASSERT_EQ (lfe.state, FC::ScanState::Complete) << lfe.error;
    EXPECT_EQ (lfe.unavailable[FC::Integrated], "the file has only LFE channels");
    writeWavBytes (path ("lfe-and-unplaced.wav"), { extensible, 3, 48000, 16, 0x8, 1 }, pcm16 (Planar (3, tone (4.0))));
    const auto unplaced = FC::measure (path ("lfe-and-unplaced.wav"));
    ASSERT_EQ (unplaced.state, FC::ScanState::Complete) << unplaced.error;
    EXPECT_TRUE (std::isfinite (unplaced.values[FC::Integrated]));
}
