// Every format the program reads, whole and damaged, through its three readers: the File Check
// (WAV and FLAC), the capture and the processor's own load. Each damaged file is refused by every
// reader that takes its format, for one reason, or (an Ogg stream cut where its pages end, which
// nothing in the format can contradict) read by all of them as the shorter file it is; no reader
// passes damage off as the whole file or as silence.

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "PluginCaptureAudioFile/PluginCaptureAudioFile.h"
#include "PluginCheckedAudioReader/PluginCheckedAudioReader.h"
#include "PluginRunMode/PluginRunMode.h"
#include "support/ScratchFolder.h"

#include "TestAudio.h"

#include <FLAC/stream_decoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

namespace formats_test
{
constexpr double hostRate = 48000.0;
constexpr const char* decoding = PluginCheckedAudioReader::decodingFailed;
constexpr const char* lowRate = "Empty audio or unsupported sample rate (8-384 kHz): the sample rate is 4000 Hz.";
// A cut Ogg stream may end where a page ends: then it is read, shorter.
constexpr const char* shorter = "(shorter)";

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

juce::MemoryBlock first (const juce::MemoryBlock& bytes, size_t count)
{
    return juce::MemoryBlock (bytes.getData(), std::min (count, bytes.getSize()));
}

uint8_t* at (juce::MemoryBlock& bytes, size_t offset)
{
    return static_cast<uint8_t*> (bytes.getData()) + offset;
}

// Every step-th byte from `from` on, changed.
juce::MemoryBlock overwritten (juce::MemoryBlock bytes, size_t from, size_t step)
{
    for (size_t i = from; i < bytes.getSize(); i += step)
        *at (bytes, i) ^= 0x5A;
    return bytes;
}

// Where a four-byte mark first occurs from `from` on; 0 when nowhere.
size_t find (const juce::MemoryBlock& bytes, const char* mark, size_t from = 0)
{
    for (size_t i = from; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (bytes.getData()) + i, mark, 4) == 0)
            return i;
    return 0;
}

void putBigEndian (juce::MemoryBlock& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        *at (bytes, offset + (size_t) i) = (uint8_t) (value >> (24 - 8 * i));
}

// The offsets of the Ogg pages of a stream, from its start to where the pages stop.
std::vector<size_t> oggPages (const juce::MemoryBlock& bytes)
{
    std::vector<size_t> pages;
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    for (size_t page = 0; page + 27 <= bytes.getSize() && std::memcmp (data + page, "OggS", 4) == 0;)
    {
        pages.push_back (page);
        const size_t segments = data[page + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += data[page + 27 + i];
        page += 27 + segments + body;
    }
    return pages;
}

// Gives the Ogg page at `page` the checksum of what it holds now, as an encoder writing it would.
void resealOggPage (juce::MemoryBlock& bytes, size_t page)
{
    auto* data = at (bytes, page);
    size_t size = 27 + data[26];
    for (size_t i = 0; i < data[26]; ++i)
        size += data[27 + i];
    std::memset (data + 22, 0, 4);
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (uint32_t) data[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        data[22 + i] = (uint8_t) (crc >> (8 * i));
}

juce::MemoryBlock joined (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    auto both = a;
    both.append (b.getData(), b.getSize());
    return both;
}

// The frames of the audio in a WAV file, and the audio; -1 and nothing where it is not one.
int64_t wavFrames (const juce::File& file, juce::AudioBuffer<float>* audio = nullptr)
{
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return -1;
    if (audio != nullptr)
    {
        audio->setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (audio, 0, audio->getNumSamples(), 0, true, true);
    }
    return reader->lengthInSamples;
}

// The audio of a file as PluginCheckedAudioReader reads it whole; nothing where it refuses it.
juce::AudioBuffer<float> readChecked (const juce::File& file)
{
    PluginCheckedAudioReader reader;
    if (reader.open (file, PluginCheckedAudioReader::Formats::all).isNotEmpty())
        return {};
    juce::AudioBuffer<float> audio (reader.getChannels(), (int) reader.getFrames());
    if (reader.read (audio, 0, audio.getNumSamples()).isNotEmpty())
        return {};
    return audio;
}

// Where each frame of a FLAC file starts, and where its last frame ends, as libFLAC decodes it.
std::vector<size_t> flacFrameBounds (const juce::File& file)
{
    struct Bounds
    {
        std::vector<size_t> offsets;
        static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder* decoder, const FLAC__Frame*, const FLAC__int32* const[],
                                                     void* client)
        {
            FLAC__uint64 end = 0;
            FLAC__stream_decoder_get_decode_position (decoder, &end);
            static_cast<Bounds*> (client)->offsets.push_back ((size_t) end);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
    } bounds;
    auto* decoder = FLAC__stream_decoder_new();
    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), Bounds::write, nullptr, Bounds::error, &bounds)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        FLAC__stream_decoder_process_until_end_of_metadata (decoder);
        FLAC__uint64 audioStart = 0;
        FLAC__stream_decoder_get_decode_position (decoder, &audioStart);
        bounds.offsets.push_back ((size_t) audioStart);
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
    }
    FLAC__stream_decoder_delete (decoder);
    return bounds.offsets;
}

