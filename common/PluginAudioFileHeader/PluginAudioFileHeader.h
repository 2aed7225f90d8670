#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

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
    bool truncated = false;      // the data ends inside the header, before the audio begins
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
    uint64_t dataBytes = 0; // the audio bytes to read: as stated, or up to the end of the file
    // The size the header states for the audio (an RF64 file's from its ds64 chunk), and whether
    // it was given in 64 bits (ds64) rather than the data chunk's 32.
    uint64_t dataStatedBytes = 0;
    bool dataStatedInDs64 = false;
    // The header gives no length: a placeholder size that a program writing into a pipe, or still
    // writing the file, leaves (0xFFFFFFFF, sox's 0x7FFFF000 in whole frames, 0; an RF64 ds64 size
    // of 0 or all ones) with a file that does not end where it says. The audio is the rest of the
    // file, and dataBytes counts the bytes up to there.
    bool dataRunsToEnd = false;
    // The header gives a real length that the file does not hold: the file is cut short, and no
    // reader may pass what it holds off as the whole.
    bool dataCutShort = false;
    // A FLAC whose STREAMINFO gives no length (a total sample count of 0, as an encoder writing
    // into a pipe leaves it): the audio is every frame up to the end of the file.
    bool flacLengthUnknown = false;
    // A chunk of size 0 other than the format and data chunks, before either of them (valid, but
    // the audio library's WAV reader stops its walk there).
    bool emptyChunk = false;

    /** The name of a WAV encoding the audio library's WAV reader cannot decode correctly, such as
        "µ-law WAV", "64-bit float WAV" or "Wave64"; empty when it can, and when the header does not
        tell (an unreadable header, a file of another kind). */
    juce::String unsupportedEncoding() const;

    /** Why a file whose encoding is not the reason cannot be read, as a phrase: "the file is empty",
        "the header is cut short", "it is not WAV or FLAC data" and so on. Data of a container a
        reader has a format for, which that format refused, is told by findDamage instead. */
    juce::String unreadableCause() const;

    /** What is wrong with data of a container the reader has a format for (AIFF, Ogg, MP3) that the
        format did not take. */
    struct Damage
    {
        bool damagedPage = false; // an Ogg page fails its checksum, bytes that are no page lie between
                                  // pages, or the last page is cut short: the data is damaged
        juce::String cause;       // otherwise, as a phrase: "the AIFF header is damaged", "the Opus file
                                  // changes channel count between its chained streams (2, then 1)"
    };

    /** Finds the damage of data the format of its container refused, reading the stream from its
        current position (which is put back). For Ogg every page is walked: one that fails its
        checksum, or a last page cut short, is damage as the decoders report it; chained streams
        that change the sample rate
        or channel count (which cannot be read as one block of channels) are named with the values;
        otherwise the first stream's header is damaged (or is of neither Vorbis nor Opus). */
    Damage findDamage (juce::InputStream& stream) const;

    /** What a reader of the file should be told although it is read: that the header gives no
        length ("the WAV header gives no length (its data size is 0xFFFFFFFF); the audio was read
        to the end of the file", and the same of a FLAC's STREAMINFO). Empty when there is nothing
        to say. */
    juce::String readingNote() const;

    /** Why a file whose header gives more audio than it holds is not read: "the WAV header gives
        960000 bytes of audio, the file holds 480000: it is cut short". Empty otherwise. */
    juce::String cutShortCause() const;

    /** Whether a size the header states is one a writer leaves when it cannot give the length
        (it writes into a pipe, or has not finished): 0xFFFFFFFF, 0, and sox's 0x7FFFF000
        rounded down to whole frames of frameBytes; in an RF64 ds64 chunk 0 and all ones. */
    static bool isPlaceholderSize (uint64_t size, bool inDs64, uint64_t frameBytes) noexcept;

    /** The checksum of a whole Ogg page (CRC-32, polynomial 0x04C11DB7, no reflection), its own
        checksum field taken as zero (the field is cleared in `page`). */
    static uint32_t oggPageChecksum (std::vector<uint8_t>& page);
};
