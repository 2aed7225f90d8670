#include "PluginWavOutput/PluginWavOutput.h"

#include <cstring>

namespace
{
constexpr int bitsPerSample = 32;
constexpr size_t maximumHeaderBytes = 1 << 20; // far beyond any header this program writes

/** What the audio library's WAV writer writes, passed on to a stream that cannot go back. The
    header is held until its data chunk begins, then goes out with both sizes open; audio goes out
    as it comes. When the writer later goes back to write the real sizes, what it writes over bytes
    already sent is dropped: the stream keeps its open sizes. The writer only ever goes back to its
    header, and its frames of 32-bit samples never leave a pad byte to write over. */
class StreamedWav final : public juce::OutputStream
{
public:
    explicit StreamedWav (std::unique_ptr<juce::OutputStream> destinationToUse) : destination (std::move (destinationToUse)) {}

    ~StreamedWav() override
    {
        if (! headerSent)
            sendHeader (header.getSize()); // a writer that never began its data: what it wrote
        destination->flush();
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

        // Bytes below the end were sent already; only what lies beyond goes out.
        const auto skip = (size_t) std::clamp<juce::int64> (sent - position, 0, (juce::int64) size);
        position += (juce::int64) size;
        if (skip == size)
            return true;
        if (! destination->write (bytes + skip, size - skip))
            return false;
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
        header.reset();
        return written;
    }

    std::unique_ptr<juce::OutputStream> destination;
    juce::MemoryBlock header;
    bool headerSent = false;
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
        stream = std::make_unique<StreamedWav> (std::move (stream));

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
