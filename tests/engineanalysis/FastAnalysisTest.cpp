#include "LoudnessFastAnalyzer/LoudnessFastAnalyzer.h"
#include "LoudnessHistory/LoudnessHistory.h"
#include "LoudnessOptimizationState/LoudnessOptimizationState.h"
#include "LoudnessParams/LoudnessParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace
{
constexpr int hop = 480;
constexpr int fftSize = 2048;
constexpr int bins = fftSize / 2 + 1;

// Stands in for the engine: parameters, a history whose spectrum store the analysis fills, the
// two mutexes in the engine's lock order and the optimisation state.
struct FakeEngine : LoudnessOptimizationState, LoudnessFastAnalyzer::Host
{
    LoudnessParams params;
    LoudnessHistory history { &params };
    std::mutex statisticsMutex, historyMutex;
    int channels = 2;

    explicit FakeEngine (float sampleRate = 48000.0f, int historyFft = fftSize)
    {
        params.setSampleRate (sampleRate);
        params.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
        params.setFloat (PluginParamFloat::blockSize, false, nullptr, (float) hop);
        params.setInt (PluginParamInt::fftWindowSize, 4, false, nullptr); // 2048 points
        params.setInt (PluginParamInt::fftWindowType, 1, false, nullptr); // Hann
        params.setBool (PluginParamBool::showSpectrumPeak, false, false, nullptr);
        EXPECT_EQ (params.getBlocksize(), hop);
        EXPECT_EQ (params.getFftWindowSize(), fftSize);
        EXPECT_TRUE (history.rebuild (channels, 64, 1, historyFft, 1, 0.0, hop));
    }

    LoudnessParams& getAnalysisParams() override { return params; }
    int getAnalysisChannelCount() override { return channels; }
    int getOptimizationState() override { return getState(); }
    void setOptimizationState (int value) override { setState (value); }

    void withSpectrumStore (const std::function<void (LoudnessSpectrumStore&)>& fn) override
    {
        const std::lock_guard<std::mutex> s (statisticsMutex);
        const std::lock_guard<std::mutex> h (historyMutex);
        fn (history.spectrumStore);
    }

    std::vector<float> sum (int channel) const
    {
        const float* p = history.spectrumStore.getSum (channel, 0);
        return p == nullptr ? std::vector<float> {} : std::vector<float> (p, p + bins);
    }

    float count (int channel) const { return history.spectrumStore.getCount (channel, 0); }
};

// 31 s at 48 kHz: a 1500 Hz sine (bin 64 of 2048 points) of amplitude 0.5 on channel 0 and
// silence on channel 1.
juce::AudioBuffer<float> makeProgramme (int samples = 31 * 48000)
{
    juce::AudioBuffer<float> b (2, samples);
    b.clear();
    for (int i = 0; i < samples; ++i)
        b.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1500.0 * i / 48000.0));
    return b;
}

void expectSameSpectra (const FakeEngine& a, const FakeEngine& b)
{
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (a.count (c), b.count (c));
        const auto sa = a.sum (c), sb = b.sum (c);
        ASSERT_EQ (sa.size(), sb.size());
        for (size_t k = 0; k < sa.size(); ++k)
            ASSERT_NEAR (sa[k], sb[k], 1e-5f * std::max (1.0f, std::abs (sa[k]))) << "channel " << c << " bin " << k;
    }
}
} // namespace

TEST (FastAnalysis, LongTermSpectrumShowsTheSineAtItsAmplitude)
{
    const auto programme = makeProgramme();

    for (unsigned workers : { 1u, 8u })
    {
        SCOPED_TRACE (testing::Message() << workers << " workers");
        FakeEngine engine;
        const auto r = LoudnessFastAnalyzer::analyze (engine, programme, {}, workers);
        ASSERT_TRUE (r.completed) << r.error;
        EXPECT_EQ (engine.getState(), LoudnessOptimizationState::stateAnalyzing);

        // 1,488,000 samples in hops of 480: 3100 spectra per channel.
        EXPECT_EQ (engine.count (0), 3100.0f);
        EXPECT_EQ (engine.count (1), 3100.0f);

        const auto s0 = engine.sum (0);
        ASSERT_EQ ((int) s0.size(), bins);
        // Only the first few hops see a partly filled window, so the average is within 1 %.
        EXPECT_NEAR (s0[64] / engine.count (0), 0.5f, 0.005f);
        EXPECT_LT (s0[70] / engine.count (0), 0.005f);
        for (float x : engine.sum (1))
            ASSERT_EQ (x, 0.0f);
    }
}

