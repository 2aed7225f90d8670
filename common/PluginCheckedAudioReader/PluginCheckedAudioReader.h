#pragma once

#include "PluginAudioFileReader/PluginAudioFileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <sys/types.h>

/**
    The one rule by which the program reads a finished audio file that it must take whole or not at
    all: the File Check measures by it, the capture reads its inputs by it and the processor loads
    its audio file by it, so that what one refuses the others refuse, for the same reason. The rule
    refuses damage, not formats: the File Check measures WAV and FLAC (Formats::measured); the
    capture and the processor's load read every format they name (Formats::all).

    - The name: ".wav", ".wave", ".bwf", ".rf64", ".flac" or no extension (and with Formats::all
      ".aif", ".aiff", ".aifc", ".ogg", ".oga", ".opus", ".mp3"); the content then decides the
      format. Another name (".txt", and ".mp3" for the File Check) is refused before the file is
      opened: "Supported files: WAV and FLAC." (with Formats::all the six are named).
    - Only a regular file is opened; the other kinds are named as what they are.
    - The header by PluginAudioFileReader's rule; then at least one channel, a whole sample rate
      from 8 to 384 kHz, and at least one frame.
    - Every frame the header gives must be there and decode, each format checked as far as it
      allows. WAV and AIFF: a read that fails or gets fewer bytes than it asked for, an AIFF whose
      sound data holds fewer frames than its COMM chunk gives. FLAC: a frame that fails its
      checksum or whose rate, channels or sample size differ from STREAMINFO's, a stream that loses
      its way or ends early (also one whose STREAMINFO gives no length: it must end at a frame's
      end), audio whose MD5 signature differs from the one its encoder stored. Ogg Vorbis and Opus:
      every error the decoder reports (a hole where a page failed its checksum or is missing, a bad
      packet or link), also after the last frame of the length. MP3: the frames must follow one
      another from the first to the end of the file (a tag at its end aside), each frame's CRC
      checked where the encoder wrote one, and every frame the decoder's length gives must decode.
      Any of these ends the reading with decodingFailed. Readers zero-fill what they could not
      read and report success, so without this a damaged or cut file would pass for whole, its
      damage as silence.
    - Every sample must be finite and at most maximumSampleMagnitude (+200 dBFS): louder ones make
      the processing's squares and filter states overflow.
    - A file whose size or modification time changed since it was opened was being written: the
      caller compares isUnchanged() once it has read what it needs.

    An Ogg Vorbis or Opus file cut at a page boundary reads with no error as the shorter stream it
    then is; the format states no length that the cut could contradict.

    Messages are sentences that end the caller's "<path>: " (the File Check's failure texts).

    Not thread-safe; one reader per thread, any thread.
*/
class PluginCheckedAudioReader
{
public:
    static constexpr const char* decodingFailed = PluginAudioFileReader::decodingFailed;
    static constexpr const char* nonFiniteSample = "Audio contains a non-finite sample.";
    static constexpr const char* unsupportedName = "Supported files: WAV and FLAC.";
    static constexpr const char* unsupportedNameOfAll = "Supported files: WAV, AIFF, FLAC, Ogg Vorbis, Opus and MP3.";
    static constexpr const char* sampleTooLoud = "Audio contains a sample louder than +200 dBFS, more than the processing can take.";

    /** The largest sample magnitude read (+200 dBFS): the squares of louder ones, summed and run
        through the filters in single precision, overflow. */
    static constexpr float maximumSampleMagnitude = 1.0e10f;

    /** Which formats a reader opens: the File Check's two, or every format the program reads. */
    enum class Formats
    {
        measured, // WAV and FLAC
        all       // WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3
    };

    /** A file stream that turns silent read problems into a failure flag. Once armed (after the
        header was parsed): a read that asked for bytes and got fewer, or a query that finds the
        stream exhausted, sets the flag. Only the uncompressed formats (WAV, AIFF) read exactly what
        their header gives; decoders read in chunks and ask at the end, so only those are armed,
        and which the data is, the reader that parsed the header knows (the name may say otherwise). */
    class CheckedInputStream : public juce::FileInputStream
    {
    public:
        explicit CheckedInputStream (const juce::File& file);

