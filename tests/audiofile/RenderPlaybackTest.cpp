/*
 * Checks audio-file playback by writing a short WAV, opening it through the processor and
 * comparing what comes out with the file's own samples, shifted by the engine's latency. open()
 * has to run before file() or playback(), because it creates the processor both of them reach
 * through. Some tests pull blocks straight from renderPlayback() by way of renderWhilePlaying();
 * others go through processBlock() by way of hostBlocks(), whose noise input would show up in the
 * output if the file did not replace it. Position, pending jump and fade live in the playback
 * state, which the tests read between blocks.
 */
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "support/ScratchFolder.h"

#include "TestAudio.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>
#include <soxr.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// Registered with the engine by address, so a test has to unregister it before it goes out of
// scope; the processor outlives the test body.
struct SourceChanges : LoudnessListener
{
    void audioSourceChanged() override { ++count; }
    int count = 0;
};

/** A processor at the session rate with a file opened through it; the engine's output is the
    latency-aligned dry signal (bypass), so what playback renders can be compared with the file. */
class RenderPlayback : public ::testing::Test
{
protected:
    void SetUp() override { folder = qel_test::makeScratchFolder ("qel-playback"); }
    void TearDown() override
    {
        // The processor goes first, so that nothing it might still hold in the folder is in use
        // when the folder is deleted.
        processor.reset();
        folder.deleteRecursively();
    }

    // Prepares the processor at the session rate before the file is opened, so a file at another
    // rate meets an engine already set up. The return type is void because the ASSERT macros need
    // it; a failed one leaves this function only.
    void open (const juce::AudioBuffer<float>& signal, double fileRate, double sessionRate)
    {
        processor = std::make_unique<LoudnessAudioProcessor> ("QELTest");
        processor->setRateAndBufferSizeDetails (sessionRate, 512);
        processor->prepareToPlay (sessionRate, 512);
        auto& engine = processor->getLoudness();
        // With units 0, the 512.0 set next gives an engine block of 512 samples, the same as the
        // host block. The expected positions in the snapping and jump tests rest on this size.
        engine.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
        engine.setFloat (PluginParamFloat::blockSize, false, nullptr, 512.0f);
        engine.setBool (PluginParamBool::bypass, true, false, nullptr);

        const auto path = folder.getChildFile ("take.wav");
        // JUCE stores 32-bit WAV data as float, so the samples lose nothing to integer rounding on
        // their way through the file.
        ASSERT_TRUE (qel_test::writeWav (path, signal, fileRate, 32));
        processor->openAudioFiles (juce::StringArray (path.getFullPathName()));
        ASSERT_TRUE (file().isFileLoaded()) << file().getLastError();
    }

    LoudnessAudioFile& file() { return processor->getAudioFile(); }
    LoudnessAudioFilePlaybackState& playback() { return processor->getPlaybackState(); }

    /** Renders blocks of 512 while the file plays (at most maxBlocks), appending to out. */
    void renderWhilePlaying (std::vector<juce::AudioBuffer<float>>& out, int maxBlocks)
    {
        // The state is checked before each block, so the block in which playback ends is still
        // appended whole. The limit keeps a playback that never stops from hanging the test.
        for (int b = 0; b < maxBlocks && file().isPlaying (playback()); ++b)
        {
            juce::AudioBuffer<float> block (2, 512);
            file().renderPlayback (playback(), block, true);
            out.push_back (block);
        }
    }

    // Joins one channel of all blocks, so that index k is the number of samples rendered since the
    // first block.
    static std::vector<float> channel (const std::vector<juce::AudioBuffer<float>>& blocks, int c)
    {
        std::vector<float> samples;
        for (const auto& b : blocks)
            samples.insert (samples.end(), b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
        return samples;
    }

    // Declared before the processor so that it is destroyed after it: JUCE's message manager has
    // to outlive whatever uses it.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::File folder;
    std::unique_ptr<LoudnessAudioProcessor> processor;
};
} // namespace

TEST_F (RenderPlayback, PositionsSnapDownToWholeEngineBlocks)
{
    open (qel_test::makeTestSignal (2, 4800, 48000.0), 48000.0, 48000.0);
    ASSERT_EQ (processor->getLoudness().getBlocksize(), 512);

    struct Case
    {
        int position;
        bool snap;
        int pending;
    };
    // Snapping rounds down to a multiple of 512: 1000 gives 512, 511 gives 0 and 1024 stays.
    // Without it 1000 is kept, and a negative position becomes 0.
    for (const auto& c : { Case { 1000, true, 512 }, Case { 511, true, 0 }, Case { 1024, true, 1024 }, Case { 1000, false, 1000 },
                           Case { -7, true, 0 } })
    {
        file().setPlaybackPosition (playback(), c.position, c.snap);
        EXPECT_EQ (playback().pendingPosition.load(), c.pending) << c.position << (c.snap ? " snapped" : "");
        // While a jump is pending, the reported position is its target, even though nothing has
        // been rendered yet.
        EXPECT_EQ (file().getPlaybackPosition (playback()), c.pending);
    }
}

