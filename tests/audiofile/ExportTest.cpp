#include "LoudnessAudioFileExportDialog/LoudnessAudioFileExportDialog.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "support/ScratchFolder.h"

#include "TestAudio.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/resource.h>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

struct FileStateLog : StateMachine<AudioFileState>::StateMachineListener
{
    void stateChanged (AudioFileState, AudioFileState to) override { states.push_back (to); }
    std::vector<AudioFileState> states;
};

class Export : public ::testing::Test
{
protected:
    void SetUp() override { folder = qel_test::makeScratchFolder ("qel-export"); }
    void TearDown() override
    {
        processor.reset();
        folder.deleteRecursively();
    }

    /** A processor at 48 kHz with a stereo float WAV open: sines, a little noise and peaks at
        +12 dBFS in the middle, which an export must keep. */
    void openSource (int frames = 60000)
    {
        processor = std::make_unique<LoudnessAudioProcessor> ("QELTest");
        processor->setRateAndBufferSizeDetails (rate, 512);
        processor->prepareToPlay (rate, 512);
        source = qel_test::makeTestSignal (2, frames, rate);
        source.setSample (0, frames / 2, 4.0f);
        source.setSample (1, frames / 2 + 1, -4.0f);
        sourceFile = folder.getChildFile ("source.wav");
        ASSERT_TRUE (qel_test::writeWav (sourceFile, source, rate, 32));
        processor->openAudioFiles (juce::StringArray (sourceFile.getFullPathName()));
        ASSERT_TRUE (file().isFileLoaded()) << file().getLastError();
    }

    LoudnessAudioFile& file() { return processor->getAudioFile(); }
    LoudnessAudioFilePlaybackState& playback() { return processor->getPlaybackState(); }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::File folder, sourceFile;
    juce::AudioBuffer<float> source;
    std::unique_ptr<LoudnessAudioProcessor> processor;
};

/** What a processor at the file's rate puts out for the samples, block by block, with the engine's
    delay taken off the front. */
juce::AudioBuffer<float> processedByAFreshProcessor (const juce::MemoryBlock& state, const juce::AudioBuffer<float>& input)
{
    LoudnessAudioProcessor reference ("QELTest");
    reference.setStateInformation (state.getData(), (int) state.getSize());
    reference.setRateAndBufferSizeDetails (rate, 512);
    reference.prepareToPlay (rate, 512);
    const int delay = reference.getLoudness().getProcessingLatency();
    const int frames = input.getNumSamples();

    juce::AudioBuffer<float> output (input.getNumChannels(), frames);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (reference.getTotalNumInputChannels(), 512);
    for (int start = 0; start < frames + delay; start += 512)
    {
        block.clear();
        for (int c = 0; c < input.getNumChannels(); ++c)
            for (int i = 0; i < 512; ++i)
                if (start + i < frames)
                    block.setSample (c, i, input.getSample (c, start + i));
        reference.processBlock (block, midi);
        for (int c = 0; c < input.getNumChannels(); ++c)
            for (int i = 0; i < 512; ++i)
                if (const int k = start + i - delay; k >= 0 && k < frames)
                    output.setSample (c, k, block.getSample (c, i));
    }
    return output;
}
} // namespace