        int read (void* destBuffer, int maxBytesToRead) override;
        bool isExhausted() override;

        void arm() noexcept { armed = true; }
        bool hasFailed() const noexcept { return failed; }

    private:
        bool armed = false;
        bool failed = false;
    };

    /** A file's size and modification time (to the nanosecond) as the file system reports them. */
    struct Stamp
    {
        bool valid = false;
        off_t size = 0;
        timespec modified {};

        static Stamp of (const juce::File& file);
        bool operator== (const Stamp& other) const noexcept;
    };

    PluginCheckedAudioReader();
    ~PluginCheckedAudioReader();
    PluginCheckedAudioReader (const PluginCheckedAudioReader&) = delete;
    PluginCheckedAudioReader& operator= (const PluginCheckedAudioReader&) = delete;

    /** Whether the name is one the rule opens for the formats (a name of theirs, or none). */
    static bool hasSupportedName (const juce::File& file, Formats formats = Formats::measured);

    /** Opens the file by the rule: empty when it holds audio to read, else why not ("Could not
        read the audio file: no such file.", "Empty audio or unsupported sample rate (8-384 kHz):
        the sample rate is 4000 Hz.", decodingFailed for a WAV whose header gives more audio than
        the file holds). */
    juce::String open (const juce::File& file, Formats formats = Formats::measured);

    /** Reads count frames from position into the buffer's channels: empty when they were read,
        else decodingFailed, nonFiniteSample or sampleTooLoud. The reads go through the file from
        its start, in order (a FLAC is decoded as a stream, its signature checked once its last
        frame is read; an Ogg stream is decoded to its end with its last frame). */
    juce::String read (juce::AudioBuffer<float>& buffer, int64_t position, int count);

    /** What a reader of the file should be told although it was read: a WAV or FLAC header that
        gives no length (PluginAudioFileHeader::readingNote). */
    juce::String getReadingNote() const { return opened.header.readingNote(); }

    /** Why the samples cannot be taken: nonFiniteSample, sampleTooLoud, or null. */
    static const char* sampleProblem (const float* samples, int count) noexcept;

    /** Closes the file, so that it can be looked at again. */
    void close();

    /** Whether the file has the size and modification time it had when it was opened. */
    bool isUnchanged() const;

    /** What the file gives, as far as it was read: a reader's length, channels and rate; the
        channels a file refused as too wide claims; what the header of a WAV cut short gives. */
    int64_t getFrames() const noexcept { return frames; }
    int32_t getChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The header and the speakers placed by the reader (once a reader was made). */
    const PluginAudioFileReader::Opened& getOpened() const noexcept { return opened; }
    const Stamp& getStamp() const noexcept { return stamp; }

    /** A reader of the opened file for code that takes an audio library reader: it hands out the
        samples of read() in order from the start, and fails where read() fails (failure() then
        says why). Valid while this reader stays open. */
    class SequentialReader : public juce::AudioFormatReader
    {
    public:
        explicit SequentialReader (PluginCheckedAudioReader& owner);
        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                          int numSamples) override;
        juce::AudioChannelSet getChannelLayout() override { return layout; }
        const juce::String& failure() const noexcept { return why; }

    private:
        PluginCheckedAudioReader& source;
        juce::AudioChannelSet layout;
        juce::AudioBuffer<float> scratch;
        juce::String why;
    };

private:
    struct FlacDecoder;
    struct Mp3Frames;

    juce::String openAs (const juce::File& fileToOpen, Formats formats);

    juce::File file;
    std::unique_ptr<FlacDecoder> flac; // the samples of a FLAC
    std::unique_ptr<Mp3Frames> mp3;    // the frames of an MP3, walked as they are read
    PluginAudioFileReader::Opened opened;
    CheckedInputStream* stream = nullptr; // owned by the reader
    Stamp stamp;
    int64_t frames = 0;
    int32_t channels = 0;
    double sampleRate = 0.0;
};