struct Case
{
    juce::String name;
    juce::String fileName; // its extension names the format
    juce::MemoryBlock bytes;
    juce::String reason; // empty: read whole; `shorter`: read whole or shorter, or refused as damaged
    juce::String note;   // what a reader is told although it reads the file
};

class Formats : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (PluginRunMode::isTestMode());
        folder = qel_test::makeScratchFolder ("qel-formats");
        processor = std::make_unique<LoudnessAudioProcessor> ("QELTest");
        processor->setRateAndBufferSizeDetails (hostRate, 512);
        processor->prepareToPlay (hostRate, 512);
    }

    void TearDown() override
    {
        processor.reset();
        folder.deleteRecursively();
    }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::MemoryBlock encode (const juce::StringArray& arguments, const juce::String& output)
    {
        EXPECT_TRUE (qel_test::runEncoder (arguments, file (output)));
        return bytesOf (file (output));
    }

    // The frames Debian's ffmpeg decodes from a file, the reference a reader is held against, and
    // its audio.
    int64_t reference (const juce::File& input, juce::AudioBuffer<float>* audio = nullptr)
    {
        const auto decoded = file (input.getFileNameWithoutExtension() + "-reference.wav");
        EXPECT_TRUE (qel_test::runEncoder (
            { "ffmpeg", "-v", "error", "-y", "-i", input.getFullPathName(), "-c:a", "pcm_f32le", decoded.getFullPathName() }, decoded));
        return wavFrames (decoded, audio);
    }

    // The frames the reader takes it for, or -1 when it refused it; the expected outcome checked.
    int64_t check (const Case& c)
    {
        SCOPED_TRACE (c.name.toStdString());
        const auto path = file ("input").getChildFile (c.fileName);
        path.getParentDirectory().createDirectory();
        EXPECT_TRUE (path.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const bool mayBeShorter = c.reason == shorter;

        // The File Check measures WAV and FLAC, and refuses the other names.
        const auto measured = LoudnessFileCheck::measure (path);
        int64_t checkedFrames = -1;
        if (PluginCheckedAudioReader::hasSupportedName (path))
        {
            if (c.reason.isEmpty())
            {
                EXPECT_EQ (measured.state, LoudnessFileCheck::ScanState::Complete) << measured.error;
                EXPECT_EQ (measured.note, c.note);
                checkedFrames = measured.frames;
            }
            else
            {
                EXPECT_EQ (measured.state, LoudnessFileCheck::ScanState::Failed);
                EXPECT_EQ (measured.error, c.reason == decoding ? "Audio decoding failed; partial measurements were discarded." : c.reason);
            }
        }
        else
        {
            EXPECT_EQ (measured.error, PluginCheckedAudioReader::unsupportedName);
        }

        // The capture reads every format.
        PluginCaptureAudioFile capture;
        const bool captured = capture.openInputs (path.getFullPathName(), {}, 1);
        const auto captureFrames = captured ? capture.getMainInfo().length : -1;
        if (c.reason.isEmpty() || mayBeShorter)
        {
            if (captured || ! mayBeShorter)
            {
                EXPECT_TRUE (captured) << capture.getLastError();
                EXPECT_EQ (capture.getInputNotes().joinIntoString ("|"),
                           c.note.isEmpty() ? juce::String() : "the capture input " + path.getFullPathName() + ": " + c.note);
            }
            else
            {
                // Cut before its first page of audio ends, it holds none.
                const auto why = capture.getLastError().fromFirstOccurrenceOf (path.getFullPathName() + ": ", false, false);
                EXPECT_TRUE (why == decoding || why == "Empty audio or unsupported sample rate (8-384 kHz): the file holds no audio frames.")
                    << why;
            }
        }
        else
        {
            EXPECT_FALSE (captured);
            EXPECT_EQ (capture.getLastError(), "Cannot use the capture input " + path.getFullPathName() + ": " + c.reason);
        }
        if (checkedFrames >= 0)
        {
            EXPECT_EQ (captureFrames, checkedFrames) << "the capture and the File Check read different lengths";
        }

        // The processor's load reads as the capture does.
        auto& audio = processor->getAudioFile();
        processor->openAudioFiles (juce::StringArray (path.getFullPathName()));
        if (captured)
        {
            EXPECT_TRUE (audio.isFileLoaded()) << audio.getLastError();
            EXPECT_EQ ((int64_t) audio.length, captureFrames);
        }
        else
        {
            // For the same reason; a WAV or AIFF cut short is named so before its samples are read.
            EXPECT_FALSE (audio.isFileLoaded());
            const auto& error = audio.getLastError();
            EXPECT_TRUE (error.contains (capture.getLastError().fromFirstOccurrenceOf (path.getFullPathName() + ": ", false, false))
                         || (c.reason == decoding && (error.contains ("it is cut short") || error.contains ("The file is truncated or damaged"))))
                << error << " | " << capture.getLastError();
        }
        processor->closeAudioFile();
        return captureFrames;
    }

    juce::File folder;
    std::unique_ptr<LoudnessAudioProcessor> processor;
};

