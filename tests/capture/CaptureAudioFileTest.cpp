#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "PluginAudioFileReader/PluginAudioFileReader.h"
#include "PluginCaptureAudioFile/PluginCaptureAudioFile.h"
#include "PluginCheckedAudioReader/PluginCheckedAudioReader.h"

#include "CaptureTestSupport.h"
#include "support/ScratchFolder.h"
#include "support/WaitLimit.h"
#include "support/WavSizeCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using capture_test::DelayProcessor;
using capture_test::readWav;
using capture_test::writeRamp;

struct CaptureAudioFile : ::testing::Test
{
    CaptureAudioFile() : folder (qel_test::makeScratchFolder ("capture-audio")) {}
    ~CaptureAudioFile() override { folder.deleteRecursively(); }
    juce::File folder;
};

// The audio in WAV bytes as the program's own reader reads them; an empty buffer when it does not.
juce::AudioBuffer<float> readWavBytes (const juce::MemoryBlock& bytes)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto opened = PluginAudioFileReader::open (formats, std::make_unique<juce::MemoryInputStream> (bytes, true));
    if (opened.reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) opened.reader->numChannels, (int) opened.reader->lengthInSamples);
    opened.reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

// The reason the capture gives for a file the File Check refuses: the same, but where the File Check
// says its measurements were discarded, as the capture measured nothing.
juce::String captureReason (const juce::String& fileCheckError)
{
    return fileCheckError == "Audio decoding failed; partial measurements were discarded." ? juce::String ("Audio decoding failed.")
                                                                                           : fileCheckError;
}

juce::uint32 sizeAt (const juce::MemoryBlock& bytes, size_t offset)
{
    return offset + 4 <= bytes.getSize() ? juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + offset) : 0;
}

// Where the data chunk's size lies in WAV bytes, or 0.
size_t dataSizeOffset (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t chunk = 12; chunk + 8 <= bytes.getSize(); chunk += 8 + sizeAt (bytes, chunk + 4) + (sizeAt (bytes, chunk + 4) & 1))
        if (std::memcmp (data + chunk, "data", 4) == 0)
            return chunk + 4;
    return 0;
}
} // namespace

TEST_F (CaptureAudioFile, TheOutputIsTheProcessedInputFromTheLatencyOn)
{
    const auto input = writeRamp (folder.getChildFile ("in.wav"), 2, 1000, 48000.0);
    const auto output = folder.getChildFile ("out.wav");
    PluginCaptureAudioFile audio;
    DelayProcessor processor (64);

    ASSERT_TRUE (audio.openInputs (input.getFullPathName(), {}, 1)) << audio.getLastError();
    ASSERT_TRUE (audio.openOutput (output.getFullPathName())) << audio.getLastError();

    std::vector<std::pair<int, float>> blocks;
    const bool processed = audio.process (
        processor, [] (const auto&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 64, 256 }); },
        [&] (const PluginCaptureAudioFile::BlockInfo& info) {
            blocks.emplace_back (info.position, info.time);
            return true;
        },
        {}, {});
    ASSERT_TRUE (processed) << audio.getLastError();

    // 1000 + 64 padded to 1280: five blocks of 256.
    ASSERT_EQ (blocks.size(), 5u);
    EXPECT_EQ (blocks[4].first, 1024);
    EXPECT_FLOAT_EQ (blocks[1].second, 256.0f / 48000.0f);
    EXPECT_EQ (processor.blockSizes, (std::vector<int> (5, 256)));
    EXPECT_EQ (processor.prepared, 1);

    double rate = 0.0;
    const auto written = readWav (output, &rate);
    ASSERT_EQ (written.getNumSamples(), 1000);
    ASSERT_EQ (written.getNumChannels(), 2);
    EXPECT_EQ (rate, 48000.0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; i += 37)
            EXPECT_FLOAT_EQ (written.getSample (c, i), 0.5f * (float) (c + 1) * 1.0e-4f * (float) (i + 1)) << c << ", " << i;
    EXPECT_FALSE (audio.hasWriter());
}

