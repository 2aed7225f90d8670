#pragma once

// Files for the File Check benchmarks: stereo 48 kHz 24-bit WAV of seeded noise, the same bytes on
// every run.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

/** Where the noise generator starts; pass the same state on from file to file for files that differ. */
constexpr uint64_t seededNoiseStart = 0x9E3779B97F4A7C15ull;

/** Writes `seconds` of noise, each second's scaled by `levelOf (second)`; `state` is the noise
    generator's, carried on past the file's end. */
template <typename LevelOf>
inline void writeSeededNoiseWav (const juce::File& file, int seconds, LevelOf levelOf, uint64_t& state)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
    stream.release();
    constexpr int block = 48000;
    juce::AudioBuffer<float> buffer (2, block);
    for (int second = 0; second < seconds; ++second)
    {
        const float level = levelOf (second);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < block; ++n)
            {
                state ^= state >> 12;
                state ^= state << 25;
                state ^= state >> 27;
                buffer.setSample (c, n, level * ((float) ((state * 2685821657736338717ull) >> 40) / (float) (1ull << 24) - 0.5f));
            }
        writer->writeFromAudioSampleBuffer (buffer, 0, block);
    }
}