TEST_F (Formats, EveryFormatIsReadWholeOrRefusedAlikeByTheFileCheckTheCaptureAndTheLoad)
{
    const int frames = 3 * 48000;
    const auto source = qel_test::makeTestSignal (2, frames, hostRate);
    const auto wavFile = file ("source.wav");
    ASSERT_TRUE (qel_test::writeWav (wavFile, source, hostRate, 16));
    const auto wav = bytesOf (wavFile);
    const auto slow = file ("slow.wav");
    ASSERT_TRUE (qel_test::writeWav (slow, qel_test::makeTestSignal (2, 8000, 4000.0), 4000.0, 16));

    juce::MemoryBlock aiff, slowAiff;
    for (const auto& [bytes, rate] : { std::pair { &aiff, hostRate }, std::pair { &slowAiff, 4000.0 } })
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::AiffAudioFormat().createWriterFor (new juce::MemoryOutputStream (*bytes, false), rate, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (source, 0, rate == hostRate ? frames : 8000));
    }

    const auto wavPath = wavFile.getFullPathName();
    const auto flac = encode ({ "flac", "--silent", "-f", "-o", file ("a.flac").getFullPathName(), wavPath }, "a.flac");
    const auto slowFlac = encode ({ "flac", "--silent", "-f", "-o", file ("slow.flac").getFullPathName(), slow.getFullPathName() }, "slow.flac");
    // A FLAC written into a pipe: STREAMINFO gives no length. A short one ends where a frame ends, as
    // one cut there would.
    const auto piped = [this, &wavPath] (const char* name, const char* seconds) {
        return encode ({ "bash", "-c", juce::String ("ffmpeg -v error -i '") + wavPath + "' -t " + seconds + " -c:a flac -f flac - > '" + file (name).getFullPathName() + "'" },
                       name);
    };
    const auto noLength = piped ("nolength.flac", "3");
    const auto noLengthShort = piped ("nolength-short.flac", "1.5");
    const auto ogg = encode ({ "oggenc", "--quiet", "-q", "4", "-o", file ("a.ogg").getFullPathName(), wavPath }, "a.ogg");
    const auto opus = encode ({ "opusenc", "--quiet", "--bitrate", "96", wavPath, file ("a.opus").getFullPathName() }, "a.opus");
    // 128 kbit/s at 48 kHz: frames of 384 bytes, the first of them the encoder's Info frame.
    const auto mp3 = encode ({ "lame", "--quiet", "-b", "128", wavPath, file ("a.mp3").getFullPathName() }, "a.mp3");
    // MPEG-2 and 2.5: frames of 576 samples.
    const auto mp3At22 = encode ({ "lame", "--quiet", "--resample", "22.05", "-b", "64", wavPath, file ("22.mp3").getFullPathName() }, "22.mp3");
    const auto mp3At8 = encode ({ "lame", "--quiet", "--resample", "8", "-b", "32", wavPath, file ("8.mp3").getFullPathName() }, "8.mp3");
    const auto mp3Crc = encode ({ "lame", "--quiet", "-p", "-b", "128", wavPath, file ("crc.mp3").getFullPathName() }, "crc.mp3");
    // Links for chained Ogg streams (each with a serial number of its own): one of another rate, and
    // mono ones.
    const auto rate44 = file ("44.wav"), mono = file ("mono.wav");
    ASSERT_TRUE (qel_test::writeWav (rate44, qel_test::makeTestSignal (2, 44100, 44100.0), 44100.0, 16));
    ASSERT_TRUE (qel_test::writeWav (mono, qel_test::makeTestSignal (1, 48000, hostRate), hostRate, 16));
    const auto ogg44 = encode ({ "oggenc", "--quiet", "--serial", "44", "-o", file ("44.ogg").getFullPathName(), rate44.getFullPathName() }, "44.ogg");
    const auto oggMono = encode ({ "oggenc", "--quiet", "--serial", "1", "-o", file ("mono.ogg").getFullPathName(), mono.getFullPathName() }, "mono.ogg");
    const auto oggAgain = encode ({ "oggenc", "--quiet", "--serial", "2", "-o", file ("again.ogg").getFullPathName(), rate44.getFullPathName() }, "again.ogg");
    const auto opusMono = encode ({ "opusenc", "--quiet", "--serial", "1", mono.getFullPathName(), file ("mono.opus").getFullPathName() }, "mono.opus");
    ASSERT_FALSE (HasFailure());

    juce::AudioBuffer<float> loud (2, 9600);
    loud.clear();
    for (int i = 0; i < 9600; ++i)
        loud.setSample (0, i, 4.0f * (float) std::sin (i * 0.05)); // +12 dBFS: a float file may go over full scale
    const auto loudFile = file ("loud.wav");
    ASSERT_TRUE (qel_test::writeWav (loudFile, loud, hostRate, 32));
    loud.setSample (1, 4800, 1.0e38f); // finite, but its square overflows
    const auto overloudFile = file ("overloud.wav");
    ASSERT_TRUE (qel_test::writeWav (overloudFile, loud, hostRate, 32));

    const auto note = juce::String ("the FLAC header gives no length (its STREAMINFO total sample count is 0); the audio was read to the end of the file");
    std::vector<Case> cases;
    const auto add = [&cases] (juce::String name, juce::String fileName, juce::MemoryBlock bytes, juce::String reason, juce::String noteText = {}) {
        cases.push_back ({ std::move (name), std::move (fileName), std::move (bytes), std::move (reason), std::move (noteText) });
    };
    const auto cuts = [&] (const char* format, const char* fileName, const juce::MemoryBlock& whole, const char* reason) {
        for (const auto fraction : { 0.1, 0.5, 0.9 })
            add (juce::String (format) + " cut at " + juce::String (fraction), fileName, first (whole, (size_t) (fraction * (double) whole.getSize()) + 7),
                 reason);
        add (juce::String (format) + " a byte short", fileName, first (whole, whole.getSize() - 1), reason);
    };

    // WAV
    add ("WAV", "a.wav", wav, {});
    cuts ("WAV", "a.wav", wav, decoding);
    {
        auto longer = wav;
        const auto data = find (wav, "data");
        const auto size = juce::ByteOrder::littleEndianInt (at (longer, data + 4)) + 4 * 100;
        for (int i = 0; i < 4; ++i)
            *at (longer, data + 4 + (size_t) i) = (uint8_t) (size >> (8 * i));
        add ("WAV whose header gives more frames than its data holds", "a.wav", longer, decoding);
    }
    add ("WAV at 4 kHz", "a.wav", bytesOf (slow), lowRate);
    add ("float WAV over full scale", "a.wav", bytesOf (loudFile), {});
    add ("float WAV with a sample of +760 dBFS", "a.wav", bytesOf (overloudFile), PluginCheckedAudioReader::sampleTooLoud);

    // AIFF: every frame its COMM chunk gives must be there, as in a WAV.
    add ("AIFF", "a.aiff", aiff, {});
    cuts ("AIFF", "a.aiff", aiff, decoding);
    {
        auto longer = aiff;
        const auto comm = find (aiff, "COMM");
        putBigEndian (longer, comm + 10, (uint32_t) frames + 100);
        add ("AIFF whose COMM chunk gives more frames than its sound data holds", "a.aiff", longer, decoding);
    }
    add ("AIFF at 4 kHz", "a.aiff", slowAiff, lowRate);
    {
        auto unnamed = aiff;
        std::memcpy (at (unnamed, find (aiff, "COMM")), "XXXX", 4);
        add ("AIFF whose COMM chunk is unnamed", "a.aiff", unnamed, "Could not read the audio file: the AIFF header is damaged.");
    }

    // FLAC
    add ("FLAC", "a.flac", flac, {});
    cuts ("FLAC", "a.flac", flac, decoding);
    add ("FLAC overwritten every 997 bytes", "a.flac", overwritten (flac, 4096, 997), decoding);
    {
        auto flipped = flac;
        *at (flipped, flac.getSize() / 2) ^= 0x01;
        add ("FLAC with a bit flipped in the middle", "a.flac", flipped, decoding);
    }
    {
        // STREAMINFO's total samples: the low 36 bits of its bytes 10 to 17, after the marker and the
        // block's header.
        auto longer = flac;
        uint64_t fields = 0;
        for (size_t i = 18; i < 26; ++i)
            fields = fields << 8 | *at (longer, i);
        fields += 4096;
        for (size_t i = 26; i-- > 18; fields >>= 8)
            *at (longer, i) = (uint8_t) fields;
        add ("FLAC whose STREAMINFO gives more frames than it holds", "a.flac", longer, decoding);
        for (const uint32_t wrongRate : { 44100u, 96000u })
        {
            auto edited = flac;
            *at (edited, 18) = (uint8_t) (wrongRate >> 12);
            *at (edited, 19) = (uint8_t) (wrongRate >> 4);
            *at (edited, 20) = (uint8_t) ((*at (edited, 20) & 0x0F) | ((wrongRate & 0xF) << 4));
            add ("FLAC whose STREAMINFO says " + juce::String (wrongRate) + " Hz, its frames 48000 Hz", "a.flac", edited, decoding);
        }
        // Channels less one in bits 1 to 3 of byte 20, bits per sample less one across bytes 20 and 21.
        auto mono = flac;
        *at (mono, 20) = (uint8_t) (*at (mono, 20) & ~0x0E);
        add ("FLAC whose STREAMINFO says 1 channel, its frames 2", "a.flac", mono, decoding);
        auto wider = flac;
        *at (wider, 20) = (uint8_t) (*at (wider, 20) | 0x01);
        *at (wider, 21) = (uint8_t) ((*at (wider, 21) & 0x0F) | 0x70);
        add ("FLAC whose STREAMINFO says 24 bits, its frames 16", "a.flac", wider, decoding);
    }
    add ("FLAC at 4 kHz", "a.flac", slowFlac, lowRate);
    add ("FLAC with no length", "a.flac", noLength, {}, note);
    add ("FLAC with no length ending at a frame's end", "a.flac", noLengthShort, {}, note);
    for (const auto fraction : { 0.5, 0.9 })
        add ("FLAC with no length cut inside a frame at " + juce::String (fraction), "a.flac",
             first (noLength, (size_t) (fraction * (double) noLength.getSize())), decoding);

    // Ogg Vorbis and Opus: every error the decoder reports refuses the file; a stream cut where a
    // page ends reads as the shorter stream.
    for (const auto& [format, fileName, whole] : { std::tuple { "Ogg Vorbis", "a.ogg", ogg }, std::tuple { "Opus", "a.opus", opus } })
    {
        add (format, fileName, whole, {});
        cuts (format, fileName, whole, shorter);
        add (juce::String (format) + " overwritten every 997 bytes", fileName, overwritten (whole, 4096, 997), decoding);
        auto damagedPage = whole;
        *at (damagedPage, whole.getSize() / 2) ^= 0x5A;
        add (juce::String (format) + " with a byte changed in the middle", fileName, damagedPage, decoding);
    }
    // Ogg Vorbis, as .ogg, holding Opus; the content decides, whatever the name.
    add ("Opus named .ogg", "b.ogg", opus, {});
    add ("Opus named .mp3", "b.mp3", opus, {});
    add ("Ogg Vorbis named .opus", "b.opus", ogg, {});
    // Damage where the decoders find no page to report it on is damage all the same.
    for (const auto& [format, fileName, whole] : { std::tuple { "Ogg Vorbis", "a.ogg", ogg }, std::tuple { "Opus", "a.opus", opus } })
    {
        const auto pages = oggPages (whole);
        ASSERT_GT (pages.size(), 3u) << format;
        auto everyPage = whole, audioPages = whole, header = whole;
        for (size_t i = 0; i < pages.size(); ++i)
        {
            *at (everyPage, pages[i] + 22) ^= 0xFF;
            if (i >= 2)
                *at (audioPages, pages[i] + 22) ^= 0xFF;
        }
        add (juce::String (format) + " whose every page fails its checksum", fileName, everyPage, decoding);
        add (juce::String (format) + " whose every page of audio fails its checksum", fileName, audioPages, decoding);
        // The identification header gives no channels, its page sealed as if written so.
        *at (header, pages[0] + 28 + (juce::String (format) == "Opus" ? 9 : 11)) = 0;
        resealOggPage (header, pages[0]);
        add (juce::String (format) + " whose header gives no channels", fileName, header,
             juce::String ("Could not read the audio file: the ") + format + " header is damaged.");
    }
    // Chained streams are read as one while they keep their rate and channels; one that changes
    // them is refused, with what changes.
    add ("Ogg Vorbis chained with another", "a.ogg", joined (ogg44, oggAgain), {});
    add ("Ogg Vorbis chained with one at 44.1 kHz", "a.ogg", joined (ogg, ogg44),
         "Could not read the audio file: the Ogg Vorbis file changes sample rate between its chained streams (48000 Hz, then 44100 Hz).");
    add ("Ogg Vorbis chained with a mono one", "a.ogg", joined (ogg, oggMono),
         "Could not read the audio file: the Ogg Vorbis file changes channel count between its chained streams (2, then 1).");
    add ("Opus chained with a mono one", "a.opus", joined (opus, opusMono),
         "Could not read the audio file: the Opus file changes channel count between its chained streams (2, then 1).");

    // MP3: the frames must follow one another to the end, a CRC must match where there is one.
    add ("MP3", "a.mp3", mp3, {});
    for (const auto frame : { 10, 100 })
        add ("MP3 cut inside frame " + juce::String (frame), "a.mp3", first (mp3, (size_t) frame * 384 + 100), decoding);
    add ("MP3 a byte short", "a.mp3", first (mp3, mp3.getSize() - 1), decoding);
    {
        auto broken = mp3;
        *at (broken, 10 * 384 + 1) = 0x00; // frame 10's header
        add ("MP3 with a frame header overwritten", "a.mp3", broken, decoding);
        // The frames after the Info frame are its count; another count is of a file cut, joined or
        // edited since it was written, and the reader would read it to that count.
        const auto info = find (mp3, "Info");
        ASSERT_GT (info, 0u);
        const auto stated = juce::ByteOrder::bigEndianInt (at (broken, info + 8));
        for (const int more : { 50, -50 })
        {
            auto edited = mp3;
            putBigEndian (edited, info + 8, (uint32_t) ((int) stated + more));
            add ("MP3 whose Info frame gives " + juce::String (std::abs (more)) + (more > 0 ? " frames more" : " frames fewer") + " than it holds",
                 "a.mp3", edited,
                 "Audio decoding failed: the MP3's Info frame gives " + juce::String ((int) stated + more) + " frames and the file holds "
                     + juce::String (stated) + ".");
        }
    }
    {
        // An ID3 tag, then nothing the decoder takes for a frame.
        juce::MemoryBlock tagOnly ("ID3\x03\0\0\0\0\0\0", 10);
        tagOnly.setSize (4000, true);
        add ("MP3 holding a tag and no frame", "a.mp3", tagOnly, "Could not read the audio file: the MP3 data holds no frame that can be read.");
    }
    add ("MP3 with CRCs", "a.mp3", mp3Crc, {});
    add ("MP3 at 22.05 kHz", "a.mp3", mp3At22, {});
    add ("MP3 at 8 kHz", "a.mp3", mp3At8, {});
    {
        auto broken = mp3Crc;
        *at (broken, 10 * 384 + 8) ^= 0x10; // frame 10's side information, after its CRC
        add ("MP3 with a CRC that fails", "a.mp3", broken, decoding);
    }

    int64_t oggFrames = 0, opusFrames = 0;
    int shorterRead = 0;
    for (const auto& c : cases)
    {
        const auto read = check (c);
        if (c.name == "Ogg Vorbis")
            oggFrames = read;
        if (c.name == "Opus")
            opusFrames = read;
        // Three seconds and the encoder's delay and padding, at the file's rate.
        if (c.name == "MP3 at 22.05 kHz" || c.name == "MP3 at 8 kHz")
            EXPECT_NEAR ((double) read, 3.0 * (c.name.contains ("22") ? 22050.0 : 8000.0), 2 * 1152.0) << c.name;
        if (c.reason == shorter && read >= 0)
        {
            ++shorterRead;
            EXPECT_LT (read, c.fileName.endsWith (".ogg") ? oggFrames : opusFrames) << c.name << ": a cut stream read as long as the whole";
        }
    }
    EXPECT_GE (shorterRead, 4) << "cut Ogg streams are meant to read as shorter ones where no error is reported";
}

