#include "LoudnessCapture/LoudnessCapture.h"

#include "CaptureTestSupport.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr float none = -std::numeric_limits<float>::infinity();
constexpr int momentary = 0; // a per-channel type: channel 1 must not reach the file

// The measurements file of an optimised engine, from a statistics timeline the test fills, in a
// scratch working folder.
struct CaptureTimelineCsv : ::testing::Test
{
    CaptureTimelineCsv() : folder (qel_test::makeScratchFolder ("capture-timeline-csv"))
    {
        folder.setAsCurrentWorkingDirectory();
    }
    ~CaptureTimelineCsv() override
    {
        previous.setAsCurrentWorkingDirectory();
        folder.deleteRecursively();
    }

    /** Three blocks of two channels; components 0 (source), 1 (normal), 2 (target), 3 (output) in dB. */
    static void fill (Loudness& engine, int state)
    {
        engine.setInt (static_cast<int> (PluginParamInt::loudnessTypeV2), momentary, false, nullptr);
        engine.setOptimizationState (state);
        engine.withStatisticsTimeline ([] (LoudnessTimeline& timeline) {
            ASSERT_TRUE (timeline.initialize (2, 3));
            const float channel0[2][4] = { { -20.0f, -1.0f, 0.0f, none }, { 0.0f, -2.0f, -40.0f, 20.0f } };
            for (int block = 0; block < 2; ++block)
                for (int component = 0; component < 4; ++component)
                {
                    timeline.getCell (block, momentary, 0)[component] = channel0[block][component];
                    timeline.getCell (block, momentary, 1)[component] = -10.0f;
                }
        });
    }

    static juce::StringArray linesOf (const juce::File& file)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::File previous = juce::File::getCurrentWorkingDirectory();
    juce::File folder;
};

// g(x) = 10^(x / 20), g(-inf) = 0: source, target and output of channel 0, then two zeros.
const juce::StringArray timelineLines { "0,0.100000,1.000000,0.000000,0.000000,0.000000",
                                        "1,1.000000,0.010000,10.000000,0.000000,0.000000",
                                        "2,0.000000,0.000000,0.000000,0.000000,0.000000" };
} // namespace

TEST_F (CaptureTimelineCsv, OnlyAnOptimisedEngineWithAPathWritesItsTimeline)
{
    struct Case
    {
        const char* name;
        const char* path; // the --measurementsPath value; null: none
        int state;
        bool written;
        const char* failure; // reported reason; null: none
    };
    const Case cases[] = {
        { "no path", nullptr, LoudnessOptimizationState::stateOptimized, false, nullptr },
        { "nothing analysed", "m.csv", LoudnessOptimizationState::stateNone, false, nullptr },
        { "analysed", "m.csv", LoudnessOptimizationState::stateAnalyzed, false, nullptr },
        { "optimiser running", "m.csv", LoudnessOptimizationState::stateOptimizing, false, nullptr },
        { "a folder that does not exist", "no/folder/m.csv", LoudnessOptimizationState::stateOptimized, false,
          "/no/folder/m.csv: the folder " },
        { "optimised", "m.csv", LoudnessOptimizationState::stateOptimized, true, nullptr },
    };

    const auto file = folder.getChildFile ("m.csv");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A file from before: refusals leave it as it was.
        ASSERT_TRUE (file.replaceWithText ("before\n"));

        juce::StringArray args { "--capture", "--novideo" };
        if (c.path != nullptr)
            args.add (juce::String ("--measurementsPath=") + c.path);
        LoudnessCapture capture (args);
        fill (capture.getLoudness(), c.state);

        ::testing::internal::CaptureStderr();
        const bool written = writeLoudnessTimelineCsv (capture);
        const auto error = juce::String (::testing::internal::GetCapturedStderr());

        EXPECT_EQ (written, c.written);
        EXPECT_EQ (linesOf (file), c.written ? timelineLines : juce::StringArray { "before" });
        if (c.failure != nullptr)
        {
            EXPECT_TRUE (error.contains (c.failure)) << error;
            EXPECT_EQ (capture.getFailures().size(), 1);
        }
        else
        {
            EXPECT_TRUE (error.isEmpty()) << error;
            EXPECT_TRUE (capture.getFailures().isEmpty());
        }
    }
}

