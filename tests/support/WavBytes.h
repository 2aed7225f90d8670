#pragma once

// WAV files written byte by byte, as other programs write them: any format chunk, whatever it claims
// (plain or extensible, any speaker mask), RIFF or RF64, the sizes a program writing into a pipe leaves
// open, and a zero-length chunk before the data.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qel_test
{
/** Planar float samples, channels x frames. */
using Planar = std::vector<std::vector<float>>;

/** The fields of a WAV format chunk, written as given whatever they claim. A tag of 0xFFFE writes an
    extensible header with `mask` and the standard sub-format GUID of `subTag`. */
struct WavFormat
{
    uint16_t tag = 1;
    int channels = 2;
    uint32_t rate = 48000;
    int bits = 16;
    uint32_t mask = 0;
    uint16_t subTag = 1;
    bool rf64 = false;
    bool sizesOpen = false;  // RIFF and data sizes 0xFFFFFFFF, as written through a pipe
    bool emptyChunk = false; // a zero-length chunk between the format and the data
};

/** Samples as 16-bit little-endian PCM, interleaved; `stored` receives them as a reader sees them. */
inline juce::MemoryBlock pcm16 (const Planar& planar, Planar* stored = nullptr)
{
    const size_t channels = planar.size();
    const size_t frames = channels > 0 ? planar[0].size() : 0;
    juce::MemoryOutputStream out;
    if (stored != nullptr)
        *stored = Planar (channels, std::vector<float> (frames));
    for (size_t n = 0; n < frames; ++n)
        for (size_t c = 0; c < channels; ++c)
        {
            const auto v = (int16_t) std::clamp (std::lround (planar[c][n] * 32768.0), -32768L, 32767L);
            out.writeShort (v);
            if (stored != nullptr)
                (*stored)[c][n] = (float) v / 32768.0f;
        }
    return out.getMemoryBlock();
}

/** Samples as 32-bit little-endian float, interleaved. */
inline juce::MemoryBlock float32 (const juce::AudioBuffer<float>& audio)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            out.writeFloat (audio.getSample (c, i));
    return out.getMemoryBlock();
}

/** A WAV (or RF64) file with exactly this format chunk and these data bytes. */
inline void writeWavBytes (const juce::File& file, const WavFormat& f, const juce::MemoryBlock& data)
{
    const bool extensible = f.tag == 0xFFFE;
    const int fmtSize = extensible ? 40 : 16;
    const int emptySize = f.emptyChunk ? 8 : 0;
    const int blockAlign = f.channels * f.bits / 8;
    juce::MemoryOutputStream wav;
    wav.write (f.rf64 ? "RF64" : "RIFF", 4);
    wav.writeInt (f.rf64 || f.sizesOpen ? -1 : (int) (4 + 8 + fmtSize + emptySize + 8 + data.getSize()));
    wav.write ("WAVE", 4);
    if (f.rf64)
    {
        wav.write ("ds64", 4);
        wav.writeInt (28);
        wav.writeInt64 ((juce::int64) (4 + 36 + 8 + fmtSize + emptySize + 8 + data.getSize()));
        wav.writeInt64 ((juce::int64) data.getSize());
        wav.writeInt64 (blockAlign > 0 ? (juce::int64) data.getSize() / blockAlign : 0);
        wav.writeInt (0);
    }
    wav.write ("fmt ", 4);
    wav.writeInt (fmtSize);
    wav.writeShort ((short) f.tag);
    wav.writeShort ((short) f.channels);
    wav.writeInt ((int) f.rate);
    wav.writeInt ((int) (f.rate * (uint32_t) blockAlign)); // wraps, as a header that claims so many channels does
    wav.writeShort ((short) blockAlign);
    wav.writeShort ((short) f.bits);
    if (extensible)
    {
        wav.writeShort (22);
        wav.writeShort ((short) f.bits);
        wav.writeInt ((int) f.mask);
        const uint8_t tail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        wav.writeInt (f.subTag);
        wav.write (tail, sizeof (tail));
    }
    if (f.emptyChunk)
    {
        wav.write ("junk", 4);
        wav.writeInt (0);
    }
    wav.write ("data", 4);
    wav.writeInt (f.rf64 || f.sizesOpen ? -1 : (int) data.getSize());
    wav.write (data.getData(), data.getSize());
    if (! file.replaceWithData (wav.getData(), wav.getDataSize()))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
}
} // namespace qel_test