// A run that ends early (--terminate) leaves the rest of the output the input, unprocessed, in time
// with the processed part: output sample i is input sample i on both sides of the end, nothing of
// the input is dropped and no silence added, and the output is as long as the input. Before, the
// rest was the input one latency early: a latency of input lost and a latency of silence at the end.
TEST_F (CaptureAudioFile, AnEarlyEndLeavesTheRestTheInputInTime)
{
    struct Case
    {
        int latency, blockSize, length;
        int64_t endAt; // the first block position not processed
    };
    for (const auto& c : { Case { 64, 256, 1000, 512 }, Case { 64, 256, 1000, 0 }, Case { 64, 256, 1000, 1024 }, Case { 100, 128, 1000, 384 },
                           Case { 1440, 512, 9000, 4096 }, Case { 7, 64, 300, 64 } })
    {
        SCOPED_TRACE ("latency " + std::to_string (c.latency) + ", blocks of " + std::to_string (c.blockSize) + ", end at "
                      + std::to_string (c.endAt));
        const auto input = writeRamp (folder.getChildFile ("in.wav"), 2, c.length, 48000.0);
        const auto output = folder.getChildFile ("out.wav");
        PluginCaptureAudioFile audio;
        DelayProcessor processor (c.latency);
        ASSERT_TRUE (audio.openInputs (input.getFullPathName(), {}, 1)) << audio.getLastError();
        ASSERT_TRUE (audio.openOutput (output.getFullPathName())) << audio.getLastError();
        const bool processed = audio.process (
            processor,
            [&] (const auto&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ c.latency, c.blockSize }); },
            [&] (const PluginCaptureAudioFile::BlockInfo& info) { return info.position < c.endAt; }, {}, {});
        ASSERT_TRUE (processed) << audio.getLastError();

        const auto written = readWav (output);
        ASSERT_EQ (written.getNumSamples(), c.length);
        // The processor halves the input it delays by its latency; the rest is the input itself.
        const int processedUpTo = (int) std::clamp<int64_t> (c.endAt - c.latency, 0, c.length);
        int wrong = 0, first = -1;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.length; ++i)
            {
                const float in = (float) (ch + 1) * 1.0e-4f * (float) (i + 1);
                const float expected = i < processedUpTo ? 0.5f * in : in;
                if (written.getSample (ch, i) != expected)
                {
                    first = first < 0 ? i : first;
                    ++wrong;
                }
            }
        EXPECT_EQ (wrong, 0) << "first at sample " << first << " (processed up to " << processedUpTo << ")";
    }
}

TEST_F (CaptureAudioFile, LoopsRepeatTheInputAndBlockTimesFollowTheRate)
{
    const auto input = writeRamp (folder.getChildFile ("in.wav"), 1, 4800, 48000.0);
    PluginCaptureAudioFile audio;
    DelayProcessor processor (1);
    ASSERT_TRUE (audio.openInputs (input.getFullPathName(), {}, 3));
    EXPECT_EQ (audio.getMainInfo().length, 14400);
    EXPECT_EQ (audio.readMainInput (4800, 1).getSample (0, 0), audio.readMainInput (0, 1).getSample (0, 0));
    EXPECT_EQ (audio.readMainInput (14400 - 1, 2).getSample (0, 0), audio.readMainInput (4799, 1).getSample (0, 0));
    EXPECT_EQ (audio.readMainInput (14400 - 1, 2).getSample (0, 1), 0.0f) << "past the loops: silence";
    ASSERT_TRUE (audio.openOutput (folder.getChildFile ("out.wav").getFullPathName()));

    std::vector<float> times;
    ASSERT_TRUE (audio.process (
        processor, [] (const auto&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 0, 480 }); },
        [&] (const PluginCaptureAudioFile::BlockInfo& info) {
            times.push_back (info.time);
            return info.time < 0.025f; // stop before the block at 0.03 s
        },
        {}, {}));
    EXPECT_EQ (times.size(), 4u);
    EXPECT_FLOAT_EQ (times[2], 0.02f);

    // The loop ended early: the rest of the output is the unprocessed input, and it is three files long.
    const auto written = readWav (folder.getChildFile ("out.wav"));
    ASSERT_EQ (written.getNumSamples(), 14400);
    EXPECT_FLOAT_EQ (written.getSample (0, 2000), 1.0e-4f * 2001.0f);
    EXPECT_FLOAT_EQ (written.getSample (0, 4800 + 2000), 1.0e-4f * 2001.0f);
    EXPECT_FLOAT_EQ (written.getSample (0, 100), 0.5f * 1.0e-4f * 100.0f);
}

