/*
 * Drives a whole processor through the calls a host makes (prepareToPlay, processBlock,
 * setPlayHead, reset) and checks the audio, the engine behind getLoudness() and the open editors.
 * Every test builds its own processor, so nothing carries over from one test to the next. Work
 * left for the message thread runs when a test pumps the dispatch loop or calls
 * handlePendingWork(), so the place of those calls between a change and its check matters. The
 * play head's fields are set before the block that should see them.
 */
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "PluginBlockScope/PluginBlockScope.h"
#include "support/AllocationCounter.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
// GoogleTest builds the fixture before the test body and destroys it afterwards, so JUCE's message
// manager outlives the processor and editors that are locals of the body.
class BlockWrapper : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

// A host play head that reports what the test sets.
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present)
            return {};
        PositionInfo info;
        // A tempo of 0 or below is left out of the info: this is how a test plays a host that
        // reports a position but no tempo.
        if (bpm > 0.0)
            info.setBpm (bpm);
        info.setTimeInSamples (time);
        info.setIsPlaying (playing);
        return info;
    }
    bool present = true;
    double bpm = 0.0;
    std::int64_t time = 0;
    bool playing = false;
};

// Writes a sine with a peak of 0.25, shifted by one radian per channel so that the channels
// differ. The offset carries the phase across calls: with block * 512, sample 0 of block 1 uses
// 0.05 * 512, right after the 0.05 * 511 that ended block 0, so the blocks join without a jump.
template <typename Sample>
void fill (juce::AudioBuffer<Sample>& buffer, int offset)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, (Sample) (0.25 * std::sin (0.05 * (offset + i) + channel)));
}
} // namespace

TEST_F (BlockWrapper, ProcessingAllocatesNothingForFloatAndDouble)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    TestPlayHead head;
    head.playing = true;
    head.bpm = 128.0;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 512);
    p.getLoudness().setBool (static_cast<int> (PluginParamBool::sidechain), true, false, nullptr);

    juce::AudioBuffer<float> floats (4, 512);
    juce::AudioBuffer<double> doubles (4, 512);
    juce::MidiBuffer midi;
    // Warm up: the engine settles its deferred work on the first blocks.
    for (int block = 0; block < 50; ++block)
    {
        fill (floats, block * 512);
        p.processBlock (floats, midi);
        head.time += 512;
    }
    // Handles whatever the warm-up left for the message thread. The ten rounds that follow absorb
    // the effects of that and run the double path for the first time, so anything it allocates on
    // first use falls outside the count.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    for (int block = 0; block < 10; ++block)
    {
        fill (floats, block * 512);
        p.processBlock (floats, midi);
        fill (doubles, block * 512);
        p.processBlock (doubles, midi);
        head.time += 512;
    }

    // Declared outside the counting scope, so the result survives the counter and the assertions,
    // which may allocate themselves, run after counting has ended.
    int allocations = 0;
    {
        CountAllocations counter;
        for (int block = 0; block < 20; ++block)
        {
            // Refilling writes into buffers that already exist, so it adds nothing to the count.
            // Each bypassed call then takes the same buffer with the output of the normal call
            // still in it.
            fill (floats, block * 512);
            p.processBlock (floats, midi);
            p.processBlockBypassed (floats, midi);
            fill (doubles, block * 512);
            p.processBlock (doubles, midi);
            p.processBlockBypassed (doubles, midi);
            head.time += 512;
        }
        allocations = counter.count();
    }
    // Without a working counter the number means nothing, so the check is dropped there; the
    // finite-output check below still runs.
    if (QEL_ALLOCATION_COUNTER_AVAILABLE)
    {
        EXPECT_EQ (allocations, 0);
    }
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 512; ++i)
        {
            ASSERT_TRUE (std::isfinite (floats.getSample (channel, i)));
            ASSERT_TRUE (std::isfinite (doubles.getSample (channel, i)));
        }
    // The head is declared after the processor and so is destroyed first; detaching it keeps the
    // processor from holding a pointer to a dead object.
    p.setPlayHead (nullptr);
}

