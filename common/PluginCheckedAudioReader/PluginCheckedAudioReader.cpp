#include "PluginCheckedAudioReader/PluginCheckedAudioReader.h"

#include "PluginInputFile/PluginInputFile.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Why the path cannot be opened as an audio file, or null when it names a regular file (or
// nothing at all, which the open reports). A folder never ends for the FLAC reader, and opening a
// pipe waits for a writer that may never come, so only regular files are opened.
const char* notAnAudioFile (const juce::File& file)
{
    switch (PluginInputFile::examine (file))
    {
        case PluginInputFile::Kind::regularFile:
        case PluginInputFile::Kind::missing: return nullptr;
        case PluginInputFile::Kind::folder: return "This is a folder, not an audio file.";
        case PluginInputFile::Kind::fifo: return "This is a FIFO (named pipe), not an audio file.";
        case PluginInputFile::Kind::pipe: return "This is a pipe, not an audio file.";
        case PluginInputFile::Kind::characterDevice: return "This is a character device, not an audio file.";
        case PluginInputFile::Kind::blockDevice: return "This is a block device, not an audio file.";
        case PluginInputFile::Kind::socket: return "This is a socket, not an audio file.";
        case PluginInputFile::Kind::other: break;
    }
    return "This is not a regular file; only audio files can be checked.";
}

// Why a file cannot be opened for reading, from the system's own answer; the file is opened
// without waiting, so that nothing here blocks.
juce::String whyNotOpened (const juce::File& file)
{
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0)
    {
        ::close (descriptor);
        return "the file could not be opened";
    }
    switch (errno)
    {
        case ENOENT:
        case ENOTDIR: return "no such file";
        case EACCES:
        case EPERM: return "permission denied";
        default: break;
    }
    return juce::String (std::strerror (errno)).toLowerCase();
}
} // namespace

//==============================================================================
/**
    A FLAC stream decoded from its start to its end as libFLAC's own test decodes it: every frame's
    checksums checked, and at the end the MD5 signature of all the audio against the one the
    encoder stored (where it stored one). The audio library's reader hears nothing of a frame that
    fails its checksum (the decoder gives it as silence) or of a stream that loses its way: without
    this, a FLAC with damaged bytes inside passes for whole, its damage as silence.

    The samples come out as the audio library's reader gives them: each shifted to the top of a
    32-bit integer, then scaled to a float by its own conversion, so that what is measured is the
    same to the bit.
*/
struct PluginCheckedAudioReader::FlacDecoder
{
    FLAC__StreamDecoder* decoder = nullptr;
    int channels = 0;
    unsigned bitsPerSample = 0;
    int64_t frames = 0;                            // as the reader gives the length
    int64_t given = 0;                             // samples handed out so far
    bool failed = false;                           // a frame that did not decode, the stream lost, samples of another shape
    bool pastEnd = false;                          // every sample was handed out: what follows the audio is not audio
    std::vector<std::vector<FLAC__int32>> pending; // decoded, not yet handed out
    size_t pendingStart = 0;

    FlacDecoder (const juce::File& file, int channelCount, unsigned bits, int64_t length)
        : channels (channelCount), bitsPerSample (bits), frames (length), pending ((size_t) channelCount)
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
        {
            failed = true;
            return;
        }
        FLAC__stream_decoder_set_md5_checking (decoder, true);
        if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), write, nullptr, error, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            failed = true;
    }

    ~FlacDecoder()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    size_t available() const { return pending.empty() ? 0 : pending[0].size() - pendingStart; }

    /** count samples into the buffer's channels, as integers at the top of 32 bits; false when the
        stream does not give them whole. */
    bool read (juce::AudioBuffer<float>& buffer, int count)
    {
        // A stream that ends (or stops) before the samples its length gives is cut or damaged.
        while (! failed && available() < (size_t) count)
            if (FLAC__stream_decoder_get_state (decoder) >= FLAC__STREAM_DECODER_END_OF_STREAM
                || ! FLAC__stream_decoder_process_single (decoder))
                failed = true;
        if (failed)
            return false;

        const int shift = 32 - (int) bitsPerSample;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto& from = pending[(size_t) std::min (c, channels - 1)];
            auto* to = reinterpret_cast<int*> (buffer.getWritePointer (c));
            for (int i = 0; i < count; ++i)
                to[i] = (int) ((uint32_t) from[pendingStart + (size_t) i] << shift);
            juce::FloatVectorOperations::convertFixedToFloat (buffer.getWritePointer (c), to, 1.0f / (float) 0x7fffffff, count);
        }
        pendingStart += (size_t) count;
        given += count;
        if (given >= frames)
            return finish();
        return true;
    }

    // The last sample was handed out: the rest of the stream is decoded for the signature (a tag
    // after the audio is no damage of it), and the signature is compared.
    bool finish()
    {
        pastEnd = true;
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
        const bool signatureMatches = FLAC__stream_decoder_finish (decoder);
        return ! failed && signatureMatches;
    }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const samples[],
                                                 void* client)
    {
        auto& self = *static_cast<FlacDecoder*> (client);
        if (self.pastEnd)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        if ((int) frame->header.channels != self.channels || frame->header.bits_per_sample != self.bitsPerSample)
        {
            self.failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // What was handed out goes before the frame is added: at most a frame and a block wait.
        for (auto& channel : self.pending)
            channel.erase (channel.begin(), channel.begin() + (std::ptrdiff_t) self.pendingStart);
        self.pendingStart = 0;
        for (int c = 0; c < self.channels; ++c)
            self.pending[(size_t) c].insert (self.pending[(size_t) c].end(), samples[c], samples[c] + frame->header.blocksize);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
    {
        auto& self = *static_cast<FlacDecoder*> (client);
        if (! self.pastEnd)
            self.failed = true;
    }
};

//==============================================================================
PluginCheckedAudioReader::CheckedInputStream::CheckedInputStream (const juce::File& file)
    : juce::FileInputStream (file), wav (file.hasFileExtension (".wav"))
{
}

int PluginCheckedAudioReader::CheckedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    const int got = juce::FileInputStream::read (destBuffer, maxBytesToRead);
    if (armed && maxBytesToRead > 0 && (got <= 0 || (wav && got < maxBytesToRead)))
        failed = true;
    return got;
}