// The capture reads WAVs by the File Check's rule (WavSizeCases.h): a header that gives no length is
// read to the end of the file, with a note for standard error; a file cut short is refused.
TEST_F (CaptureAudioFile, WavSizesAreReadAsTheFileCheckReadsThem)
{
    qel_test::Planar stereo, three;
    const auto stereoBytes = qel_test::pcm16 (qel_test::wavSizeTones (2, 9600), &stereo);
    const auto threeBytes = qel_test::pcm16 (qel_test::wavSizeTones (3, 9600), &three);
    using O = qel_test::WavSizeCase::Outcome;
    for (const auto& c : qel_test::wavSizeCases (stereoBytes, threeBytes))
    {
        SCOPED_TRACE (c.name);
        const auto path = folder.getChildFile ("sizes.wav");
        ASSERT_TRUE (path.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        PluginCaptureAudioFile audio;
        const bool opened = audio.openInputs (path.getFullPathName(), {}, 1);
        const auto& stored = c.channels == 3 ? three : stereo;
        switch (c.outcome)
        {
            case O::asStated:
            case O::toTheEnd:
            {
                ASSERT_TRUE (opened) << audio.getLastError();
                EXPECT_EQ (audio.getMainInfo().length, c.frames);
                const auto last = audio.readMainInput (c.frames - 1, 1);
                ASSERT_EQ (last.getNumChannels(), c.channels);
                for (int ch = 0; ch < c.channels; ++ch)
                    EXPECT_EQ (last.getSample (ch, 0), stored[(size_t) ch][(size_t) c.frames - 1]) << ch;
                const auto notes = c.outcome == O::toTheEnd ? juce::StringArray ("the capture input " + path.getFullPathName() + ": " + qel_test::noLengthNote (c.sizeText))
                                                            : juce::StringArray();
                EXPECT_EQ (audio.getInputNotes(), notes);
                break;
            }
            case O::cutShort:
                EXPECT_FALSE (opened);
                EXPECT_EQ (audio.getLastError(), "Cannot use the capture input " + path.getFullPathName() + ": Audio decoding failed.");
                break;
            case O::noAudio:
                EXPECT_FALSE (opened) << "a capture of an empty data chunk";
                EXPECT_EQ (audio.getLastError(), "Cannot use the capture input " + path.getFullPathName()
                                                     + ": Empty audio or unsupported sample rate (8-384 kHz): the file holds no audio frames.");
                break;
        }
    }
}

// A WAV that holds no audio (cut inside its header, without a data chunk or with an empty one) is
// refused before anything is processed, with the reason the File Check gives (WavSizeCases.h).
TEST_F (CaptureAudioFile, AWavThatHoldsNoAudioIsRefusedWithTheFileChecksCause)
{
    qel_test::Planar stereo;
    const auto stereoBytes = qel_test::pcm16 (qel_test::wavSizeTones (2, 9600), &stereo);
    for (const auto& c : qel_test::wavNoAudioCases (stereoBytes))
    {
        SCOPED_TRACE (c.name);
        const auto path = folder.getChildFile ("empty.wav");
        ASSERT_TRUE (path.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        PluginCaptureAudioFile audio;
        EXPECT_FALSE (audio.openInputs (path.getFullPathName(), {}, 1));
        EXPECT_EQ (audio.getLastError(), "Cannot use the capture input " + path.getFullPathName() + ": " + c.fileCheckReason);
        EXPECT_FALSE (audio.openOutput (folder.getChildFile ("out.wav").getFullPathName())) << "no output for a refused input";
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    }
}

// The capture refuses a WAV for the very reason the File Check gives for it: one reader decides
// both. Checked over the size table, the files that hold no audio and headers crafted to be
// refused every other way. Before, 13 of 58 refusals differed (headers cut at 0 to 3 bytes, a data
// size over what the file holds, RF64 whose ds64 gives a RIFF size of 0).
TEST_F (CaptureAudioFile, AWavIsRefusedForTheReasonTheFileCheckGives)
{
    using namespace qel_test::wav_size_detail;
    qel_test::Planar stereo, three;
    const auto stereoBytes = qel_test::pcm16 (qel_test::wavSizeTones (2, 9600), &stereo);
    const auto threeBytes = qel_test::pcm16 (qel_test::wavSizeTones (3, 9600), &three);
    const auto fmt = fmt16 (2, 48000);
    const auto whole = form ({ { "fmt ", fmt }, { "data", stereoBytes } });

    std::vector<std::pair<juce::String, juce::MemoryBlock>> files;
    for (const auto& c : qel_test::wavSizeCases (stereoBytes, threeBytes))
        files.emplace_back (c.name, c.bytes);
    for (const auto& c : qel_test::wavNoAudioCases (stereoBytes))
        files.emplace_back (c.name, c.bytes);
    for (size_t cut : { 0, 1, 2, 3, 4, 8, 11, 12, 16, 20, 30, 35 })
        files.emplace_back ("cut at " + juce::String ((int) cut) + " bytes", first (whole, cut));
    const auto d = (uint64_t) stereoBytes.getSize();
    files.emplace_back ("RF64, ds64 RIFF size 0, data size real",
                        form ({ { "ds64", ds64 (0, d, d / 4) }, { "fmt ", fmt }, { "data", stereoBytes, 0xFFFFFFFF } }, 0xFFFFFFFF, true));
    files.emplace_back ("RF64, ds64 RIFF size 0, data size over the file",
                        form ({ { "ds64", ds64 (0, 2 * d, d / 2) }, { "fmt ", fmt }, { "data", stereoBytes, 0xFFFFFFFF } }, 0xFFFFFFFF, true));
    files.emplace_back ("RF64 without a ds64 chunk", form ({ { "fmt ", fmt }, { "data", stereoBytes, 0xFFFFFFFF } }, 0xFFFFFFFF, true));
    files.emplace_back ("data size over the file by a frame", form ({ { "fmt ", fmt }, { "data", stereoBytes, (int64_t) d + 4 } }));
    files.emplace_back ("no format chunk", form ({ { "data", stereoBytes } }));
    files.emplace_back ("format chunk of 8 bytes", form ({ { "fmt ", first (fmt, 8) }, { "data", stereoBytes } }));
    files.emplace_back ("0 channels", form ({ { "fmt ", fmt16 (0, 48000) }, { "data", stereoBytes } }));
    files.emplace_back ("rate 0", form ({ { "fmt ", fmt16 (2, 0) }, { "data", stereoBytes } }));
    files.emplace_back ("65535 channels", form ({ { "fmt ", fmt16 (65535, 48000) }, { "data", stereoBytes } }));
    auto mulaw = fmt16 (2, 48000);
    static_cast<char*> (mulaw.getData())[0] = 7;
    files.emplace_back ("mu-law", form ({ { "fmt ", mulaw }, { "data", stereoBytes } }));
    files.emplace_back ("not a WAV", juce::MemoryBlock ("RIFX1234WAVEfmt ", 16));
    files.emplace_back ("text", juce::MemoryBlock ("Not audio", 9));

    int refused = 0;
    for (const auto& [name, bytes] : files)
    {
        SCOPED_TRACE (name);
        const auto path = folder.getChildFile ("crafted.wav");
        {
            // Also an empty file (replaceWithData would remove it).
            std::ofstream out (path.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
            out.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
            ASSERT_TRUE (out.good());
        }
        const auto checked = LoudnessFileCheck::measure (path);
        PluginCaptureAudioFile audio;
        const bool opened = audio.openInputs (path.getFullPathName(), {}, 1);
        if (checked.state == LoudnessFileCheck::ScanState::Failed)
        {
            ++refused;
            EXPECT_FALSE (opened);
            EXPECT_EQ (audio.getLastError(), "Cannot use the capture input " + path.getFullPathName() + ": " + captureReason (checked.error));
        }
        else
        {
            EXPECT_TRUE (opened) << "the File Check measures it: " << checked.error << "; the capture: " << audio.getLastError();
        }
    }
    EXPECT_GE (refused, 30) << "the table is meant to be refused in most of its cases";
}

// So is a FLAC: whole it is read by both, and every damage to it (cut at any of many points, down to
// its first frame or its STREAMINFO alone, a byte changed anywhere in its audio, bytes overwritten
// every 97) is refused by both, for the same reason, before the capture writes anything. Before, the
// capture took every one of them and wrote the missing or damaged audio as silence.
TEST_F (CaptureAudioFile, AFlacIsReadWholeOrRefusedAsTheFileCheckRefusesIt)
{
    // Five seconds of noise in stereo: every frame holds audio, so no damage decodes to itself.
    juce::AudioBuffer<float> noise (2, 5 * 48000);
    juce::Random random (97);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
    juce::MemoryBlock whole;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::FlacAudioFormat().createWriterFor (new juce::MemoryOutputStream (whole, false), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples()));
    }
    const auto size = whole.getSize();
    const auto part = [&whole] (size_t length) { return juce::MemoryBlock (whole.getData(), std::min (length, whole.getSize())); };
    const auto changed = [&whole] (size_t from, size_t step) {
        auto bytes = whole;
        for (size_t i = from; i < bytes.getSize(); i += step)
            static_cast<unsigned char*> (bytes.getData())[i] ^= 0x5A;
        return bytes;
    };

    std::vector<std::pair<juce::String, juce::MemoryBlock>> damaged;
    damaged.emplace_back ("STREAMINFO alone", part (42));
    for (size_t cut : { (size_t) 2000, size / 10, size / 2, size * 9 / 10, size * 99 / 100, size - 1 })
        damaged.emplace_back ("cut to " + juce::String ((juce::int64) cut) + " bytes", part (cut));
    damaged.emplace_back ("every 97th byte changed", changed (96, 97));
    for (int eighth = 1; eighth < 8; ++eighth)
        damaged.emplace_back ("a byte changed at " + juce::String (eighth) + "/8", changed (size * (size_t) eighth / 8, size));

    const auto flac = folder.getChildFile ("in.flac");
    const auto output = folder.getChildFile ("out.wav");
    ASSERT_TRUE (flac.replaceWithData (whole.getData(), size));
    EXPECT_EQ (LoudnessFileCheck::measure (flac).state, LoudnessFileCheck::ScanState::Complete);
    {
        PluginCaptureAudioFile audio;
        ASSERT_TRUE (audio.openInputs (flac.getFullPathName(), {}, 1)) << audio.getLastError();
        EXPECT_NEAR (audio.readMainInput (48000, 1).getSample (1, 0), noise.getSample (1, 48000), 1.0 / 32768);
    }
    for (const auto& [name, bytes] : damaged)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (flac.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto checked = LoudnessFileCheck::measure (flac);
        ASSERT_EQ (checked.state, LoudnessFileCheck::ScanState::Failed) << "the File Check takes a damaged FLAC";
        PluginCaptureAudioFile audio;
        EXPECT_FALSE (audio.openInputs (flac.getFullPathName(), {}, 1));
        EXPECT_EQ (audio.getLastError(), "Cannot use the capture input " + flac.getFullPathName() + ": " + captureReason (checked.error));
        EXPECT_FALSE (audio.openOutput (output.getFullPathName()));
        EXPECT_FALSE (output.exists());
    }
}

// Every block read checks what its decoder reports, as the first pass does: an input overwritten in
// place once it was read through (its size kept, its modification time put back, so that nothing
// but its bytes tells) ends the capture with the reader's reason, and no output is put in place.
// Before, the block reads took what the decoder gave: a FLAC frame that fails its checksum went out
// as silence, an MP3 frame header overwritten was skipped, and the capture ended with success. Bytes
// rewritten as they were change nothing.
TEST_F (CaptureAudioFile, AnInputOverwrittenInPlaceOnceReadThroughEndsTheCaptureWithNoOutputInPlace)
{
    juce::AudioBuffer<float> noise (2, 3 * 48000);
    juce::Random random (41);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
    const auto source = folder.getChildFile ("noise.wav");
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (source), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples()));
    }
    const auto encode = [this, &source] (const juce::String& arguments, const juce::String& name) {
        const auto encoded = folder.getChildFile (name);
        juce::ChildProcess process;
        EXPECT_TRUE (process.start (juce::StringArray { "bash", "-c",
                                                        "ffmpeg -v error -y -i '" + source.getFullPathName() + "' " + arguments + " '"
                                                            + encoded.getFullPathName() + "'" }));
        const auto messages = process.readAllProcessOutput();
        EXPECT_EQ (process.getExitCode(), 0u) << messages;
        juce::MemoryBlock bytes;
        encoded.loadFileAsData (bytes);
        return bytes;
    };
    // MPEG-1 layer III at 192 kbit/s and 48 kHz, no tag and no Xing frame: frame k starts at k * 576.
    const auto mp3 = encode ("-c:a libmp3lame -b:a 192k -write_xing 0 -id3v2_version 0 -f mp3", "a.mp3");
    const auto flac = encode ("-c:a flac -f flac", "a.flac");
    const auto pipedFlac = encode ("-c:a flac -f flac - | cat >", "piped.flac");
    ASSERT_FALSE (HasFailure());

    struct Overwrite
    {
        const char* name;
        const char* fileName;
        const juce::MemoryBlock& bytes;
        size_t at;   // where the bytes are changed
        int changed; // how many
    };
    const std::vector<Overwrite> cases {
        { "FLAC, bytes in the middle", "in.flac", flac, flac.getSize() / 2, 64 },
        { "FLAC with no length, bytes in the middle", "in.flac", pipedFlac, pipedFlac.getSize() / 2, 64 },
        { "FLAC, one byte near the end", "in.flac", flac, flac.getSize() - 100, 1 },
        { "MP3, a frame header", "in.mp3", mp3, 100 * 576, 4 },
    };
    const auto output = folder.getChildFile ("out.wav");
    for (const auto& c : cases)
        for (const bool damage : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (damage ? ", changed" : ", rewritten as it was"));
            ASSERT_LE (c.at + (size_t) c.changed, c.bytes.getSize());
            const auto input = folder.getChildFile (c.fileName);
            ASSERT_TRUE (input.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
            output.replaceWithText ("an earlier capture");

            PluginCaptureAudioFile audio;
            ASSERT_TRUE (audio.openInputs (input.getFullPathName(), {}, 1)) << audio.getLastError();
            ASSERT_TRUE (audio.openOutput (output.getFullPathName())) << audio.getLastError();

            // Overwritten where it lies, its time put back as it was.
            const auto before = PluginCheckedAudioReader::Stamp::of (input);
            {
                std::fstream file (input.getFullPathName().toStdString(), std::ios::in | std::ios::out | std::ios::binary);
                std::vector<char> bytes ((size_t) c.changed);
                file.seekg ((std::streamoff) c.at);
                file.read (bytes.data(), c.changed);
                for (auto& byte : bytes)
                    byte = (char) (damage ? byte ^ 0x5A : byte);
                file.seekp ((std::streamoff) c.at);
                file.write (bytes.data(), c.changed);
                ASSERT_TRUE (file.good());
            }
            const timespec times[2] = { { 0, UTIME_OMIT }, before.modified };
            ASSERT_EQ (::utimensat (AT_FDCWD, input.getFullPathName().toRawUTF8(), times, 0), 0);
            ASSERT_TRUE (PluginCheckedAudioReader::Stamp::of (input) == before) << "its size and time tell nothing";

            DelayProcessor processor (8);
            const bool processed = audio.process (
                processor, [] (const auto&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 8, 512 }); }, {}, {}, {});
            if (damage)
            {
                EXPECT_FALSE (processed);
                EXPECT_EQ (audio.getLastError(), "Cannot use the capture input " + input.getFullPathName() + ": Audio decoding failed.");
                EXPECT_EQ (output.loadFileAsString(), "an earlier capture");
            }
            else
            {
                EXPECT_TRUE (processed) << audio.getLastError();
                // An MP3 holds whole frames: the encoder's delay and padding fill its last.
                EXPECT_EQ (readWav (output).getNumSamples(), audio.getMainInfo().length);
                EXPECT_GE (audio.getMainInfo().length, noise.getNumSamples());
            }
            EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, ".qel-output-*").isEmpty()) << "a temporary file left";
        }
}