TEST_F (RenderPlayback, AStopFadesOutForOneHundredFiftyMillisecondsUnlessImmediate)
{
    open (qel_test::makeTestSignal (2, 4800, 48000.0), 48000.0, 48000.0);
    SourceChanges changes;
    processor->getLoudness().addLoudnessListener (&changes);
    using Clock = std::chrono::steady_clock;
    const auto millisecondsOf = [] (auto call) {
        const auto start = Clock::now();
        call();
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    };

    // Idle: nothing to stop, nobody told.
    EXPECT_LT (millisecondsOf ([&] { file().stopPlayback (playback(), false); }), 150.0);
    // A stop that finds nothing playing returns without the fade's wait and without a callback.
    EXPECT_EQ (changes.count, 0);

    file().startPlayback (playback());
    playback().reset(); // the fade-in is over
    const double faded = millisecondsOf ([&] { file().stopPlayback (playback(), false); });
    // The stop holds its caller for the length of the fade: 150 ms, or 7200 samples at 48 kHz.
    EXPECT_GE (faded, 150.0);
    // Nothing renders in this test, so the fade never advances: the state is still fading out
    // after the wait, and the file still counts as playing.
    EXPECT_EQ (playback().getFadeState(), AudioFadeState::fadingOut);
    EXPECT_FALSE (processor->isNonRealtime());
    EXPECT_TRUE (file().isPlaying (playback())) << "playing until the fade-out has been rendered";

    file().startPlayback (playback());
    playback().reset();
    const double immediate = millisecondsOf ([&] { file().stopPlayback (playback(), true); });
    EXPECT_LT (immediate, 150.0);
    EXPECT_EQ (playback().getFadeState(), AudioFadeState::none);
    EXPECT_FALSE (file().isPlaying (playback()));
    // The second start came while the first playback was still fading out, and it is counted all
    // the same.
    EXPECT_EQ (changes.count, 4); // two starts, two stops

    processor->getLoudness().removeLoudnessListener (&changes);
}

TEST_F (RenderPlayback, AMonoFilePlaysIntoStereoWithAFadeInAndStopsAtItsEndWithoutAFade)
{
    // Not a multiple of 512 (39 blocks make 19968), so the file ends inside a block.
    const int frames = 20000;
    open (qel_test::makeTestSignal (1, frames, 48000.0), 48000.0, 48000.0);
    const auto& source = file().samples;
    const int delay = processor->getLoudness().getProcessingLatency();
    const int fade = PluginAudioFileFilterState::getFadeLength (48000.0);
    ASSERT_EQ (fade, 7200);
    // Were the delay as long as the fade, the ramp would cover nothing but silence and the
    // comparison below could not tell whether it was applied.
    ASSERT_LT (delay, fade) << "the fade-in must be audible after the engine's delay";

    file().startPlayback (playback());
    std::vector<juce::AudioBuffer<float>> blocks;
    renderWhilePlaying (blocks, 200);

    ASSERT_FALSE (file().isPlaying (playback())) << "playback stops at the end of the file";
    EXPECT_EQ (playback().pendingPosition.load(), 0) << "the next start begins at 0";
    // Playback has to run on past the last file sample until the engine has put out its delayed
    // tail.
    EXPECT_GE ((int) blocks.size() * 512, frames + delay);

    const auto left = channel (blocks, 0);
    const auto right = channel (blocks, 1);
    for (size_t k = 0; k < left.size(); ++k)
    {
        // Output sample k carries file sample k - delay; before the file's start and after its end
        // silence is expected.
        const int i = (int) k - delay;
        const float dry = (i >= 0 && i < frames) ? source.getSample (0, i) : 0.0f;
        // The ramp counts output samples, not file samples, so it is already running during the
        // engine's delay: 0.5 at k = 3600, 1 from k = 7200 on.
        const float gain = std::min (1.0f, (float) k / (float) fade);
        ASSERT_NEAR (left[k], dry * gain, 1.0e-5f) << k;
        ASSERT_EQ (left[k], right[k]) << k;
    }
    // The file's last samples sound at full level: the end stops playback without a fade-out.
    const size_t last = (size_t) (frames - 1 + delay);
    EXPECT_EQ (left[last], source.getSample (0, frames - 1));
}

