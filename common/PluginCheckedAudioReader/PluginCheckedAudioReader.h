#pragma once

#include "PluginAudioFileReader/PluginAudioFileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <sys/types.h>

/**
    The one rule by which the program reads a finished audio file that it must take whole or not at
    all: the File Check measures by it, and the capture reads its inputs by it, so that what one
    refuses the other refuses, for the same reason.

    - The name: ".wav", ".wave", ".bwf", ".rf64", ".flac" or no extension; the content then decides
      between WAV and FLAC. Another name (".mp3", ".aiff", ".txt") is refused before the file is
      opened: "Supported files: WAV and FLAC."
    - Only a regular file is opened; the other kinds are named as what they are.
    - The header by PluginAudioFileReader's rule; then at least one channel, a whole sample rate
      from 8 to 384 kHz, and at least one frame.
    - Every frame the header gives must be there and decode: a read that fails, a WAV read that gets
      fewer bytes than it asked for, a FLAC frame that fails its checksum, a FLAC stream that loses
      its way or ends early, or FLAC audio whose MD5 signature differs from the one its encoder
      stored ends the reading with decodingFailed. Readers zero-fill what they could not read and
      report success, so without this a damaged or cut file would pass for whole, its damage as
      silence.
    - A file whose size or modification time changed since it was opened was being written: the
      caller compares isUnchanged() once it has read what it needs.

    Messages are sentences that end the caller's "<path>: " (the File Check's failure texts).

    Not thread-safe; one reader per thread, any thread.
*/
class PluginCheckedAudioReader
{
public:
    static constexpr const char* decodingFailed = PluginAudioFileReader::decodingFailed;
    static constexpr const char* nonFiniteSample = "Audio contains a non-finite sample.";
    static constexpr const char* unsupportedName = "Supported files: WAV and FLAC.";

    /** A file stream that turns silent read problems into a failure flag. Once armed (after the
        header was parsed): a read that asked for bytes and got none, a short read of WAV data, or a
        query that finds the stream exhausted sets the flag. FLAC decoding reads in chunks and may
        legitimately get short reads, so only WAV treats those as failures; which of the two the data
        is, the reader that parsed the header knows (the name may say otherwise). */
    class CheckedInputStream : public juce::FileInputStream
    {
    public:
        explicit CheckedInputStream (const juce::File& file);

        int read (void* destBuffer, int maxBytesToRead) override;
        bool isExhausted() override;

        void arm (bool wavData) noexcept
        {
            wav = wavData;
            armed = true;
        }
        bool hasFailed() const noexcept { return failed; }

    private:
        bool wav;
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

    /** Whether the name is one the rule opens (a WAV or FLAC name, or none). */
    static bool hasSupportedName (const juce::File& file);

    /** Opens the file by the rule: empty when it holds audio to read, else why not ("Could not
        read the audio file: no such file.", "Empty audio or unsupported sample rate (8-384 kHz):
        the sample rate is 4000 Hz.", decodingFailed for a WAV whose header gives more audio than
        the file holds). */
    juce::String open (const juce::File& file);

    /** Reads count frames from position into the buffer's channels: empty when they were read,
        else decodingFailed. The reads go through the file from its start, in order (a FLAC is
        decoded as a stream, its signature checked once its last frame is read). Non-finite
        samples are the caller's to look for (allFinite). */
    juce::String read (juce::AudioBuffer<float>& buffer, int64_t position, int count);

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

    static bool allFinite (const float* samples, int count) noexcept;

private:
    struct FlacDecoder;

    juce::File file;
    std::unique_ptr<FlacDecoder> flac; // the samples of a FLAC
    PluginAudioFileReader::Opened opened;
    CheckedInputStream* stream = nullptr; // owned by the reader
    Stamp stamp;
    int64_t frames = 0;
    int32_t channels = 0;
    double sampleRate = 0.0;
};
