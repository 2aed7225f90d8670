#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/**
    What the first bytes of an audio file say about it, read without decoding any audio: the kind of
    container and, for WAV (RIFF or RF64), its format chunk.

    The audio library's WAV reader refuses many encodings without saying why, and takes some it then
    misreads (PCM other than 8, 16, 24 or 32 bits, float other than 32 bits). The header tells which,
    so that a user reads "µ-law WAV is not supported" instead of "could not read"; its channel mask is
    what PluginSpeakerLayout places a WAV file's speakers by.

    Reading is bounded: at most `maximumChunks` chunk headers, never past the stream's end, and the
    stream is left where it was found. Pure: no shared state, any thread.
*/
class PluginAudioFileHeader
{
public:
    enum class Container
    {
        unknown, // none of the kinds below
        empty,   // not a single byte
        wav,     // RIFF or RF64 with a WAVE form
        wave64,
        rifx, // big-endian RIFF WAVE
        flac,
        ogg,
        aiff,
        mp3,
        caf
    };

    static constexpr int maximumChunks = 4096;

    /** Reads from the stream's current position and puts the position back. */
    static PluginAudioFileHeader read (juce::InputStream& stream);

    Container container = Container::unknown;
    bool truncated = false;      // the data ends inside the header
    bool formatMissing = false;  // a complete WAV without a format chunk before its end
    bool formatTooShort = false; // a format chunk too small for its own kind
    bool formatFound = false;    // a WAV format chunk was read whole

    // The WAV format chunk, when formatFound.
    uint16_t formatTag = 0;        // the encoding; an extensible header's sub-format tag
    bool extensible = false;       // WAVE_FORMAT_EXTENSIBLE
    bool standardSubFormat = true; // the sub-format GUID names a tag (or ambisonic PCM, read as PCM)
    juce::String subFormatGuid;    // as text, when it is not standard
    int channels = 0;
    uint32_t sampleRate = 0;
    int bitsPerSample = 0;
    uint32_t channelMask = 0; // 0: no speaker positions given

    // Where the format chunk's body lies (from the position the stream was read at), when formatFound.
    int64_t formatOffset = 0;
    uint32_t formatSize = 0;

    // The data chunk, when the walk reached it.
    bool dataFound = false;
    int64_t dataOffset = 0; // the first audio byte, from the position the stream was read at
    uint64_t dataBytes = 0; // as the header states them (an RF64 file's from its ds64 chunk)
    // A RIFF data chunk whose size is 0xFFFFFFFF, as a program writing into a pipe leaves it: the
    // audio runs to the end of the file, and dataBytes counts the bytes up to there.
    bool dataRunsToEnd = false;
    // A data chunk that claims more bytes than the file holds after its header (sox writing into a
    // pipe leaves 0x7FFFF000): the audio is the rest of the file, dataBytes counts the bytes up to
    // the end and dataClaimedBytes keeps what the header claimed.
    bool dataBeyondEnd = false;
    uint64_t dataClaimedBytes = 0;
    // A chunk of size 0 other than the format and data chunks, before either of them (valid, but
    // the audio library's WAV reader stops its walk there).
    bool emptyChunk = false;

    /** The name of a WAV encoding the audio library's WAV reader cannot decode correctly, such as
        "µ-law WAV", "64-bit float WAV" or "Wave64"; empty when it can, and when the header does not
        tell (an unreadable header, a file of another kind). */
    juce::String unsupportedEncoding() const;

    /** Why a file whose encoding is not the reason cannot be read, as a phrase: "the file is empty",
        "the header is cut short", "it is not WAV or FLAC data" and so on. */
    juce::String unreadableCause() const;

    /** What a reader of the file should be told although it is read: that the data chunk claims
        more than the file holds ("the WAV header claims 2147479552 bytes of audio, the file holds
        96000; read to the end of the file"). Empty when there is nothing to say. */
    juce::String readingNote() const;
};
