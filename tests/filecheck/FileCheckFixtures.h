#pragma once

// Audio files written at test time for the File Check: 24-bit WAV and FLAC of synthetic signals whose
// measurements are known in closed form or from the EBU test specifications.

#include "LoudnessFileCheckCli/LoudnessFileCheckCli.h"
#include "support/ScratchFolder.h"
#include "support/WavBytes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace file_check_test
{
using qel_test::Planar;

/** A scratch folder per test, deleted afterwards. */
class ScratchTest : public ::testing::Test
{
protected:
    ScratchTest() : folder (qel_test::makeScratchFolder ("qel-filecheck")) {}
    ~ScratchTest() override { folder.deleteRecursively(); }

    juce::File path (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;
};

/** The File Check command line run in a scratch folder, which is the working directory while the
    test runs; its streams are captured. */
class CliTest : public ScratchTest
{
protected:
    CliTest() : previousDirectory (juce::File::getCurrentWorkingDirectory()) { folder.setAsCurrentWorkingDirectory(); }
    ~CliTest() override { previousDirectory.setAsCurrentWorkingDirectory(); }

    struct Run
    {
        int code;
        std::string out, err;
    };

    static Run run (const juce::StringArray& arguments)
    {
        std::ostringstream out, err;
        const int code = LoudnessFileCheckCli::run (juce::ArgumentList ("qel-tonlane", arguments), out, err);
        return { code, out.str(), err.str() };
    }

    juce::File previousDirectory;
};

/** Every sample of a WAV or FLAC file as the audio library reads it. */
inline Planar readAll (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        throw std::runtime_error ("cannot read " + file.getFullPathName().toStdString());
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    Planar out ((size_t) buffer.getNumChannels());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        out[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return out;
}

inline juce::AudioChannelSet defaultLayout (int channels)
{
    return channels <= 2 ? juce::AudioChannelSet::canonicalChannelSet (channels) : juce::AudioChannelSet::discreteChannels (channels);
}

/** Writes the samples as WAV (by extension .wav) or FLAC (.flac); 24-bit unless told. Returns the samples as
    the file holds them (read back), so closed forms are computed from exactly what is measured. */
inline Planar writeAudio (const juce::File& file, const Planar& samples, double rate, int bits = 24,
                          std::optional<juce::AudioChannelSet> layout = std::nullopt)
{
    const int channels = (int) samples.size();
    const int frames = channels > 0 ? (int) samples[0].size() : 0;
    const auto set = layout.value_or (defaultLayout (channels));

    std::unique_ptr<juce::AudioFormat> format;
    if (file.hasFileExtension (".flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        throw std::runtime_error ("cannot create " + file.getFullPathName().toStdString());
    // FLAC has no channel masks: its layout follows from the channel count.
    std::unique_ptr<juce::AudioFormatWriter> writer (file.hasFileExtension (".flac")
                                                         ? format->createWriterFor (stream.get(), rate, (unsigned) channels, bits, {}, 0)
                                                         : format->createWriterFor (stream.get(), rate, set, bits, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error ("no writer for " + file.getFullPathName().toStdString());
    stream.release();

    std::vector<const float*> pointers;
    for (const auto& channel : samples)
        pointers.push_back (channel.data());
    constexpr int chunk = 65536;
    for (int start = 0; start < frames; start += chunk)
    {
        std::vector<const float*> offset;
        for (auto* p : pointers)
            offset.push_back (p + start);
        if (! writer->writeFromFloatArrays (offset.data(), channels, std::min (chunk, frames - start)))
            throw std::runtime_error ("write failed");
    }
    writer.reset();
    return readAll (file);
}

/** A sine of the given peak amplitude, starting at `phaseDegrees`, with optional linear fades. */
inline std::vector<float> sine (double amplitude, double frequency, double rate, double seconds, double phaseDegrees = 0.0,
                                double fadeSeconds = 0.0)
{
    const auto frames = (size_t) std::llround (seconds * rate);
    const auto fade = (size_t) std::llround (fadeSeconds * rate);
    std::vector<float> x (frames);
    const double phase = phaseDegrees * M_PI / 180.0;
    for (size_t n = 0; n < frames; ++n)
    {
        double gain = 1.0;
        if (fade > 0 && n < fade)
            gain = (double) n / (double) fade;
        if (fade > 0 && frames - 1 - n < fade)
            gain = std::min (gain, (double) (frames - 1 - n) / (double) fade);
        x[n] = (float) (gain * amplitude * std::sin (2.0 * M_PI * frequency * (double) n / rate + phase));
    }
    return x;
}

inline double fromDb (double db)
{
    return std::pow (10.0, db / 20.0);
}

/** A 1 kHz sine in segments of (peak level in dBFS, seconds), phase-continuous. */
inline std::vector<float> sineSegments (const std::vector<std::pair<double, double>>& segments, double rate = 48000.0)
{
    std::vector<float> x;
    size_t n = 0;
    for (const auto& [db, seconds] : segments)
    {
        const auto frames = (size_t) std::llround (seconds * rate);
        const double a = fromDb (db);
        for (size_t i = 0; i < frames; ++i, ++n)
            x.push_back ((float) (a * std::sin (2.0 * M_PI * 1000.0 * (double) n / rate)));
    }
    return x;
}

/** 10 log10 of the mean square over all channels: the whole-file RMS of stored samples. */
inline double rmsDb (const Planar& stored)
{
    double sum = 0.0;
    double count = 0.0;
    for (const auto& channel : stored)
        for (float x : channel)
        {
            sum += (double) x * (double) x;
            count += 1.0;
        }
    return 10.0 * std::log10 (sum / count);
}

inline double samplePeakDb (const Planar& stored)
{
    double peak = 0.0;
    for (const auto& channel : stored)
        for (float x : channel)
            peak = std::max (peak, (double) std::abs (x));
    return 20.0 * std::log10 (peak);
}

/** Interleaves planar samples. */
inline std::vector<float> interleave (const Planar& planar)
{
    const size_t channels = planar.size();
    const size_t frames = channels > 0 ? planar[0].size() : 0;
    std::vector<float> out (channels * frames);
    for (size_t c = 0; c < channels; ++c)
        for (size_t n = 0; n < frames; ++n)
            out[n * channels + c] = planar[c][n];
    return out;
}

/** Keeps the first `bytes` of a file, as an interrupted copy would. */
inline void truncateFile (const juce::File& file, juce::int64 bytes)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    ASSERT_LT (bytes, (juce::int64) data.getSize());
    ASSERT_TRUE (file.replaceWithData (data.getData(), (size_t) bytes));
}

using qel_test::pcm16;
using qel_test::WavFormat;
using qel_test::writeWavBytes;
} // namespace file_check_test
