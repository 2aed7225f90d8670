/*
 * Checks what an audio reader claims about its file, takes over its format and reads the samples
 * into one float buffer. checkReader answers with an error text, empty when the file may be
 * loaded, and changes no member. setReader stores the channel count and length that readAll then
 * uses to size and fill the buffer, so it has to run before readAll.
 */
#include "PluginAudioFileData/PluginAudioFileData.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

PluginAudioFileData::~PluginAudioFileData() = default;

namespace
{
// Half the physical memory, with at least 512 MB assumed: 16384 MB gives a limit of 8192 MB, and a
// reported 0 gives 256 MB.
std::uint64_t defaultMemoryLimit()
{
    const auto megabytes = static_cast<std::uint64_t> (std::max (juce::SystemStats::getMemorySizeInMegabytes(), 512));
    return megabytes * 1024 * 1024 / 2;
}

bool isUncompressedPcm (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
}
} // namespace

juce::String PluginAudioFileData::checkReader (juce::AudioFormatReader& reader, int blockSize, std::uint64_t memoryLimitBytes)
{
    const auto frames = reader.lengthInSamples;
    const auto channels = static_cast<std::int64_t> (reader.numChannels);

    if (channels < 1)
        return "The file has no audio channels.";
    // The negated comparison also rejects NaN, for which every ordering test is false; isfinite
    // then rejects infinity.
    if (! (reader.sampleRate > 0.0) || ! std::isfinite (reader.sampleRate))
        return "The file has no valid sample rate.";
    // Leaving one block of room below the int maximum means that rounding the length up to whole
    // blocks still fits an int.
    if (frames < 0 || frames > std::numeric_limits<int>::max() - std::max (blockSize, 1))
        return "The file is too long to load: it states " + juce::String (frames) + " samples per channel.";

    // An uncompressed file holds every sample it states; one that holds fewer is cut short or its
    // header lies, and reading it would quietly pad it with silence.
    if (isUncompressedPcm (reader) && reader.input != nullptr)
    {
        const auto fileBytes = reader.input->getTotalLength();
        // Stereo at 16 bits takes 4 bytes a frame, so a 4000-byte file holds at most 1000 frames.
        // The header is counted as audio, which makes this an upper bound. The minimum of 1 avoids
        // a division by zero for depths under 8 bits.
        const auto bytesPerFrame = channels * std::max (1u, reader.bitsPerSample / 8);
        if (fileBytes >= 0 && frames > fileBytes / bytesPerFrame)
            return "The file is truncated or damaged: it states " + juce::String (frames) + " samples per channel but holds "
                   + juce::String (fileBytes / bytesPerFrame) + " at most.";
    }

    const auto block = static_cast<std::uint64_t> (std::max (blockSize, 1));
    // Counts the padding that readAll adds: 1000 frames in blocks of 512 become 1024, and two
    // float channels then need 8192 bytes.
    const auto padded = (static_cast<std::uint64_t> (frames) + block - 1) / block * block;
    const auto bytes = padded * static_cast<std::uint64_t> (channels) * sizeof (float);
    const auto limit = memoryLimitBytes > 0 ? memoryLimitBytes : defaultMemoryLimit();
    if (bytes > limit)
        return "The file is too long to load: it needs " + juce::String ((juce::int64) (bytes >> 20)) + " MB of memory, more than the "
               + juce::String ((juce::int64) (limit >> 20)) + " MB available for audio files.";
    return {};
}

void PluginAudioFileData::setReader (juce::AudioFormatReader& reader, std::int64_t newLength, const std::optional<juce::AudioChannelSet>& layout)
{
    channelCount = static_cast<int> (std::min<unsigned int> (reader.numChannels, (unsigned int) std::numeric_limits<int>::max()));
    sampleRate = reader.sampleRate;
    // A negative newLength means the reader's full length; the result is clamped to the range of
    // int.
    const auto frames = newLength < 0 ? reader.lengthInSamples : newLength;
    length = static_cast<int> (std::clamp<std::int64_t> (frames, 0, std::numeric_limits<int>::max()));
    channelLayout = layout.value_or (reader.getChannelLayout());
    // Keeps the layout in step with the channel count: one of another size, whether passed in or
    // from the reader, gives way to the canonical set.
    if (channelLayout->size() != channelCount)
        channelLayout = juce::AudioChannelSet::canonicalChannelSet (channelCount);
}

bool PluginAudioFileData::readAll (juce::AudioFormatReader& reader, int blockSize, std::int64_t start, const Progress& progress)
{
    if (blockSize <= 0 || channelCount <= 0 || length < 0)
        return false;

    // Sized once, padded to whole blocks up front: a long file is never copied to grow it.
    const auto padded64 = length == 0 ? std::int64_t (0) : std::int64_t (blockSize) * ((length - 1) / blockSize + 1);
    if (padded64 > std::numeric_limits<int>::max())
        return false;
    const int padded = static_cast<int> (padded64);
    try
    {
        // The new storage is not cleared, so every sample has to be written by the reads or by the
        // final clear.
        samples.setSize (channelCount, padded, false, false, false);
    }
    catch (const std::bad_alloc&)
    {
        samples.setSize (0, 0);
        return false;
    }

    std::vector<float*> destinations ((size_t) channelCount);
    for (int position = 0; position < length; position += std::min (blockSize, length - position))
    {
        // Called before each block with the fraction already read, so it starts at 0 and does not
        // reach 1. Returning false stops the load with the buffer partly filled. An empty file
        // skips the loop, and with it the division by zero.
        if (progress != nullptr && ! progress (static_cast<double> (position) / static_cast<double> (length)))
            return false;

        const int count = std::min (blockSize, length - position);
        for (int c = 0; c < channelCount; ++c)
            destinations[(size_t) c] = samples.getWritePointer (c, position);
        // The position in the file is offset by start, while the buffer is filled from its
        // beginning.
        if (! reader.read (destinations.data(), channelCount, start + position, count))
            return false;
    }

    // Silences the padding after the last real sample: 1000 frames padded to 1024 leave 24 to
    // clear.
    for (int c = 0; c < channelCount; ++c)
        samples.clear (c, length, padded - length);
    return true;
}