TEST_F (RenderPlayback, AJumpWaitsForTheFadeOutAndALoopStartsAgainAtZero)
{
    const int frames = 20000;
    open (qel_test::makeTestSignal (2, frames, 48000.0), 48000.0, 48000.0);
    file().startPlayback (playback());
    std::vector<juce::AudioBuffer<float>> blocks;
    // 20 blocks are 10240 samples, more than the 7200 of the fade-in.
    renderWhilePlaying (blocks, 20); // past the fade-in
    ASSERT_EQ (playback().getFadeState(), AudioFadeState::none);

    const int before = playback().position.load();
    // Snaps to 512. As the file is playing, the jump is only stored, and a fade-out starts.
    file().setPlaybackPosition (playback(), 1000, true);
    ASSERT_EQ (playback().getFadeState(), AudioFadeState::fadingOut);
    renderWhilePlaying (blocks, 1);
    EXPECT_EQ (playback().pendingPosition.load(), 512) << "not applied during the fade-out";
    // The old passage plays on under the fade-out, one block further.
    EXPECT_EQ (playback().position.load(), before + 512);

    // With the block above this makes 15 blocks, or 7680 samples; 14 would be 7168, just short of
    // the fade's 7200.
    renderWhilePlaying (blocks, 14); // 7200 samples of fade-out have passed
    EXPECT_EQ (playback().getFadeState(), AudioFadeState::fadingIn) << "a jump while playing fades in again";
    renderWhilePlaying (blocks, 1);
    // -1 means that no jump is pending: this block took the stored 512 as its start and then moved
    // on by its own length.
    EXPECT_EQ (playback().pendingPosition.load(), -1);
    EXPECT_EQ (playback().position.load(), 512 + 512);

    // With the loop on, the end of the file fades out, jumps to 0 and plays on.
    processor->getLoudness().setBool (PluginParamBool::playbackLoop, true, false, nullptr);
    // The division rounds down, so the extra block makes sure the end position is reached or
    // passed.
    const int toEnd = (playback().getEndPosition() - playback().position.load()) / 512 + 1;
    renderWhilePlaying (blocks, toEnd);
    EXPECT_TRUE (file().isPlaying (playback()));
    EXPECT_EQ (playback().pendingPosition.load(), 0);
    // The fade-out takes 15 of these blocks, so the jump to 0 falls within them; a position below
    // 2048 shows that playback began again instead of running on past the end.
    renderWhilePlaying (blocks, 16);
    EXPECT_TRUE (file().isPlaying (playback()));
    EXPECT_LT (playback().position.load(), 2048);
}

TEST_F (RenderPlayback, AFileAtAnotherRateMatchesTheFileResampledBySoxr)
{
    const double fileRate = 44100.0, sessionRate = 96000.0;
    const int frames = 44100;
    open (qel_test::makeTestSignal (2, frames, fileRate, 11), fileRate, sessionRate);
    // Without fades the output can be compared at full level from the first sample on.
    file().fadesEnabled = false;
    ASSERT_NE (playback().getResamplingSource(), nullptr);
    // Counted at the file's rate because the engine runs at that rate while the file is open;
    // resampling to the session rate comes after it.
    const int delay = processor->getLoudness().getProcessingLatency(); // in file samples

    file().startPlayback (playback());
    std::vector<juce::AudioBuffer<float>> blocks;
    renderWhilePlaying (blocks, 1000);
    ASSERT_FALSE (file().isPlaying (playback()));

    // The reference: the file behind the engine's delay, resampled in one go by libsoxr with the
    // playback's quality.
    const size_t input = (size_t) (frames + delay);
    // The delay is resampled along with the file, so it belongs to the length: 44100 input samples
    // alone would give 96000.
    const size_t output = (size_t) std::llround ((double) input * sessionRate / fileRate);
    const auto quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    const auto io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    for (int c = 0; c < 2; ++c)
    {
        // The first delay entries stay zero and stand for the engine's latency.
        std::vector<double> in (input, 0.0), reference (output, 0.0);
        for (int i = 0; i < frames; ++i)
            in[(size_t) (i + delay)] = file().samples.getSample (c, i);
        size_t done = 0;
        // soxr returns a null pointer on success and stores the number of samples it produced in
        // done.
        ASSERT_EQ (soxr_oneshot (fileRate, sessionRate, 1, in.data(), input, nullptr, reference.data(), output, &done, &io, &quality,
                                 nullptr),
                   nullptr);

        const auto played = channel (blocks, c);
        ASSERT_GE (played.size(), done - 64);
        double worst = 0.0;
        // The last 64 samples are left out. Adding to k instead of subtracting from done keeps the
        // unsigned arithmetic from wrapping.
        for (size_t k = 0; k + 64 < done; ++k)
            worst = std::max (worst, std::abs ((double) played[k] - reference[k]));
        // -100 dB is a largest error of 0.00001 at any compared sample.
        EXPECT_LT (20.0 * std::log10 (worst), -100.0) << "channel " << c;
    }

    // The file had the engine at its own rate; closing it gives the session's rate back.
    EXPECT_DOUBLE_EQ (processor->getLoudness().getSampleRate(), fileRate);
    processor->closeAudioFile();
    EXPECT_DOUBLE_EQ (processor->getLoudness().getSampleRate(), sessionRate);
}

