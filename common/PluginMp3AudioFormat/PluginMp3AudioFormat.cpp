#include "PluginMp3AudioFormat/PluginMp3AudioFormat.h"

#include <algorithm>
#include <cstring>

namespace
{
// The size of an ID3v2 tag that starts with these ten bytes, footer included; 0 where they are no
// such tag's header (its size is four bytes of seven bits).
int64_t id3v2Size (const uint8_t* bytes)
{
    if (std::memcmp (bytes, "ID3", 3) != 0 || bytes[3] == 0xFF || bytes[4] == 0xFF || ((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) != 0)
        return 0;
    return 10 + (((int64_t) bytes[6] << 21) | ((int64_t) bytes[7] << 14) | ((int64_t) bytes[8] << 7) | (int64_t) bytes[9])
           + ((bytes[5] & 0x10) != 0 ? 10 : 0);
}

/** The frames of an MPEG audio stream, run after run, without what lies between and after them:
    the decoder reads this. Given a tag between joined parts, it searched the tag for the next
    frame and took bytes of a picture there for frames, decoding noise and losing its way. Owns the
    file's stream where told to. */
class FramesOnlyStream final : public juce::InputStream
{
public:
    FramesOnlyStream (juce::InputStream* file, bool ownsFile, std::vector<PluginMp3AudioFormat::FrameWalker::Run> frameRuns)
        : source (file), owns (ownsFile), runs (std::move (frameRuns))
    {
        starts.reserve (runs.size());
        for (const auto& run : runs)
        {
            starts.push_back (total);
            total += run.size;
        }
    }

    ~FramesOnlyStream() override
    {
        if (owns)
            delete source;
    }

    void takeOwnership() noexcept { owns = true; }

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return ended || position >= total; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = std::clamp<juce::int64> (newPosition, 0, total);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        auto* out = static_cast<char*> (destination);
        int done = 0;
        while (done < maxBytes && position < total)
        {
            // The run that holds the position, and where in it.
            const auto index = (size_t) (std::upper_bound (starts.begin(), starts.end(), position) - starts.begin()) - 1;
            const auto& run = runs[index];
            const auto offset = position - starts[index];
            const int wanted = (int) std::min<juce::int64> (maxBytes - done, run.size - offset);
            if (! source->setPosition (run.start + offset))
                break;
            const int got = source->read (out + done, wanted);
            if (got <= 0)
            {
                // The file ends before the frames walked in it do (it was cut since): the decoder,
                // which reads until its stream is exhausted, must see the end, or it waits for
                // bytes that never come.
                ended = true;
                break;
            }
            done += got;
            position += got;
        }
        return done;
    }

private:
    juce::InputStream* source;
    bool owns;
    const std::vector<PluginMp3AudioFormat::FrameWalker::Run> runs;
    std::vector<juce::int64> starts; // of each run in this stream
    juce::int64 total = 0;
    juce::int64 position = 0;
    bool ended = false; // the file gave no more bytes before the runs' end
};

constexpr int bitrates[2][3][16] = {
    { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0 },
      { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0 },
      { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 } },
    { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0 },
      { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 },
      { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 } }
};
constexpr int rates[4][3] = { { 11025, 12000, 8000 }, { 0, 0, 0 }, { 22050, 24000, 16000 }, { 44100, 48000, 32000 } };

// The CRC-16 of MPEG audio frames, bit by bit.
uint32_t addToCrc (uint32_t crc, uint8_t byte)
{
    for (int bit = 7; bit >= 0; --bit)
    {
        const bool top = ((crc >> 15) & 1) != (uint32_t) ((byte >> bit) & 1);
        crc = (crc << 1) & 0xFFFF;
        if (top)
            crc ^= 0x8005;
    }
    return crc;
}
} // namespace

//==============================================================================
PluginMp3AudioFormat::FrameWalker::FrameWalker (juce::InputStream& source) : in (source, 1 << 16)
{
    total = in.getTotalLength();
    position = in.getPosition();
}

bool PluginMp3AudioFormat::FrameWalker::fail()
{
    damaged = true;
    return false;
}

bool PluginMp3AudioFormat::FrameWalker::skipTags()
{
    bool skipped = false;
    for (;;)
    {
        uint8_t head[10] {};
        if (total - position < 10 || ! in.setPosition (position) || in.read (head, 10) != 10)
            return skipped;
        const auto size = id3v2Size (head);
        // A tag that runs past the end is the end's tag, cut or not: the walk ends at it.
        if (size == 0 || position + size > total)
            return skipped;
        position += size;
        skipped = true;
    }
}

bool PluginMp3AudioFormat::FrameWalker::apeTagWithoutHeaderFollows()
{
    // An APE tag written without a header (as APEv1 always is, and APEv2 may be) starts with its
    // first item; its footer, at the end of the file or before an ID3v1 tag, gives the size of its
    // items and itself, which must reach back to here.
    for (const int64_t after : { (int64_t) 0, (int64_t) 128 })
    {
        uint8_t footer[32] {};
        const auto at = total - after - 32;
        if (at >= position && in.setPosition (at) && in.read (footer, 32) == 32 && std::memcmp (footer, "APETAGEX", 8) == 0
            && at + 32 - (int64_t) juce::ByteOrder::littleEndianInt (footer + 12) == position)
            return true;
    }
    return false;
}

