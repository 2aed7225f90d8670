#include "Ebur128FileLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <vector>

double measureFileWithLibebur128 (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return 0.0;

    const auto channels = (unsigned) reader->numChannels;
    auto* state = ebur128_init (channels, (unsigned long) reader->sampleRate,
                                EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    constexpr int block = 4096;
    juce::AudioBuffer<float> buffer ((int) channels, block);
    std::vector<float> interleaved ((size_t) block * channels);

    for (juce::int64 position = 0; position < reader->lengthInSamples; position += block)
    {
        const int count = (int) std::min<juce::int64> (block, reader->lengthInSamples - position);
        reader->read (&buffer, 0, count, position, true, true);
        for (unsigned c = 0; c < channels; ++c)
        {
            const float* in = buffer.getReadPointer ((int) c);
            for (int n = 0; n < count; ++n)
                interleaved[(size_t) n * channels + c] = in[n];
        }
        ebur128_add_frames_float (state, interleaved.data(), (size_t) count);
    }

    double integrated = 0.0, range = 0.0, peak = 0.0;
    ebur128_loudness_global (state, &integrated);
    ebur128_loudness_range (state, &range);
    for (unsigned c = 0; c < channels; ++c)
    {
        double p = 0.0;
        ebur128_true_peak (state, c, &p);
        peak = std::max (peak, p);
    }
    ebur128_destroy (&state);
    return integrated + 0.0 * (range + peak);
}
