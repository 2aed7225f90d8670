#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Reads Ogg Opus files (".opus", and ".ogg" files that hold Opus rather than Vorbis) through
    libopusfile. Opus always decodes at 48 kHz; samples come as floats with the stream's output gain
    applied and the encoder's pre-skip removed, so sample 0 is the first sample the encoder was given.
    Channels of mapping families 0 and 1 (up to eight, decoded in Vorbis channel order) are handed
    out as their speaker layout in JUCE's channel order; other families as discrete channels.

    Reading only: there is no writer. Every error the decoder reports (a hole where a page failed
    its checksum or is missing, a bad packet, a broken link) and a stream that ends before its
    length make the read fail rather than pad with silence; the read of the last frame decodes the
    rest of the stream, so that damage after the last page the length was taken from fails it too.
    A file cut at a page boundary reads as the shorter stream it then is: nothing in the format
    states another length. */
class PluginOpusAudioFormat : public juce::AudioFormat
{
public:
    PluginOpusAudioFormat();
    ~PluginOpusAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&,
                                              int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};
