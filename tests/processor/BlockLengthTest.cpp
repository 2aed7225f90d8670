#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "support/AllocationCounter.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

// Blocks of every length a caller may hand the processor directly (no plug-in wrapper between):
// a block of no frames plays nothing and takes nothing, and a block longer than the prepared
// maximum is played whole, as the same audio in prepared-size blocks plays, never out of bounds.
namespace block_length
{
constexpr double rate = 48000.0;
constexpr int prepared = 512;
constexpr int length = 2 * 48000;

struct PlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (time);
        info.setIsPlaying (true);
        return info;
    }
    std::int64_t time = 0;
};

// Seeded stereo noise with a sine, the same for every render.
float programme (int channel, int i)
{
    static const auto samples = [] {
        juce::Random random (97);
        std::vector<float> s (2 * length);
        for (int k = 0; k < 2 * length; ++k)
            s[(std::size_t) k] = 0.3f * (float) std::sin (0.13 * (k / 2)) + 0.2f * (random.nextFloat() * 2.0f - 1.0f);
        return s;
    }();
    return samples[(std::size_t) (2 * i + channel)];
}

// The programme through one processor prepared for `prepared` frames, in the given block lengths
// (repeated to the end), in single or double precision; a 0 in the lengths is a call of no frames.
// The allocations of the processor's blocks are counted into `allocations`.
template <typename Sample>
std::vector<std::vector<float>> render (const std::vector<int>& lengths, bool offline, int& allocations)
{
    LoudnessAudioProcessor processor { PluginAudioProcessor::defaultProductId };
    PlayHead head;
    processor.setPlayHead (&head);
    processor.setProcessingPrecision (std::is_same_v<Sample, double> ? juce::AudioProcessor::doublePrecision
                                                                     : juce::AudioProcessor::singlePrecision);
    processor.prepareToPlay (rate, prepared);
    processor.setNonRealtime (offline);

    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    std::vector<std::vector<float>> output (2);
    juce::MidiBuffer midi;
    allocations = 0;
    for (std::size_t k = 0; head.time < length; ++k)
    {
        const int frames = std::min (lengths[k % lengths.size()], length - (int) head.time);
        juce::AudioBuffer<Sample> block (channels, frames);
        block.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                block.setSample (c, i, (Sample) programme (c, (int) head.time + i));
        {
            const CountAllocations counter;
            processor.processBlock (block, midi);
            allocations += counter.count();
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                output[(std::size_t) c].push_back ((float) block.getSample (c, i));
        head.time += frames;
    }
    processor.setPlayHead (nullptr);
    return output;
}

struct Difference
{
    double largest = 0.0;
    int samples = 0;
};

Difference differenceOf (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    Difference d;
    for (std::size_t c = 0; c < a.size(); ++c)
    {
        EXPECT_EQ (a[c].size(), b[c].size());
        for (std::size_t i = 0; i < std::min (a[c].size(), b[c].size()); ++i)
            if (const double e = std::abs ((double) a[c][i] - (double) b[c][i]); e > 0.0)
            {
                d.largest = std::max (d.largest, e);
                ++d.samples;
            }
    }
    return d;
}

double rmsOf (const std::vector<std::vector<float>>& render)
{
    double sum = 0.0;
    for (const float x : render[0])
        sum += (double) x * x;
    return std::sqrt (sum / (double) std::max<std::size_t> (render[0].size(), 1));
}

template <typename Sample>
void expectEveryLengthPlaysAsThePreparedOne (const char* precision)
{
    struct Row
    {
        const char* what;
        std::vector<int> lengths;
    };
    const std::vector<Row> rows {
        { "blocks of 513", { 513 } },
        { "blocks of 1,024", { 1024 } },
        { "blocks of 8,192", { 8192 } },
        { "a call of no frames before every block", { 0, 512 } },
        { "a call of no frames before every third block", { 0, 512, 512, 512 } },
        { "blocks of 300, none, 8,192 and 700", { 300, 0, 8192, 700 } },
    };
    for (const bool offline : { true, false })
    {
        int referenceAllocations = 0;
        const auto reference = render<Sample> ({ prepared }, offline, referenceAllocations);
        ASSERT_GT (rmsOf (reference), 0.1);
        for (const auto& row : rows)
        {
            int allocations = 0;
            const auto d = differenceOf (reference, render<Sample> (row.lengths, offline, allocations));
            std::cout << precision << (offline ? ", offline, " : ", real time, ") << row.what << ": largest difference " << d.largest
                      << ", " << d.samples << " samples differ, " << allocations << " allocations (" << referenceAllocations
                      << " in prepared blocks)" << std::endl;
            EXPECT_EQ (d.largest, 0.0) << precision << (offline ? ", offline, " : ", real time, ") << row.what;
            // Nothing of the path grows for a longer block: it allocates no more than the prepared blocks.
            if (QEL_ALLOCATION_COUNTER_AVAILABLE)
                EXPECT_LE (allocations, referenceAllocations) << precision << (offline ? ", offline, " : ", real time, ") << row.what;
        }
    }
}
} // namespace block_length

class BlockLength : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F (BlockLength, EveryBlockPlaysAsTheSameAudioInPreparedBlocksDoes)
{
    block_length::expectEveryLengthPlaysAsThePreparedOne<float> ("single precision");
}

TEST_F (BlockLength, EveryBlockPlaysAsTheSameAudioInPreparedBlocksDoesInDoublePrecision)
{
    block_length::expectEveryLengthPlaysAsThePreparedOne<double> ("double precision");
}