TEST_F (Export, ABypassedExportIsTheInputBitForBitAndTheStatesFollowTheExport)
{
    openSource();
    processor->getLoudness().setBool (PluginParamBool::bypass, true, false, nullptr);
    FileStateLog log;
    file().fileState.addStateMachineListener (&log);

    const auto target = folder.getChildFile ("bypassed.wav");
    ASSERT_TRUE (file().exportFile (playback(), target.getFullPathName().toRawUTF8(), true)) << file().getLastError();
    file().fileState.removeStateMachineListener (&log);

    EXPECT_EQ (log.states, (std::vector<AudioFileState> { AudioFileState::saving, AudioFileState::loaded }));
    EXPECT_TRUE (file().isFileLoaded());
    EXPECT_FALSE (file().isPlaying (playback()));
    EXPECT_FALSE (processor->isSuspended());
    EXPECT_EQ (file().getExportedFiles(), juce::StringArray (target.getFullPathName()));

    double exportedRate = 0.0;
    const auto exported = qel_test::readWhole (target, &exportedRate);
    EXPECT_EQ (exportedRate, rate);
    ASSERT_EQ (exported.getNumChannels(), 2);
    ASSERT_EQ (exported.getNumSamples(), source.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            ASSERT_EQ (exported.getSample (c, i), source.getSample (c, i)) << c << ", " << i;

    // Without the batch flag only the export's own path leaves the list first; with it the list
    // starts again.
    const auto second = folder.getChildFile ("second.wav");
    ASSERT_TRUE (file().exportFile (playback(), second.getFullPathName().toRawUTF8(), false));
    EXPECT_EQ (file().getExportedFiles(), juce::StringArray (target.getFullPathName(), second.getFullPathName()));
    ASSERT_TRUE (file().exportFile (playback(), second.getFullPathName().toRawUTF8(), true));
    EXPECT_EQ (file().getExportedFiles(), juce::StringArray (second.getFullPathName()));
}

TEST_F (Export, AProcessedExportIsWhatTheProcessorPutsOutForTheSameInputEveryTime)
{
    openSource();
    auto& engine = processor->getLoudness();
    engine.setFloat (PluginParamFloat::inputGainV2, false, nullptr, 3.0f);
    juce::MemoryBlock state;
    processor->getStateInformation (state);

    const auto first = folder.getChildFile ("first.wav");
    const auto second = folder.getChildFile ("second.wav");
    ASSERT_TRUE (file().exportFile (playback(), first.getFullPathName().toRawUTF8(), true)) << file().getLastError();
    // Playback in between must not change what the next export renders.
    file().startPlayback (playback());
    juce::AudioBuffer<float> block (2, 512);
    for (int b = 0; b < 8; ++b)
        file().renderPlayback (playback(), block, true);
    ASSERT_TRUE (file().exportFile (playback(), second.getFullPathName().toRawUTF8(), true)) << file().getLastError();

    const auto a = qel_test::readWhole (first);
    const auto b = qel_test::readWhole (second);
    const auto expected = processedByAFreshProcessor (state, source);
    ASSERT_EQ (a.getNumSamples(), source.getNumSamples());
    ASSERT_EQ (b.getNumSamples(), source.getNumSamples());

    double difference = 0.0, betweenExports = 0.0, againstProcessor = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
        {
            betweenExports = std::max (betweenExports, (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));
            againstProcessor = std::max (againstProcessor, (double) std::abs (a.getSample (c, i) - expected.getSample (c, i)));
            difference = std::max (difference, (double) std::abs (a.getSample (c, i) - source.getSample (c, i)));
        }
    EXPECT_EQ (againstProcessor, 0.0);
    EXPECT_LE (betweenExports, 1.0e-6);
    EXPECT_GT (difference, 0.1) << "the export is processed, not the input";
    EXPECT_GT (a.getMagnitude (0, a.getNumSamples()), 4.0f) << "peaks above full scale survive";
}

TEST_F (Export, AnExportThatCannotBeWrittenFailsWithItsReason)
{
    openSource (4800);
    const auto blocker = folder.getChildFile ("plain.txt");
    ASSERT_TRUE (blocker.replaceWithText ("a file, not a folder"));

    for (const auto& target : { folder.getChildFile ("missing/out.wav"), blocker.getChildFile ("out.wav") })
    {
        SCOPED_TRACE (target.getFullPathName());
        EXPECT_FALSE (file().exportFile (playback(), target.getFullPathName().toRawUTF8(), false));
        EXPECT_TRUE (file().getLastError().contains (target.getFullPathName())) << file().getLastError();
        EXPECT_FALSE (file().getExportedFiles().contains (target.getFullPathName()));
        EXPECT_TRUE (file().isFileLoaded());
        EXPECT_FALSE (processor->isSuspended());
    }
    EXPECT_EQ (blocker.loadFileAsString(), "a file, not a folder");
}

namespace
{
/** Throws from the engine's notices: while the file is saving (the export's own notices) or after
    it (the notices of the export's clean-up). */
struct ThrowingListener : LoudnessListener
{
    ThrowingListener (LoudnessAudioFile& f, bool whileSaving) : file (f), throwWhileSaving (whileSaving) {}
    void playbackStateChanged (int, int) override { maybeThrow(); }
    void audioSourceChanged() override { maybeThrow(); }
    void maybeThrow()
    {
        if (file.isFileSaving() == throwWhileSaving)
        {
            ++thrown;
            throw std::runtime_error ("a listener failed");
        }
    }
    LoudnessAudioFile& file;
    const bool throwWhileSaving;
    int thrown = 0;
};
} // namespace

TEST_F (Export, AThrowingListenerNeverLeavesTheFileSavingOrTheEngineExporting)
{
    openSource (4800);
    auto& engine = processor->getLoudness();
    const auto target = folder.getChildFile ("out.wav");

    for (const bool whileSaving : { true, false })
    {
        SCOPED_TRACE (whileSaving ? "throws during the export" : "throws during the clean-up");
        ThrowingListener listener (file(), whileSaving);
        engine.addLoudnessListener (&listener);
        bool threw = false;
        bool written = false;
        try
        {
            written = file().exportFile (playback(), target.getFullPathName().toRawUTF8(), false);
        }
        catch (const std::runtime_error&)
        {
            threw = true;
        }
        engine.removeLoudnessListener (&listener);

        EXPECT_GT (listener.thrown, 0);
        // An exception during the export reaches the caller; one during the clean-up is logged and
        // the finished export stands.
        EXPECT_EQ (threw, whileSaving);
        EXPECT_EQ (written, ! whileSaving);
        EXPECT_EQ (file().getExportedFiles().contains (target.getFullPathName()), ! whileSaving);
        EXPECT_TRUE (file().isFileLoaded());
        EXPECT_FALSE (file().isFileSaving());
        EXPECT_FALSE (file().exporting.load());
        EXPECT_FALSE (engine.exporting.load());
        EXPECT_FALSE (processor->isSuspended());
    }

    // Nothing is left behind that keeps the next export from working.
    ASSERT_TRUE (file().exportFile (playback(), target.getFullPathName().toRawUTF8(), false)) << file().getLastError();
    EXPECT_EQ (qel_test::readWhole (target).getNumSamples(), 4800);
}

namespace
{
// In a process of its own: files may grow to 64 KB only, so the export's write fails half-way.
[[noreturn]] void exportIntoAFullDisk (const juce::File& folder)
{
    bool ok = true;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        LoudnessAudioProcessor processor ("QELTest");
        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);
        const auto input = folder.getChildFile ("full-input.wav");
        ok = ok && qel_test::writeWav (input, qel_test::makeTestSignal (2, 48000, rate), rate, 16);
        processor.openAudioFiles (juce::StringArray (input.getFullPathName()));
        ok = ok && processor.getAudioFile().isFileLoaded();

        const auto target = folder.getChildFile ("full.wav");
        ok = ok && target.replaceWithText ("the old export");
        const auto filesBefore = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size();

        std::signal (SIGXFSZ, SIG_IGN);
        const rlimit limit { 64 * 1024, 64 * 1024 };
        ok = ok && setrlimit (RLIMIT_FSIZE, &limit) == 0;

        ok = ok && ! processor.exportAudioFile (target.getFullPathName().toRawUTF8());
        // The reason the system gave, not a guess.
        ok = ok && processor.getAudioFile().getLastError() == "Cannot write " + target.getFullPathName() + ": writing failed: File too large.";
        ok = ok && processor.getAudioFile().getExportFailure() == "writing failed: File too large";
        ok = ok && target.loadFileAsString() == "the old export";
        ok = ok && folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size() == filesBefore;
        ok = ok && ! processor.getAudioFile().getExportedFiles().contains (target.getFullPathName());
    }
    std::exit (ok ? 0 : 1);
}
} // namespace

