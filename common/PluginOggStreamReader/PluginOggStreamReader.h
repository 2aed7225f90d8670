#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

/** What the Ogg Vorbis and Opus readers share: the reading of a decoded float stream with a known
    length, in the channel layout the stream's channel order gives.

    A read past the length gives silence and no decoding. Every error the decoder reports (a hole
    where a page failed its checksum or is missing, a bad packet, a broken link) and a stream that
    ends before its length make the read fail rather than pad with silence; the read of the last
    frame decodes the rest of the stream, so that damage after the last page the length was taken
    from fails it too. A subclass gives the decoder: a seek, the decoding of the next frames, and
    the copy of one channel out of them. */
class PluginOggStreamReader : public juce::AudioFormatReader
{
public:
    juce::AudioChannelSet getChannelLayout() override { return layout; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) final;

    /** The layout an Ogg stream's `channels` are handed out in: their speakers in JUCE's order where
        the stream is in Vorbis channel order (`vorbisOrder`: Ogg Vorbis, and Opus mapping families
        0 and 1) with a known layout for its count (one to eight), otherwise discrete channels.
        `sourceChannel` gets, for every channel of the layout, its channel in the stream. */
    static juce::AudioChannelSet vorbisOrderLayout (int channels, bool vorbisOrder, std::vector<int>& sourceChannel);

    /** An Ogg decoder's seek on a JUCE stream (whence as fseek's): 0, or -1 where the position
        cannot be had. */
    static int seekStream (juce::InputStream& in, juce::int64 offset, int whence);

protected:
    PluginOggStreamReader (juce::InputStream* stream, const juce::String& formatName) : juce::AudioFormatReader (stream, formatName) {}

    /** Sets the channel layout from the stream's channel order; call once the channel count is known. */
    void takeVorbisOrder (bool vorbisOrder) { layout = vorbisOrderLayout ((int) numChannels, vorbisOrder, sourceChannel); }

    /** Moves the decoder to `frame`: false where it cannot. */
    virtual bool seekDecoder (juce::int64 frame) = 0;
    /** Decodes the next frames: how many (held until the next call), 0 at the stream's end, less
        than 0 on a decoding error. */
    virtual long decodeNext() = 0;
    /** Copies `count` decoded frames of the stream's `channel` from `offset` on. */
    virtual void copyDecoded (int channel, int offset, int count, float* out) const = 0;

private:
    bool endsCleanly();

    juce::AudioChannelSet layout;
    std::vector<int> sourceChannel; // for every channel of the layout, its channel in the stream
    juce::int64 nextPosition = 0;   // position of the next frame handed out, -1 when unknown
    int decodedFrames = 0;          // frames the decoder's last call gave
    int decodedOffset = 0;          // frames of them already handed out
};
