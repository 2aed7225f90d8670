#include "EngineTestSupport.h"

#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;

void setCommon (Loudness& engine, int contourType, int phaseMode)
{
    engine.setInt (PluginParamInt::loudnessContourType, contourType, false, nullptr);
    engine.setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
    engine.setBool (PluginParamBool::delayCompensation, true, false, nullptr);
}
} // namespace

TEST (EngineProcessing, FreshEngineOutputsSilenceUntilPrepared)
{
    Loudness engine;
    juce::AudioBuffer<float> buffer (2, 256);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (c, i, 0.5f);
    engine.processBlock (2, 2, buffer, 0, false);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
}

TEST (EngineProcessing, BypassOutputsTheLatencyAlignedDrySignal)
{
    Loudness engine;
    setCommon (engine, 3, LoudnessContourFIR::phaseLinear);
    engine.setBool (PluginParamBool::bypass, true, false, nullptr);
    engine.prepareToPlay (512, 2, 2, rate);
    const int latency = engine.getProcessingLatency();

    engine.setFloat (PluginParamFloat::gainReduction, false, nullptr, 3.0f);
    const auto input = makeSine (2, 24000, 200.0, rate, 0.25f);
    const auto output = runInRandomBlocks (engine, input, 512, 3u);

    EXPECT_EQ (maxDelayedError (output, input[0], latency), 0.0f);
    EXPECT_EQ (engine.getFloat (PluginParamFloat::gainReduction), 3.0f) << "bypass leaves the gain reading alone";
}

TEST (EngineProcessing, DeltaWithTheIdentityFilterIsSilence)
{
    TestEngine engine (true);
    engine.setInt (PluginParamInt::outputType, 2, false, nullptr);
    engine.prepareToPlay (512, 2, 2, rate);

    const auto input = makeSine (2, 12000, 440.0, rate, 0.5f);
    const auto output = runInRandomBlocks (engine, input, 512, 5u);
    EXPECT_EQ (*std::max_element (output.begin(), output.end()), 0.0f);
    EXPECT_EQ (*std::min_element (output.begin(), output.end()), 0.0f);
}

TEST (EngineProcessing, DryWetZeroGivesTheDelayedDrySignal)
{
    TestEngine engine (true);
    engine.setFloat (PluginParamFloat::dryWet, false, nullptr, 0.0f);
    engine.setFloat (PluginParamFloat::inputGainV2, false, nullptr, -6.0f);
    engine.prepareToPlay (512, 1, 1, rate);

    const auto input = makeSine (1, 12000, 440.0, rate, 0.5f);
    const auto output = runInRandomBlocks (engine, input, 512, 9u);
    std::vector<float> expected (input[0]);
    for (auto& x : expected)
        x *= std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_LT (maxDelayedError (output, expected, engine.getProcessingLatency()), 1.0e-6f);
}