bool PluginMp3AudioFormat::FrameWalker::next()
{
    if (ended || damaged)
        return false;
    const bool afterTag = skipTags();
    if (position >= total)
    {
        ended = true;
        return walked > 0 || fail();
    }

    uint8_t h[4] {};
    const int got = in.setPosition (position) ? in.read (h, 4) : 0;
    const int version = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3, bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
    const uint32_t thisShape = (uint32_t) ((h[1] & 0x1E) << 8 | (h[2] & 0x0C));
    if (got != 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15
        || rateIndex == 3 || (walked > 0 && thisShape != shape))
    {
        // What follows the last frame may only be a tag that ends the file (ID3v1, APE, or an
        // ID3v2 tag that runs past its end).
        uint8_t tail[8] {};
        const int tailBytes = in.setPosition (position) ? in.read (tail, 8) : 0;
        const bool tag = (tailBytes >= 3 && (std::memcmp (tail, "TAG", 3) == 0 || std::memcmp (tail, "ID3", 3) == 0))
                         || (tailBytes == 8 && std::memcmp (tail, "APETAGEX", 8) == 0) || apeTagWithoutHeaderFollows();
        if (walked == 0 || ! tag)
            return fail();
        ended = true;
        return false;
    }
    shape = thisShape;
    const int layer = 4 - layerBits; // 1, 2 or 3
    const bool mpeg1 = version == 3;
    const int bitrate = bitrates[mpeg1 ? 0 : 1][layer - 1][bitrateIndex] * 1000;
    const int rate = rates[version][rateIndex];
    const int padding = (h[2] >> 1) & 1;
    const int64_t size = layer == 1 ? (int64_t) (12 * bitrate / rate + padding) * 4
                                    : (int64_t) ((layer == 3 && ! mpeg1 ? 72 : 144) * bitrate / rate + padding);
    if (position + size > total)
        return fail(); // cut inside its last frame

    const bool mono = (h[3] >> 6) == 3;
    const int sideBytes = layer != 3 ? 0 : mpeg1 ? (mono ? 17 : 32)
                                                 : (mono ? 9 : 17);
    // A CRC follows the header where the protection bit is clear; for layer III it covers the
    // header's last two bytes and the side information.
    if ((h[1] & 1) == 0 && layer == 3)
    {
        side.resize ((size_t) (2 + sideBytes));
        if (in.read (side.data(), (int) side.size()) != (int) side.size())
            return fail();
        uint32_t crc = addToCrc (addToCrc (0xFFFF, h[2]), h[3]);
        for (size_t i = 2; i < side.size(); ++i)
            crc = addToCrc (crc, side[i]);
        if (crc != (uint32_t) (side[0] << 8 | side[1]))
            return fail();
    }

    // An encoder's Info or Xing frame, first and in place of the side information's end, holds no
    // audio; the decoder skips it. Its frame count, where it gives one, follows its flags.
    bool infoFrame = false;
    if (walked == 0 && layer == 3)
    {
        uint8_t tag[12] {};
        if (in.setPosition (position + 4 + sideBytes) && in.read (tag, 12) == 12
            && (std::memcmp (tag, "Info", 4) == 0 || std::memcmp (tag, "Xing", 4) == 0))
        {
            infoFrame = true;
            infoTag = tag[0] == 'I' ? "Info" : "Xing";
            if ((tag[7] & 1) != 0)
                statedFrames = (int64_t) juce::ByteOrder::bigEndianInt (tag + 8);
        }
    }

    samplesPerFrame = layer == 1 ? 384 : layer == 3 && ! mpeg1 ? 576
                                                               : 1152;
    if (! runs.empty() && ! afterTag && runs.back().start + runs.back().size == position)
        runs.back().size += size;
    else
        runs.push_back ({ position, size });
    position += size;
    ++walked;
    if (! infoFrame)
        ++frames;
    return true;
}

bool PluginMp3AudioFormat::FrameWalker::walkToEnd()
{
    while (next())
    {
    }
    return isWhole();
}

juce::String PluginMp3AudioFormat::statedCountProblem (const FrameWalker& walk)
{
    if (walk.getStatedFrames() < 0 || walk.getStatedFrames() == walk.getFrames())
        return {};
    return "Audio decoding failed: the MP3's " + juce::String (walk.getInfoTag()) + " frame gives " + juce::String (walk.getStatedFrames())
           + " frames and the file holds " + juce::String (walk.getFrames()) + ".";
}

//==============================================================================
juce::AudioFormatReader* PluginMp3AudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    const auto start = sourceStream->getPosition();
    FrameWalker walk (*sourceStream);
    walk.walkToEnd();
    sourceStream->setPosition (start);
    // Where no frame was found where one should start, the audio library's reader decides (it
    // looks further; a reader of the file refuses what the walk refuses).
    if (walk.getFrames() == 0)
        return juce::MP3AudioFormat::createReaderFor (sourceStream, deleteStreamIfOpeningFails);

    // The reader owns what it reads; where it is not made, the file's stream is deleted as asked.
    auto* frames = new FramesOnlyStream (sourceStream, deleteStreamIfOpeningFails, walk.getRuns());
    auto* reader = juce::MP3AudioFormat::createReaderFor (frames, true);
    if (reader == nullptr)
    {
        if (! deleteStreamIfOpeningFails)
            sourceStream->setPosition (start);
        return nullptr;
    }
    frames->takeOwnership();
    reader->lengthInSamples = walk.getFrames() * walk.getSamplesPerFrame();
    return reader;
}
