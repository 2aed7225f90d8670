#include "support/AudioThreadPages.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "support/ProcessorState.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
class AudioThreadPages : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::AudioBuffer<float> noise = qel_test::stereoNoise (96000);
};

// The total, and where the first faulting blocks fell, for the failure message.
std::pair<std::int64_t, std::string> faultsOf (const std::vector<qel_test::BlockRecord>& records, double rate, int block)
{
    std::int64_t total = 0;
    std::ostringstream where;
    int listed = 0;
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        total += records[i].faults;
        if (records[i].faults > 0 && listed++ < 8)
            where << " block " << i << " (" << static_cast<double> (i) * block / rate << " s): " << records[i].faults << ";";
    }
    return { total, where.str() };
}

struct Setting
{
    double rate;
    int block;
};
} // namespace

// A host prepares on one thread and plays on another from the first block on. Everything the blocks
// write must already be in memory then: a page the audio thread writes first costs a fault, which at
// small blocks makes the first seconds of every playback drop out.
TEST_F (AudioThreadPages, NoPageFaultsFromTheFirstBlockAfterAFreshPrepare)
{
    for (const auto setting : { Setting { 48000.0, 32 }, Setting { 96000.0, 32 }, Setting { 96000.0, 64 } })
    {
        auto processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId);
        prepareAsHost (*processor, setting.rate, setting.block);
        const auto records = qel_test::playFirstBlocksOnAudioThread (*processor, noise, setting.rate, setting.block, 4.0);
        const auto [faults, where] = faultsOf (records, setting.rate, setting.block);
        EXPECT_EQ (faults, 0) << setting.rate << " Hz, " << setting.block << "-frame blocks:" << where;
    }
}

// The same after the host moves to another rate (and block size) and back, in one processor: the new
// configuration's memory is as ready as the first one's was.
TEST_F (AudioThreadPages, NoPageFaultsFromTheFirstBlockAfterARePrepareAtANewRate)
{
    auto processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId);
    prepareAsHost (*processor, 48000.0, 64);
    qel_test::playFirstBlocksOnAudioThread (*processor, noise, 48000.0, 64, 1.0);

    for (const auto setting : { Setting { 96000.0, 32 }, Setting { 48000.0, 32 } })
    {
        prepareAsHost (*processor, setting.rate, setting.block);
        const auto records = qel_test::playFirstBlocksOnAudioThread (*processor, noise, setting.rate, setting.block, 4.0);
        const auto [faults, where] = faultsOf (records, setting.rate, setting.block);
        EXPECT_EQ (faults, 0) << "re-prepared at " << setting.rate << " Hz, " << setting.block << "-frame blocks:" << where;
    }
}