TEST_F (CaptureAudioFile, TheSidechainGoesToTheSecondInputBus)
{
    const auto main = writeRamp (folder.getChildFile ("main.wav"), 2, 512, 44100.0);
    const auto side = writeRamp (folder.getChildFile ("side.wav"), 2, 300, 44100.0);
    PluginCaptureAudioFile audio;
    DelayProcessor processor (1, true);
    ASSERT_TRUE (audio.openInputs (main.getFullPathName(), side.getFullPathName(), 1)) << audio.getLastError();
    ASSERT_TRUE (audio.openOutput (folder.getChildFile ("out.wav").getFullPathName()));
    ASSERT_TRUE (audio.process (
        processor, [] (const auto&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 1, 128 }); }, {}, {}, {}))
        << audio.getLastError();
    EXPECT_EQ (processor.getChannelCountOfBus (true, 1), 2);

    const auto written = readWav (folder.getChildFile ("out.wav"));
    ASSERT_EQ (written.getNumSamples(), 512);
    // Output sample i is the processor's sample i + 1: half the main input at i plus the side-chain
    // at i + 1 (silent past its end).
    EXPECT_FLOAT_EQ (written.getSample (1, 10), 0.5f * 2.0e-4f * 11.0f + 2.0e-4f * 12.0f);
    EXPECT_FLOAT_EQ (written.getSample (0, 400), 0.5f * 1.0e-4f * 401.0f);

    // A processor without a side-chain bus refuses a side-chain.
    DelayProcessor plain (1);
    ASSERT_TRUE (audio.openInputs (main.getFullPathName(), side.getFullPathName(), 1));
    ASSERT_TRUE (audio.openOutput (folder.getChildFile ("out2.wav").getFullPathName()));
    EXPECT_FALSE (audio.process (
        plain, [] (const auto&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 1, 128 }); }, {}, {}, {}));
    EXPECT_TRUE (audio.getLastError().contains ("side-chain"));
    EXPECT_FALSE (folder.getChildFile ("out2.wav").exists());
}

