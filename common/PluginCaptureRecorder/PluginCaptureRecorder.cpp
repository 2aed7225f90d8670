#include "PluginCaptureRecorder/PluginCaptureRecorder.h"

#include <cmath>
#include <limits>

PluginCaptureRecorder::~PluginCaptureRecorder()
{
    closeVideoWriters();
}

int PluginCaptureRecorder::computeFrameCount (double lengthInSamples, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0) || ! (lengthInSamples > 0.0))
        return 0;
    const double frames = std::ceil (lengthInSamples / sampleRate * framesPerSecond);
    if (! std::isfinite (frames) || frames >= static_cast<double> (std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int> (frames);
}

void PluginCaptureRecorder::openVideoWriters (const juce::String& captureName, const SuffixFunction& suffix)
{
    if (! videoWrite || ! suffix)
        return;

    const auto folder = juce::SystemStats::getEnvironmentVariable ("QEL_TEMP_RUN", {}).trim();
    const juce::File directory = folder.isEmpty() ? juce::File() : juce::File (folder);

    for (int layout = 0; layout < numLayouts; ++layout)
        if (layouts[(size_t) layout] && writers[(size_t) layout] == nullptr)
            writers[(size_t) layout] = std::make_unique<PluginCaptureVideoWriter> (directory, captureName, suffix (layout));
}

void PluginCaptureRecorder::processFrames (std::uint64_t position, const RenderFunction& render,
                                           const ImageFunction& image, double sampleRate)
{
    if ((! video && ! screenshotPending) || ! (sampleRate > 0.0) || ! render || ! image)
        return;

    auto frameTime = [&] { return static_cast<double> (frameIndex) * sampleRate / framesPerSecond; };

    // A frame is due once the position reaches its time truncated to whole samples.
    for (double t = frameTime(); position >= static_cast<std::uint64_t> (t) && frameIndex < std::numeric_limits<std::uint32_t>::max();
         t = frameTime())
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
                    screenshotPending = false;
                }
            }

        ++frameIndex;
    }
}

bool PluginCaptureRecorder::saveScreenshot (const juce::Image& image)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("agents");
    if (! folder.createDirectory())
        return false;

    const auto file = folder.getChildFile (screenshotName + ".png");
    if (file.exists() && ! file.deleteFile())
        return false;

    juce::FileOutputStream stream (file);
    if (! stream.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, stream);
}

void PluginCaptureRecorder::closeVideoWriters()
{
    for (auto& writer : writers)
        writer.reset();
}
