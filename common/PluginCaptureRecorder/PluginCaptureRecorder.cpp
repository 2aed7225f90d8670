/*
 * Converts an audio position into video frames at a fixed rate and sends their images to
 * per-layout video writers and an optional PNG. openVideoWriters must run before processFrames for
 * video to be stored, because frames of a layout without a writer are not written. processFrames
 * catches up on every due frame, rendering once and then fetching each captured layout's image.
 * frameIndex carries the clock between calls, and closeVideoWriters ends the files and collects
 * their errors.
 */
#include "PluginCaptureRecorder/PluginCaptureRecorder.h"

#include "PluginOutputFile/PluginOutputFile.h"

#include <cmath>
#include <limits>

// The error list is dropped here; call closeVideoWriters beforehand to learn of failed videos.
PluginCaptureRecorder::~PluginCaptureRecorder()
{
    closeVideoWriters();
}

int PluginCaptureRecorder::computeFrameCount (double lengthInSamples, double sampleRate) noexcept
{
    // The negated comparisons also turn NaN into 0 frames.
    if (! (sampleRate > 0.0) || ! (lengthInSamples > 0.0))
        return 0;
    // A partial frame counts as a whole one: at 44100 Hz, 44100 samples give 60 frames and 44101
    // give 61.
    const double frames = std::ceil (lengthInSamples / sampleRate * framesPerSecond);
    // Saturates, since converting a double beyond the int range is undefined.
    if (! std::isfinite (frames) || frames >= static_cast<double> (std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int> (frames);
}

void PluginCaptureRecorder::openVideoWriters (const juce::String& captureName, const SuffixFunction& suffix)
{
    if (! videoWrite || ! suffix)
        return;

    for (int layout = 0; layout < numLayouts; ++layout)
        if (layouts[(size_t) layout] && writers[(size_t) layout] == nullptr)
        {
            const auto file = videoFile (captureName, suffix (layout));
            writers[(size_t) layout] = std::make_unique<PluginCaptureVideoWriter> (file.getParentDirectory(), captureName, suffix (layout));
        }
}

juce::File PluginCaptureRecorder::videoFile (const juce::String& captureName, const juce::String& suffix)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("QEL_TEMP_RUN", {}).trim();
    // Without a folder the videos go to the working folder, like the screenshot; a relative
    // folder is taken from there too.
    const auto directory = juce::File::getCurrentWorkingDirectory().getChildFile (folder);
    // A temporary writer supplies the path, so the file naming stays in the writer class alone.
    return PluginCaptureVideoWriter (directory, captureName, suffix).getOutputFile();
}

void PluginCaptureRecorder::processFrames (std::uint64_t position, const RenderFunction& render,
                                           const ImageFunction& image, double sampleRate)
{
    if ((! video && ! screenshotPending) || ! (sampleRate > 0.0) || ! render || ! image)
        return;

    // Computed from the index instead of summed, so rounding errors do not build up. At 44100 Hz
    // frames fall 735 samples apart.
    auto frameTime = [&] { return static_cast<double> (frameIndex) * sampleRate / framesPerSecond; };

    // A frame is due once the position reaches its time truncated to whole samples.
    const auto due = [&] (double t) {
        // A frameCount of 0 sets no limit.
        if (frameCount > 0 && frameIndex >= static_cast<std::uint32_t> (frameCount))
            return false;
        // At 22050 Hz frame 1 lies at 367.5 and is due from sample 367. The index test stops
        // before the counter could wrap to 0.
        return position >= static_cast<std::uint64_t> (t) && frameIndex < std::numeric_limits<std::uint32_t>::max();
    };

    for (double t = frameTime(); due (t); t = frameTime())
    {
        render (t);

        if (videoWrite || screenshotPending)
            for (int layout = 0; layout < numLayouts; ++layout)
            {
                if (! layouts[(size_t) layout])
                    continue;
                const juce::Image* frame = image (layout);
                if (frame == nullptr)
                    continue;
                if (videoWrite && writers[(size_t) layout] != nullptr)
                    writers[(size_t) layout]->writeFrame (*frame);
                if (screenshotPending)
                {
                    saveScreenshot (*frame);
                    // Cleared even when saving failed, so there is one attempt, taken from the
                    // first captured layout that has an image; the reason stays in
                    // screenshotError.
                    screenshotPending = false;
                }
            }

        // Advances even when no layout had an image, which keeps later frames on the audio's time.
        ++frameIndex;
    }
}

bool PluginCaptureRecorder::saveScreenshot (const juce::Image& image)
{
    const auto file = screenshotFile (screenshotName);
    const auto failWith = [&] (const juce::String& reason) {
        screenshotError = "--screenshot: " + file.getFullPathName() + ": " + reason;
        return false;
    };

    // Written beside the old screenshot and moved over it only when complete; its folder is made
    // on the way when missing.
    PluginOutputFile output (file);
    output.setMissingFolders (PluginOutputFile::MissingFolders::create);
    if (const auto opened = output.open(); opened.failed())
        return failWith (opened.getErrorMessage());
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, output.getStream()))
        return failWith (output.getWriteError().isNotEmpty() ? "writing failed: " + output.getWriteError() : juce::String ("writing the image failed"));
    if (const auto committed = output.commit(); committed.failed())
        return failWith (committed.getErrorMessage());
    screenshotError.clear();
    return true;
}

juce::File PluginCaptureRecorder::screenshotFile (const juce::String& name)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile ("agents").getChildFile (name + ".png");
}

juce::StringArray PluginCaptureRecorder::closeVideoWriters()
{
    juce::StringArray errors;
    for (auto& writer : writers)
    {
        // The error must be read before reset destroys the writer. Every slot ends up null, so a
        // second call returns no errors and openVideoWriters can create new writers.
        if (writer != nullptr && ! writer->close())
            errors.add (writer->getError());
        writer.reset();
    }
    return errors;
}