TEST_F (BlockWrapper, TempoAndTransportComeFromThePlayHead)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    auto& engine = p.getLoudness();
    TestPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (4, 256);
    juce::MidiBuffer midi;
    buffer.clear();

    // 90 differs from both host tempos used below, 140 and 150, so the current tempo shows which
    // source was taken.
    engine.setFloat (static_cast<int> (PluginParamFloat::bpm), false, nullptr, 90.0f);
    engine.setBool (static_cast<int> (PluginParamBool::hostBPM), true, false, nullptr);

    // "hostBPM" on and a host tempo: the host's; a playing transport: playback state 2.
    head.bpm = 140.0;
    head.playing = true;
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (engine.getCurrentBpm(), 140.0f);
    EXPECT_EQ (engine.getPlaybackState(), 2);

    // No tempo from the host: "bpm".
    head.bpm = 0.0;
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (engine.getCurrentBpm(), 90.0f);

    // "hostBPM" off: "bpm" even with a host tempo.
    head.bpm = 150.0;
    engine.setBool (static_cast<int> (PluginParamBool::hostBPM), false, false, nullptr);
    p.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (engine.getCurrentBpm(), 90.0f);

    // Stopped transport, and no play head at all: state 1.
    head.playing = false;
    p.processBlock (buffer, midi);
    EXPECT_EQ (engine.getPlaybackState(), 1);
    p.setPlayHead (nullptr);
    p.processBlock (buffer, midi);
    EXPECT_EQ (engine.getPlaybackState(), 1);

    // Offline rendering while playing: state 3.
    p.setPlayHead (&head);
    head.playing = true;
    // The same playing head gave state 2 in real time, so the 3 comes from this flag alone.
    p.setNonRealtime (true);
    p.processBlock (buffer, midi);
    EXPECT_EQ (engine.getPlaybackState(), 3);
    p.setPlayHead (nullptr);
}

TEST_F (BlockWrapper, LatencyChangesReachTheHost)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    auto& engine = p.getLoudness();
    engine.setBool (static_cast<int> (PluginParamBool::delayCompensation), true, false, nullptr);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getLatencySamples(), engine.getLatencySamples());
    // Rules out a match of two zeros in the line above, and gives the later drop to 0 something to
    // drop from.
    EXPECT_GT (p.getLatencySamples(), 0);

    engine.setBool (static_cast<int> (PluginParamBool::delayCompensation), false, false, nullptr);
    // Gives an update left for the message thread the chance to reach the processor before the
    // check.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (p.getLatencySamples(), 0);
}

// A host that prepares with a nonsense rate gets no exception; the engine keeps its last set-up
// and blocks still come back finite.
TEST_F (BlockWrapper, APrepareWithAnImpossibleRateIsRefusedQuietly)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.prepareToPlay (48000.0, 512);
    const int latency = p.getLatencySamples();

    // Zero, negative, not a number and far too high. All four go to the same processor in turn, so
    // a rate that slipped through would show as a changed sample rate or latency against the 48000
    // set-up.
    for (double rate : { 0.0, -44100.0, std::nan (""), 1.0e9 })
    {
        EXPECT_NO_THROW (p.prepareToPlay (rate, 512)) << rate;
        EXPECT_EQ (p.getLoudness().getSampleRate(), 48000.0f) << rate;
        EXPECT_EQ (p.getLatencySamples(), latency) << rate;
    }

    juce::AudioBuffer<float> buffer (3, 512);
    fill (buffer, 0);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
}

