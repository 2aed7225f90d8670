/*
 * Checks what opening and closing audio files does to the processor, its engine and the loaded
 * sample buffer. The fixture tests write files into a scratch folder, pass their paths to
 * openAudioFiles and look at the file state, samples, error text and view parameters directly
 * afterwards, since the load has finished when the call returns. A load switches some view
 * parameters and a close puts them back, so a known view is set before those checks. The LoadData
 * tests leave the processor out and drive PluginAudioFileData with a reader that makes up its
 * samples, so block sizes, padding and memory limits can be checked exactly.
 */
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "PluginRunMode/PluginRunMode.h"
#include "support/AllocationCounter.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"
#include "support/WavSizeCases.h"

#include "TestAudio.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <vector>

QEL_DEFINE_ALLOCATION_COUNTER()

namespace
{
using qel_test::Planar;
constexpr double rate = 48000.0;

class Load : public ::testing::Test
{
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so no test runs against a
    // processor that was not set up.
    void SetUp() override
    {
        ASSERT_TRUE (PluginRunMode::isTestMode());
        folder = qel_test::makeScratchFolder ("qel-load");
        processor = std::make_unique<LoudnessAudioProcessor> ("QELTest");
        processor->setRateAndBufferSizeDetails (rate, 512);
        processor->prepareToPlay (rate, 512);
        // The starting view differs from the one a load sets in two places, hold (false against
        // true) and raster (0 against 1), so both the switch and its undoing can be seen.
        setViewParameters (false, true, true, 0);
    }

    void TearDown() override
    {
        // The processor goes before the folder, so nothing it holds of a loaded file outlasts the
        // file on disk. The JUCE initialiser is a member and is still alive at this point.
        processor.reset();
        folder.deleteRecursively();
    }

    void setViewParameters (bool hold, bool stats, bool live, int raster)
    {
        auto& e = processor->getLoudness();
        e.setBool (PluginParamBool::histogramHold, hold, false, nullptr);
        e.setBool (PluginParamBool::showStats, stats, false, nullptr);
        e.setBool (PluginParamBool::liveMonitoring, live, false, nullptr);
        e.setInt (PluginParamInt::rasterType, raster, false, nullptr);
    }

    // Non-fatal checks, so one call reports each parameter that is off; the text in where tells a
    // failure after the load from one after the close.
    void expectViewParameters (bool hold, bool stats, bool live, int raster, const std::string& where)
    {
        auto& e = processor->getLoudness();
        EXPECT_EQ (e.getBool (static_cast<int> (PluginParamBool::histogramHold)), hold) << where;
        EXPECT_EQ (e.getBool (static_cast<int> (PluginParamBool::showStats)), stats) << where;
        EXPECT_EQ (e.getBool (static_cast<int> (PluginParamBool::liveMonitoring)), live) << where;
        EXPECT_EQ (e.getInt (static_cast<int> (PluginParamInt::rasterType)), raster) << where;
    }

    // Declared first and therefore destroyed last: JUCE's message manager has to outlive the
    // processor.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::File folder;
    std::unique_ptr<LoudnessAudioProcessor> processor;
};

// Reads a fixed number of samples and records the chunks it was asked for.
struct CountingReader : juce::AudioFormatReader
{
    // The base class gets no stream because the samples are computed. The format fields are filled
    // in by hand, as a real format's reader would do from its header.
    explicit CountingReader (juce::int64 frames) : juce::AudioFormatReader (nullptr, "counting")
    {
        sampleRate = 48000.0;
        numChannels = 2;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = frames;
    }
    // Writes frame number plus one to each requested channel: a read of 256 frames from 256 on
    // gives 257 to 512. No real frame is therefore 0, which sets it apart from padding. The int
    // pointers carry floats because usesFloatingPointData is set, and a null pointer marks a
    // channel the caller does not want.
    bool readSamples (int* const* dest, int channels, int offset, juce::int64 start, int count) override
    {
        chunks.push_back (count);
        for (int c = 0; c < channels; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < count; ++i)
                    reinterpret_cast<float*> (dest[c])[offset + i] = (float) (start + i + 1);
        return true;
    }
    // One entry per readSamples call, in call order, so the list shows both the sizes and the
    // number of reads.
    std::vector<int> chunks;
};
} // namespace

