#include "PluginMp3AudioFormat/PluginMp3AudioFormat.h"

namespace
{
// The samples each frame of the stream holds, from its first frame header (after an ID3v2 tag);
// 1152 where no header is found there.
int samplesPerFrame (juce::InputStream& in)
{
    uint8_t bytes[10] {};
    juce::int64 position = 0;
    if (in.read (bytes, 10) == 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3')
        position = 10 + (((bytes[6] & 0x7F) << 21) | ((bytes[7] & 0x7F) << 14) | ((bytes[8] & 0x7F) << 7) | (bytes[9] & 0x7F))
                   + ((bytes[5] & 0x10) != 0 ? 10 : 0);
    uint8_t header[4] {};
    if (! in.setPosition (position) || in.read (header, 4) != 4 || header[0] != 0xFF || (header[1] & 0xE0) != 0xE0)
        return 1152;
    const int version = (header[1] >> 3) & 3; // 3: MPEG-1
    const int layer = 4 - ((header[1] >> 1) & 3);
    if (layer == 1)
        return 384;
    return layer == 3 && version != 3 ? 576 : 1152;
}
} // namespace

juce::AudioFormatReader* PluginMp3AudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    const auto start = sourceStream->getPosition();
    const int frameSamples = samplesPerFrame (*sourceStream);
    sourceStream->setPosition (start);
    auto* reader = juce::MP3AudioFormat::createReaderFor (sourceStream, deleteStreamIfOpeningFails);
    if (reader != nullptr && frameSamples != 1152)
        reader->lengthInSamples = reader->lengthInSamples / 1152 * frameSamples;
    return reader;
}
