#include "PluginCheckedAudioReader/PluginCheckedAudioReader.h"

#include "PluginInputFile/PluginInputFile.h"
#include "PluginMp3AudioFormat/PluginMp3AudioFormat.h"
#include "PluginOpusAudioFormat/PluginOpusAudioFormat.h"
#include "PluginVorbisAudioFormat/PluginVorbisAudioFormat.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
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

// The frames an AIFF's COMM chunk gives, or -1 where it has none (the reader then finds no audio).
int64_t aiffStatedFrames (const juce::File& file)
{
    juce::FileInputStream in (file);
    uint8_t head[12] {};
    if (! in.openedOk() || in.read (head, 12) != 12)
        return -1;
    for (int chunks = 0; chunks < 4096 && ! in.isExhausted(); ++chunks)
    {
        uint8_t chunk[8] {};
        if (in.read (chunk, 8) != 8)
            return -1;
        const auto size = (int64_t) juce::ByteOrder::bigEndianInt (chunk + 4);
        const auto body = in.getPosition();
        if (std::memcmp (chunk, "COMM", 4) == 0)
        {
            uint8_t comm[6] {};
            return in.read (comm, 6) == 6 ? (int64_t) juce::ByteOrder::bigEndianInt (comm + 2) : -1;
        }
        if (! in.setPosition (body + size + (size & 1)))
            return -1;
    }
    return -1;
}