TEST_F (Load, EveryFormatOpensAnalysesReadsBackAndClosesRestoringTheView)
{
    const int frames = (int) (2.0 * rate);
    const auto source = qel_test::makeTestSignal (2, frames, rate);
    const auto wav = folder.getChildFile ("source.wav");
    ASSERT_TRUE (qel_test::writeWav (wav, source, rate, 24));

    struct Case
    {
        const char* name;
        juce::StringArray encoder; // empty: the WAV itself
        const char* extension;
        double minimumSnrDb; // a lossy codec's tolerance against the source; 0: lossless
        int maxLag;          // encoder delay it may leave in the decoded stream
        int maxLengthChange;
    };
    const auto wavPath = wav.getFullPathName();
    // Gives the encoders full paths in the scratch folder. The names used with it must be "take"
    // plus the case's extension, because the loop builds the path to open in that way.
    const auto out = [this] (const char* name) { return folder.getChildFile (name).getFullPathName(); };
    const std::vector<Case> cases {
        { "WAV", {}, ".wav", 0.0, 0, 0 },
        { "FLAC", { "flac", "--silent", "-f", "-o", out ("take.flac"), wavPath }, ".flac", 0.0, 0, 0 },
        { "Ogg Vorbis", { "oggenc", "--quiet", "-q", "6", "-o", out ("take.ogg"), wavPath }, ".ogg", 25.0, 0, 0 },
        { "MP3", { "lame", "--quiet", "-b", "256", wavPath, out ("take.mp3") }, ".mp3", 25.0, 3000, 3000 },
        { "Opus", { "opusenc", "--quiet", "--bitrate", "160", wavPath, out ("take.opus") }, ".opus", 25.0, 0, 0 },
    };

    auto& engine = processor->getLoudness();
    auto& file = processor->getAudioFile();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The WAV case opens the source itself; the others open what their encoder has just
        // written.
        const auto path = c.encoder.isEmpty() ? wav : folder.getChildFile (juce::String ("take") + c.extension);
        if (! c.encoder.isEmpty())
        {
            ASSERT_TRUE (qel_test::runEncoder (c.encoder, path));
        }

        // Set again for each format, so the view expected after the close does not depend on how
        // the case before it ended.
        setViewParameters (false, true, true, 0);
        processor->openAudioFiles (juce::StringArray (path.getFullPathName()));

        ASSERT_EQ (file.fileState.getState(), AudioFileState::loaded) << file.getLastError();
        EXPECT_EQ (engine.getOptimizationState(), 3);
        // Hold and raster have changed; stats and live monitoring were already on and stay on.
        expectViewParameters (true, true, true, 1, "after the load");
        EXPECT_EQ (file.channelCount, 2);
        EXPECT_DOUBLE_EQ (file.sampleRate, rate);
        // With a tolerance of 0 this asks for exactly 96000 frames; only the MP3 case may differ,
        // by up to 3000.
        EXPECT_NEAR (file.length, frames, c.maxLengthChange);
        // The buffer is filled up to whole engine blocks, so it can hold more samples than
        // file.length says. Code that needs the real end has to use length.
        EXPECT_EQ (file.samples.getNumSamples() % engine.getBlocksize(), 0);

        // The literal 0.0 in the table marks a lossless case, so the exact comparison is sound.
        // The fatal assertion inside stops at the first wrong sample instead of printing up to
        // 192000 failures.
        if (c.minimumSnrDb == 0.0)
        {
            // Lossless: every sample is the source's, to within one step of the 24 bits it was stored with.
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < frames; ++i)
                    ASSERT_NEAR (file.samples.getSample (channel, i), source.getSample (channel, i), 1.01 / (1 << 23)) << i;
        }
        else
        {
            // A lossy decode may start late, so the best lag up to maxLag is found first and the
            // SNR is judged there. For Vorbis and Opus maxLag is 0: their audio must start on the
            // source's first frame.
            const auto alignment = qel_test::align (source, file.samples, c.maxLag);
            for (int channel = 0; channel < 2; ++channel)
                EXPECT_GE (alignment.snrDb[(size_t) channel], c.minimumSnrDb) << "channel " << channel << " at lag " << alignment.lag;
        }

        // Closing has to free the samples, hence no channels left, and give the view and the
        // engine's rate back.
        processor->closeAudioFile();
        EXPECT_TRUE (file.isFileClosed());
        EXPECT_EQ (file.samples.getNumChannels(), 0);
        expectViewParameters (false, true, true, 0, "after the close");
        EXPECT_DOUBLE_EQ (engine.getSampleRate(), rate);
    }
}

