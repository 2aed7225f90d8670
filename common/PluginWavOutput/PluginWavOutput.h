#pragma once

#include "PluginOutputFile/PluginOutputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

/**
    The 32-bit float WAV writer of every audio file the program writes (a capture's processed audio,
    an export), onto an opened PluginOutputFile.

    A file (the temporary file of a replacement) gets the audio library's own WAV writer, which goes
    back at the end and writes the real sizes in the header (RF64 beyond 4 GB). A device, FIFO or
    descriptor is written as a stream, each block going out as it is written, with the RIFF and data
    sizes at 0xFFFFFFFF ("as long as the stream"), the sizes that programs writing WAV into a pipe
    use and that readers take to mean "read to the end". Nothing is held back, so memory does not
    grow with the length. A descriptor open on a regular file (standard output that the shell sent
    into a file with ">" or ">>") then gets the real sizes once the audio is complete, written over
    the header where this WAV began in that file, without moving the descriptor's position; a pipe,
    FIFO, socket or device keeps the open sizes.

    The speakers of the layout are named in the header where WAV can name them; otherwise the file
    only states its channel count. One writer per output; the thread that writes owns it.
*/
namespace PluginWavOutput
{
/** A writer of channels at the rate for the opened output, with the layout's speakers when it is
    given and WAV can name them; nullptr when WAV cannot hold the channels. */
std::unique_ptr<juce::AudioFormatWriter> createWriter (PluginOutputFile& output, double sampleRate, int channels,
                                                       const std::optional<juce::AudioChannelSet>& layout = std::nullopt);

/** The size the streamed header gives the RIFF form and the data chunk. */
constexpr juce::uint32 streamedSize = 0xFFFFFFFFu;
} // namespace PluginWavOutput