// An MP3 is read to the frames it holds, whatever their sizes, as the reference decoder reads it:
// no Info or Xing frame gives its length where an encoder wrote into a pipe or parts were joined.
// Before, the reader took the file's size over its first frame's size for the length: a VBR file
// written into a pipe read 2.1 of its 5.04 s, a 320 kbit/s part joined to a 32 kbit/s part 4.15
// of 5.14 s, each passing as whole, and the other way round (a small first frame) the file was
// refused. Where an encoder wrote a LAME Info frame, the reference leaves out the delay and padding
// it gives and the reader does not.
TEST_F (Formats, AnMp3IsReadToTheFramesItHoldsAsTheReferenceDecoderReadsIt)
{
    // Noise: VBR frames of every size.
    const auto noise = [] (double rate, double seconds) {
        juce::AudioBuffer<float> buffer (2, (int) (rate * seconds));
        juce::Random random (17);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
        return buffer;
    };
    const auto source44 = file ("noise44.wav"), source48 = file ("noise48.wav");
    ASSERT_TRUE (qel_test::writeWav (source44, noise (44100.0, 5.04), 44100.0, 16));
    ASSERT_TRUE (qel_test::writeWav (source48, noise (48000.0, 5.04), 48000.0, 16));
    const auto ffmpeg = [this] (const juce::String& arguments, const juce::String& name) {
        encode ({ "bash", "-c", "ffmpeg -v error -y " + arguments.replace ("OUT", "'" + file (name).getFullPathName() + "'") }, name);
        return file (name);
    };
    const auto in44 = "-i '" + source44.getFullPathName() + "' ", in48 = "-i '" + source48.getFullPathName() + "' ";
    const auto pipe44 = ffmpeg (in44 + "-c:a libmp3lame -q:a 2 -f mp3 - | cat > OUT", "pipe44.mp3");
    const auto pipe48 = ffmpeg (in48 + "-c:a libmp3lame -q:a 2 -f mp3 - | cat > OUT", "pipe48.mp3");
    // Parts with and without the ID3v2 tag the encoder writes first, which joined lies between frames.
    const auto a320 = ffmpeg (in44 + "-t 4 -c:a libmp3lame -b:a 320k -write_xing 0 OUT", "a320.mp3");
    const auto b32 = ffmpeg (in44 + "-ss 4 -c:a libmp3lame -b:a 32k -write_xing 0 OUT", "b32.mp3");
    const auto a320bare = ffmpeg (in44 + "-t 4 -c:a libmp3lame -b:a 320k -write_xing 0 -id3v2_version 0 OUT", "a320bare.mp3");
    const auto b32bare = ffmpeg (in44 + "-ss 4 -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0 OUT", "b32bare.mp3");
    // A part that begins with the encoder's Xing frame, with and without its tag: joined after another,
    // that frame is one of silence among the audio, as the reference decodes it.
    const auto b32xing = ffmpeg (in44 + "-ss 4 -c:a libmp3lame -b:a 32k OUT", "b32xing.mp3");
    const auto b32xingBare = ffmpeg (in44 + "-ss 4 -c:a libmp3lame -b:a 32k -id3v2_version 0 OUT", "b32xingbare.mp3");
    const auto lame = file ("lame.mp3");
    encode ({ "lame", "--quiet", "-b", "128", source48.getFullPathName(), lame.getFullPathName() }, "lame.mp3");
    const auto vbrLame = file ("lamevbr.mp3");
    encode ({ "lame", "--quiet", "-V", "2", source44.getFullPathName(), vbrLame.getFullPathName() }, "lamevbr.mp3");
    ASSERT_FALSE (HasFailure());

    const auto joined = [] (const juce::File& first, const juce::File& second) {
        auto bytes = bytesOf (first);
        bytes.append (bytesOf (second).getData(), (size_t) second.getSize());
        return bytes;
    };
    // The delay and padding a LAME Info frame gives: 12 bits each, 141 bytes after its mark.
    const auto lameTrim = [] (const juce::MemoryBlock& bytes) -> int64_t {
        const auto info = std::max (find (bytes, "Info"), find (bytes, "Xing"));
        const auto* b = static_cast<const uint8_t*> (bytes.getData()) + info + 141;
        return info > 0 ? (int64_t) ((b[0] << 4 | b[1] >> 4) + ((b[1] & 0x0F) << 8 | b[2])) : -1;
    };

    struct Mp3Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        int64_t frames; // what the reader must read
    };
    std::vector<Mp3Case> cases;
    const auto referenceOf = [this] (const juce::MemoryBlock& bytes, const char* name) {
        const auto path = file (name);
        path.replaceWithData (bytes.getData(), bytes.getSize());
        return reference (path);
    };
    for (const auto& [name, mp3] : { std::pair { "VBR at 44.1 kHz written into a pipe", pipe44 }, std::pair { "VBR at 48 kHz written into a pipe", pipe48 } })
        cases.push_back ({ name, bytesOf (mp3), reference (mp3) });
    // The reference, decoding a join, loses the first frame after the tag between the parts: each
    // part is held against it alone.
    const auto parts = reference (a320) + reference (b32);
    cases.push_back ({ "320 kbit/s then 32 kbit/s, joined", joined (a320, b32), parts });
    cases.push_back ({ "32 kbit/s then 320 kbit/s, joined: a small first frame", joined (b32, a320), parts });
    for (const auto& [name, bytes] : { std::pair { "320 kbit/s then 32 kbit/s, joined, no tags", joined (a320bare, b32bare) },
                                       std::pair { "32 kbit/s then 320 kbit/s, joined, no tags", joined (b32bare, a320bare) } })
    {
        cases.push_back ({ name, bytes, referenceOf (bytes, "bare.mp3") });
        EXPECT_EQ (cases.back().frames, parts) << name;
    }
    {
        // The second part tagged with a picture whose bytes, as a tag holds them, take the sync of a
        // frame here and there.
        juce::MemoryOutputStream tag;
        juce::Random random (5);
        juce::MemoryBlock picture (60000);
        for (size_t i = 0; i < picture.getSize(); ++i)
            *at (picture, i) = (uint8_t) random.nextInt (256);
        const juce::String mime ("image/png");
        const auto frameSize = (uint32_t) (1 + mime.length() + 1 + 1 + 1 + picture.getSize());
        const auto tagSize = 10 + frameSize;
        tag.write ("ID3\x03\x00\x00", 6);
        for (const int shift : { 21, 14, 7, 0 })
            tag.writeByte ((char) ((tagSize >> shift) & 0x7F));
        tag.write ("APIC", 4);
        tag.writeIntBigEndian ((int) frameSize);
        tag.writeShort (0);
        tag.writeByte (0);
        tag.write (mime.toRawUTF8(), (size_t) mime.length() + 1);
        tag.writeByte (3);
        tag.writeByte (0);
        tag.write (picture.getData(), picture.getSize());
        auto bytes = bytesOf (a320bare);
        bytes.append (tag.getData(), tag.getDataSize());
        bytes.append (bytesOf (b32bare).getData(), (size_t) b32bare.getSize());
        cases.push_back ({ "joined, a tag with a picture between", bytes, parts });
        file ("picture.mp3").replaceWithData (bytes.getData(), bytes.getSize());
        const auto bare = joined (a320bare, b32bare);
        file ("bare320.mp3").replaceWithData (bare.getData(), bare.getSize());
    }
    {
        const auto bare = joined (a320bare, b32xingBare);
        const auto frames = referenceOf (bare, "xing.mp3");
        cases.push_back ({ "a part with its Xing frame after another, no tags", bare, frames });
        cases.push_back ({ "a part with its ID3v2 tag and Xing frame after another", joined (a320, b32xing), frames });
    }
    for (const auto& [name, mp3] : { std::pair { "CBR with a LAME Info frame", lame }, std::pair { "VBR with a LAME Xing frame", vbrLame } })
    {
        const auto bytes = bytesOf (mp3);
        ASSERT_GT (lameTrim (bytes), 0);
        cases.push_back ({ name, bytes, reference (mp3) + lameTrim (bytes) });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_GT (c.frames, 0);
        EXPECT_EQ (check ({ c.name, "a.mp3", c.bytes, {}, {} }), c.frames) << "read to another length than the frames it holds";
    }

    // The audio itself is the reference's, to the last frame: nothing cut off, nothing filled in.
    const auto tagged = file ("tagged.mp3");
    const auto taggedBytes = joined (a320, b32xing);
    tagged.replaceWithData (taggedBytes.getData(), taggedBytes.getSize());
    for (const auto& [name, mp3, same] : { std::tuple { "VBR written into a pipe", pipe48, pipe48 },
                                           std::tuple { "joined, no tags", file ("bare.mp3"), file ("bare.mp3") },
                                           std::tuple { "joined, a tag and a Xing frame between", tagged, file ("xing.mp3") },
                                           std::tuple { "joined, a tag with a picture between", file ("picture.mp3"), file ("bare320.mp3") } })
    {
        SCOPED_TRACE (name);
        juce::AudioBuffer<float> expected;
        reference (same, &expected);
        const auto read = readChecked (mp3);
        ASSERT_EQ (read.getNumSamples(), expected.getNumSamples());
        const int last = 4 * 1152; // the last four frames
        for (int c = 0; c < 2; ++c)
        {
            double signal = 0.0, error = 0.0;
            for (int i = read.getNumSamples() - last; i < read.getNumSamples(); ++i)
            {
                signal += (double) expected.getSample (c, i) * expected.getSample (c, i);
                error += juce::square ((double) read.getSample (c, i) - expected.getSample (c, i));
            }
            EXPECT_GT (signal, 0.0);
            EXPECT_LT (error, signal * 1.0e-3) << "channel " << c << ": the last frames differ from the reference's";
        }
        const auto alignment = qel_test::align (expected, read, 1152);
        EXPECT_EQ (alignment.lag, 0);
        for (const auto snr : alignment.snrDb)
            EXPECT_GT (snr, 30.0);
    }
}

