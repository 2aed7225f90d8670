#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** The audio library's MP3 reader with the length an MPEG-2 or 2.5 file (16 to 24 kHz, 8 to 12 kHz)
    holds: the reader counts 1,152 samples for every frame, where such a layer III frame holds 576
    (and a layer I frame 384), so it gave twice the length and its read failed half-way. */
class PluginMp3AudioFormat : public juce::MP3AudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    using juce::MP3AudioFormat::createReaderFor;
};
