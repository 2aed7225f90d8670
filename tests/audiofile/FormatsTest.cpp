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

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
    // Ogg Vorbis, as .ogg, holding Opus
    add ("Opus named .ogg", "b.ogg", opus, {});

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
} // namespace formats_test
