/*
 * Accumulates the spectra of a whole buffer on several threads. The calling thread reads the
 * parameters, fills a queue with sample ranges, starts the workers and then polls their progress.
 * Each worker takes ranges from the queue, transforms them hop by hop in its own windows and adds
 * the results to the host's store. Counters and flags in one shared object carry progress, failure
 * and cancellation between the threads. That object lives on the caller's stack, so the workers
 * must be joined before the call returns.
 */
#include "LoudnessFastAnalyzer/LoudnessFastAnalyzer.h"

#include "LoudnessOptimizationState/LoudnessOptimizationState.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessSpectrumStore/LoudnessSpectrumStore.h"
#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"
#include "PluginSampleWindows/PluginSampleWindows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// State of one analyze call. The plain fields are set before the first thread starts and only read
// afterwards, so they need no lock; the rest is atomic or guarded by the mutex named beside it.
struct Shared
{
    Shared (LoudnessFastAnalyzer::Host& h, const juce::AudioBuffer<float>& b) : host (h), buffer (b) {}

    LoudnessFastAnalyzer::Host& host;
    const juce::AudioBuffer<float>& buffer;
    int hop = 32;
    int fftSize = 2048;
    int windowType = 0;
    double kaiserBeta = 0.0;
    int leadIn = 0;
    int channels = 0;

    std::mutex queueMutex;
    std::condition_variable wake;
    // Half-open sample ranges, start included and end excluded, both multiples of the hop.
    std::deque<std::pair<int64_t, int64_t>> ranges; // queueMutex

    std::atomic<bool> finished { false };
    std::atomic<bool> cancelled { false };
    std::atomic<bool> failed { false };
    // queued and done both count samples, including the rounding of the last hop, so they can meet
    // exactly.
    std::atomic<int64_t> queued { 0 };
    std::atomic<int64_t> done { 0 };
    std::atomic<int> liveWorkers { 0 };

    std::mutex errorMutex;
    juce::String error; // errorMutex

    // Keeps the first error text, since later failures are often consequences. The text is stored
    // before the flags are raised.
    void fail (const juce::String& text)
    {
        {
            const std::lock_guard<std::mutex> lock (errorMutex);
            if (error.isEmpty())
                error = text;
        }
        failed.exchange (true);
        cancelled.exchange (true); // the other workers stop at their next hop
        wakeAll();
    }

    void wakeAll()
    {
        // Taking the mutex closes the gap between a worker's check of its wait condition and its
        // wait; without it the notification could fall in between and be lost.
        const std::lock_guard<std::mutex> lock (queueMutex);
        wake.notify_all();
    }

    bool analysing() { return host.getOptimizationState() == LoudnessOptimizationState::stateAnalyzing; }
};

void analyseRange (Shared& s, PluginFFTAnalyzer& analyzer, PluginSampleWindows& windows,
                   const std::vector<float>& silence, std::vector<float*>& slots, int64_t start, int64_t end)
{
    const juce::ScopedNoDenormals noDenormals;
    windows.resize (s.fftSize, s.hop, 1, s.channels); // same sizes: only zeroes the windows

    const int64_t length = s.buffer.getNumSamples();
    const int bins = s.fftSize / 2 + 1;

    // The host's state is asked at each hop, lead-in included, so a change of state ends the range
    // early. At the start of the buffer the lead-in is cut at 0 and the windows begin with
    // silence.
    for (int64_t index = std::max<int64_t> (0, start - s.leadIn); index < end && s.analysing(); index += s.hop)
    {
        for (int c = 0; c < s.channels; ++c)
        {
            // A channel the buffer lacks, and a partial last hop, count as silence.
            if (c < s.buffer.getNumChannels() && index + s.hop <= length)
                windows.push (c, s.buffer.getReadPointer (c) + index, s.hop);
            else
                windows.push (c, silence.data(), s.hop);
        }

        if (index < start)
            continue; // the lead-in only fills the windows

        if (s.cancelled.load())
            return;

        // The transforms run outside the engine's mutexes; only the accumulation holds them.
        for (int c = 0; c < s.channels; ++c)
        {
            slots[(size_t) c] = windows.acquire (c, true);
            if (slots[(size_t) c] != nullptr)
                analyzer.analyze (slots[(size_t) c], slots[(size_t) c]);
        }

        bool mismatch = false;
        // The channels of one hop are added in a single call, so the host's mutexes are taken once
        // per hop.
        s.host.withSpectrumStore ([&] (LoudnessSpectrumStore& store) {
            // A store sized for another transform would be read or written beyond a spectrum.
            if (store.getBinCount() != bins)
            {
                // Only noted here: the windows are released and the failure is reported after the
                // host's mutexes are free again.
                mismatch = true;
                return;
            }
            for (int c = 0; c < s.channels; ++c)
                store.addSpectrum (c, 0, slots[(size_t) c], true);
        });

        for (int c = 0; c < s.channels; ++c)
            windows.release (c, slots[(size_t) c]);

        if (mismatch)
        {
            s.fail ("The spectrum history is not sized for " + juce::String (s.fftSize) + "-point spectra.");
            return;
        }

        s.done.fetch_add (s.hop);
    }
}

