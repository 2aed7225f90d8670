/*
 * Gives capture tests audio whose samples can be worked out beforehand, so results can be held
 * against exact values. Two helpers put a ramp on disk and bring an audio file back as a buffer,
 * while a small processor turns its input into a delayed copy at half level. The processor needs
 * prepareToPlay before processBlock, because its delay ring gets its size there. It also counts
 * its preparations and records the block sizes it received.
 */
#pragma once

#include "support/BareProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace capture_test
{
/** A ramp per channel (channel c, sample i: (c + 1) * 1e-4 * (i + 1)) written as a float WAV. */
inline juce::File writeRamp (const juce::File& file, int channels, int length, double rate)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, (float) (c + 1) * 1.0e-4f * (float) (i + 1));
    // FileOutputStream opens an existing file at its end, so a leftover file would keep its old
    // bytes ahead of the new header.
    file.deleteFile();
    // The writer owns the raw stream once created; its destruction on return closes the file, so
    // the caller gets a finished WAV.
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
// A processor that delays its main input by a fixed number of samples and scales it, adding its
// side-chain when it has one: the output is known exactly for any input.
struct DelayProcessor : qel_test::BareProcessor
{
    explicit DelayProcessor (int samples, bool withSidechain = false)
        : qel_test::BareProcessor (withSidechain ? BusesProperties()
                                                       .withInput ("Input", juce::AudioChannelSet::stereo())
                                                       .withOutput ("Output", juce::AudioChannelSet::stereo())
                                                       .withInput ("Sidechain", juce::AudioChannelSet::stereo())
                                                 : BusesProperties()
                                                       .withInput ("Input", juce::AudioChannelSet::stereo())
                                                       .withOutput ("Output", juce::AudioChannelSet::stereo())),
          delay (samples)
    {
    }

    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        return layout.getMainInputChannelSet() == layout.getMainOutputChannelSet() && layout.getMainInputChannels() <= 8;
    }
    void prepareToPlay (double, int) override
    {
        // Only main channels are delayed, so the side-chain needs no rows here.
        history.setSize (getMainBusNumInputChannels(), delay + 1);
        history.clear();
        ++prepared;
    }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const int channels = getMainBusNumInputChannels();
        const int side = getBusCount (true) > 1 ? getChannelCountOfBus (true, 1) : 0;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int c = 0; c < channels; ++c)
            {
                auto* h = history.getWritePointer (c);
                // The slot is read before it is overwritten, which yields the sample stored delay
                // steps ago. With delay 3, a 1.0 at sample 0 goes into slot 0, the position runs
                // 1, 2, 0, and sample 3 gives 0.5.
                const float out = h[write];
                h[write] = buffer.getSample (c, i);
                const float extra = c < side ? buffer.getSample (getChannelIndexInProcessBlockBuffer (true, 1, c), i) : 0.0f;
                buffer.setSample (c, i, 0.5f * out + extra);
            }
            // Advances once per sample, after the channel loop, because all channels share one
            // position.
            write = (write + 1) % delay;
        }
        blockSizes.push_back (buffer.getNumSamples());
    }

    using juce::AudioProcessor::processBlock;

    int delay;
    int write = 0;
    int prepared = 0;
    juce::AudioBuffer<float> history;
    std::vector<int> blockSizes;
};
} // namespace capture_test
