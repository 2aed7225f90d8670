/*
 * Checks how a playback state prepares itself for a file: when it resamples, where it ends, how
 * file channels reach the outputs and what it plays with no file. The file is filled in by hand
 * instead of loaded, so lengths and rates are exact and no disk is involved. Most tests call
 * prepare on the processor's own playback state and read the results back; the mapping and silence
 * tests use a state built without a file. Positions and lengths of the state count file samples,
 * those of its resampling source output samples.
 */
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{
class PlaybackPrepare : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;

    // A file as a load leaves it: two seconds of stereo at 48 kHz.
    static void fillFile (LoudnessAudioFile& file, int channels, int length, double rate)
    {
        file.channelCount = channels;
        file.length = length;
        file.sampleRate = rate;
        file.channelLayout = juce::AudioChannelSet::canonicalChannelSet (channels);
        // Sized to the bare length, without padding to engine blocks, and cleared because setSize
        // does not promise zeroed memory.
        file.samples.setSize (channels, length);
        file.samples.clear();
    }
};
} // namespace

TEST_F (PlaybackPrepare, AResamplingSourceExistsOnlyWhenTheRatesDiffer)
{
    LoudnessAudioProcessor p ("QELTest");
    auto& file = p.getAudioFile();
    auto& playback = p.getPlaybackState();
    fillFile (file, 2, 96000, 48000.0);
    const auto stereo = juce::AudioChannelSet::stereo();

    struct Case
    {
        double processorRate;
        double fileRate;
        int channels;
        bool resampled;
    };
    // Besides equal rates, a rate of 0 on either side or no channels means no resampling, as no
    // usable ratio or audio exists.
    for (const auto& c : { Case { 48000.0, 48000.0, 2, false }, Case { 44100.0, 48000.0, 2, true },
                           Case { 96000.0, 48000.0, 2, true }, Case { 0.0, 48000.0, 2, false },
                           Case { 44100.0, 0.0, 2, false }, Case { 44100.0, 48000.0, 0, false } })
    {
        // The same state is prepared again and again, so a case without resampling that follows
        // one with it also proves that the old source is dropped.
        playback.prepare (&file, stereo, stereo, c.channels, 96000, c.processorRate, c.fileRate, 512);
        EXPECT_EQ (playback.getResamplingSource() != nullptr, c.resampled)
            << c.processorRate << " from " << c.fileRate << " with " << c.channels << " channels";
        EXPECT_EQ (playback.getAudioFile(), &file);
        EXPECT_EQ (playback.getSampleRate(), c.processorRate);
    }

    // 96000 samples at 48 kHz played at 44.1 kHz: 88200 output samples (the unprepared engine adds
    // no delay); the source's input blocks cover 2048 output samples at least.
    playback.prepare (&file, stereo, stereo, 2, 96000, 44100.0, 48000.0, 512);
    ASSERT_NE (playback.getResamplingSource(), nullptr);
    // 96000 * 44100 / 48000 = 88200.
    EXPECT_EQ (playback.getResamplingSource()->getTotalLength(), 88200);
    // A block of 512 is below the minimum of 2048 output samples, so 2048 counts: 2048 * 48000 /
    // 44100 = 2229.1, rounded up to 2230.
    EXPECT_EQ (playback.getResamplingSource()->getMaximumInputBlock(), 2230);
    playback.prepare (&file, stereo, stereo, 2, 96000, 44100.0, 48000.0, 4096);
    // A block of 4096 is above that minimum and is used itself: 4096 * 48000 / 44100 = 4458.2,
    // rounded up to 4459.
    EXPECT_EQ (playback.getResamplingSource()->getMaximumInputBlock(), 4459);
}

TEST_F (PlaybackPrepare, APrepareNeverMovesPlayback)
{
    LoudnessAudioProcessor p ("QELTest");
    auto& file = p.getAudioFile();
    auto& playback = p.getPlaybackState();
    fillFile (file, 2, 96000, 48000.0);
    const auto stereo = juce::AudioChannelSet::stereo();

    // Set before the prepare, which must hand the position on to the new source: 48000 file
    // samples become 44100 output samples, one second in both.
    playback.setNextReadPosition (48000); // one second into the file
    playback.prepare (&file, stereo, stereo, 2, 96000, 44100.0, 48000.0, 512);
    ASSERT_NE (playback.getResamplingSource(), nullptr);
    EXPECT_EQ (playback.getResamplingSource()->getNextReadPosition(), 44100);
    EXPECT_EQ (playback.getNextReadPosition(), 48000);
}