/**
    Whether an Ogg file's pages follow one another from its start to its end, each with the checksum
    it was written with. The decoders skip a page that fails its checksum, and report it only when
    a later good page shows the gap: damage that leaves no good page after it (every page
    overwritten from the second on) would read as a stream that simply ends there. A last page
    that the file holds only the start of is a file cut short, which the decoders read as the
    shorter stream it is: nothing in the format states another length.
*/
bool oggPagesAreWhole (const juce::File& file)
{
    juce::FileInputStream raw (file);
    if (! raw.openedOk())
        return false;
    juce::BufferedInputStream in (raw, 1 << 16);
    const auto total = in.getTotalLength();
    std::vector<uint8_t> page;
    int64_t position = 0;
    while (position < total)
    {
        uint8_t head[27 + 255] {};
        // The start of a page, cut inside its header, is a file cut short; anything else is not a page.
        const int headBytes = (int) std::min<int64_t> (27, total - position);
        if (in.read (head, headBytes) != headBytes || std::memcmp (head, "OggS", (size_t) std::min (4, headBytes)) != 0)
            return false;
        if (headBytes < 27)
            return true;
        const int segments = head[26];
        if (in.read (head + 27, segments) != segments)
            return true; // cut inside the last page's header
        int64_t body = 0;
        for (int i = 0; i < segments; ++i)
            body += head[27 + i];
        const int64_t size = 27 + segments + body;
        if (position + size > total)
            return true; // cut inside the last page
        page.assign (head, head + 27 + segments);
        page.resize ((size_t) size);
        if (in.read (page.data() + 27 + segments, (int) body) != (int) body)
            return false;
        const uint32_t stored = (uint32_t) page[22] | (uint32_t) page[23] << 8 | (uint32_t) page[24] << 16 | (uint32_t) page[25] << 24;
        if (PluginAudioFileHeader::oggPageChecksum (page) != stored)
            return false;
        position += size;
    }
    return true;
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
    unsigned sampleRate = 0;    // as STREAMINFO gives them
    int64_t frames = 0;         // as the reader gives the length
    bool lengthUnknown = false; // STREAMINFO gives none: the length is what the frames hold
    int64_t fileBytes = 0;
    FLAC__uint64 lastFrameEnd = 0;   // the byte after the last frame decoded
    FLAC__uint64 decodedSamples = 0; // in the frames decoded so far
    FLAC__uint64 decodedFrames = 0;
    int64_t given = 0;                             // samples handed out so far
    bool failed = false;                           // a frame that did not decode, the stream lost, samples of another shape
    bool pastEnd = false;                          // every sample was handed out: what follows the audio is not audio
    std::vector<std::vector<FLAC__int32>> pending; // decoded, not yet handed out
    size_t pendingStart = 0;

    FlacDecoder (const juce::File& file, int channelCount, unsigned bits, unsigned rate, int64_t length, bool noLength)
        : channels (channelCount), bitsPerSample (bits), sampleRate (rate), frames (length), lengthUnknown (noLength),
          fileBytes (file.getSize()), pending ((size_t) channelCount)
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
    // after the audio is no damage of it), and the signature is compared. A stream whose STREAMINFO
    // gives no length took its length from the frames that decode: it must end where its last
    // frame ends, or a frame was lost (cut inside it, or damaged).
    bool finish()
    {
        pastEnd = true;
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
        const bool signatureMatches = FLAC__stream_decoder_finish (decoder);
        if (lengthUnknown && (int64_t) lastFrameEnd != fileBytes)
            failed = true;
        return ! failed && signatureMatches;
    }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                                 const FLAC__int32* const samples[], void* client)
    {
        auto& self = *static_cast<FlacDecoder*> (client);
        // A frame of another rate, width or sample size than STREAMINFO's is damage: read by
        // STREAMINFO, its audio would play at the wrong speed or be cut up wrongly.
        if ((int) frame->header.channels != self.channels || frame->header.bits_per_sample != self.bitsPerSample
            || frame->header.sample_rate != self.sampleRate)
        {
            self.failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (! self.follows (decoder, *frame))
        {
            self.failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (self.pastEnd)
        {
            // Past the length: only a stream with no length of its own may have more frames, none.
            if (self.lengthUnknown)
                self.failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        // What was handed out goes before the frame is added: at most a frame and a block wait.
        for (auto& channel : self.pending)
            channel.erase (channel.begin(), channel.begin() + (std::ptrdiff_t) self.pendingStart);
        self.pendingStart = 0;
        for (int c = 0; c < self.channels; ++c)
            self.pending[(size_t) c].insert (self.pending[(size_t) c].end(), samples[c], samples[c] + frame->header.blocksize);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // Every frame numbers itself: by its index where the stream's blocks are of one size, else by
    // its first sample (the decoder gives both as the first sample). A frame that does not start
    // where the one before ended was dropped, doubled or moved; the decoder passes such a stream,
    // and in place of a frame missing it makes up one of silence, which has no bytes of its own:
    // the frame after it ends where it does.
    bool follows (const FLAC__StreamDecoder* stream, const FLAC__Frame& frame)
    {
        const bool numbered = frame.header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                  ? frame.header.number.sample_number == decodedSamples
                                  : frame.header.number.frame_number == decodedFrames;
        FLAC__uint64 end = 0;
        const bool located = FLAC__stream_decoder_get_decode_position (stream, &end);
        const bool ownBytes = ! located || end > lastFrameEnd;
        lastFrameEnd = located ? end : 0;
        decodedSamples += frame.header.blocksize;
        ++decodedFrames;
        return numbered && ownBytes;
    }

    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
    {
        auto& self = *static_cast<FlacDecoder*> (client);
        if (! self.pastEnd || self.lengthUnknown)
            self.failed = true;
    }
};

//==============================================================================
/**
    The frames of an MP3 walked again as its audio is read: the decoder takes what it is given and
    skips what it cannot read, so each frame it decodes is checked as the open checked it (its
    header where the frame before puts it, its CRC), also when the file changed since.
*/
struct PluginCheckedAudioReader::Mp3Frames
{
    Mp3Frames (const juce::File& file, int64_t frameCount, int frameSamples)
        : stream (file), walk (stream), totalFrames (frameCount), samplesPerFrame (frameSamples)
    {
    }

    /** Whether the frames that hold the samples up to end are whole, each where the one before
        puts it; with the last sample, whether the file ends after as many frames as at the open. */
    bool wholeTo (int64_t end)
    {
        if (! stream.openedOk())
            return false;
        while (walk.getFrames() * samplesPerFrame < end && walk.getFrames() < totalFrames)
            if (! walk.next())
                return false;
        if (walk.getFrames() < totalFrames)
            return true;
        return walk.walkToEnd() && walk.getFrames() == totalFrames && walk.getSamplesPerFrame() == samplesPerFrame;
    }

    juce::FileInputStream stream;
    PluginMp3AudioFormat::FrameWalker walk;
    const int64_t totalFrames;
    const int samplesPerFrame;
};

//==============================================================================
PluginCheckedAudioReader::CheckedInputStream::CheckedInputStream (const juce::File& file) : juce::FileInputStream (file) {}

int PluginCheckedAudioReader::CheckedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    const int got = juce::FileInputStream::read (destBuffer, maxBytesToRead);
    if (armed && maxBytesToRead > 0 && got < maxBytesToRead)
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

bool PluginCheckedAudioReader::hasSupportedName (const juce::File& file, Formats formats)
{
    return ! file.getFileName().containsChar ('.') || file.hasFileExtension (".wav;.wave;.bwf;.rf64;.flac")
           || (formats == Formats::all && file.hasFileExtension (".aif;.aiff;.aifc;.ogg;.oga;.opus;.mp3"));
}

juce::String PluginCheckedAudioReader::open (const juce::File& fileToOpen, Formats formats)
{
    const auto reason = openAs (fileToOpen, formats);
    if (reason.isNotEmpty())
        close();
    return reason;
}

juce::String PluginCheckedAudioReader::openAs (const juce::File& fileToOpen, Formats formats)
{
    close();
    file = fileToOpen;
    opened = {};
    stamp = {};
    frames = 0;
    channels = 0;
    sampleRate = 0.0;

    if (! hasSupportedName (file, formats))
        return formats == Formats::all ? unsupportedNameOfAll : unsupportedName;
    if (const char* reason = notAnAudioFile (file))
        return reason;

    // The audio library may throw on damaged data: the file is then refused as damaged.
    try
    {
        // The content decides the format, whatever the name says; the MP3 decoder, which takes
        // almost anything for a frame, is tried last.
        juce::AudioFormatManager manager;
        manager.registerFormat (new juce::WavAudioFormat(), false);
        manager.registerFormat (new juce::FlacAudioFormat(), false);
        if (formats == Formats::all)
        {
            manager.registerFormat (new juce::AiffAudioFormat(), false);
            manager.registerFormat (new PluginVorbisAudioFormat(), false);
            manager.registerFormat (new PluginOpusAudioFormat(), false);
            manager.registerFormat (new PluginMp3AudioFormat(), false);
        }
        const juce::String wavName ("WAV file"), flacName ("FLAC file"), aiffName ("AIFF file"), mp3Name ("MP3 file"),
            vorbisName ("Ogg-Vorbis file"), opusName ("Opus file");

        auto checked = std::make_unique<CheckedInputStream> (file);
        if (! checked->openedOk())
            return PluginAudioFileReader::couldNotRead (whyNotOpened (file));
        stamp = Stamp::of (file);

        auto* checkedStream = checked.get();
        opened = PluginAudioFileReader::open (manager, std::move (checked));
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
        const auto format = reader.getFormatName();
        stream = checkedStream;
        // The uncompressed formats read exactly the bytes their header gives.
        if (format == wavName || format == aiffName)
            stream->arm();
        frames = reader.lengthInSamples;
        channels = (int32_t) reader.numChannels;
        sampleRate = reader.sampleRate;

        if (channels < 1)
            return "The file has no audio channels.";
        if (! (sampleRate >= 8000.0 && sampleRate <= 384000.0) || sampleRate != std::floor (sampleRate))
            return PluginAudioFileReader::unsupportedRate (sampleRate);
        if (frames <= 0)
            return reason;
        if (format == flacName)
        {
            flac = std::make_unique<FlacDecoder> (file, channels, reader.bitsPerSample, (unsigned) sampleRate, frames,
                                                  header.flacLengthUnknown);
            if (flac->failed)
                return decodingFailed;
        }
        // An AIFF whose sound data holds fewer frames than its COMM chunk gives is cut short (the
        // reader takes the smaller of the two).
        if (format == aiffName && aiffStatedFrames (file) != frames)
            return decodingFailed;
        if (format == mp3Name)
        {
            // The reader's length is the frames the walk counted; a walk of the file now that gives
            // another is of a file that changed since.
            juce::FileInputStream in (file);
            PluginMp3AudioFormat::FrameWalker walk (in);
            if (! in.openedOk() || ! walk.walkToEnd())
                return decodingFailed;
            if (const auto problem = PluginMp3AudioFormat::statedCountProblem (walk); problem.isNotEmpty())
                return problem;
            if (walk.getFrames() * walk.getSamplesPerFrame() != frames)
                return decodingFailed;
            mp3 = std::make_unique<Mp3Frames> (file, walk.getFrames(), walk.getSamplesPerFrame());
        }
        if ((format == vorbisName || format == opusName) && ! oggPagesAreWhole (file))
            return decodingFailed;
        return {};
    }
    catch (const std::exception&)
    {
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
        else if (! opened.reader->read (&buffer, 0, count, position, true, true) || stream->hasFailed()
                 || (mp3 != nullptr && ! mp3->wholeTo (position + count)))
        {
            return decodingFailed;
        }
    }
    catch (const std::exception&)
    {
        return decodingFailed;
    }
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (const char* problem = sampleProblem (buffer.getReadPointer (c), count))
            return problem;
    return {};
}

void PluginCheckedAudioReader::close()
{
    flac.reset();
    mp3.reset();
    stream = nullptr;
    opened.reader.reset();
}

bool PluginCheckedAudioReader::isUnchanged() const
{
    return Stamp::of (file) == stamp;
}

const char* PluginCheckedAudioReader::sampleProblem (const float* samples, int count) noexcept
{
    // A comparison with a NaN is false: the largest magnitude stays finite only without one.
    float largest = 0.0f;
    bool finite = true;
    for (int i = 0; i < count; ++i)
    {
        const float magnitude = std::abs (samples[i]);
        finite = finite && std::isfinite (magnitude);
        largest = std::max (largest, magnitude);
    }
    if (! finite)
        return nonFiniteSample;
    return largest > maximumSampleMagnitude ? sampleTooLoud : nullptr;
}

//==============================================================================
PluginCheckedAudioReader::SequentialReader::SequentialReader (PluginCheckedAudioReader& owner)
    : juce::AudioFormatReader (nullptr, "Checked audio"), source (owner)
{
    sampleRate = owner.sampleRate;
    numChannels = (unsigned int) std::max (owner.channels, 0);
    lengthInSamples = owner.frames;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    layout = owner.opened.speakers.layout;
}

bool PluginCheckedAudioReader::SequentialReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                                              juce::int64 startSampleInFile, int numSamples)
{
    const auto fill = [&] (const juce::AudioBuffer<float>* from) {
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
            {
                auto* to = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
                if (from != nullptr && c < from->getNumChannels())
                    std::copy_n (from->getReadPointer (c), numSamples, to);
                else
                    std::fill_n (to, numSamples, 0.0f);
            }
    };
    if (numSamples <= 0)
        return true;
    if (why.isEmpty())
    {
        scratch.setSize ((int) numChannels, numSamples, false, false, true);
        why = source.read (scratch, startSampleInFile, numSamples);
    }
    fill (why.isEmpty() ? &scratch : nullptr);
    return why.isEmpty();
}
