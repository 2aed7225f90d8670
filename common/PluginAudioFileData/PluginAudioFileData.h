#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

/** The data of a loaded audio file: the whole file in memory and what its reader reported.

    Thread rules: written by the load on the message thread or a progress-window task while no
    playback runs; read by playback on the thread that renders its blocks. */
class PluginAudioFileData
{
public:
    PluginAudioFileData() = default;
    virtual ~PluginAudioFileData();

    PluginAudioFileData (const PluginAudioFileData&) = delete;
    PluginAudioFileData& operator= (const PluginAudioFileData&) = delete;

    /** Formats for reading; a load registers JUCE's basic formats when it knows none. */
    juce::AudioFormatManager formatManager;
    /** The whole file, one channel per file channel; its length is the file length rounded up to
        whole engine blocks, the tail zero. */
    juce::AudioBuffer<float> samples;
    int channelCount = 0;
    /** Samples per channel as the reader reported them (the unpadded length). */
    int length = 0;
    double sampleRate = 0.0;
    /** The layout the reader reports for the file, if any. */
    std::optional<juce::AudioChannelSet> channelLayout;
};