// Bypass, delta and the dry/wet mix share one dry path that runs on every hop, so switching any of
// them mid-stream sounds exactly as an engine that had the new setting from the start: no stale dry
// signal from before the switch, no burst of the filtered signal. A switch into or out of bypass
// crossfades first: over the fade the output is exactly the straight-line mix of an engine that kept
// the old setting and one that had the new one from the start, and after it the new one alone.
TEST (EngineProcessing, MidStreamSwitchOfMixOrModeMatchesAnEngineThatStartedWithIt)
{
    struct Setting
    {
        int mode;  // "outputType": 0 normal, 1 bypass, 2 delta
        float mix; // "dryWet" in percent
    };
    struct Case
    {
        const char* what;
        Setting before, after;
    };
    const Case cases[] = {
        { "mix 100 to 50", { 0, 100.0f }, { 0, 50.0f } },
        { "mix 100 to 0", { 0, 100.0f }, { 0, 0.0f } },
        { "mix 30 to 100", { 0, 30.0f }, { 0, 100.0f } },
        { "normal to delta", { 0, 100.0f }, { 2, 100.0f } },
        { "delta to normal at 50", { 2, 100.0f }, { 0, 50.0f } },
        { "bypass to mix 50", { 1, 100.0f }, { 0, 50.0f } },
        { "mix 50 to bypass", { 0, 50.0f }, { 1, 50.0f } },
    };

    constexpr int hop = 512;
    constexpr int switchAt = 48 * hop; // on a hop boundary, after the filter's whole latency has passed
    constexpr int total = 96 * hop;
    const auto input = makeSine (2, total, 330.0, rate, 0.3f);

    auto render = [&] (Setting first, Setting second) {
        Loudness engine;
        setCommon (engine, 3, LoudnessContourFIR::phaseLinear);
        engine.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
        engine.setFloat (PluginParamFloat::blockSize, false, nullptr, (float) hop);
        engine.setFloat (PluginParamFloat::referenceSPL, false, nullptr, 60.0f);
        // A fixed listening level: bypass does not feed the adaptive level, and this is about the dry path.
        engine.setBool (PluginParamBool::adaptiveSPL, false, false, nullptr);
        engine.prepareToPlay (hop, 2, 2, rate);
        std::vector<float> out (total);
        juce::AudioBuffer<float> buffer (2, hop);
        for (int pos = 0; pos < total; pos += hop)
        {
            const auto& s = pos < switchAt ? first : second;
            engine.setInt (PluginParamInt::outputType, s.mode, false, nullptr);
            engine.setFloat (PluginParamFloat::dryWet, false, nullptr, s.mix);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input[(size_t) c].data() + pos, hop);
            engine.processBlock (2, 2, buffer, pos, false);
            std::copy_n (buffer.getReadPointer (0), hop, out.begin() + pos);
        }
        return std::pair { out, engine.getBus().outputPrefill };
    };

    const int fade = (int) std::lround (Loudness::bypassFadeSeconds * rate);
    ASSERT_LT (fade, hop);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto [switched, prefill] = render (c.before, c.after);
        const auto [fromStart, unused] = render (c.after, c.after);
        const auto [kept, unused2] = render (c.before, c.before);
        // The first hop filtered after the switch leaves the output FIFO after the prefill.
        const int from = switchAt + prefill;
        ASSERT_LT (from + 4 * hop, total);
        const bool crossfades = (c.before.mode == 1) != (c.after.mode == 1);
        const int exactFrom = crossfades ? from + fade : from;
        for (int k = 0; k < exactFrom - from; ++k)
        {
            const double share = (double) (k + 1) / fade;
            const auto i = (size_t) (from + k);
            ASSERT_NEAR (switched[i], (1.0 - share) * kept[i] + share * fromStart[i], 1e-6) << "sample " << k << " of the crossfade";
        }
        int differing = 0;
        for (int i = exactFrom; i < total; ++i)
            differing += switched[(size_t) i] != fromStart[(size_t) i] ? 1 : 0;
        EXPECT_EQ (differing, 0) << "of " << total - exactFrom << " samples after the switch";
    }
}