TEST_F (CaptureAudioFile, InputsAndOutputsThatCannotBeUsedAreRefusedWithAReason)
{
    const auto input = writeRamp (folder.getChildFile ("in.wav"), 1, 48000, 48000.0);
    const auto other = writeRamp (folder.getChildFile ("other.wav"), 1, 100, 44100.0);
    folder.getChildFile ("text.wav").replaceWithText ("not audio");
    PluginCaptureAudioFile audio;

    struct Case
    {
        juce::String main, side;
        int loops;
        const char* reason;
    };
    const Case cases[] = {
        { folder.getChildFile ("missing.wav").getFullPathName(), {}, 1, "does not exist" },
        { folder.getChildFile ("text.wav").getFullPathName(), {}, 1, "it is not WAV or FLAC data" },
        { {}, {}, 1, "--inputPath" },
        { input.getFullPathName(), other.getFullPathName(), 1, "Capture main and sidechain files must have the same sample rate." },
        // 48000 x 44740 loops is above 2^31 samples: refused before anything is allocated.
        { input.getFullPathName(), {}, 44740, "exceeds the limit" },
        { input.getFullPathName(), {}, 5593, "exceeds the limit" }, // just above 2^28
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE (audio.openInputs (c.main, c.side, c.loops)) << c.reason;
        EXPECT_TRUE (audio.getLastError().contains (c.reason)) << audio.getLastError().toStdString();
    }
    EXPECT_EQ (audio.readMainInput (0, 1).getNumSamples(), 0) << "no input is open after a refusal";
    ASSERT_TRUE (audio.openInputs (input.getFullPathName(), {}, 0));
    EXPECT_EQ (audio.getMainInfo().length, 0);

    ASSERT_TRUE (audio.openInputs (input.getFullPathName(), {}, 1));
    EXPECT_FALSE (audio.openOutput ({}));
    EXPECT_FALSE (audio.openOutput (folder.getChildFile ("no/such/folder/out.wav").getFullPathName()));
    EXPECT_EQ (audio.getLastError(), "--outputPath: " + folder.getChildFile ("no/such/folder/out.wav").getFullPathName() + ": the folder "
                                         + folder.getChildFile ("no").getFullPathName() + " does not exist");
    EXPECT_FALSE (audio.openOutput (folder.getFullPathName()));

    DelayProcessor processor (1);
    ASSERT_TRUE (audio.openOutput (folder.getChildFile ("out.wav").getFullPathName()));
    for (const auto& [latency, block] : { std::pair { -1, 256 }, std::pair { 0, 0 } })
        EXPECT_FALSE (audio.processBlocks (processor, latency, block, {}, {}));
    EXPECT_FALSE (audio.process (processor, [] (const auto&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo>(); }, {}, {}, {}));
}