TEST_F (CaptureTimelineCsv, TheCapturesEndWritesTheTimelineOnceOrElseItsOwnRows)
{
    const auto file = folder.getChildFile ("m.csv");

    // Optimised, nothing written in this pass: the end writes the timeline and marks it written,
    // so a second end (the timeline changed meanwhile) leaves the file alone.
    {
        LoudnessCapture capture ({ "--capture", "--novideo", "--measurementsPath=m.csv" });
        fill (capture.getLoudness(), LoudnessOptimizationState::stateOptimized);
        closeLoudnessTimelineCsv (capture);
        EXPECT_TRUE (capture.areMeasurementsWritten());
        EXPECT_EQ (linesOf (file), timelineLines);

        capture.getLoudness().withStatisticsTimeline ([] (LoudnessTimeline& timeline) { timeline.getCell (5, momentary, 0)[0] = 0.0f; });
        closeLoudnessTimelineCsv (capture);
        EXPECT_EQ (linesOf (file), timelineLines);
    }

    // Not optimised: the end writes the run's own rows (none before a run), never the timeline.
    {
        ASSERT_TRUE (file.replaceWithText ("before\n"));
        LoudnessCapture capture ({ "--capture", "--novideo", "--measurementsPath=m.csv" });
        fill (capture.getLoudness(), LoudnessOptimizationState::stateAnalyzed);
        closeLoudnessTimelineCsv (capture);
        EXPECT_TRUE (capture.areMeasurementsWritten());
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (linesOf (file), juce::StringArray());
    }
}

TEST_F (CaptureTimelineCsv, TheExportStepWritesTheTimelineAndLoadingANewInputClearsTheMark)
{
    capture_test::writeRamp (folder.getChildFile ("in.wav"), 2, 4800, 48000.0);
    const auto file = folder.getChildFile ("m.csv");
    ASSERT_TRUE (file.replaceWithText ("before\n"));
    LoudnessCapture capture ({ "--capture", "--novideo", "--inputPath=in.wav", "--exportPath=exp.wav", "--measurementsPath=m.csv" });
    auto& engine = capture.getLoudness();

    PluginCaptureAutomation::Range load, exportFile;
    load.index = PluginCaptureParameters::load;
    exportFile.index = PluginCaptureParameters::exportFile;

    ASSERT_TRUE (capture.executeCaptureCommand (load, 0.0f));
    ASSERT_TRUE (capture.getAudioFile().isFileLoaded());
    EXPECT_FALSE (capture.areMeasurementsWritten());

    // Exported while not optimised: the file stays as it was, unmarked.
    ASSERT_TRUE (capture.executeCaptureCommand (exportFile, 0.0f));
    EXPECT_TRUE (folder.getChildFile ("exp.wav").existsAsFile());
    EXPECT_EQ (linesOf (file), juce::StringArray { "before" });
    EXPECT_FALSE (capture.areMeasurementsWritten());

    // Exported once optimised: the file is the timeline as the export leaves it (the export
    // prepares the engine afresh, which empties it here, where no optimiser fills it) and is
    // marked written, so the capture's end neither writes the timeline again nor its own rows.
    fill (engine, LoudnessOptimizationState::stateOptimized);
    ASSERT_TRUE (capture.executeCaptureCommand (exportFile, 0.0f));
    ASSERT_EQ (engine.getOptimizationState(), LoudnessOptimizationState::stateOptimized);
    EXPECT_TRUE (capture.areMeasurementsWritten());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (linesOf (file), juce::StringArray()) << "the timeline after the export is empty";
    EXPECT_TRUE (capture.getFailures().isEmpty()) << capture.getFailures().joinIntoString ("\n");

    fill (engine, LoudnessOptimizationState::stateOptimized);
    closeLoudnessTimelineCsv (capture);
    EXPECT_EQ (linesOf (file), juce::StringArray()) << "written once in a pass";

    // A new input clears the mark: the end writes the timeline again.
    ASSERT_TRUE (capture.executeCaptureCommand (load, 0.0f));
    EXPECT_FALSE (capture.areMeasurementsWritten());
    fill (engine, LoudnessOptimizationState::stateOptimized);
    closeLoudnessTimelineCsv (capture);
    EXPECT_EQ (linesOf (file), timelineLines);
}

// A full disk says which option, which file and why: the measurements of a short run fail when the
// file is closed, those of a long one while its rows are written.
TEST_F (CaptureTimelineCsv, AFullDiskNamesTheOptionThePathAndTheCause)
{
    for (const int blocks : { 3, 5000 })
    {
        SCOPED_TRACE (std::to_string (blocks) + " blocks");
        LoudnessCapture capture ({ "--capture", "--novideo", "--measurementsPath=/dev/full" });
        fill (capture.getLoudness(), LoudnessOptimizationState::stateOptimized);
        capture.getLoudness().withStatisticsTimeline ([blocks] (LoudnessTimeline& timeline) { ASSERT_TRUE (timeline.initialize (2, blocks)); });

        ::testing::internal::CaptureStderr();
        const bool written = writeLoudnessTimelineCsv (capture);
        const auto error = juce::String (::testing::internal::GetCapturedStderr());

        EXPECT_FALSE (written);
        EXPECT_EQ (error, "--measurementsPath: /dev/full: writing failed: No space left on device\n");
        EXPECT_EQ (capture.getFailures().size(), 1);
    }
}