TEST_F (Export, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (exportIntoAFullDisk (folder), ::testing::ExitedWithCode (0), "");
}

TEST (BatchExport, OutputsFollowThePatternAndUnsafeBatchesAreRefused)
{
    const auto root = qel_test::makeScratchFolder ("qel-batch-plan");
    const auto music = root.getChildFile ("music");
    const auto exports = root.getChildFile ("exports");
    ASSERT_TRUE (music.createDirectory().wasOk() && exports.createDirectory().wasOk());
    const auto take1 = music.getChildFile ("take1.flac");
    const auto take2 = music.getChildFile ("take2.wav");
    ASSERT_TRUE (take1.replaceWithText ("1") && take2.replaceWithText ("2"));
    const auto link = root.getChildFile ("linked");
    ASSERT_TRUE (music.createSymbolicLink (link, true));

    const auto plan = LoudnessAudioFile::planBatchExport ({ take1, take2 }, exports, "%filename%-optimized");
    ASSERT_TRUE (plan.error.isEmpty()) << plan.error;
    ASSERT_EQ (plan.outputs.size(), 2u);
    EXPECT_EQ (plan.outputs[0], exports.getChildFile ("take1-optimized.wav"));
    EXPECT_EQ (plan.outputs[1], exports.getChildFile ("take2-optimized.wav"));
    EXPECT_TRUE (plan.existing.isEmpty());

    ASSERT_TRUE (exports.getChildFile ("take2-optimized.wav").replaceWithText ("an earlier export"));
    EXPECT_EQ (LoudnessAudioFile::planBatchExport ({ take1, take2 }, exports, "%filename%-optimized").existing,
               juce::StringArray (exports.getChildFile ("take2-optimized.wav").getFullPathName()));

    struct Case
    {
        std::vector<juce::File> inputs;
        juce::File folder;
        juce::String pattern;
        const char* because;
    };
    const std::vector<Case> refused {
        { { take1, take2 }, exports, "", "empty" },
        { { take1, take2 }, exports, "   ", "empty" },
        { { take1, take2 }, exports, "mastered", "%filename%" },
        { { take1, take2 }, exports, "../%filename%", "\"/\"" },
        { { take1, take2 }, exports, "sub/%filename%", "\"/\"" },
        { { take1, take2 }, exports, "%filename%..x", "\"..\"" },
        { { take1, take2 }, root.getChildFile ("nowhere"), "%filename%", "folder does not exist" },
        // The second input would be written over itself, also when the folder is reached through a link.
        { { take1, take2 }, music, "%filename%", "overwrite the input file" },
        { { take1, take2 }, link, "%filename%", "overwrite the input file" },
        { { take1, music.getChildFile ("sub/take1.wav"), take2 }, exports, "%filename%", "one name" },
    };
    for (const auto& c : refused)
    {
        const auto result = LoudnessAudioFile::planBatchExport (c.inputs, c.folder, c.pattern);
        EXPECT_TRUE (result.error.contains (c.because)) << "pattern \"" << c.pattern << "\": " << result.error;
        EXPECT_TRUE (result.outputs.empty());
    }
    root.deleteRecursively();
}

