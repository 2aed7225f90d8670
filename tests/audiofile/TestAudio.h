#pragma once

// Audio files made at test time: signals written with JUCE's WAV writer and encoded with Debian's
// command-line encoders, and a reader for every format the product opens.

#include "PluginOpusAudioFormat/PluginOpusAudioFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace qel_test
{
/** Two channels: a sine on the left, a quieter one of another frequency on the right, with a
    little seeded noise so that no codec sees a trivially periodic signal. */
inline juce::AudioBuffer<float> makeTestSignal (int channels, int frames, double rate, unsigned seed = 7)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
    for (int c = 0; c < channels; ++c)
    {
        const double frequency = c == 0 ? 1000.0 : 440.0 * (c + 1) / 2.0;
        const float amplitude = c == 0 ? 0.5f : 0.25f;
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate) + noise (random));
    }
    return buffer;
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** Runs an encoder with an argument vector; true when it exited with 0 and wrote its output. */
inline bool runEncoder (const juce::StringArray& arguments, const juce::File& output)
{
    juce::ChildProcess process;
    if (! process.start (arguments, juce::ChildProcess::wantStdErr))
        return false;
    const auto messages = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (60000) || process.getExitCode() != 0)
    {
        ADD_FAILURE() << arguments.joinIntoString (" ") << " failed: " << messages;
        return false;
    }
    return output.existsAsFile() && output.getSize() > 0;
}

/** A format manager that opens what the product opens. */
inline std::unique_ptr<juce::AudioFormatManager> makeFormatManager()
{
    auto manager = std::make_unique<juce::AudioFormatManager>();
    manager->registerBasicFormats();
    manager->registerFormat (new PluginOpusAudioFormat(), false);
    return manager;
}

inline juce::AudioBuffer<float> readWhole (const juce::File& file, double* rate = nullptr)
{
    auto manager = makeFormatManager();
    std::unique_ptr<juce::AudioFormatReader> reader (manager->createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    return buffer;
}

/** How a decoded signal lines up with its source: the lag of decoded (within maxLag samples either
    way) that correlates best over all channels together (the channels' sines have different periods,
    so only the true lag fits both), and each channel's signal-to-error ratio in dB at that lag. The
    edges are left out. */
struct Alignment
{
    int lag = 0;
    std::vector<double> snrDb;
};

inline Alignment align (const juce::AudioBuffer<float>& source, const juce::AudioBuffer<float>& decoded, int maxLag)
{
    const int channels = std::min (source.getNumChannels(), decoded.getNumChannels());
    const int edge = maxLag + 4800;
    const int end = std::min (source.getNumSamples(), decoded.getNumSamples()) - edge;
    Alignment result;
    double bestCorrelation = -1.0e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float* s = source.getReadPointer (c);
            const float* d = decoded.getReadPointer (c);
            for (int i = edge; i < end; i += 3)
                sum += (double) s[i] * d[i + lag];
        }
        if (sum > bestCorrelation)
        {
            bestCorrelation = sum;
            result.lag = lag;
        }
    }
    for (int c = 0; c < channels; ++c)
    {
        const float* s = source.getReadPointer (c);
        const float* d = decoded.getReadPointer (c);
        double signal = 0.0, error = 0.0;
        for (int i = edge; i < end; ++i)
        {
            signal += (double) s[i] * s[i];
            const double e = (double) d[i + result.lag] - s[i];
            error += e * e;
        }
        result.snrDb.push_back (10.0 * std::log10 (signal / std::max (error, 1.0e-30)));
    }
    return result;
}
} // namespace qel_test