// Thread body. No exception may leave it, because that would terminate the process; it becomes an
// error text instead.
void worker (Shared& s)
{
    try
    {
        PluginFFTAnalyzer analyzer;
        PluginSampleWindows windows;
        const std::vector<float> silence ((size_t) s.hop, 0.0f);
        std::vector<float*> slots ((size_t) s.channels, nullptr);

        // fail also sets cancelled, so the loop below is then not entered.
        if (! analyzer.prepare (s.fftSize, s.windowType, s.kaiserBeta))
            s.fail ("The analyser could not be prepared for " + juce::String (s.fftSize) + " points.");

        while (! s.cancelled.load())
        {
            std::pair<int64_t, int64_t> range;
            {
                std::unique_lock<std::mutex> lock (s.queueMutex);
                // The loop guards against spurious wake-ups. Once finished is set a worker no
                // longer waits, but still drains the ranges that are left.
                while (s.ranges.empty() && ! s.finished.load() && ! s.cancelled.load())
                    s.wake.wait (lock);
                if (s.ranges.empty() || s.cancelled.load())
                    break;
                range = s.ranges.front();
                s.ranges.pop_front();
            }

            analyseRange (s, analyzer, windows, silence, slots, range.first, range.second);
        }
    }
    catch (...)
    {
        juce::String what = "unknown error";
        try
        {
            // Rethrown to reach the message of a standard exception; other types keep the text
            // "unknown error".
            std::rethrow_exception (std::current_exception());
        }
        catch (const std::exception& e)
        {
            what = e.what();
        }
        catch (...)
        {
        }
        s.fail ("The analysis failed: " + what);
    }

    // Reached on normal and failed ends alike, so the polling loop can tell that nobody is left to
    // raise done.
    s.liveWorkers.fetch_sub (1);
}
} // namespace

unsigned LoudnessFastAnalyzer::getDefaultWorkerCount() noexcept
{
    return std::max (1u, std::thread::hardware_concurrency());
}

LoudnessFastAnalyzer::Result LoudnessFastAnalyzer::analyze (Host& host, const juce::AudioBuffer<float>& buffer,
                                                            Progress progress, unsigned workers)
{
    Result result;
    // Must come before the workers start, as they take no hops in another state.
    host.setOptimizationState (LoudnessOptimizationState::stateAnalyzing);

    Shared s (host, buffer);
    auto& params = host.getAnalysisParams();
    // At least 1, because the rounding below divides by the hop.
    s.hop = std::max (1, params.getBlocksize());
    s.fftSize = params.getFftWindowSize();
    s.windowType = params.getInt (PluginParamInt::fftWindowType);
    s.kaiserBeta = params.getFloat (PluginParamFloat::kaiserBeta);
    const float sampleRate = params.getSampleRate();
    s.leadIn = std::max (0, params.getBlockAlignedSamples ((float) s.fftSize / sampleRate).samples);
    s.channels = std::max (0, host.getAnalysisChannelCount());

    // With a hop of 32, 100 samples become (100 + 31) / 32 * 32 = 128.
    const auto roundUp = [hop = (int64_t) s.hop] (int64_t n) { return (n + hop - 1) / hop * hop; };
    const int64_t total = roundUp (buffer.getNumSamples());
    // Whole hops keep the range borders on the hop grid. At 44100 Hz, 1323000 samples become
    // 1323008 with a hop of 32.
    const int64_t rangeLength = std::max<int64_t> (s.hop, roundUp ((int64_t) (sampleRate * 30.0f)));

    for (int64_t start = 0; start < total; start += rangeLength)
    {
        const int64_t end = std::min (start + rangeLength, total);
        s.ranges.emplace_back (start, end);
        s.queued.fetch_add (end - start);
    }

    if (total == 0 || s.channels == 0)
    {
        result.completed = true;
        return result;
    }

    // Never more workers than ranges, never fewer than one.
    workers = (unsigned) std::clamp<int64_t> ((int64_t) workers, 1, (int64_t) s.ranges.size());

    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i)
    {
        // Counted before the thread exists; otherwise the polling loop could see 0 while threads
        // are still starting.
        s.liveWorkers.fetch_add (1);
        try
        {
            threads.emplace_back (worker, std::ref (s));
        }
        catch (const std::system_error&)
        {
            // The threads already started carry on with the whole queue.
            s.liveWorkers.fetch_sub (1);
            break;
        }
    }

    if (threads.empty())
    {
        // No thread could be started: the calling thread does the work, with nothing to wait for.
        s.finished.exchange (true);
        s.liveWorkers.fetch_add (1);
        worker (s);
    }

    // Polls until every hop is done; it also ends when the workers stop by themselves (failure)
    // or when another thread takes the state out of analysis, since the workers then stop
    // taking hops and "done" would never reach "queued".
    while (s.done.load() < s.queued.load())
    {
        if (s.failed.load() || s.liveWorkers.load() == 0 || ! s.analysing())
            break;

        // The loop ends once done reaches queued, so a last call with 1.0 is not guaranteed.
        if (progress && ! progress ((float) ((double) s.done.load() / (double) s.queued.load())))
        {
            s.cancelled.exchange (true);
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // Releases workers waiting at the empty queue; without it the joins below would block forever.
    s.finished.exchange (true);
    s.wakeAll();
    for (auto& t : threads)
        t.join();

    {
        const std::lock_guard<std::mutex> lock (s.errorMutex);
        result.error = s.error;
    }
    // A failure sets cancelled as well, so only a stop without failure counts as the caller's
    // cancellation.
    result.cancelled = s.cancelled.load() && ! s.failed.load();
    result.completed = ! s.cancelled.load() && s.done.load() >= s.queued.load();

    if (! result.completed && ! result.cancelled && result.error.isEmpty())
        result.error = "The analysis stopped before the end: the analysis state changed.";

    return result;
}
