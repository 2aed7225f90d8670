#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>

#include <vector>

/** One video file of a capture: raw RGB24 frames piped to an external ffmpeg process that encodes
    them. The encoder is started with an argument vector, never through a shell, so no part of the
    capture name or folder can become shell syntax. The pipe opens on the first frame, with that
    frame's size; frames of another size are dropped.

    Thread rules: used on the capture's thread only. Writing blocks while the encoder does not
    read; close waits for the encoder to finish the file. */
class PluginCaptureVideoWriter
{
public:
    PluginCaptureVideoWriter (const juce::File& directory, const juce::String& name, const juce::String& suffix);
    ~PluginCaptureVideoWriter();

    PluginCaptureVideoWriter (const PluginCaptureVideoWriter&) = delete;
    PluginCaptureVideoWriter& operator= (const PluginCaptureVideoWriter&) = delete;

    /** Starts the encoder for frames of width x height. False when it cannot be started. */
    bool open (int width, int height);
    /** Writes one frame (opening the pipe with the image's size first when it is closed). */
    void writeFrame (const juce::Image& image);
    /** Ends the stream and waits for the encoder. Harmless when closed. */
    void close();

    bool isOpen() const noexcept { return opened; }
    /** The video file: the folder's child "tmp." + name + suffix + ".mkv". */
    juce::File getOutputFile() const;
    /** The encoder's argument vector for a frame size (program name first). */
    juce::StringArray makeArguments (int width, int height) const;

private:
    juce::File directory;
    juce::String name;
    juce::String suffix;
    int pipeFd = -1; // the encoder's standard input, -1 when closed
    pid_t child = -1;
    std::vector<unsigned char> frameBuffer; // one RGB24 frame, reused
    int width = 0;
    int height = 0;
    bool opened = false;
};
