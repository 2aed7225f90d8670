// A WAV written through a descriptor: open on a regular file (a shell's "> out.wav" or ">> log.wav"
// behind /dev/stdout) it gets its real sizes at the end, where this WAV began in that file, with the
// descriptor's position left where the WAV ended; into a pipe it keeps its open sizes.

#include <gtest/gtest.h>

#include "PluginAudioFileReader/PluginAudioFileReader.h"
#include "PluginOutputFile/PluginOutputFile.h"
#include "PluginWavOutput/PluginWavOutput.h"
#include "support/ScratchFolder.h"

#include <fcntl.h>
#include <future>
#include <unistd.h>

namespace
{
constexpr int rate = 48000, frames = 12345, channels = 2;

juce::AudioBuffer<float> ramp()
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, (float) (c + 1) * 1.0e-5f * (float) i);
    return audio;
}

// Writes the ramp as a WAV through the PluginOutputFile of the path, in blocks, and commits it.
void writeWav (const juce::File& path)
{
    PluginOutputFile output (path);
    ASSERT_TRUE (output.open().wasOk());
    {
        auto writer = PluginWavOutput::createWriter (output, rate, channels);
        ASSERT_NE (writer, nullptr);
        const auto audio = ramp();
        for (int at = 0; at < frames; at += 1000)
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, at, std::min (1000, frames - at)));
    }
    ASSERT_TRUE (output.commit().wasOk());
}

juce::uint32 sizeAt (const juce::MemoryBlock& bytes, size_t offset)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + offset);
}

// The RIFF and data sizes of the WAV that begins at `at`, and where its data chunk's size lies.
struct Sizes
{
    juce::uint32 riff = 0, data = 0;
    size_t dataSizeAt = 0;
};
Sizes sizesOf (const juce::MemoryBlock& bytes, size_t at)
{
    Sizes sizes;
    sizes.riff = sizeAt (bytes, at + 4);
    for (size_t chunk = at + 12; chunk + 8 <= bytes.getSize(); chunk += 8 + sizeAt (bytes, chunk + 4) + (sizeAt (bytes, chunk + 4) & 1))
        if (std::memcmp (static_cast<const char*> (bytes.getData()) + chunk, "data", 4) == 0)
        {
            sizes.data = sizeAt (bytes, chunk + 4);
            sizes.dataSizeAt = chunk + 4;
            break;
        }
    return sizes;
}

// The samples of WAV bytes as the program's reader reads them.
juce::AudioBuffer<float> samplesOf (const juce::MemoryBlock& bytes)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto opened = PluginAudioFileReader::open (formats, std::make_unique<juce::MemoryInputStream> (bytes, true));
    if (opened.reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) opened.reader->numChannels, (int) opened.reader->lengthInSamples);
    opened.reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}
} // namespace

TEST (WavOutput, ADescriptorOnAFileGetsTheRealSizesWhereTheWavBegan)
{
    const auto folder = qel_test::makeScratchFolder ("qel-wavoutput");
    const auto reference = folder.getChildFile ("reference.wav");
    writeWav (reference);
    juce::MemoryBlock expected;
    ASSERT_TRUE (reference.loadFileAsData (expected));
    ASSERT_NE (sizesOf (expected, 0).data, PluginWavOutput::streamedSize);

    // How the shell may have opened the file, and what it held before.
    struct Case
    {
        const char* name;
        int flags;
        juce::String before;
    };
    const Case cases[] = {
        { "> (truncated)", O_WRONLY | O_CREAT | O_TRUNC, "" },
        { ">> onto earlier lines", O_WRONLY | O_CREAT | O_APPEND, "earlier lines\n" },
        { ">> onto nothing", O_WRONLY | O_CREAT | O_APPEND, "" },
        { "<> read and write, at its end", O_RDWR | O_CREAT, "0123456789" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile ("out.wav");
        ASSERT_TRUE (file.replaceWithData (c.before.toRawUTF8(), (size_t) c.before.length()));
        const int descriptor = ::open (file.getFullPathName().toRawUTF8(), c.flags | O_CLOEXEC, 0644);
        ASSERT_GE (descriptor, 0);
        if ((c.flags & O_APPEND) == 0)
            ::lseek (descriptor, 0, SEEK_END);

        // Twice, one WAV after the other, as a script's loop of ">>" runs leaves them.
        const juce::File path ("/dev/fd/" + juce::String (descriptor));
        writeWav (path);
        writeWav (path);

        // The descriptor stands where the second WAV ended: what the shell writes next follows it.
        EXPECT_EQ (::lseek (descriptor, 0, SEEK_CUR), (off_t) (c.before.length() + 2 * expected.getSize()));
        ASSERT_EQ (::write (descriptor, "TAIL", 4), 4);
        ::close (descriptor);

        juce::MemoryBlock written;
        ASSERT_TRUE (file.loadFileAsData (written));
        juce::MemoryBlock wanted (c.before.toRawUTF8(), (size_t) c.before.length());
        wanted.append (expected.getData(), expected.getSize());
        wanted.append (expected.getData(), expected.getSize());
        wanted.append ("TAIL", 4);
        EXPECT_TRUE (written == wanted) << written.getSize() << " bytes, expected " << wanted.getSize() << "; sizes of the first WAV "
                                        << sizesOf (written, (size_t) c.before.length()).riff << ", "
                                        << sizesOf (written, (size_t) c.before.length()).data;
    }
    folder.deleteRecursively();
}

TEST (WavOutput, APipeKeepsTheOpenSizesAndAFileChangedBehindTheWavIsLeftAlone)
{
    int ends[2];
    ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
    auto reader = std::async (std::launch::async, [descriptor = ends[0]] {
        juce::MemoryBlock bytes;
        char chunk[4096];
        for (ssize_t n; (n = ::read (descriptor, chunk, sizeof (chunk))) > 0;)
            bytes.append (chunk, (size_t) n);
        ::close (descriptor);
        return bytes;
    });
    writeWav (juce::File ("/dev/fd/" + juce::String (ends[1])));
    ::close (ends[1]);
    const auto piped = reader.get();
    const auto sizes = sizesOf (piped, 0);
    EXPECT_EQ (sizes.riff, PluginWavOutput::streamedSize);
    EXPECT_EQ (sizes.data, PluginWavOutput::streamedSize);
    EXPECT_EQ (samplesOf (piped).getNumSamples(), frames);

    // A file truncated behind the writer's back no longer holds the WAV that was streamed: its
    // header is not written over whatever is there now.
    const auto folder = qel_test::makeScratchFolder ("qel-wavoutput");
    const auto file = folder.getChildFile ("out.wav");
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE (descriptor, 0);
    {
        PluginOutputFile output (juce::File ("/dev/fd/" + juce::String (descriptor)));
        ASSERT_TRUE (output.open().wasOk());
        {
            auto writer = PluginWavOutput::createWriter (output, rate, channels);
            const auto audio = ramp();
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, frames));
            writer->flush();
            ASSERT_EQ (::ftruncate (descriptor, 0), 0);
            ASSERT_EQ (::pwrite (descriptor, "other", 5, 0), 5);
        }
        output.commit();
    }
    ::close (descriptor);
    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (after.getData()), 5), "other");
    folder.deleteRecursively();
}