TEST_F (BlockWrapper, EditorsAreTrackedAndGetCommandsOnlyWhileOpen)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    // createEditor() hands over ownership, so the unique_ptr deletes the editor. The tracked
    // pointer is the same object seen as its base class and is valid only until editor.reset().
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto* tracked = dynamic_cast<LoudnessProcessorEditorBase*> (editor.get());
    ASSERT_NE (tracked, nullptr);
    EXPECT_EQ (p.getNumOpenEditors(), 1);
    EXPECT_TRUE (p.getLoudness().editorOpen.load());

    // Two quick prepares post "rebuild" and "synchronise" once each.
    p.prepareToPlay (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    // The loop runs only after both prepares, so the second one meets requests still waiting and
    // must join them; a count of 2 would mean it had posted its own.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (tracked->handledCommands[LoudnessProcessorEditorBase::synchroniseControls], 1);
    EXPECT_EQ (tracked->handledCommands[LoudnessProcessorEditorBase::rebuildViews], 1);

    // Events raised on another thread while editors come and go never reach a closed editor.
    std::atomic<bool> stop { false };
    std::thread events ([&] {
        while (! stop)
            p.hostPrepared();
    });
    // Fifty editors are opened and destroyed on the message thread while the other thread keeps
    // raising events. The 1 ms pump is short, so an editor can close with a command still on its
    // way.
    for (int i = 0; i < 50; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> another (p.createEditor());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    // The thread uses the flag and the processor by reference, so it has to be joined before
    // either goes away. The pump then delivers what is left while the first editor is still open.
    stop = true;
    events.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    editor.reset();
    EXPECT_EQ (p.getNumOpenEditors(), 0);
    EXPECT_FALSE (p.getLoudness().editorOpen.load());
    p.prepareToPlay (48000.0, 256); // nothing to post to
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// A host parameter changed inside a block (the host's process call, on the audio thread) asks the
// editors to synchronise; the block only leaves that for the message thread's timer (posting a
// message locks and allocates there).
TEST_F (BlockWrapper, EditorCommandsRaisedOnTheAudioThreadArePostedByTheMessageThread)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto* tracked = dynamic_cast<LoudnessProcessorEditorBase*> (editor.get());
    ASSERT_NE (tracked, nullptr);
    p.prepareToPlay (48000.0, 256);
    // Drains the commands that opening and preparing caused, so the pending flag starts out false
    // and the handled count is a firm baseline.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_FALSE (tracked->pendingSynchronise.load());
    const int handled = tracked->handledCommands[LoudnessProcessorEditorBase::synchroniseControls];

    auto* level = p.getHostFloatParameter (static_cast<int> (PluginParamFloat::referenceSPL));
    ASSERT_NE (level, nullptr);
    // Starts at -1, so a thread that never stored its count cannot pass for zero allocations.
    int allocations = -1;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), 256);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        // Marks this thread as being inside the host's process call until the lambda ends, so both
        // parameter changes below count as made within a block.
        const PluginBlockScope hostProcessCall;
        // The first change is made before counting starts. The second goes from 0.25 to 0.75, a
        // real change, and is the one measured.
        level->setValueNotifyingHost (0.25f);
        const CountAllocations counter;
        level->setValueNotifyingHost (0.75f);
        allocations = counter.count();
    });
    audio.join();

    if (QEL_ALLOCATION_COUNTER_AVAILABLE)
    {
        EXPECT_EQ (allocations, 0);
    }
    EXPECT_FALSE (tracked->pendingSynchronise.load()) << "nothing posted from inside the block";
    p.handlePendingWork(); // what the timer runs
    EXPECT_TRUE (tracked->pendingSynchronise.load());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // Two parameter changes were made in the block, yet one command arrives: the requests merge
    // while they wait.
    EXPECT_EQ (tracked->handledCommands[LoudnessProcessorEditorBase::synchroniseControls], handled + 1);
}

// A bounce done twice is the same audio: nothing that played before a re-prepare or the host's reset
// is heard in the next render.
TEST_F (BlockWrapper, ARenderAfterAPrepareOrAResetIsTheSameAudio)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.prepareToPlay (48000.0, 512);
    const int channels = p.getTotalNumInputChannels();

    // Renders whole blocks: 48128 samples are 94 blocks of 512 and 24064 are 47. The result holds
    // 512 samples of channel 0, then 512 of channel 1, block after block.
    auto render = [&] (int samples, int offset) {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (channels, 512);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < samples; pos += 512)
        {
            buffer.clear();
            // Refers to the first two channels of the buffer without copying, so the fill lands in
            // the buffer itself and further input channels stay silent.
            juce::AudioBuffer<float> stereo (buffer.getArrayOfWritePointers(), 2, 512);
            fill (stereo, offset + pos);
            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + 512);
        }
        return out;
    };

    const auto first = render (48128, 0);
    // Plays a different passage, offset by 777 samples, to leave another history behind. Anything
    // that survives the re-prepare would then show in the next render.
    render (24064, 777);
    p.releaseResources();
    p.prepareToPlay (48000.0, 512);
    // Compares every sample for exact equality, with no tolerance, so even a tiny remainder of the
    // earlier audio fails the test.
    EXPECT_EQ (render (48128, 0), first) << "after releaseResources and prepareToPlay";

    render (24064, 777);
    p.reset();
    EXPECT_EQ (render (48128, 0), first) << "after reset";
}

TEST_F (BlockWrapper, AChosenChannelSetBecomesTheMainLayout)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.prepareToPlay (48000.0, 256);
    // One call has to change the main input and the main output together. The empty set is tried
    // while the layout is mono, so a fall back to stereo would be noticed.
    p.channelSetChanged (juce::AudioChannelSet::mono());
    EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::mono());
    EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::mono());

    // No set: the layout stays.
    p.channelSetChanged (std::nullopt);
    EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::mono());

    p.channelSetChanged (juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
}