// A block that arrives while the engine builds a new configuration is processed by the running one, never
// copied through unprocessed: it comes out exactly as from an engine that is not being rebuilt, and output
// channels the input does not feed are cleared rather than left with whatever the host had in them.
TEST (EngineProcessing, BlockDuringRebuildIsProcessedByTheRunningConfiguration)
{
    TestEngine engine (true), reference (true);
    const auto signal = makeSine (2, 640, 440.0, rate, 0.5f);
    juce::AudioBuffer<float> in (2, 64), out (3, 64), expected (3, 64);
    auto load = [&] (int block) {
        for (int c = 0; c < 2; ++c)
            in.copyFrom (c, 0, signal[static_cast<size_t> (c)].data() + block * 64, 64);
    };
    for (auto* e : { static_cast<Loudness*> (&engine), static_cast<Loudness*> (&reference) })
    {
        e->prepareToPlay (256, 2, 3, rate);
        for (int block = 0; block < 9; ++block) // audio in flight in the output FIFO
        {
            load (block);
            e->processBlock (2, 3, in, in, expected, block * 64, false);
        }
    }
    load (9);
    reference.processBlock (2, 3, in, in, expected, 9 * 64, false);

    bool ran = false;
    engine.onContourPrepare = [&] {
        if (! engine.reconfiguring.load() || ran)
            return;
        for (int c = 0; c < 3; ++c)
            juce::FloatVectorOperations::fill (out.getWritePointer (c), 9.0f, 64);
        engine.processBlock (2, 3, in, in, out, 9 * 64, false);
        ran = true;
    };
    engine.prepareProcessing (2, 3, true, rate);
    ASSERT_TRUE (ran);

    int unprocessed = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
        {
            EXPECT_EQ (out.getSample (c, i), expected.getSample (c, i));
            unprocessed += out.getSample (c, i) == in.getSample (c, i) ? 1 : 0;
        }
    EXPECT_LT (unprocessed, 4);
    EXPECT_EQ (out.getMagnitude (2, 0, 64), 0.0f);
}

// The display holds the history mutex while it runs its spectrum transforms (and a history rebuild holds it
// while it allocates): a block never waits for it. It processes its audio exactly as without the display
// and leaves only the display's share of the hop undone.
TEST (EngineProcessing, BlocksNeverWaitForTheHistory)
{
    TestEngine engine, reference;
    const auto signal = makeSine (2, 4096, 440.0, rate, 0.5f);
    for (auto* e : { static_cast<Loudness*> (&engine), static_cast<Loudness*> (&reference) })
        e->prepareToPlay (512, 2, 2, rate);

    std::promise<void> held;
    std::promise<void> processed;
    auto processedFuture = processed.get_future();
    std::atomic<bool> released { false };
    std::thread display ([&] {
        const std::lock_guard<std::mutex> lock (engine.historyMutex);
        held.set_value();
        // Let go only once the blocks are through (or, on a fault, once the wait looks hung, so the
        // test ends and reports rather than hangs).
        processedFuture.wait_for (std::chrono::milliseconds (qel_test::hangLimitMs));
        released = true;
    });
    held.get_future().wait();
    const auto output = runInRandomBlocks (engine, signal, 512, 5u);
    const bool finishedWhileHeld = ! released.load();
    processed.set_value();
    display.join();

    EXPECT_TRUE (finishedWhileHeld);
    EXPECT_EQ (output, runInRandomBlocks (reference, signal, 512, 5u));
}

// A structural change while audio runs: the new configuration takes over without a click. What the previous
// one still had to play fades out and the new output fades in over one hop, then it is the processed
// signal again.
TEST (EngineProcessing, ConfigurationSwappedInWhileAudioRunsFadesAcross)
{
    TestEngine engine (true);
    engine.prepareToPlay (256, 2, 2, rate);
    const auto signal = makeSine (2, 48000, 100.0, rate, 0.5f);
    juce::AudioBuffer<float> buffer (2, 256);
    std::vector<float> out;
    for (int pos = 0; pos + 256 <= 48000; pos += 256)
    {
        if (pos == 24064)
            engine.reprepare (true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, signal[static_cast<size_t> (c)].data() + pos, 256);
        engine.processBlock (2, 2, buffer, pos, false);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
    }

    // The sine itself moves by at most 0.0066 per sample; a cut to the prefill's silence would jump by up to 0.5.
    float largestStep = 0.0f;
    for (size_t i = 24064; i < out.size(); ++i)
        largestStep = std::max (largestStep, std::abs (out[i] - out[i - 1]));
    EXPECT_LT (largestStep, 0.01f);

    const int delay = engine.getLatencySamples();
    const int settled = 24064 + delay + 2 * engine.getBus().inputFifo.hop;
    ASSERT_LT (settled, static_cast<int> (out.size()));
    for (int i = settled; i < static_cast<int> (out.size()); ++i)
        ASSERT_NEAR (out[static_cast<size_t> (i)], signal[0][static_cast<size_t> (i - engine.getProcessingLatency())], 1.0e-6f) << i;
}

