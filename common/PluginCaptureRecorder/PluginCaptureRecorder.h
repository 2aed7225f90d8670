#pragma once

#include "PluginCaptureVideoWriter/PluginCaptureVideoWriter.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

/** The frame clock and outputs of a capture: frames at 60 per second of audio time, one video
    writer per captured layout, an optional screenshot of the first frame. Idle unless the process
    runs a capture; a plug-in host never does.

    Thread rules: filled before the capture runs; processFrames and the writers run on the capture's
    thread. frameIndex, frameCount, backgroundDir and backgroundFrameCount are also read by the
    editor's renderer while the capture's thread waits for the frame it asked for. */
class PluginCaptureRecorder
{
public:
    static constexpr int numLayouts = 5;
    static constexpr double framesPerSecond = 60.0;

    using SuffixFunction = std::function<juce::String (int layout)>;
    using RenderFunction = std::function<void (double framePositionInSamples)>;
    using ImageFunction = std::function<const juce::Image*(int layout)>;

    PluginCaptureRecorder() = default;
    ~PluginCaptureRecorder();

    PluginCaptureRecorder (const PluginCaptureRecorder&) = delete;
    PluginCaptureRecorder& operator= (const PluginCaptureRecorder&) = delete;

    /** Frames an input gives: ceil(length / sampleRate x 60), 0 for a rate that is not above 0 or
        an empty input. */
    static int computeFrameCount (double lengthInSamples, double sampleRate) noexcept;

    /** Creates the missing writers of the captured layouts in the folder named by QEL_TEMP_RUN
        (the working folder when it is unset or empty). Nothing unless videoWrite is set and
        suffix is given. Writers open on their first frame. */
    void openVideoWriters (const juce::String& captureName, const SuffixFunction& suffix);

    /** Renders every frame whose time the audio has reached and hands the layouts' images to the
        writers and the screenshot. With a frame count, frames stop there: the samples past the
        input (the processing delay's padding) give no frames, so the video is as long as the
        audio. */
    void processFrames (std::uint64_t position, const RenderFunction& render, const ImageFunction& image,
                        double sampleRate);

    /** Writes the image as "agents/<screenshotName>.png" below the working folder, replacing an
        older one only once the new one is complete. False, with the reason in screenshotError,
        when the folder or file cannot be made or written. */
    bool saveScreenshot (const juce::Image& image);

    /** Where saveScreenshot writes a screenshot of that name. */
    static juce::File screenshotFile (const juce::String& name);

    /** Where the video of a layout goes: "tmp.<captureName><suffix>.mkv" in the folder named by
        QEL_TEMP_RUN (taken from the working folder; the working folder itself when it is unset or
        empty). */
    static juce::File videoFile (const juce::String& captureName, const juce::String& suffix);

    /** Closes and destroys every writer, which finishes its video file. Returns why writers
        failed, one text per failed writer (empty when every video was written). */
    juce::StringArray closeVideoWriters();

    PluginCaptureVideoWriter* getWriter (int layout) const noexcept
    {
        return layout >= 0 && layout < numLayouts ? writers[(size_t) layout].get() : nullptr;
    }

    bool enabled = false;                    // a capture runs: the processor's block processing drives the recorder
    juce::String captureName;                // names the video files
    std::uint32_t frameIndex = 0;            // the next frame to render
    int frameCount = 0;                      // frames the current input gives
    bool video = true;                       // frames are rendered
    bool videoWrite = true;                  // rendered frames go to the writers
    std::array<bool, numLayouts> layouts {}; // the layouts captured, by layout index
    bool screenshotPending = false;          // the next rendered frame becomes the screenshot
    juce::String backgroundDir;              // folder of background frames
    int backgroundFrameCount = 0;
    juce::String screenshotName { "Tonlane" };
    juce::String screenshotError; // why the last screenshot failed; empty after a success

private:
    std::array<std::unique_ptr<PluginCaptureVideoWriter>, numLayouts> writers;
};