TEST (FastAnalysis, SameSpectraHoweverTheBufferIsSplit)
{
    const auto programme = makeProgramme();

    // At 96 kHz a 30 s range holds the whole buffer: one range read in a single pass. At 48 kHz
    // the buffer splits into (0, 1440000) and (1440000, 1488000), the second starting its
    // windows early; with one worker and with eight the spectra must equal the single pass.
    FakeEngine single (96000.0f);
    ASSERT_TRUE (LoudnessFastAnalyzer::analyze (single, programme, {}, 1).completed);

    for (unsigned workers : { 1u, 8u })
    {
        SCOPED_TRACE (testing::Message() << workers << " workers");
        FakeEngine split;
        ASSERT_TRUE (LoudnessFastAnalyzer::analyze (split, programme, {}, workers).completed);
        expectSameSpectra (single, split);
    }
}

TEST (FastAnalysis, EdgeBuffers)
{
    {
        FakeEngine engine;
        int calls = 0;
        const auto r = LoudnessFastAnalyzer::analyze (engine, juce::AudioBuffer<float> (2, 0), [&] (float) { ++calls; return true; });
        EXPECT_TRUE (r.completed);
        EXPECT_EQ (calls, 0);
        EXPECT_EQ (engine.getState(), LoudnessOptimizationState::stateAnalyzing);
        EXPECT_EQ (engine.count (0), 0.0f);
    }
    {
        // Shorter than one hop: one hop, analysed as silence.
        FakeEngine engine;
        juce::AudioBuffer<float> shortBuffer (2, 100);
        shortBuffer.clear();
        shortBuffer.setSample (0, 50, 1.0f);
        ASSERT_TRUE (LoudnessFastAnalyzer::analyze (engine, shortBuffer, {}, 0).completed);
        EXPECT_EQ (engine.count (0), 1.0f);
        EXPECT_EQ (engine.count (1), 1.0f);
        EXPECT_EQ (engine.sum (0)[0], 0.0f);
    }
}

TEST (FastAnalysis, EndsWithoutHanging)
{
    const auto programme = makeProgramme();

    {
        // Cancelled at the first progress call.
        FakeEngine engine;
        const auto r = LoudnessFastAnalyzer::analyze (
            engine, programme, [] (float) { return false; }, 1);
        EXPECT_FALSE (r.completed);
        EXPECT_TRUE (r.cancelled);
        EXPECT_LT (engine.count (0), 3100.0f);
    }
    {
        // Another thread takes the state out of analysis while the call polls.
        FakeEngine engine;
        const auto r = LoudnessFastAnalyzer::analyze (
            engine, programme, [&] (float) {
                engine.setOptimizationState (LoudnessOptimizationState::stateAnalyzed);
                return true;
            },
            1);
        EXPECT_FALSE (r.completed);
        EXPECT_FALSE (r.cancelled);
        EXPECT_TRUE (r.error.isNotEmpty());
    }
    {
        // A history sized for another transform is refused instead of being overrun.
        FakeEngine engine (48000.0f, 1024);
        const auto r = LoudnessFastAnalyzer::analyze (engine, programme, {}, 8);
        EXPECT_FALSE (r.completed);
        EXPECT_TRUE (r.error.contains ("2048"));
        EXPECT_EQ (engine.count (0), 0.0f);
    }
}

