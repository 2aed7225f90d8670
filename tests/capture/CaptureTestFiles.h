#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace capture_test
{
/** A ramp per channel (channel c, sample i: (c + 1) * 1e-4 * (i + 1)) written as a float WAV. */
inline juce::File writeRamp (const juce::File& file, int channels, int length, double rate)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, (float) (c + 1) * 1.0e-4f * (float) (i + 1));
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, (unsigned) channels, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, length);
    return file;
}

/** The samples of an audio file; an empty buffer when it does not read. */
inline juce::AudioBuffer<float> readWav (const juce::File& file, double* rate = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    if (rate != nullptr)
        *rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}
} // namespace capture_test
