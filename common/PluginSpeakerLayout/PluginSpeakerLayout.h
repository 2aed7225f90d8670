#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>

/**
    Which loudspeaker each channel of an audio file feeds: the one rule by which the File Check, the
    file player and the capture place a file's channels, so that all three weight them alike.

    A WAV channel mask places channels on its speakers in the order of its bits (front left, front
    right, front centre, LFE, back left, back right, ... as the channel types follow them). A file
    without speaker positions (a plain format chunk, an extensible one whose mask is 0) takes the
    layout libebur128 assumes for three to six channels and ffmpeg for seven and eight:

        1 mono, 2 L R, 3 L R C, 4 L R Ls Rs, 5 L R C Ls Rs, 6 L R C LFE Ls Rs,
        7 L R C LFE Cs Ls Rs, 8 L R C LFE Lb Rb Ls Rs (Lb Rb back, Ls Rs side),

    which are also FLAC's channel orders. Beyond eight channels, and for every channel a mask leaves
    unplaced, the channel has no position: the meter measures such a channel at weight 1.0, like a
    front channel, so no channel is ever left out. Below six channels no channel is an LFE unless a
    mask says so.

    Pure: no shared state, any thread.
*/
class PluginSpeakerLayout
{
public:
    enum class Source
    {
        file,        // the file places every channel (one or two channels without positions are mono
                     // and stereo by convention, not by assumption)
        noPositions, // three or more channels without positions: the layout above was assumed
        partialMask  // the mask places fewer channels than the file has; the others have no position
    };

    /** One channel type per channel, in file order; a channel without a position is discrete. */
    juce::AudioChannelSet layout;
    Source source = Source::file;
    /** The channels the mask places, with Source::partialMask. */
    int placedByMask = 0;

    /** Whether any channel's speaker was assumed rather than read from the file. */
    bool isAssumed() const noexcept { return source != Source::file; }

    /** The layout for reports: the audio library's name for it ("Stereo", "5.1 Surround"), or its
        speakers; an assumed layout says so, for example "L R C Ls Rs, assumed: the file gives no
        speaker positions". */
    juce::String describe() const;

    /** A WAV file's channels from its channel mask (0: none). Only WAV's eighteen speaker bits
        place channels; a mask without any of them gives no positions. */
    static PluginSpeakerLayout forWav (int channels, uint32_t mask);
    /** A FLAC stream's channels, in the order the FLAC format fixes for up to eight channels. */
    static PluginSpeakerLayout forFlac (int channels);
    /** The layout a reader of another format reports, when it has one for every channel. */
    static PluginSpeakerLayout fromLayout (int channels, const juce::AudioChannelSet& reported);

    /** The WAV mask of the layout a file without positions takes; 0 above eight channels. */
    static uint32_t maskWithoutPositions (int channels) noexcept;

private:
    static PluginSpeakerLayout fromMask (int channels, uint32_t mask);
};
