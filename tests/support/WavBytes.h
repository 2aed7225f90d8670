#pragma once

// WAV files written byte by byte, as other programs write them: 32-bit float samples with a plain or
// an extensible format chunk (any speaker mask, 0 for none), and the sizes a program writing into a
// pipe leaves open.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <stdexcept>

namespace qel_test
{
struct WavBytesOptions
{
    bool extensible = true;  // WAVE_FORMAT_EXTENSIBLE with `mask`; false: a plain float format chunk
    uint32_t mask = 0;       // 0: no speaker positions
    bool sizesOpen = false;  // RIFF and data sizes 0xFFFFFFFF, as written through a pipe
    bool emptyChunk = false; // a zero-length chunk between the format and the data
};

/** Writes the buffer as a 32-bit float WAV file at `rate`. */
inline void writeWavBytes (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, const WavBytesOptions& options = {})
{
    const int channels = audio.getNumChannels();
    const int frames = audio.getNumSamples();
    const uint32_t dataBytes = (uint32_t) (channels * frames * 4);

    juce::MemoryOutputStream format;
    format.writeShort ((short) (options.extensible ? 0xFFFE : 3));
    format.writeShort ((short) channels);
    format.writeInt ((int) rate);
    format.writeInt ((int) rate * channels * 4);
    format.writeShort ((short) (channels * 4));
    format.writeShort (32);
    if (options.extensible)
    {
        format.writeShort (22);
        format.writeShort (32);
        format.writeInt ((int) options.mask);
        const uint8_t floatGuid[16] = { 3, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        format.write (floatGuid, sizeof (floatGuid));
    }

    juce::MemoryOutputStream wav;
    wav.write ("RIFF", 4);
    wav.writeInt (options.sizesOpen ? -1 : (int) (4 + 8 + format.getDataSize() + (options.emptyChunk ? 8 : 0) + 8 + dataBytes));
    wav.write ("WAVEfmt ", 8);
    wav.writeInt ((int) format.getDataSize());
    wav.write (format.getData(), format.getDataSize());
    if (options.emptyChunk)
    {
        wav.write ("junk", 4);
        wav.writeInt (0);
    }
    wav.write ("data", 4);
    wav.writeInt (options.sizesOpen ? -1 : (int) dataBytes);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            wav.writeFloat (audio.getSample (c, i));
    if (! file.replaceWithData (wav.getData(), wav.getDataSize()))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
}
/** A 16-bit PCM WAV header that claims `channels` channels (up to 65535) and holds no audio. */
inline void writeWavClaimingChannels (const juce::File& file, int channels)
{
    juce::MemoryOutputStream wav;
    wav.write ("RIFF", 4);
    wav.writeInt (36 + 8);
    wav.write ("WAVEfmt ", 8);
    wav.writeInt (16);
    wav.writeShort (1);
    wav.writeShort ((short) channels);
    wav.writeInt (48000);
    wav.writeInt ((int) (48000u * 2u * (uint32_t) channels)); // wraps, as a header that claims so many does
    wav.writeShort ((short) (2 * channels));
    wav.writeShort (16);
    wav.write ("data", 4);
    wav.writeInt (0);
    if (! file.replaceWithData (wav.getData(), wav.getDataSize()))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
}
} // namespace qel_test