TEST_F (Load, ASurroundOpusFileKeepsEveryChannelOnItsSpeaker)
{
    // The encoder takes the WAV's 5.1 channel mask and stores the channels in Vorbis order.
    const int frames = (int) (2.0 * rate);
    // Not const, because channel 3, the LFE in 5.1 order, is replaced below.
    auto source = qel_test::makeTestSignal (6, frames, rate);
    // Opus codes the LFE channel low-passed: it gets a tone it can carry.
    for (int i = 0; i < frames; ++i)
        source.setSample (3, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * i / rate));
    const auto wav = folder.getChildFile ("surround.wav");
    const auto opus = folder.getChildFile ("surround.opus");
    ASSERT_TRUE (qel_test::writeWav (wav, source, rate, 24));
    ASSERT_TRUE (qel_test::runEncoder ({ "opusenc", "--quiet", "--bitrate", "384", wav.getFullPathName(), opus.getFullPathName() }, opus));

    processor->openAudioFiles (juce::StringArray (opus.getFullPathName()));
    auto& file = processor->getAudioFile();
    ASSERT_TRUE (file.isFileLoaded()) << file.getLastError();
    ASSERT_EQ (file.channelCount, 6);
    EXPECT_EQ (file.channelLayout, juce::AudioChannelSet::create5point1());

    // Each channel carries its own frequency, so a channel on the wrong speaker has no SNR at all.
    const auto alignment = qel_test::align (source, file.samples, 0);
    // The speaker's name is added to the message, since a bare index does not say which one was
    // mixed up.
    for (int channel = 0; channel < 6; ++channel)
        EXPECT_GE (alignment.snrDb[(size_t) channel], 20.0) << file.channelLayout->getChannelTypeName (file.channelLayout->getTypeOfChannel (channel));
}

TEST_F (Load, FilesThatCannotBeLoadedFailAtOnceWithAClearErrorAndChangeNothing)
{
    const int frames = 4800;
    const auto source = qel_test::makeTestSignal (2, frames, rate);

    // The extension promises audio and the content is text, so the refusal has to come from the
    // content.
    const auto text = folder.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("These are not samples, only words in a file named like audio.\n"));

    const auto empty = folder.getChildFile ("empty.wav");
    ASSERT_TRUE (empty.create().wasOk());

    // A 16-bit WAV of one second cut to a third of its data.
    const auto whole = folder.getChildFile ("whole.wav");
    ASSERT_TRUE (qel_test::writeWav (whole, qel_test::makeTestSignal (2, 48000, rate), rate, 16));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    const auto truncated = folder.getChildFile ("truncated.wav");
    // The header is kept and still states the full 192000 bytes of audio, while only about 64000
    // bytes of the file remain.
    ASSERT_TRUE (truncated.replaceWithData (bytes.getData(), bytes.getSize() / 3));

    // An RF64 file whose size chunk claims 2^40 frames of 16-bit stereo, followed by a few real ones.
    const auto huge = folder.getChildFile ("huge.wav");
    {
        juce::MemoryOutputStream out;
        const std::uint64_t claimed = (std::uint64_t) 1 << 40;
        // Four bytes per stereo frame make 2^42 bytes, or 4 TiB: far beyond a 32-bit size field,
        // which is why RF64 is needed.
        const std::uint64_t dataBytes = claimed * 4;
        out.write ("RF64", 4);
        // All bits set: in RF64 this tells the reader to take the size from the ds64 chunk. The
        // data chunk's size below is written the same way.
        out.writeInt (-1);
        out.write ("WAVE", 4);
        out.write ("ds64", 4);
        // The ds64 body: three 64-bit values (file size, data size, frame count) and a 32-bit
        // table length of 0, 3 * 8 + 4 = 28 bytes.
        out.writeInt (28);
        out.writeInt64 ((juce::int64) (dataBytes + 36));
        out.writeInt64 ((juce::int64) dataBytes);
        out.writeInt64 ((juce::int64) claimed);
        out.writeInt (0);
        out.write ("fmt ", 4);
        // A plain 16-byte PCM format: tag 1, two channels, 48000 Hz, 192000 bytes per second, 4
        // bytes per frame, 16 bits.
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort (2);
        out.writeInt (48000);
        out.writeInt (48000 * 4);
        out.writeShort (4);
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt (-1);
        // Each int is one stereo frame with both samples 0x1000, so 19200 bytes of audio really
        // exist.
        for (int i = 0; i < 4800; ++i)
            out.writeInt (0x10001000);
        ASSERT_TRUE (huge.replaceWithData (out.getData(), out.getDataSize()));
    }

    const auto pipe = folder.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto directory = folder.getChildFile ("d.wav");
    ASSERT_TRUE (directory.createDirectory());

    auto& engine = processor->getLoudness();
    auto& file = processor->getAudioFile();
    // Taken once before the loop: no failed load may leave the engine on another channel set.
    const auto channelSet = engine.getChannelSet();

    struct Case
    {
        juce::File path;
        const char* expected; // part of the error text
    };
    // A missing path gives the same message as unreadable content. The pipe has no writer, so a
    // load that tried to read it would hang the test instead of failing it.
    for (const auto& c : { Case { text, "unsupported file type" }, Case { empty, "unsupported file type" },
                           Case { truncated, "it is cut short" }, Case { huge, "it is cut short" },
                           Case { folder.getChildFile ("missing.wav"), "unsupported file type" },
                           // Refused by their kind: a read of a FIFO would wait for a writer.
                           Case { pipe, "Cannot read the file: it is a FIFO (named pipe), not a file" },
                           Case { directory, "Cannot read the file: it is a folder, not a file" } })
    {
        SCOPED_TRACE (c.path.getFileName());
        setViewParameters (false, true, true, 0);
        // Read anew for each case, as the check below is that this load left the state as it found
        // it, whatever the value.
        const int optimisation = engine.getOptimizationState();

        std::size_t largest = 0;
        {
            // The scope holds the load alone, so allocations made by the checks are not counted.
            // The result is copied out before the counter ends.
            CountAllocations counting;
            processor->openAudioFiles (juce::StringArray (c.path.getFullPathName()));
            largest = counting.largest();
        }

        EXPECT_TRUE (file.isFileClosed());
        EXPECT_TRUE (file.getLastError().contains (c.expected)) << file.getLastError();
        EXPECT_TRUE (file.getLastError().contains (c.path.getFileName())) << file.getLastError();
        expectViewParameters (false, true, true, 0, "after the failed load");
        EXPECT_EQ (file.samples.getNumChannels(), 0);
        EXPECT_DOUBLE_EQ (engine.getSampleRate(), rate);
        EXPECT_EQ (engine.getChannelSet(), channelSet);
        EXPECT_EQ (engine.getOptimizationState(), optimisation);
#if QEL_ALLOCATION_COUNTER_AVAILABLE
        // The limit is 64 MiB. Sizing a buffer from the 4 TiB header would break it, so the length
        // must be checked against the file before memory is requested.
        EXPECT_LT (largest, (std::size_t) 64 << 20) << "bytes in one allocation";
#endif
        // Keeps largest used in builds where the check above is compiled out.
        juce::ignoreUnused (largest);
    }
}