namespace
{
/** Runs count host blocks of 512 whose input is noise through the processor; returns what they
    put out on the main bus. */
template <typename Sample>
std::vector<juce::AudioBuffer<Sample>> hostBlocks (LoudnessAudioProcessor& p, int count)
{
    // The fixed seed gives every call the same noise.
    juce::Random noise (7);
    juce::MidiBuffer midi;
    std::vector<juce::AudioBuffer<Sample>> out;
    for (int b = 0; b < count; ++b)
    {
        juce::AudioBuffer<Sample> block (p.getTotalNumInputChannels(), 512);
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample (c, i, (Sample) (noise.nextFloat() * 2.0f - 1.0f));
        p.processBlock (block, midi);
        // Keeps the content while cutting the block down to its first two channels, the main bus.
        block.setSize (2, 512, true);
        out.push_back (block);
    }
    return out;
}
} // namespace

TEST_F (RenderPlayback, TheHostsBlocksPlayTheOpenFileInPlaceOfTheirInput)
{
    const int frames = 8000;
    open (qel_test::makeTestSignal (1, frames, 48000.0), 48000.0, 48000.0);
    file().fadesEnabled = false;
    const auto& source = file().samples;
    const int delay = processor->getLoudness().getProcessingLatency();

    // Open but stopped: the host's input is not heard.
    for (const auto& block : hostBlocks<float> (*processor, 4))
        ASSERT_EQ (block.getMagnitude (0, 512), 0.0f);

    // Playing: the file (mono into both channels) behind the engine's delay, in single and in
    // double precision alike, until it stops at its end.
    const int count = (frames + delay) / 512 + 4;
    // Each pass renders more than three blocks beyond the file's delayed end, so the loop below
    // also checks that the noise stays silent after playback has stopped.
    for (const bool doublePrecision : { false, true })
    {
        SCOPED_TRACE (doublePrecision ? "double" : "float");
        file().startPlayback (playback());
        std::vector<float> left, right;
        const auto collect = [&] (const auto& blocks) {
            for (const auto& block : blocks)
                for (int i = 0; i < 512; ++i)
                {
                    left.push_back ((float) block.getSample (0, i));
                    right.push_back ((float) block.getSample (1, i));
                }
        };
        if (doublePrecision)
            collect (hostBlocks<double> (*processor, count));
        else
            collect (hostBlocks<float> (*processor, count));

        EXPECT_FALSE (file().isPlaying (playback())) << "the file stops at its end";
        for (size_t k = 0; k < left.size(); ++k)
        {
            const int i = (int) k - delay;
            const float dry = (i >= 0 && i < frames) ? source.getSample (0, i) : 0.0f;
            ASSERT_NEAR (left[k], dry, 1.0e-5f) << k;
            ASSERT_EQ (left[k], right[k]) << k;
        }
    }
}

TEST_F (RenderPlayback, ClosingAndOpeningTheFileWhileTheHostRendersIsSafe)
{
    const auto signal = qel_test::makeTestSignal (2, 48000, 48000.0);
    open (signal, 48000.0, 48000.0);
    const auto path = folder.getChildFile ("take.wav").getFullPathName();
    file().startPlayback (playback());

    // The host's audio thread renders throughout; the file goes and comes back under it.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Not atomic: only the audio thread touches it until join(), and the test reads it afterwards.
    bool finite = true;
    // The thread uses the test's locals by reference, so it has to be joined before they go. That
    // is why the checks up to join() are EXPECTs: an ASSERT would return early and destroy a
    // running thread, which ends the program.
    std::thread audio ([&] {
        while (! stop.load())
        {
            for (const auto& block : hostBlocks<float> (*processor, 1))
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        finite = finite && std::isfinite (block.getSample (c, i));
            ++blocks;
        }
    });
    for (int round = 0; round < 3; ++round)
    {
        processor->closeAudioFile();
        processor->openAudioFiles (juce::StringArray (path));
        EXPECT_TRUE (file().isFileLoaded());
        file().startPlayback (playback());
    }
    // Waits for four more blocks after the last reopening, so that the reopened file is rendered
    // too before the thread stops.
    const int before = blocks.load();
    while (blocks.load() < before + 4)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_TRUE (finite);
}