TEST (History, QueuesFeedTheStoreAndGiveSlotsBack)
{
    LoudnessParams params;
    LoudnessHistory history (&params);
    ASSERT_TRUE (history.rebuild (1, 16, 1, 256, 1, 0.0, 64));
    EXPECT_EQ (history.getQueue (1), nullptr);

    auto* windows = history.getWindows (0);
    const int freeSlots = windows->getFreeSlotCount (0);
    ASSERT_EQ (freeSlots, LoudnessHistory::slotsPerChannel);

    // Two hops stamped 64 samples apart: at time 0 only the first is due.
    history.queueSpectrumJob (0, 0, windows->acquire (0, true), false, 0.0);
    history.sourceQueue.advance();
    history.queueSpectrumJob (0, 0, windows->acquire (0, true), false, 0.0);
    history.queueSpectrumJob (0, 1, nullptr, false, 0.0); // the normal row has no queue
    EXPECT_EQ (history.sourceQueue.size(), 2);

    history.runDueSpectrumJobs (0.0);
    EXPECT_EQ (history.sourceQueue.size(), 1);
    EXPECT_EQ (history.spectrumStore.getCount (0, 0), 1.0f);
    const int freeWhileQueued = windows->getFreeSlotCount (0);
    EXPECT_LT (freeWhileQueued, freeSlots);

    // A reset drops the rest without analysing it and gives its slot back.
    history.resetSpectrumQueues (10.0);
    EXPECT_TRUE (history.sourceQueue.isEmpty());
    EXPECT_EQ (history.spectrumStore.getCount (0, 0), 1.0f);
    EXPECT_EQ (windows->getFreeSlotCount (0), freeWhileQueued + 1);

    history.queueSpectrumJob (0, 0, windows->acquire (0, true), false, 20.0);
    history.releaseMembers();
    EXPECT_EQ (history.sourceQueue.size(), 0);
    EXPECT_EQ (windows->getChannelCount(), 0);
    EXPECT_EQ (history.spectrumStore.getSum (0, 0), nullptr);
}

#include "LoudnessHistogramObserver/LoudnessHistogramObserver.h"

TEST (HistogramObserver, PercentRankAndPercentileValue)
{
    LoudnessHistogramObserver observer;
    EXPECT_EQ (observer.selection, LoudnessHistogramObserver::selectAll());
    EXPECT_EQ (std::string (observer.name), "LoudnessHistograms");

    const auto single = LoudnessHistogramObserver::makeSelection (3, 1);
    EXPECT_TRUE (single.types[3]);
    EXPECT_FALSE (single.types[0]);
    EXPECT_TRUE (single.classes[1]);
    EXPECT_FALSE (LoudnessHistogramObserver::makeSelection (14, 7).types[0]);
    EXPECT_TRUE (LoudnessHistogramObserver::makeSelection (13, 0).types[11]);

    // Bins of 1 LU from -100: bin 10 is -90, bin 20 is -80.
    observer.histograms.configure (1, nullptr, LoudnessHistogramFlags::forType (0), -100.0f, 0.0f, 1.0f);
    observer.histograms.addValue (0, 0, 1, -89.5f);
    observer.histograms.addValue (0, 0, 1, -79.5f);
    ASSERT_EQ (observer.histograms.getCount (0, 0, 1), 2);

    float rank = -1.0f;
    ASSERT_TRUE (observer.getPercentRank (0, 0, -79.2f, rank));
    EXPECT_EQ (rank, 75.0f); // one below, half of its own bin
    ASSERT_TRUE (observer.getPercentRank (0, 0, -10.0f, rank));
    EXPECT_EQ (rank, 100.0f); // above every filled bin
    EXPECT_FALSE (observer.getPercentRank (0, 0, -std::numeric_limits<float>::infinity(), rank));
    EXPECT_EQ (rank, 0.0f);

    // No engine in the set: no percentile.
    EXPECT_EQ (observer.getPercentileValue (0, 0, 0.5f), -std::numeric_limits<float>::infinity());
    observer.engine = reinterpret_cast<Loudness*> (&observer);           // any non-null engine pointer; never dereferenced
    EXPECT_FLOAT_EQ (observer.getPercentileValue (0, 0, 0.5f), -85.0f);  // halfway between bins 10 and 20
    EXPECT_FLOAT_EQ (observer.getPercentileValue (0, 0, 0.25f), -89.5f); // inside bin 10: its lower edge + half a step

    // Only one value: its bin is the median and its rank 50.
    LoudnessHistogramObserver one;
    one.histograms.configure (1, nullptr, LoudnessHistogramFlags::forType (0), -100.0f, 0.0f, 1.0f);
    one.histograms.addValue (0, 0, 1, -50.5f);
    ASSERT_TRUE (one.getPercentRank (0, 0, -50.5f, rank));
    EXPECT_EQ (rank, 50.0f);
}
