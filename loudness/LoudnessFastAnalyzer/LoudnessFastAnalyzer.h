#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

class LoudnessParams;
class LoudnessSpectrumStore;

/**
    Offline fast analysis: the long-term spectrum of a whole buffer without the block
    processing. The buffer is cut into ranges of 30 seconds that worker threads analyse hop by
    hop, each with its own analyser and sample windows; every hop's magnitude spectrum of every
    channel is added into the engine's spectrum store (the "Source" row, direct accumulation).

    Each range starts its windows one analysis window plus one hop (rounded to hops) early, so
    every analysed hop sees the same window as a single pass would: the counts do not depend on
    how the buffer is split, the sums only through the order of the additions.

    The engine provides the host: its parameters (hop, "fftWindowSize", "fftWindowType",
    "kaiserBeta", sample rate), its channel count, its optimisation state, and its spectrum
    store under its statistics mutex and then its history mutex.

    The call is synchronous: every worker is joined before it returns.

    Threading: call from any thread but the audio thread. The progress function is called on the
    calling thread about every 10 ms. The workers take the host's mutexes one hop at a time, so
    block processing and drawing interleave with the analysis.
*/
class LoudnessFastAnalyzer
{
public:
    class Host
    {
    public:
        virtual ~Host() = default;

        virtual LoudnessParams& getAnalysisParams() = 0;
        /** Channels to analyse; the buffer should hold at least as many (missing ones count as
            silence). */
        virtual int getAnalysisChannelCount() = 0;
        virtual int getOptimizationState() = 0;
        /** Sets the state and tells the listeners when it changed. */
        virtual void setOptimizationState (int value) = 0;
        /** Calls fn with the spectrum store while the statistics mutex and then the history
            mutex are held. */
        virtual void withSpectrumStore (const std::function<void (LoudnessSpectrumStore&)>& fn) = 0;
    };

    /** Receives done / queued in 0..1; false cancels. */
    using Progress = std::function<bool (float)>;

    struct Result
    {
        bool completed = false; // every hop was analysed
        bool cancelled = false; // the progress function asked to stop
        juce::String error;     // why the analysis stopped early otherwise; empty when none
    };

    /** The worker count of this machine: its hardware threads, at least one. */
    static unsigned getDefaultWorkerCount() noexcept;

    /** Sets state 2 (analysing), analyses the buffer and leaves the state for the caller to set.
        The analysis ends early, without hanging, when the progress function cancels, when
        another thread moves the state away from 2, or when a worker fails. workers 0 counts
        as 1. */
    static Result analyze (Host& host, const juce::AudioBuffer<float>& buffer, Progress progress,
                           unsigned workers = getDefaultWorkerCount());
};