TEST_F (CaptureAudioFile, AnExistingOutputIsReplacedOnlyByAFinishedOne)
{
    const auto input = writeRamp (folder.getChildFile ("in.wav"), 2, 1000, 48000.0);
    const auto output = folder.getChildFile ("out.wav");
    output.replaceWithText ("the previous capture");
    PluginCaptureAudioFile audio;

    // The processor refuses the input's layout: nothing is processed and the old file stays.
    const auto wide = writeRamp (folder.getChildFile ("wide.wav"), 12, 100, 48000.0);
    DelayProcessor processor (8);
    ASSERT_TRUE (audio.openInputs (wide.getFullPathName(), {}, 1));
    ASSERT_TRUE (audio.openOutput (output.getFullPathName()));
    EXPECT_FALSE (audio.process (processor, [] (const auto&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 8, 64 }); },
                                 {}, {}, {}));
    EXPECT_EQ (output.loadFileAsString(), "the previous capture");

    ASSERT_TRUE (audio.openInputs (input.getFullPathName(), {}, 1));
    ASSERT_TRUE (audio.openOutput (output.getFullPathName()));
    EXPECT_EQ (output.loadFileAsString(), "the previous capture");
    ASSERT_TRUE (audio.process (processor, [] (const auto&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 8, 64 }); },
                                {}, {}, {}));
    EXPECT_EQ (readWav (output).getNumSamples(), 1000);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 3); // no temporary file left
}