// A FLAC frame numbers itself (its index, or its first sample where the blocks differ in size): one
// that does not start where the one before ended makes the file damaged, refused by the File Check,
// the capture and the processor's load alike, with or without a length in STREAMINFO. libFLAC's own
// test and the reader passed such a stream, a frame missing as silence in its place (the same
// length where STREAMINFO gives one, so that only an MD5 signature could tell), a frame doubled or
// moved as it came.
TEST_F (Formats, AFlacWhoseFramesDoNotFollowOneAnotherIsDamaged)
{
    juce::AudioBuffer<float> noise (2, 3 * 48000);
    juce::Random random (23);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
    const auto source = file ("noise.wav");
    ASSERT_TRUE (qel_test::writeWav (source, noise, hostRate, 16));
    const auto piped = file ("piped.flac"), written = file ("written.flac");
    encode ({ "bash", "-c", "ffmpeg -v error -i '" + source.getFullPathName() + "' -f flac - | cat > '" + piped.getFullPathName() + "'" },
            "piped.flac");
    encode ({ "flac", "--silent", "-f", "-o", written.getFullPathName(), source.getFullPathName() }, "written.flac");
    ASSERT_FALSE (HasFailure());

    // STREAMINFO's MD5 signature (bytes 26 to 41 of the file) left unset, as an encoder that cannot
    // compute it leaves it: only the frames' numbers tell.
    auto unsigned_ = bytesOf (written);
    std::fill (at (unsigned_, 26), at (unsigned_, 42), (uint8_t) 0);
    file ("unsigned.flac").replaceWithData (unsigned_.getData(), unsigned_.getSize());

    const auto note = juce::String ("the FLAC header gives no length (its STREAMINFO total sample count is 0); the audio was read to the end of the file");
    for (const auto& [kind, path, noteText] : { std::tuple { "no length", piped, note }, std::tuple { "a length and no signature", file ("unsigned.flac"), juce::String() } })
    {
        const auto whole = bytesOf (path);
        const auto bounds = flacFrameBounds (path);
        ASSERT_GE (bounds.size(), 20u) << kind;
        const auto frame = [&] (size_t index) { return juce::MemoryBlock (at (const_cast<juce::MemoryBlock&> (whole), bounds[index]), bounds[index + 1] - bounds[index]); };
        // The file with its frames in another order: each an index into them.
        const auto reordered = [&] (const std::vector<size_t>& order) {
            juce::MemoryBlock bytes (whole.getData(), bounds.front());
            for (const auto index : order)
                bytes.append (frame (index).getData(), frame (index).getSize());
            bytes.append (static_cast<const char*> (whole.getData()) + bounds.back(), whole.getSize() - bounds.back());
            return bytes;
        };
        const size_t frames = bounds.size() - 1;
        std::vector<size_t> inOrder (frames);
        for (size_t i = 0; i < frames; ++i)
            inOrder[i] = i;
        const auto changed = [&inOrder] (const std::function<void (std::vector<size_t>&)>& change) {
            auto order = inOrder;
            change (order);
            return order;
        };

        const auto name = [&kind] (const char* what) { return juce::String ("FLAC with ") + kind + ", " + what; };
        EXPECT_EQ (check ({ name ("whole"), "a.flac", reordered (inOrder), {}, noteText }), noise.getNumSamples());
        const std::vector<std::pair<const char*, std::vector<size_t>>> damaged {
            { "its first frame dropped", changed ([] (auto& o) { o.erase (o.begin()); }) },
            { "a frame dropped", changed ([] (auto& o) { o.erase (o.begin() + 10); }) },
            { "two frames dropped", changed ([] (auto& o) { o.erase (o.begin() + 10, o.begin() + 12); }) },
            { "a frame written twice", changed ([] (auto& o) { o.insert (o.begin() + 10, o[10]); }) },
            { "two frames swapped", changed ([] (auto& o) { std::swap (o[10], o[11]); }) },
            { "its first two frames swapped", changed ([] (auto& o) { std::swap (o[0], o[1]); }) },
            { "its last frame before the one before it", changed ([] (auto& o) { std::swap (o[o.size() - 2], o[o.size() - 1]); }) },
        };
        for (const auto& [what, order] : damaged)
            EXPECT_EQ (check ({ name (what), "a.flac", reordered (order), decoding, {} }), -1);
    }
}
} // namespace formats_test
