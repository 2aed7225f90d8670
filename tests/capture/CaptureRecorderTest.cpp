#include "PluginCaptureRecorder/PluginCaptureRecorder.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace
{
// Frames and images a capture would hand over.
struct Frames
{
    std::vector<double> rendered;
    juce::Image image { juce::Image::RGB, 4, 3, true };

    PluginCaptureRecorder::RenderFunction render()
    {
        return [this] (double t) { rendered.push_back (t); };
    }
    PluginCaptureRecorder::ImageFunction images()
    {
        return [this] (int) -> const juce::Image* { return &image; };
    }
};

// Sets an environment variable for one test and puts the old value back.
struct ScopedEnvironment
{
    ScopedEnvironment (const char* n, const juce::String& value) : name (n)
    {
        if (const char* old = std::getenv (n))
            previous = juce::String (old);
        setenv (n, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironment()
    {
        if (previous.has_value())
            setenv (name, previous->toRawUTF8(), 1);
        else
            unsetenv (name);
    }
    const char* name;
    std::optional<juce::String> previous;
};

// A stand-in encoder on PATH: it stores its arguments beside its last argument (the video file)
// and copies its standard input into that file.
juce::File makeFakeEncoder (const juce::File& folder)
{
    const auto bin = folder.getChildFile ("bin");
    bin.createDirectory();
    const auto script = bin.getChildFile ("ffmpeg");
    script.replaceWithText ("#!/bin/sh\nfor last; do :; done\nprintf '%s\\n' \"$@\" > \"$last.args\"\ncat > \"$last\"\n", false, false, "\n");
    script.setExecutePermission (true);
    return bin;
}
} // namespace

TEST (CaptureRecorder, FrameCountsOfAnInput)
{
    struct Case
    {
        double length;
        double rate;
        int frames;
    };
    for (const auto& c : { Case { 48000, 48000, 60 }, Case { 48001, 48000, 61 }, Case { 800, 48000, 1 },
                           Case { 801, 48000, 2 }, Case { 1, 48000, 1 }, Case { 0, 48000, 0 },
                           Case { 110250, 44100, 150 }, Case { 48000, 0, 0 }, Case { 48000, -1, 0 },
                           Case { -10, 48000, 0 } })
        EXPECT_EQ (PluginCaptureRecorder::computeFrameCount (c.length, c.rate), c.frames) << c.length << " at " << c.rate;
}

TEST (CaptureRecorder, FramesFollowTheAudioAtSixtyPerSecond)
{
    PluginCaptureRecorder recorder;
    recorder.videoWrite = false;
    recorder.layouts[0] = true;
    Frames frames;

    // At 48 kHz frames are due at 0, 800, 1600, ...: a block ending at 799 gives frame 0 only.
    recorder.processFrames (799, frames.render(), frames.images(), 48000.0);
    EXPECT_EQ (frames.rendered, (std::vector<double> { 0.0 }));
    recorder.processFrames (1024, frames.render(), frames.images(), 48000.0);
    EXPECT_EQ (frames.rendered, (std::vector<double> { 0.0, 800.0 }));
    EXPECT_EQ (recorder.frameIndex, 2u);

    // Nothing without a rate or a callback, nor with neither video nor a pending screenshot.
    recorder.processFrames (100000, frames.render(), frames.images(), 0.0);
    recorder.processFrames (100000, nullptr, frames.images(), 48000.0);
    recorder.video = false;
    recorder.processFrames (100000, frames.render(), frames.images(), 48000.0);
    EXPECT_EQ (frames.rendered.size(), 2u);
    // videoWrite off: no writer exists to be fed.
    recorder.openVideoWriters ("demo", [] (int) { return juce::String(); });
    EXPECT_EQ (recorder.getWriter (0), nullptr);
}

TEST (CaptureRecorder, APendingScreenshotIsTakenFromTheFirstRenderedFrameOnly)
{
    const juce::TemporaryFile scratch;
    const auto folder = scratch.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());

    // An older screenshot of the same name is replaced.
    const auto shot = folder.getChildFile ("agents").getChildFile ("Tonlane.png");
    shot.create();
    shot.replaceWithText ("old");

    PluginCaptureRecorder recorder;
    recorder.video = false;
    recorder.videoWrite = false;
    recorder.screenshotPending = true;
    recorder.layouts[2] = true;
    Frames frames;
    frames.image.setPixelAt (1, 1, juce::Colour (10, 20, 30));

    recorder.processFrames (1600, frames.render(), frames.images(), 48000.0);
    EXPECT_EQ (frames.rendered.size(), 3u);
    EXPECT_FALSE (recorder.screenshotPending);
    recorder.processFrames (3200, frames.render(), frames.images(), 48000.0);
    EXPECT_EQ (frames.rendered.size(), 3u);

    const auto written = juce::ImageFileFormat::loadFrom (shot);
    ASSERT_TRUE (written.isValid());
    EXPECT_EQ (written.getWidth(), 4);
    EXPECT_EQ (written.getPixelAt (1, 1).getGreen(), 20);

    previousFolder.setAsCurrentWorkingDirectory();
    folder.deleteRecursively();
}

TEST (CaptureRecorder, WritersPipeRawFramesToTheEncoderAndFinishWhenTheRecorderGoes)
{
    const juce::TemporaryFile scratch;
    const auto root = scratch.getFile();
    ASSERT_TRUE (root.createDirectory());
    const auto bin = makeFakeEncoder (root);
    // A folder name that a shell would take apart: it must reach the encoder as one argument.
    const auto videos = root.getChildFile ("my \"videos\" $(touch pwned); x");
    ASSERT_TRUE (videos.createDirectory());

    const ScopedEnvironment path ("PATH", bin.getFullPathName() + ":" + juce::String (std::getenv ("PATH")));
    const ScopedEnvironment run ("QEL_TEMP_RUN", "  " + videos.getFullPathName() + " ");

    {
        PluginCaptureRecorder recorder;
        recorder.layouts[0] = true;
        recorder.layouts[1] = true;
        recorder.openVideoWriters ("demo", [] (int layout) { return layout == 1 ? juce::String ("-720p") : juce::String(); });
        ASSERT_NE (recorder.getWriter (0), nullptr);
        ASSERT_NE (recorder.getWriter (1), nullptr);
        EXPECT_EQ (recorder.getWriter (2), nullptr);
        auto* first = recorder.getWriter (0);
        recorder.openVideoWriters ("demo", [] (int) { return juce::String ("-other"); });
        EXPECT_EQ (recorder.getWriter (0), first); // an existing writer is kept

        Frames frames;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                frames.image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 10), (juce::uint8) (y * 10), (juce::uint8) 200));
        recorder.processFrames (800, frames.render(), frames.images(), 48000.0);
        EXPECT_TRUE (recorder.getWriter (0)->isOpen());

        // A frame of another size is dropped.
        recorder.getWriter (0)->writeFrame (juce::Image (juce::Image::RGB, 8, 8, true));
    }

    for (const auto* name : { "tmp.demo.mkv", "tmp.demo-720p.mkv" })
    {
        const auto file = videos.getChildFile (name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << name;
        ASSERT_EQ (bytes.getSize(), 2u * 4 * 4 * 3) << name; // two frames of 4 x 3 RGB pixels padded to 4 x 4
        const auto* data = static_cast<const unsigned char*> (bytes.getData());
        // Row 1, column 2 of the first frame: red 20, green 10, blue 200.
        const size_t at = (1 * 4 + 2) * 3;
        EXPECT_EQ (data[at], 20);
        EXPECT_EQ (data[at + 1], 10);
        EXPECT_EQ (data[at + 2], 200);
        // The padding row repeats the last row.
        EXPECT_EQ (data[(3 * 4 + 2) * 3 + 1], 20);

        // The encoder wrote a hidden temporary file beside the video, which then replaced it.
        const auto argsFiles = videos.findChildFiles (juce::File::findFiles, false,
                                                      "." + file.getFileNameWithoutExtension() + "_temp*.args");
        ASSERT_EQ (argsFiles.size(), 1) << name;
        juce::StringArray args;
        args.addLines (argsFiles[0].loadFileAsString());
        args.removeEmptyStrings();
        EXPECT_TRUE (args.contains ("4x4")); // 4 x 3 padded to even
        EXPECT_TRUE (args.contains ("rawvideo"));
        EXPECT_TRUE (args.contains ("matroska"));
        EXPECT_EQ (args[args.size() - 1] + ".args", argsFiles[0].getFullPathName());
        EXPECT_FALSE (juce::File (args[args.size() - 1]).exists());
    }
    EXPECT_FALSE (root.getChildFile ("pwned").exists());
    EXPECT_FALSE (videos.getChildFile ("pwned").exists());
    root.deleteRecursively();
}