// The processed audio goes where the path leads: a FIFO's reader gets a whole WAV (streamed, with
// open sizes, as a pipe cannot seek), a link keeps being a link. Inputs that are no
// regular file are refused at once instead of blocking the capture in open().
TEST_F (CaptureAudioFile, OutputsFollowThePathsKindAndInputsMustBeFiles)
{
    const auto input = writeRamp (folder.getChildFile ("in.wav"), 2, 1000, 48000.0);
    const auto fifo = folder.getChildFile ("out.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    DelayProcessor processor (8);
    const auto processing = [] (const auto&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 8, 64 }); };

    auto reader = std::async (std::launch::async, [fifo] {
        const int descriptor = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY);
        juce::MemoryBlock bytes;
        char chunk[4096];
        for (ssize_t n; (n = ::read (descriptor, chunk, sizeof (chunk))) > 0;)
            bytes.append (chunk, (size_t) n);
        ::close (descriptor);
        return bytes;
    });
    {
        PluginCaptureAudioFile audio;
        ASSERT_TRUE (audio.openInputs (input.getFullPathName(), {}, 1)) << audio.getLastError();
        ASSERT_TRUE (audio.openOutput (fifo.getFullPathName())) << audio.getLastError();
        ASSERT_TRUE (audio.process (processor, processing, {}, {}, {})) << audio.getLastError();
    }
    ASSERT_EQ (reader.wait_for (std::chrono::milliseconds (qel_test::hangLimitMs)), std::future_status::ready);
    const auto bytes = reader.get();
    EXPECT_EQ (sizeAt (bytes, 4), 0xFFFFFFFFu) << "a pipe cannot go back: the sizes stay open";
    EXPECT_EQ (readWavBytes (bytes).getNumSamples(), 1000);
    EXPECT_EQ (readWavBytes (bytes).getNumChannels(), 2);
    struct stat info
    {};
    EXPECT_TRUE (::lstat (fifo.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode)) << "the FIFO stays";

    ASSERT_TRUE (folder.getChildFile ("real.wav").replaceWithText ("old"));
    ASSERT_EQ (::symlink ("real.wav", folder.getChildFile ("link.wav").getFullPathName().toRawUTF8()), 0);
    {
        PluginCaptureAudioFile audio;
        ASSERT_TRUE (audio.openInputs (input.getFullPathName(), {}, 1));
        ASSERT_TRUE (audio.openOutput (folder.getChildFile ("link.wav").getFullPathName()));
        ASSERT_TRUE (audio.process (processor, processing, {}, {}, {})) << audio.getLastError();
    }
    EXPECT_TRUE (folder.getChildFile ("link.wav").isSymbolicLink());
    EXPECT_EQ (readWav (folder.getChildFile ("real.wav")).getNumSamples(), 1000);

    ASSERT_TRUE (folder.getChildFile ("d.wav").createDirectory());
    struct Case
    {
        juce::File file;
        const char* reason;
    };
    for (const auto& c : { Case { fifo, "it is a FIFO (named pipe), not a file" }, Case { folder.getChildFile ("d.wav"), "it is a folder, not a file" } })
    {
        SCOPED_TRACE (c.file.getFullPathName());
        PluginCaptureAudioFile audio;
        EXPECT_FALSE (audio.openInputs (c.file.getFullPathName(), {}, 1));
        EXPECT_EQ (audio.getLastError(), "Cannot read the capture input " + c.file.getFullPathName() + ": " + c.reason + ".");
    }
}