// The player reads WAVs by the File Check's rule (WavSizeCases.h): a header that gives no length
// is read to the end of the file, and the log says so; a file cut short is refused with its cause.
TEST_F (Load, WavSizesAreReadAsTheFileCheckReadsThem)
{
    Planar stereoTones = qel_test::wavSizeTones (2, 9600), threeTones = qel_test::wavSizeTones (3, 9600);
    Planar stereo, three;
    // The second argument receives the samples to expect after the 16-bit conversion, so the
    // comparison below can ask for equality.
    const auto stereoBytes = qel_test::pcm16 (stereoTones, &stereo);
    const auto threeBytes = qel_test::pcm16 (threeTones, &three);
    auto& file = processor->getAudioFile();
    using O = qel_test::WavSizeCase::Outcome;
    for (const auto& c : qel_test::wavSizeCases (stereoBytes, threeBytes))
    {
        SCOPED_TRACE (c.name);
        const auto path = folder.getChildFile ("sizes.wav");
        ASSERT_TRUE (path.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        // Created before the load so that it catches the note, and anew for each case so that an
        // earlier note cannot satisfy a later one.
        qel_test::LogCapture log;
        processor->openAudioFiles (juce::StringArray (path.getFullPathName()));
        const auto& stored = c.channels == 3 ? three : stereo;
        if (c.outcome == O::asStated || c.outcome == O::toTheEnd)
        {
            ASSERT_TRUE (file.isFileLoaded()) << file.getLastError();
            EXPECT_EQ (file.length, c.frames);
            EXPECT_EQ (file.channelCount, c.channels);
            // The last frame is the telling one: a read that stopped early or started at a wrong
            // offset would not have this value there.
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ (file.samples.getSample (ch, (int) c.frames - 1), stored[(size_t) ch][(size_t) c.frames - 1]) << ch;
            // Comparing two bools checks both directions: the note must appear when the length was
            // missing and must be absent when it was stated.
            EXPECT_EQ (log.contains (qel_test::noLengthNote (c.sizeText)), c.outcome == O::toTheEnd) << log.lines.joinIntoString ("\n");
        }
        else if (c.outcome == O::cutShort)
        {
            EXPECT_TRUE (file.isFileClosed());
            EXPECT_TRUE (file.getLastError().contains ("it is cut short")) << file.getLastError();
        }
        else
        {
            EXPECT_EQ (file.length, 0) << "an empty data chunk holds nothing to play";
        }
        // Runs after refused files too. Each case overwrites the same sizes.wav, so the previous
        // one is closed first.
        processor->closeAudioFile();
    }
}

TEST_F (Load, SeveralPathsLoadTheFirstAndKeepThemAllForABatch)
{
    const auto first = folder.getChildFile ("first.wav");
    const auto second = folder.getChildFile ("second.wav");
    // The two files differ in length and channel count, so loading the wrong one would show in
    // both checks.
    ASSERT_TRUE (qel_test::writeWav (first, qel_test::makeTestSignal (1, 4000, rate), rate, 24));
    ASSERT_TRUE (qel_test::writeWav (second, qel_test::makeTestSignal (2, 9000, rate), rate, 24));

    processor->openAudioFiles ({ first.getFullPathName(), second.getFullPathName() });

    auto& file = processor->getAudioFile();
    ASSERT_TRUE (file.isFileLoaded()) << file.getLastError();
    EXPECT_EQ (file.length, 4000);
    EXPECT_EQ (file.channelCount, 1);
    ASSERT_EQ (file.filePaths.size(), 2u);
    EXPECT_EQ (file.filePaths[0], first);
    EXPECT_EQ (file.filePaths[1], second);
    // The engine's channel set is the host's again, and playback maps the mono file onto it.
    EXPECT_EQ (processor->getLoudness().getChannelSet(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (file.getPlaybackChannelSet (processor->getPlaybackState()), juce::AudioChannelSet::stereo());
}

TEST (LoadData, ReadingGoesInEngineBlocksAndPadsToWholeBlocks)
{
    struct Case
    {
        juce::int64 frames;
        int block;
        std::vector<int> chunks;
        int padded;
    };
    // 1000 frames are three blocks of 256 and a rest of 232, stored in 4 * 256 = 1024 samples. An
    // exact multiple gets no extra block, and an empty file causes no read at all.
    for (const auto& c : { Case { 1000, 256, { 256, 256, 256, 232 }, 1024 }, Case { 512, 256, { 256, 256 }, 512 },
                           Case { 0, 256, {}, 0 } })
    {
        SCOPED_TRACE (c.frames);
        CountingReader reader (c.frames);
        PluginAudioFileData data;
        data.setReader (reader);
        std::vector<double> asked;
        ASSERT_TRUE (data.readAll (reader, c.block, 0, [&asked] (double f) {
            asked.push_back (f);
            return true;
        }));
        EXPECT_EQ (reader.chunks, c.chunks);
        // The progress function is called once per chunk, so an empty file does not call it.
        EXPECT_EQ (asked.size(), c.chunks.size());
        EXPECT_EQ (data.length, c.frames);
        EXPECT_EQ (data.samples.getNumSamples(), c.padded);
        // For 1000 frames, sample 999 is 1000.0 and samples 1000 to 1023 are 0.0: the padding must
        // be silence, not leftover memory.
        for (int i = 0; i < c.padded; ++i)
            ASSERT_EQ (data.samples.getSample (1, i), i < c.frames ? (float) (i + 1) : 0.0f) << i;
    }

    // A progress function that says stop ends the read before its chunk.
    CountingReader reader (1000);
    PluginAudioFileData data;
    data.setReader (reader);
    // Progress is the share already read: 0, then 0.256, then 0.512, which is refused. Two chunks
    // have been read by then, and readAll returns false for the stopped read.
    EXPECT_FALSE (data.readAll (reader, 256, 0, [] (double f) { return f < 0.5; }));
    EXPECT_EQ (reader.chunks.size(), 2u);
}

TEST (LoadData, AReaderIsRefusedBeforeAnythingIsAllocatedWhenItCannotFit)
{
    // 2^40 frames do not fit the int sample count of a JUCE buffer. checkReader reports a problem
    // as text and returns an empty string when the reader fits.
    CountingReader tooLong ((juce::int64) 1 << 40);
    EXPECT_TRUE (PluginAudioFileData::checkReader (tooLong, 512).contains ("too long"));

    // 2880000 frames * 2 channels * 4 bytes are 23040000 bytes, which lies between the 16 MiB and
    // 32 MiB limits tried below.
    CountingReader big (48000 * 60);
    EXPECT_TRUE (PluginAudioFileData::checkReader (big, 512).isEmpty());
    // One minute of stereo floats needs about 22 MB.
    EXPECT_TRUE (PluginAudioFileData::checkReader (big, 512, 16u << 20).contains ("memory"));
    EXPECT_TRUE (PluginAudioFileData::checkReader (big, 512, 32u << 20).isEmpty());
}