TEST_F (PlaybackPrepare, PlaybackRunsPastTheFileByTheEngineDelay)
{
    LoudnessAudioProcessor p ("QELTest");
    // The engine has to be prepared first, or it reports no delay and the checks below would prove
    // nothing.
    p.prepareToPlay (48000.0, 512);
    auto& file = p.getAudioFile();
    auto& playback = p.getPlaybackState();
    fillFile (file, 2, 4800, 48000.0);

    const int delay = p.getLoudness().getProcessingLatency();
    ASSERT_GT (delay, 0);
    playback.prepare (&file, juce::AudioChannelSet::stereo(), file.channelLayout, 2, 4800, 48000.0, 48000.0, 512);
    // What the engine still holds back when the file ends has to be played out, so the end moves
    // by the delay. At equal rates no conversion is involved.
    EXPECT_EQ (playback.getEndPosition(), 4800 + delay);
    EXPECT_EQ (playback.getTotalLength(), 4800 + delay);

    // An empty file gets no such tail: its end is 0, not the delay.
    playback.prepare (&file, juce::AudioChannelSet::stereo(), file.channelLayout, 2, 0, 48000.0, 48000.0, 512);
    EXPECT_EQ (playback.getEndPosition(), 0);
}

TEST_F (PlaybackPrepare, FileChannelsAreMappedOntoTheOutputLayout)
{
    using Set = juce::AudioChannelSet;
    // An output argument that each call below overwrites; true means that the file's channels go
    // straight through.
    bool identity = false;

    // The index in the map is the output channel, and the value is the file channel that feeds it
    // or a named constant for a mix or silence.
    EXPECT_EQ (PluginAudioFilePlaybackState::buildChannelMap (Set::stereo(), Set::stereo(), identity), (std::vector<int> { 0, 1 }));
    EXPECT_TRUE (identity);

    // A mono file feeds both sides; a stereo file into mono plays (L + R) / 2.
    EXPECT_EQ (PluginAudioFilePlaybackState::buildChannelMap (Set::stereo(), Set::mono(), identity), (std::vector<int> { 0, 0 }));
    EXPECT_FALSE (identity);
    EXPECT_EQ (PluginAudioFilePlaybackState::buildChannelMap (Set::mono(), Set::stereo(), identity),
               (std::vector<int> { PluginAudioFilePlaybackState::meanOfFirstTwo }));

    // A 5.1 layout from a stereo file: left and right by type, silence where the file has no channel.
    const auto surround = Set::create5point1();
    const auto map = PluginAudioFilePlaybackState::buildChannelMap (surround, Set::stereo(), identity);
    ASSERT_EQ (map.size(), 6u);
    // Expected values come from each speaker's type, so the test does not rely on the order of
    // channels within the layout.
    for (int i = 0; i < 6; ++i)
    {
        const auto type = surround.getTypeOfChannel (i);
        const int expected = type == Set::left ? 0 : type == Set::right ? 1
                                                                        : PluginAudioFilePlaybackState::silentChannel;
        EXPECT_EQ (map[(size_t) i], expected) << Set::getAbbreviatedChannelTypeName (type);
    }

    // Without the file's layout nothing is mapped.
    LoudnessAudioFilePlaybackState playback (nullptr);
    // An unknown file layout gives an empty map, yet the output set is still taken over.
    playback.setChannelSets (Set::stereo(), std::nullopt, 48000.0);
    EXPECT_TRUE (playback.getChannelMap().empty());
    EXPECT_EQ (playback.getPlaybackChannelSet(), Set::stereo());
}

TEST_F (PlaybackPrepare, AChannelSetChosenInTheEngineReachesThePlayback)
{
    LoudnessAudioProcessor p ("QELTest");
    p.setRateAndBufferSizeDetails (48000.0, 512); // what a host does before its prepare
    p.prepareToPlay (48000.0, 512);
    // Changed after the prepare and without another one, so the engine's change itself has to
    // reach the playback state.
    p.getLoudness().setChannelSet (juce::AudioChannelSet::mono());
    EXPECT_EQ (p.getAudioFile().getPlaybackChannelSet (p.getPlaybackState()), juce::AudioChannelSet::mono());
    EXPECT_EQ (p.getPlaybackState().getSampleRate(), 48000.0);
}

TEST_F (PlaybackPrepare, WithoutAFileABlockIsSilence)
{
    LoudnessAudioFilePlaybackState playback (nullptr);
    juce::AudioBuffer<float> buffer (2, 64);
    // Filled with 0.5 first, so a call that left the buffer untouched would fail.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 64);
    playback.getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
    // JUCE sets this flag when the whole buffer is cleared, and taking a write pointer resets it,
    // so writing zeros by hand would not pass.
    EXPECT_TRUE (buffer.hasBeenCleared());
}
