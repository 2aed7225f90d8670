#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <optional>

/** The data of a loaded audio file: the whole file in memory and what its reader reported.

    Thread rules: written by the load on the message thread or a progress-window task while no
    playback runs; read by playback on the thread that renders its blocks. */
class PluginAudioFileData
{
public:
    /** Receives the share read so far (0 to 1); false stops the read. */
    using Progress = std::function<bool (double)>;

    PluginAudioFileData() = default;
    virtual ~PluginAudioFileData();

    PluginAudioFileData (const PluginAudioFileData&) = delete;
    PluginAudioFileData& operator= (const PluginAudioFileData&) = delete;

    /** Why a reader's file cannot be loaded, empty when it can: a length that does not fit the
        sample count, more memory than memoryLimitBytes (0: half of this computer's memory), or an
        uncompressed file whose header claims more audio than the file holds. Nothing is allocated. */
    static juce::String checkReader (juce::AudioFormatReader& reader, int blockSize, std::uint64_t memoryLimitBytes = 0);

    /** Takes channel count, rate and length (the reader's when length is -1) from the reader, and
        the layout given (the speakers the file's channels feed), else the one the reader reports. */
    void setReader (juce::AudioFormatReader& reader, std::int64_t length = -1,
                    const std::optional<juce::AudioChannelSet>& layout = std::nullopt);

    /** Reads the whole file in chunks of blockSize samples from reader position start on, asking
        progress before every chunk, then pads the buffer with zeros to whole blocks (the stored
        length stays). False when a chunk fails, progress stops the read, the sizes are not usable
        or the memory cannot be had. */
    bool readAll (juce::AudioFormatReader& reader, int blockSize, std::int64_t start, const Progress& progress);

    /** Formats for reading; a load registers JUCE's basic formats when it knows none. */
    juce::AudioFormatManager formatManager;
    /** The whole file, one channel per file channel; its length is the file length rounded up to
        whole engine blocks, the tail zero. */
    juce::AudioBuffer<float> samples;
    int channelCount = 0;
    /** Samples per channel as the reader reported them (the unpadded length). */
    int length = 0;
    double sampleRate = 0.0;
    /** The speakers of the file's channels, in file order. */
    std::optional<juce::AudioChannelSet> channelLayout;
};