TEST (CaptureRecorder, AnEncoderThatCannotStartDropsTheFrame)
{
    const ScopedEnvironment path ("PATH", "/nonexistent-folder");
    PluginCaptureVideoWriter writer (juce::File::getSpecialLocation (juce::File::tempDirectory), "none", "");
    writer.writeFrame (juce::Image (juce::Image::RGB, 2, 2, true));
    EXPECT_FALSE (writer.isOpen());
    writer.close();
}

namespace
{
// A stand-in encoder with the given shell body, first on PATH.
juce::File makeEncoder (const juce::File& folder, const juce::String& body)
{
    const auto bin = folder.getChildFile ("bin");
    bin.createDirectory();
    const auto script = bin.getChildFile ("ffmpeg");
    script.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    script.setExecutePermission (true);
    return bin;
}
} // namespace

TEST (CaptureRecorder, EncoderFailuresAreReportedAndKeepTheOldVideo)
{
    const auto root = qel_test::makeScratchFolder ("capture-encoder");
    const juce::Image frame (juce::Image::RGB, 1280, 720, true); // larger than a pipe's buffer

    struct Case
    {
        const char* encoder;
        const char* reason;
    };
    const Case cases[] = {
        { "exit 0", "stopped reading frames: the encoder exited with status 0" }, // never reads: writes fail
        { "cat > /dev/null; exit 3", "exited with status 3" },
        { "cat > /dev/null", "wrote no file" },
        { "kill -9 $$", "stopped reading frames: the encoder was ended by signal 9" },
    };
    for (const auto& c : cases)
    {
        const auto bin = makeEncoder (root, c.encoder);
        const ScopedEnvironment path ("PATH", bin.getFullPathName() + ":" + juce::String (std::getenv ("PATH")));
        const ScopedEnvironment run ("QEL_TEMP_RUN", root.getFullPathName());
        root.getChildFile ("tmp.old.mkv").replaceWithText ("older video");

        PluginCaptureRecorder recorder;
        recorder.layouts[0] = true;
        recorder.openVideoWriters ("old", [] (int) { return juce::String(); });
        auto* writer = recorder.getWriter (0);
        ASSERT_NE (writer, nullptr);
        for (int i = 0; i < 3; ++i)
            writer->writeFrame (frame); // the process survives the broken pipe

        const auto errors = recorder.closeVideoWriters();
        ASSERT_EQ (errors.size(), 1) << c.encoder;
        EXPECT_TRUE (errors[0].contains (c.reason)) << errors[0].toStdString();
        EXPECT_EQ (root.getChildFile ("tmp.old.mkv").loadFileAsString(), "older video") << c.encoder;
        EXPECT_EQ (root.findChildFiles (juce::File::findFiles, false, ".tmp.old*").size(), 0) << c.encoder;
    }

    // No encoder on PATH: one clear failure, no retry for every frame.
    {
        const ScopedEnvironment path ("PATH", root.getChildFile ("nothing").getFullPathName());
        PluginCaptureVideoWriter writer (root, "none", "");
        writer.writeFrame (frame);
        writer.writeFrame (frame);
        EXPECT_TRUE (writer.hasFailed());
        EXPECT_TRUE (writer.getError().contains ("install ffmpeg")) << writer.getError();
        EXPECT_FALSE (writer.close());
        EXPECT_EQ (writer.getFramesWritten(), 0);
    }

    // A folder that does not exist.
    {
        PluginCaptureVideoWriter writer (root.getChildFile ("missing"), "none", "");
        writer.writeFrame (frame);
        EXPECT_EQ (writer.getError(), "--captureName: " + writer.getOutputFile().getFullPathName() + ": the folder "
                                          + root.getChildFile ("missing").getFullPathName() + " does not exist");
    }

    // Without a video folder the videos go to the working folder, never to the file system's root.
    {
        const ScopedEnvironment run ("QEL_TEMP_RUN", " ");
        PluginCaptureRecorder recorder;
        recorder.layouts[0] = true;
        recorder.openVideoWriters ("here", [] (int) { return juce::String(); });
        ASSERT_NE (recorder.getWriter (0), nullptr);
        EXPECT_EQ (recorder.getWriter (0)->getOutputFile(), juce::File::getCurrentWorkingDirectory().getChildFile ("tmp.here.mkv"));
    }

    // A closed writer that never saw a frame has nothing to report.
    PluginCaptureVideoWriter idle (root, "idle", "");
    EXPECT_TRUE (idle.close());
    root.deleteRecursively();
}

TEST (CaptureRecorder, AScreenshotThatCannotBeWrittenIsReported)
{
    const auto folder = qel_test::makeScratchFolder ("capture-shot");
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());
    folder.getChildFile ("agents").replaceWithText ("a file where the folder should be");

    PluginCaptureRecorder recorder;
    EXPECT_FALSE (recorder.saveScreenshot (juce::Image (juce::Image::RGB, 2, 2, true)));
    EXPECT_TRUE (recorder.screenshotError.contains ("agents")) << recorder.screenshotError;

    previous.setAsCurrentWorkingDirectory();
    folder.deleteRecursively();
}

TEST (CaptureRecorder, FramesStopAtTheInputsFrameCount)
{
    PluginCaptureRecorder recorder;
    recorder.videoWrite = false;
    recorder.layouts[0] = true;
    recorder.frameCount = 3;
    Frames frames;
    // The processing delay's padding runs the position past the input: no frames for it.
    recorder.processFrames (48000, frames.render(), frames.images(), 48000.0);
    EXPECT_EQ (frames.rendered, (std::vector<double> { 0.0, 800.0, 1600.0 }));
}