TEST (EngineProcessing, ChannelsBeyondTheProcessedOnesAreCleared)
{
    TestEngine engine (true);
    engine.prepareToPlay (256, 1, 2, rate);

    juce::AudioBuffer<float> buffer (2, 256);
    for (int block = 0; block < 8; ++block)
    {
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, 256);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.7f, 256);
        engine.processBlock (1, 2, buffer, block * 256, false);
        EXPECT_EQ (buffer.getMagnitude (1, 0, 256), 0.0f) << "block " << block;
    }
    EXPECT_EQ (buffer.getSample (0, 255), 0.5f);
}

TEST (EngineProcessing, ProcessedSampleCounterAdvancesByWholeHops)
{
    TestEngine engine (true);
    engine.prepareToPlay (512, 2, 2, rate);
    const int hop = engine.getBus().inputFifo.hop;
    ASSERT_GT (hop, 0);

    const auto before = engine.processedSamples.load();
    const auto input = makeSine (2, hop * 10 + hop / 2, 100.0, rate, 0.1f);
    runInRandomBlocks (engine, input, 300, 11u);
    EXPECT_EQ (engine.processedSamples.load() - before, static_cast<std::int64_t> (hop) * 10);
}

// A jump in the host position starts the spectrum analysis afresh, once per block however many hops
// the block completes; a stream without positions never counts as interrupted.
TEST (EngineProcessing, PositionJumpResetsTheSpectrumQueuesOncePerBlock)
{
    TestEngine engine (true);
    engine.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
    engine.set (PluginParamFloat::blockSize, 256.0f);
    engine.prepareToPlay (2048, 2, 2, rate);
    ASSERT_EQ (engine.getBus().inputFifo.hop, 256);

    juce::AudioBuffer<float> buffer (2, 2048);
    buffer.clear();
    std::int64_t pos = 0;
    for (int b = 0; b < 4; ++b, pos += 2048)
        engine.processBlock (2, 2, buffer, pos, false);
    const auto afterContinuous = engine.getDiscontinuityCount();
    EXPECT_LE (afterContinuous, 1) << "at most the start of a positioned stream";

    engine.processBlock (2, 2, buffer, pos + 100000, false); // eight hops, one jump
    EXPECT_EQ (engine.getDiscontinuityCount(), afterContinuous + 1);

    TestEngine unpositioned (true);
    unpositioned.prepareToPlay (2048, 2, 2, rate);
    for (int b = 0; b < 8; ++b)
        unpositioned.processBlock (2, 2, buffer, -1, false);
    EXPECT_EQ (unpositioned.getDiscontinuityCount(), 0);
}

// The double path runs the same body: bypass gives the same latency-aligned dry signal.
TEST (EngineProcessing, DoublePathMatchesTheFloatPathInBypass)
{
    TestEngine engine (true);
    engine.setBool (PluginParamBool::bypass, true, false, nullptr);
    engine.prepareToPlay (512, 1, 1, rate);
    const int latency = engine.getProcessingLatency();

    juce::AudioBuffer<double> buffer (1, 512);
    std::vector<double> in, out;
    for (int b = 0; b < 16; ++b)
    {
        for (int i = 0; i < 512; ++i)
        {
            buffer.setSample (0, i, std::sin (0.01 * (b * 512 + i)));
            in.push_back (buffer.getSample (0, i));
        }
        engine.processBlock (1, 1, buffer, b * 512, false);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], static_cast<int> (i) >= latency ? in[i - static_cast<std::size_t> (latency)] : 0.0) << i;
}
