#pragma once

#include "PluginOutputFile/PluginOutputFile.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>

#include <memory>
#include <vector>

/** One video file of a capture: raw RGB24 frames piped to an external ffmpeg process that encodes
    them. The encoder is started with an argument vector, never through a shell, so no part of the
    capture name or folder can become shell syntax. The pipe opens on the first frame, with that
    frame's size; frames of another size are dropped. A frame of odd width or height is padded to
    even by repeating its last column or row, because the encoder's 4:2:0 output needs even sizes.

    The encoder writes a hidden temporary file beside the video file, which replaces the video
    file only when the encoder finished with success: a failed capture leaves an older video as it
    was.

    Failures are kept, never retried and never fatal: an encoder that cannot be started, that stops
    reading (the broken pipe neither raises SIGPIPE nor kills the process) or that ends with an
    error status marks the writer failed with the reason in getError().

    Thread rules: used on the capture's thread only. Writing blocks while the encoder does not
    read; close waits for the encoder to finish the file. */
class PluginCaptureVideoWriter
{
public:
    PluginCaptureVideoWriter (const juce::File& directory, const juce::String& name, const juce::String& suffix);
    ~PluginCaptureVideoWriter();

    PluginCaptureVideoWriter (const PluginCaptureVideoWriter&) = delete;
    PluginCaptureVideoWriter& operator= (const PluginCaptureVideoWriter&) = delete;

    /** Starts the encoder for frames of width x height (padded to even sizes). False when it
        cannot be started, or after an earlier failure. */
    bool open (int width, int height);
    /** Writes one frame (opening the pipe with the image's size first when it is closed). */
    void writeFrame (const juce::Image& image);
    /** Ends the stream, waits for the encoder and moves its file into place. False when this
        writer failed at any point; harmless when closed. */
    bool close();

    bool isOpen() const noexcept { return opened; }
    bool hasFailed() const noexcept { return failed; }
    /** Why the writer failed; empty while it has not. */
    const juce::String& getError() const noexcept { return error; }
    /** Frames handed to the encoder so far. */
    int getFramesWritten() const noexcept { return framesWritten; }

    /** The video file: the folder's child "tmp." + name + suffix + ".mkv". */
    juce::File getOutputFile() const;
    /** The encoder's argument vector for a frame size (program name first, the file it writes
        last). */
    juce::StringArray makeArguments (int width, int height) const;
    /** A frame size rounded up to even numbers. */
    static int evenSize (int size) noexcept { return size + (size & 1); }

private:
    void setFailed (const juce::String& reason);
    juce::File getEncoderOutput() const;

    juce::File directory;
    juce::String name;
    juce::String suffix;
    std::unique_ptr<PluginOutputFile> temporary; // what the encoder writes; a temporary file is removed unless it succeeded
    int pipeFd = -1;                             // the encoder's standard input, -1 when closed
    pid_t child = -1;
    std::vector<unsigned char> frameBuffer; // one RGB24 frame, reused
    int width = 0;                          // the encoder's (even) frame size
    int height = 0;
    int framesWritten = 0;
    bool opened = false;
    bool failed = false;
    juce::String error;
};