TEST_F (Export, ABatchExportsEveryFileOnlyWhereNothingIsOverwritten)
{
    openSource (4800);
    const auto second = folder.getChildFile ("second.wav");
    ASSERT_TRUE (qel_test::writeWav (second, qel_test::makeTestSignal (1, 9600, rate), rate, 24));
    processor->openAudioFiles ({ sourceFile.getFullPathName(), second.getFullPathName() });
    ASSERT_TRUE (file().isFileLoaded());
    const auto exports = folder.getChildFile ("exports");
    ASSERT_TRUE (exports.createDirectory().wasOk());

    // An existing output is not replaced without being asked, and then nothing is exported at all.
    const auto earlier = exports.getChildFile ("second-optimized.wav");
    ASSERT_TRUE (earlier.replaceWithText ("an earlier export"));
    EXPECT_FALSE (file().runBatchExport (playback(), exports, "%filename%-optimized", false));
    EXPECT_TRUE (file().getLastError().contains ("already exist")) << file().getLastError();
    EXPECT_FALSE (exports.getChildFile ("source-optimized.wav").exists());
    EXPECT_EQ (earlier.loadFileAsString(), "an earlier export");

    // Scripted runs take the stored folder and pattern and refuse the same way.
    auto& engine = processor->getLoudness();
    engine.setExportDirectory (exports.getFullPathName());
    engine.setExportPattern ("%filename%-optimized");
    EXPECT_FALSE (file().exportFile (playback(), nullptr, true));
    EXPECT_TRUE (file().getLastError().contains ("already exist"));

    ASSERT_TRUE (file().runBatchExport (playback(), exports, "%filename%-optimized", true)) << file().getLastError();
    const auto firstOut = exports.getChildFile ("source-optimized.wav");
    EXPECT_EQ (file().getExportedFiles(), juce::StringArray (firstOut.getFullPathName(), earlier.getFullPathName()));
    EXPECT_EQ (qel_test::readWhole (firstOut).getNumSamples(), 4800);
    EXPECT_EQ (qel_test::readWhole (earlier).getNumChannels(), 1);
    // The last file stays loaded and comes first.
    EXPECT_TRUE (file().isFileLoaded());
    EXPECT_EQ (file().length, 9600);
    ASSERT_EQ (file().filePaths.size(), 2u);
    EXPECT_EQ (file().filePaths[0], second);
    EXPECT_EQ (file().filePaths[1], sourceFile);
}

