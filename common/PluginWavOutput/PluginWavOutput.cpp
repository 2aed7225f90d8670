#include "PluginWavOutput/PluginWavOutput.h"

#include "PluginStopSignals/PluginStopSignals.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int bitsPerSample = 32;
constexpr size_t maximumHeaderBytes = 1 << 20; // far beyond any header this program writes

/** Where a streamed WAV's header can be given its real sizes once the audio is complete: a
    descriptor open on a regular file (a shell's "> out.wav" or ">> log.wav" behind /dev/stdout).
    The header is written where it began in that file, found once it went out, with pwrite, so the
    descriptor's position (which the shell shares) stays where the WAV ended. The file is opened
    again through /proc/self/fd for this, used only when it is the same file: the shell's descriptor
    is often open for writing alone (the header is read back before it is replaced), and pwrite on a
    descriptor in append mode appends instead on Linux. A file this user may not open so stays as
    streamed. */
class HeaderPlace
{
public:
    explicit HeaderPlace (int callerDescriptor)
    {
        struct stat info
        {};
        if (callerDescriptor < 0 || ::fstat (callerDescriptor, &info) != 0 || ! S_ISREG (info.st_mode))
            return;
        // A duplicate shares the caller's open file, and so its position.
        position = ::fcntl (callerDescriptor, F_DUPFD_CLOEXEC, 0);
        if (position < 0)
            return;
        const auto again = "/proc/self/fd/" + std::to_string (callerDescriptor);
        patch = ::open (again.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct stat reopened
        {};
        if (patch >= 0 && (::fstat (patch, &reopened) != 0 || reopened.st_dev != info.st_dev || reopened.st_ino != info.st_ino))
        {
            ::close (patch);
            patch = -1;
        }
    }

    ~HeaderPlace()
    {
        if (patch >= 0)
            ::close (patch);
        if (position >= 0)
            ::close (position);
    }

    HeaderPlace (const HeaderPlace&) = delete;
    HeaderPlace& operator= (const HeaderPlace&) = delete;

    bool usable() const noexcept { return patch >= 0; }

    /** Called once the header of `size` bytes has gone out (nothing held back): it began `size`
        bytes before where the file's position now stands. */
    void headerWritten (size_t size)
    {
        if (! usable())
            return;
        const auto end = ::lseek (position, 0, SEEK_CUR);
        start = end >= (off_t) size ? end - (off_t) size : -1;
    }

    /** Writes the final header over the streamed one when the file still holds, at the WAV's start,
        the header that was streamed and all `total` bytes of the WAV; otherwise leaves the file as
        it is (the streamed sizes stay valid). */
    bool replaceHeader (const juce::MemoryBlock& streamed, const juce::MemoryBlock& final, juce::int64 total) const
    {
        if (! usable() || start < 0 || streamed.getSize() != final.getSize() || streamed.isEmpty())
            return false;
        struct stat info
        {};
        if (::fstat (patch, &info) != 0 || info.st_size < start + (off_t) total)
            return false;
        juce::MemoryBlock found (streamed.getSize());
        if (::pread (patch, found.getData(), found.getSize(), start) != (ssize_t) found.getSize() || found != streamed)
            return false;
        return ::pwrite (patch, final.getData(), final.getSize(), start) == (ssize_t) final.getSize();
    }

private:
    int position = -1; // shares the caller's position
    int patch = -1;    // the same file, to read and write at an offset
    off_t start = -1;  // where the WAV begins in the file
};

/** What the audio library's WAV writer writes, passed on to a stream that cannot go back. The
    header is held until its data chunk begins, then goes out with both sizes open; audio goes out
    as it comes. When the writer later goes back to write the real sizes, what it writes over bytes
    already sent is kept aside: a stream into a regular file gets it written over its header at the
    end (HeaderPlace), any other keeps its open sizes. The writer only ever goes back to its
    header, and its frames of 32-bit samples never leave a pad byte to write over. */
class StreamedWav final : public juce::OutputStream
{
public:
    StreamedWav (std::unique_ptr<juce::OutputStream> destinationToUse, int callerDescriptor)
        : destination (std::move (destinationToUse)), place (callerDescriptor)
    {
    }

    ~StreamedWav() override
    {
        if (! headerSent)
            sendHeader (header.getSize()); // a writer that never began its data: what it wrote
        destination->flush();
        if (! failed && finalHeader != streamedHeader)
            place.replaceHeader (streamedHeader, finalHeader, sent);
    }

