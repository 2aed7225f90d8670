#pragma once

// Playing a prepared processor as a host's audio thread does, from the very first block after the
// prepare: every block runs on a thread of its own (not the thread that prepared), and the page faults
// that thread takes inside each processBlock are counted with getrusage (RUSAGE_THREAD). A first write
// to an untouched page is a fault: the kernel allocates and zeroes a page while the block waits.

#include "support/ThreadPageFaults.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace qel_test
{
struct BlockRecord
{
    std::int64_t faults = 0;
    double seconds = 0.0; // wall time of the processBlock call
};

// A host's audio thread has run for a while before a prepare: its stack is in use down to some depth.
// This writes that much of the new thread's stack before it plays, so that what is counted is the
// processor's own memory. Deeper stack use than this would still be counted.
// Not inlined: the written area is given back when it returns, so the blocks run in it.
[[gnu::noinline]] inline void touchStack (std::size_t bytes)
{
    volatile char* p = static_cast<volatile char*> (__builtin_alloca (bytes));
    for (std::size_t i = 0; i < bytes; i += 1024)
        p[i] = 0;
}

// Plays `seconds` of `source` (looped) through the prepared processor in blocks of `block` frames on a
// new thread, from the first block on, and returns what each block cost. The host's buffers are made
// and written on the calling thread before the audio thread starts, as a host's are.
inline std::vector<BlockRecord> playFirstBlocksOnAudioThread (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& source,
                                                              double rate, int block, double seconds)
{
    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, block);
    buffer.clear();
    juce::MidiBuffer midi;
    const int blocks = static_cast<int> (seconds * rate) / block;
    std::vector<BlockRecord> records (static_cast<std::size_t> (blocks));

    std::thread audio ([&] {
        pthread_setname_np (pthread_self(), "qel-audio"); // to tell its faults apart in a profiler
        touchStack (256 * 1024);
        const int length = source.getNumSamples();
        int offset = 0;
        for (auto& record : records)
        {
            if (offset + block > length)
                offset = 0;
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, source, c % source.getNumChannels(), offset, block);
            offset += block;

            const auto faults = threadPageFaults();
            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (buffer, midi);
            const auto end = std::chrono::steady_clock::now();
            record.faults = threadPageFaults() - faults;
            record.seconds = std::chrono::duration<double> (end - start).count();
        }
    });
    audio.join();
    return records;
}

// Stereo noise at -12 dBFS peak, made once by the caller and looped.
inline juce::AudioBuffer<float> stereoNoise (int samples, int seed = 11)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> noise (2, samples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            noise.setSample (c, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));
    return noise;
}
} // namespace qel_test
