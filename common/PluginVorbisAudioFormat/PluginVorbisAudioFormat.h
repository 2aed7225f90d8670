#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Reads Ogg Vorbis files (".ogg", ".oga") through the system's libvorbisfile, so that what the
    decoder reports reaches the caller: the audio library's own Ogg reader drops it, giving a hole
    in the stream (a page that fails its checksum or is missing), a broken link or a stream that
    ends early as silence with success.

    The length is the stream's own (the granule position of its last page): a file cut at a page
    boundary reads as the shorter stream it then is, as nothing in the format states another length.
    Channels of up to eight are handed out as their speaker layout in JUCE's channel order (the
    stream holds them in Vorbis order); more as discrete channels. A chained file whose links differ
    in channels or rate is not opened.

    Reading only: there is no writer. A read that meets a decoding error, or a stream that ends
    before its length, fails rather than pad with silence. */
class PluginVorbisAudioFormat : public juce::AudioFormat
{
public:
    PluginVorbisAudioFormat();
    ~PluginVorbisAudioFormat() override;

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