    void flush() override { destination->flush(); }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0 || newPosition > end())
            return false;
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t size) override
    {
        const auto* bytes = static_cast<const char*> (data);
        if (! headerSent)
        {
            const auto at = (size_t) position;
            if (header.getSize() < at + size)
                header.setSize (at + size, true);
            header.copyFrom (bytes, at, size);
            position += (juce::int64) size;
            if (const auto dataStart = findDataStart(); dataStart > 0)
                return sendHeader (dataStart);
            if (header.getSize() > maximumHeaderBytes)
                return sendHeader (header.getSize());
            return true;
        }

        // Bytes below the end were sent already; only what lies beyond goes out. What falls on the
        // header is kept for the end.
        const auto skip = (size_t) std::clamp<juce::int64> (sent - position, 0, (juce::int64) size);
        if (const auto headerEnd = (juce::int64) finalHeader.getSize(); position < headerEnd)
        {
            const auto count = (size_t) std::min<juce::int64> ((juce::int64) size, headerEnd - position);
            finalHeader.copyFrom (bytes, (int) position, count);
        }
        position += (juce::int64) size;
        if (skip == size)
            return true;
        // A stop ends the audio at the last whole block that went out (the output takes nothing
        // once a stop is recorded): the header then gets the sizes of what was sent, as at the end.
        if (PluginStopSignals::stopRequested() != 0)
            return false;
        if (! destination->write (bytes + skip, size - skip))
            return PluginStopSignals::stopRequested() != 0 ? false : fail();
        sent += (juce::int64) (size - skip);
        return true;
    }

private:
    juce::int64 end() const { return headerSent ? sent : (juce::int64) header.getSize(); }

    static juce::uint32 readSize (const char* at) { return juce::ByteOrder::littleEndianInt (at); }

    // Where the audio begins: just after the data chunk's header, once the header holds it; else 0.
    size_t findDataStart() const
    {
        const auto* bytes = static_cast<const char*> (header.getData());
        const auto size = header.getSize();
        if (size < 12)
            return 0;
        for (size_t chunk = 12; chunk + 8 <= size;)
        {
            if (std::memcmp (bytes + chunk, "data", 4) == 0)
                return chunk + 8;
            const juce::uint64 length = readSize (bytes + chunk + 4);
            chunk += 8 + (size_t) length + (size_t) (length & 1);
        }
        return 0;
    }

    // Sends the header with open sizes and whatever followed it, and passes everything on from then.
    bool sendHeader (size_t dataStart)
    {
        auto* bytes = static_cast<unsigned char*> (header.getData());
        if (dataStart >= 12 && std::memcmp (bytes, "RIFF", 4) == 0 && std::memcmp (bytes + dataStart - 8, "data", 4) == 0)
            for (auto* field : { bytes + 4, bytes + dataStart - 4 })
                for (int i = 0; i < 4; ++i)
                    field[i] = (unsigned char) (PluginWavOutput::streamedSize >> (8 * i)); // little-endian
        headerSent = true;
        sent = (juce::int64) header.getSize();
        const bool written = destination->write (header.getData(), header.getSize());
        if (written && place.usable())
        {
            // Where the header lies in the file is known once it went out.
            destination->flush();
            place.headerWritten (header.getSize());
            streamedHeader.replaceAll (header.getData(), std::min (dataStart, header.getSize()));
            finalHeader = streamedHeader;
        }
        header.reset();
        return written || fail();
    }

    bool fail()
    {
        failed = true;
        return false;
    }

    std::unique_ptr<juce::OutputStream> destination;
    HeaderPlace place;
    juce::MemoryBlock header;
    juce::MemoryBlock streamedHeader, finalHeader; // as sent, and as the writer wrote it last
    bool headerSent = false;
    bool failed = false;
    juce::int64 position = 0; // where the writer believes it writes
    juce::int64 sent = 0;     // bytes passed on
};
} // namespace

std::unique_ptr<juce::AudioFormatWriter> PluginWavOutput::createWriter (PluginOutputFile& output, double sampleRate, int channels,
                                                                        const std::optional<juce::AudioChannelSet>& layout)
{
    if (channels < 1 || ! (sampleRate > 0.0))
        return {};

    std::unique_ptr<juce::OutputStream> stream = output.createStream();
    if (output.getKind() != PluginOutputFile::Kind::replacement)
    {
        const int descriptor = output.getKind() == PluginOutputFile::Kind::descriptor ? PluginOutputFile::locate (output.getTarget()).descriptor : -1;
        stream = std::make_unique<StreamedWav> (std::move (stream), descriptor);
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (layout.has_value() && layout->size() == channels && wav.isChannelLayoutSupported (*layout))
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, *layout, bitsPerSample, {}, 0));
    if (writer == nullptr)
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bitsPerSample, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    return writer;
}