bool PluginCheckedAudioReader::CheckedInputStream::isExhausted()
{
    const bool exhausted = juce::FileInputStream::isExhausted();
    if (armed && exhausted)
        failed = true;
    return exhausted;
}

//==============================================================================
PluginCheckedAudioReader::Stamp PluginCheckedAudioReader::Stamp::of (const juce::File& file)
{
    Stamp stamp;
    struct stat info
    {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
    {
        stamp.valid = true;
        stamp.size = info.st_size;
        stamp.modified = info.st_mtim;
    }
    return stamp;
}

bool PluginCheckedAudioReader::Stamp::operator== (const Stamp& other) const noexcept
{
    return valid == other.valid && size == other.size && modified.tv_sec == other.modified.tv_sec
           && modified.tv_nsec == other.modified.tv_nsec;
}

//==============================================================================
PluginCheckedAudioReader::PluginCheckedAudioReader() = default;

PluginCheckedAudioReader::~PluginCheckedAudioReader()
{
    close();
}

bool PluginCheckedAudioReader::hasSupportedName (const juce::File& file)
{
    return ! file.getFileName().containsChar ('.') || file.hasFileExtension (".wav;.wave;.bwf;.rf64;.flac");
}

juce::String PluginCheckedAudioReader::open (const juce::File& fileToOpen)
{
    close();
    file = fileToOpen;
    opened = {};
    stamp = {};
    frames = 0;
    channels = 0;
    sampleRate = 0.0;

    if (! hasSupportedName (file))
        return unsupportedName;
    if (const char* reason = notAnAudioFile (file))
        return reason;

    // The audio library may throw on damaged data: the file is then refused as damaged.
    try
    {
        // The content decides between the two, whatever the name says.
        juce::AudioFormatManager formats;
        auto* wavFormat = new juce::WavAudioFormat();
        formats.registerFormat (wavFormat, false);
        formats.registerFormat (new juce::FlacAudioFormat(), false);
        const auto wavName = wavFormat->getFormatName();

        auto checked = std::make_unique<CheckedInputStream> (file);
        if (! checked->openedOk())
            return PluginAudioFileReader::couldNotRead (whyNotOpened (file));
        stamp = Stamp::of (file);

        auto* checkedStream = checked.get();
        opened = PluginAudioFileReader::open (formats, std::move (checked));
        const auto& header = opened.header;
        if (opened.refusal == PluginAudioFileReader::Refusal::tooManyChannels)
            channels = (int32_t) std::min<int64_t> (opened.claimedChannels, std::numeric_limits<int32_t>::max());
        if (opened.refusal == PluginAudioFileReader::Refusal::cutShort)
        {
            // What the header gives, as a reader of it would have said before the audio ran out.
            const auto frameBytes = (uint64_t) header.channels * (uint64_t) ((header.bitsPerSample + 7) / 8);
            frames = frameBytes > 0 ? (int64_t) std::min<uint64_t> (header.dataStatedBytes / frameBytes, INT64_MAX) : 0;
            channels = header.channels;
            sampleRate = header.sampleRate;
        }
        const auto reason = opened.reason();
        if (reason.isNotEmpty() && (opened.reader == nullptr || (header.container == PluginAudioFileHeader::Container::wav && ! header.dataFound)))
        {
            opened.reader.reset();
            return reason;
        }

        auto& reader = *opened.reader;
        stream = checkedStream;
        stream->arm (reader.getFormatName() == wavName);
        frames = reader.lengthInSamples;
        channels = (int32_t) reader.numChannels;
        sampleRate = reader.sampleRate;

        if (channels < 1)
            return "The file has no audio channels.";
        if (! (sampleRate >= 8000.0 && sampleRate <= 384000.0) || sampleRate != std::floor (sampleRate))
            return PluginAudioFileReader::unsupportedRate (sampleRate);
        if (frames <= 0)
            return reason;
        if (reader.getFormatName() != wavName)
        {
            flac = std::make_unique<FlacDecoder> (file, channels, reader.bitsPerSample, frames);
            if (flac->failed)
                return decodingFailed;
        }
        return {};
    }
    catch (const std::exception&)
    {
        close();
        return decodingFailed;
    }
}

juce::String PluginCheckedAudioReader::read (juce::AudioBuffer<float>& buffer, int64_t position, int count)
{
    if (opened.reader == nullptr || stream == nullptr)
        return decodingFailed;
    try
    {
        if (flac != nullptr)
        {
            if (position != flac->given || ! flac->read (buffer, count))
                return decodingFailed;
        }
        else if (! opened.reader->read (&buffer, 0, count, position, true, true) || stream->hasFailed())
        {
            return decodingFailed;
        }
    }
    catch (const std::exception&)
    {
        return decodingFailed;
    }
    return {};
}

void PluginCheckedAudioReader::close()
{
    flac.reset();
    stream = nullptr;
    opened.reader.reset();
}

bool PluginCheckedAudioReader::isUnchanged() const
{
    return Stamp::of (file) == stamp;
}

bool PluginCheckedAudioReader::allFinite (const float* samples, int count) noexcept
{
    // A finite float squared never overflows a double: a non-finite sample makes the sum non-finite.
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += (double) samples[i] * (double) samples[i];
    return std::isfinite (sum);
}