TEST (WarningDialog, TheAnswerRunsTheAcceptFunctionAndAnEmptyOneDoesNotThrow)
{
    int calls = 0;
    const std::function<bool()> counting = [&calls] {
        ++calls;
        return false;
    };
    EXPECT_NO_THROW (EXPECT_TRUE (LoudnessAudioFile::answerWarning (1, {})));
    EXPECT_FALSE (LoudnessAudioFile::answerWarning (0, {}));
    EXPECT_FALSE (LoudnessAudioFile::answerWarning (1, counting));
    EXPECT_FALSE (LoudnessAudioFile::answerWarning (0, counting));
    EXPECT_EQ (calls, 1);

    // A scripted run asks nobody and accepts nothing.
    juce::ScopedJuceInitialiser_GUI gui;
    LoudnessAudioFile file;
    EXPECT_FALSE (file.showWarningDialog (nullptr, "asking ...", "Replace?", "Replace the file?", "Replace", "Cancel", counting));
    EXPECT_EQ (calls, 1);
}

TEST (ExportDialog, ResetTouchesOnlyThePatternAndOkStoresBoth)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Loudness engine;
    engine.setExportDirectory ("/srv/exports");
    engine.setExportPattern ("%filename%-v2");

    LoudnessAudioFileExportDialog dialog (&engine);
    EXPECT_EQ (dialog.getWidth(), 600);
    EXPECT_EQ (dialog.getHeight(), 140);
    EXPECT_EQ (dialog.getDirectoryEditor().getText(), "/srv/exports");
    EXPECT_EQ (dialog.getPatternEditor().getText(), "%filename%-v2");
    EXPECT_TRUE (dialog.getDirectoryEditor().isReadOnly());

    // Rows of 22 pixels inside a 10-pixel margin, the buttons 120 wide at the right.
    EXPECT_EQ (dialog.getBrowseButton().getBounds(), juce::Rectangle<int> (470, 10, 120, 22));
    EXPECT_EQ (dialog.getResetButton().getBounds(), juce::Rectangle<int> (470, 40, 120, 22));
    EXPECT_EQ (dialog.getNoteLabel().getBounds(), juce::Rectangle<int> (138, 70, 324, 22));
    EXPECT_EQ (dialog.getCancelButton().getBounds(), juce::Rectangle<int> (470, 108, 120, 22));
    EXPECT_EQ (dialog.getOkButton().getBounds(), juce::Rectangle<int> (342, 108, 120, 22));

    dialog.buttonClicked (&dialog.getResetButton());
    EXPECT_EQ (dialog.getPatternEditor().getText(), "%filename%-optimized");
    EXPECT_EQ (engine.getExportPattern(), "%filename%-optimized");
    EXPECT_EQ (engine.getExportDirectory(), "/srv/exports");

    dialog.getPatternEditor().setText ("");
    dialog.buttonClicked (&dialog.getOkButton());
    EXPECT_EQ (engine.getExportPattern(), "");
    EXPECT_EQ (engine.getExportDirectory(), "/srv/exports");
}