// A pipe's reader gets the processed audio while the capture runs, not after it: nothing is held in
// memory until the end. The stream's sizes say "to the end", and the program's own reader, ffmpeg
// and sox (where installed) read from it the audio a file gets.
TEST_F (CaptureAudioFile, AnOutputToAPipeIsStreamedAsItIsProcessed)
{
    constexpr int rate = 48000, length = 3 * rate, channels = 2;
    // Within full scale, where sox keeps float samples exactly.
    const auto input = folder.getChildFile ("in.wav");
    {
        juce::AudioBuffer<float> tone (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                tone.setSample (c, i, 0.5f * std::sin (0.0131f * (float) (c + 1) * (float) i));
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (input), rate, (unsigned) channels, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, length));
    }
    const auto fifo = folder.getChildFile ("out.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto processing = [] (const auto&) { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 8, 256 }); };

    std::atomic<size_t> received { 0 };
    auto reader = std::async (std::launch::async, [&] {
        const int descriptor = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY);
        juce::MemoryBlock bytes;
        char chunk[4096];
        for (ssize_t n; (n = ::read (descriptor, chunk, sizeof (chunk))) > 0;)
        {
            bytes.append (chunk, (size_t) n);
            received += (size_t) n;
        }
        ::close (descriptor);
        return bytes;
    });

    // Half way through, a third of the audio (384 kB a second) has been produced: the reader has
    // had most of it. The wait ends at the event; its limit is reached only when nothing comes.
    bool arrivedDuringTheRun = false, waited = false;
    {
        DelayProcessor processor (8);
        PluginCaptureAudioFile audio;
        ASSERT_TRUE (audio.openInputs (input.getFullPathName(), {}, 1)) << audio.getLastError();
        ASSERT_TRUE (audio.openOutput (fifo.getFullPathName())) << audio.getLastError();
        const auto halfWay = [&] (const PluginCaptureAudioFile::BlockInfo& block) {
            if (block.position < length / 2 || std::exchange (waited, true))
                return;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (received.load() < 256 * 1024 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            arrivedDuringTheRun = received.load() >= 256 * 1024;
        };
        ASSERT_TRUE (audio.process (processor, processing, {}, halfWay, {})) << audio.getLastError();
    }
    EXPECT_TRUE (arrivedDuringTheRun) << received.load() << " bytes had arrived half way through";
    ASSERT_EQ (reader.wait_for (std::chrono::seconds (30)), std::future_status::ready);
    const auto streamed = reader.get();

    EXPECT_EQ (sizeAt (streamed, 4), 0xFFFFFFFFu) << "the RIFF size";
    ASSERT_GT (dataSizeOffset (streamed), 0u);
    EXPECT_EQ (sizeAt (streamed, dataSizeOffset (streamed)), 0xFFFFFFFFu) << "the data size";
    EXPECT_EQ (streamed.getSize(), dataSizeOffset (streamed) + 4 + (size_t) length * channels * 4);

    // The same capture into a file, whose header states the sizes.
    {
        DelayProcessor processor (8);
        PluginCaptureAudioFile audio;
        ASSERT_TRUE (audio.openInputs (input.getFullPathName(), {}, 1));
        ASSERT_TRUE (audio.openOutput (folder.getChildFile ("out.wav").getFullPathName()));
        ASSERT_TRUE (audio.process (processor, processing, {}, {}, {})) << audio.getLastError();
    }
    const auto file = readWav (folder.getChildFile ("out.wav"));
    const auto piped = readWavBytes (streamed);
    ASSERT_EQ (file.getNumSamples(), length);
    ASSERT_EQ (piped.getNumSamples(), length);
    ASSERT_EQ (piped.getNumChannels(), channels);
    for (int c = 0; c < channels; ++c)
        EXPECT_EQ (std::memcmp (piped.getReadPointer (c), file.getReadPointer (c), sizeof (float) * (size_t) length), 0) << "channel " << c;

    // The reference tools read the stream to its end, the same samples.
    const auto streamedFile = folder.getChildFile ("streamed.wav");
    ASSERT_TRUE (streamedFile.replaceWithData (streamed.getData(), streamed.getSize()));
    juce::MemoryBlock fileSamples;
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < channels; ++c)
            fileSamples.append (file.getReadPointer (c, i), sizeof (float));
    struct Tool
    {
        juce::StringArray arguments;
    };
    const auto path = streamedFile.getFullPathName();
    for (const auto& tool : { Tool { { "ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-" } },
                              Tool { { "sox", "-V1", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-" } } })
    {
        SCOPED_TRACE (tool.arguments[0]);
        if (! juce::File ("/usr/bin/" + tool.arguments[0]).existsAsFile())
        {
            std::cout << tool.arguments[0] << " is not installed: its reading is not checked\n";
            continue;
        }
        juce::ChildProcess program;
        ASSERT_TRUE (program.start (tool.arguments, juce::ChildProcess::wantStdOut));
        juce::MemoryBlock decoded;
        char chunk[65536];
        for (int n; (n = program.readProcessOutput (chunk, (int) sizeof (chunk))) > 0;)
            decoded.append (chunk, (size_t) n);
        ASSERT_TRUE (program.waitForProcessToFinish (60000));
        EXPECT_EQ (program.getExitCode(), 0u);
        ASSERT_EQ (decoded.getSize(), fileSamples.getSize());
        // sox passes float samples through 32-bit integers with dither: equal within -120 dB.
        float largest = 0.0f;
        const auto* got = static_cast<const float*> (decoded.getData());
        const auto* expected = static_cast<const float*> (fileSamples.getData());
        for (size_t i = 0; i < decoded.getSize() / sizeof (float); ++i)
            largest = std::max (largest, std::abs (got[i] - expected[i]));
        EXPECT_LT (largest, 1.0e-6f);
    }
}
