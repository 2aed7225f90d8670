#pragma once

// A host's audio thread that keeps playing while the message thread works: blocks of a prepared
// processor at the pace of real time, on a thread of its own, each block's page faults (getrusage
// RUSAGE_THREAD), waits (voluntary context switches: the thread went to sleep, on a lock), heap
// allocations (in a program that counts them, support/AllocationCounter.h), lock attempts (when
// asked, in a program that counts them, support/LockCounter.h) and wall time recorded
// with the stage the caller had reached when the block began. An optional host step runs inside
// each block before the processor's (where a VST3 wrapper applies the host's parameter changes),
// and is measured with it.
// The caller moves from stage to stage (opening an editor, changing a setting) and lets a given
// number of blocks play in each; the records are read once the thread has stopped.

#include "support/AllocationCounter.h"
#include "support/AudioThreadPages.h"
#include "support/LockCounter.h"

#include "PluginBlockScope/PluginBlockScope.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace qel_test
{
struct StagedBlockRecord
{
    std::int64_t faults = 0;
    double seconds = 0.0;    // wall time of the processBlock call
    double cpuSeconds = 0.0; // the thread's CPU time in it
    int stage = 0;
    std::int64_t waits = 0; // voluntary context switches inside the block
    int allocations = 0;    // heap allocations inside the block (0 where none are counted)
    int lockAttempts = 0;   // locks taken or waited for inside the block (0 where none are counted)
    int lockTries = 0;      // try-locks inside the block
    int contendedLocks = 0; // attempts and tries that found the lock held
};

class PacedAudioThread
{
public:
    /** Starts playing `source` (looped) through the prepared processor in blocks of `block` frames,
        for at most `maxSeconds` of audio. The host's buffers are made here, before the thread starts. */
    /** hostStep (block number), when given, runs inside each block before the processor's. */
    using HostStep = std::function<void (std::size_t block)>;

    PacedAudioThread (juce::AudioProcessor& p, const juce::AudioBuffer<float>& source, double rate, int blockSize, double maxSeconds,
                      HostStep step = {})
        : processor (p),
          hostStep (std::move (step)),
          signal (source),
          block (blockSize),
          blockSeconds (blockSize / rate),
          buffer (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize),
          records (static_cast<std::size_t> (maxSeconds * rate) / static_cast<std::size_t> (blockSize))
    {
        buffer.clear();
        thread = std::thread ([this] { run(); });
    }

    ~PacedAudioThread() { stop(); }

    PacedAudioThread (const PacedAudioThread&) = delete;
    PacedAudioThread& operator= (const PacedAudioThread&) = delete;

    /** Blocks begun from now on are recorded with this stage. */
    void enterStage (int stage) noexcept { currentStage.store (stage); }

    /** Runs the calling thread's message loop while `seconds` more of audio play (or until the
        thread has played all it may). */
    void playFor (double seconds)
    {
        const auto target = played.load() + static_cast<std::int64_t> (seconds / blockSeconds);
        while (played.load() < target && ! finished.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    /** The host stops calling the processor (as around a prepare): returns once no block runs. */
    void pause()
    {
        pauseRequested.store (true);
        while (! paused.load() && ! finished.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    /** Blocks follow again, at the pace of real time from now on. */
    void resume() { pauseRequested.store (false); }

    /** Stops the thread after its current block; the records of the blocks played. */
    const std::vector<StagedBlockRecord>& stop()
    {
        stopping.store (true);
        if (thread.joinable())
            thread.join();
        records.resize (static_cast<std::size_t> (played.load()));
        return records;
    }

    double getBlockSeconds() const noexcept { return blockSeconds; }

    /** Counts the locks of the blocks from now on (in a program that counts them), which costs each
        lock a try first. */
    void countLocks() noexcept { lockCounting.store (true); }

    /** The locks the blocks of a stage took, by site; read once the thread has stopped. */
    const qel_test::LockTally& getLockSites (int stage) const noexcept { return lockSites[(std::size_t) std::clamp (stage, 0, maximumStage)]; }

private:
    static double threadCpuSeconds() noexcept
    {
        timespec t {};
        ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1e-9;
    }

    static std::int64_t voluntarySwitches() noexcept
    {
        rusage usage {};
        ::getrusage (RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;
    }

    void run()
    {
        pthread_setname_np (pthread_self(), "qel-audio"); // to tell its faults apart in a profiler
        // A real-time thread as hosts run it, where the system allows it (the count does not need it).
        sched_param priority {};
        priority.sched_priority = 10;
        pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority);
        touchStack (256 * 1024);

        juce::MidiBuffer midi;
        const int channels = buffer.getNumChannels();
        const int length = signal.getNumSamples();
        int offset = 0;
        const auto dueAfter = [this] (std::size_t blocks) {
            return std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                std::chrono::duration<double> (static_cast<double> (blocks) * blockSeconds));
        };
        auto start = std::chrono::steady_clock::now();
        for (std::size_t n = 0; n < records.size() && ! stopping.load(); ++n)
        {
            if (pauseRequested.load())
            {
                paused.store (true);
                while (pauseRequested.load() && ! stopping.load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                paused.store (false);
                start = std::chrono::steady_clock::now() - dueAfter (n);
            }
            // The pace of real time: a block is due when its audio would have been played. A thread
            // that falls behind (a busy machine) plays on at once, as a host's would.
            std::this_thread::sleep_until (start + dueAfter (n));
            if (offset + block > length)
                offset = 0;
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, signal, c % signal.getNumChannels(), offset, block);
            offset += block;

            auto& record = records[n];
            record.stage = currentStage.load();
            const auto faults = threadPageFaults();
            const auto switches = voluntarySwitches();
            const auto cpu = threadCpuSeconds();
            const auto begin = std::chrono::steady_clock::now();
            {
                const PluginBlockScope blockScope;
                const CountAllocations allocations;
                const bool countsLocks = lockCounting.load (std::memory_order_relaxed);
                if (countsLocks)
                {
                    qel_test::lockTally = {};
                    qel_test::countingLocks = true;
                }
                if (hostStep)
                    hostStep (n);
                processor.processBlock (buffer, midi);
                qel_test::countingLocks = false;
                record.allocations = allocations.count();
                if (countsLocks)
                {
                    record.lockAttempts = qel_test::lockTally.attempts;
                    record.lockTries = qel_test::lockTally.tries;
                    record.contendedLocks = qel_test::lockTally.contended;
                    qel_test::mergeLockTally (lockSites[(std::size_t) std::clamp (record.stage, 0, maximumStage)], qel_test::lockTally);
                }
            }
            const auto end = std::chrono::steady_clock::now();
            record.cpuSeconds = threadCpuSeconds() - cpu;
            record.waits = voluntarySwitches() - switches;
            record.faults = threadPageFaults() - faults;
            record.seconds = std::chrono::duration<double> (end - begin).count();
            played.store (static_cast<std::int64_t> (n + 1));
        }
        finished.store (true);
    }

    juce::AudioProcessor& processor;
    const HostStep hostStep;
    const juce::AudioBuffer<float>& signal;
    const int block;
    const double blockSeconds;
    juce::AudioBuffer<float> buffer;
    std::vector<StagedBlockRecord> records;
    static constexpr int maximumStage = 7;
    std::array<qel_test::LockTally, maximumStage + 1> lockSites {};
    std::atomic<bool> lockCounting { false };
    std::atomic<int> currentStage { 0 };
    std::atomic<std::int64_t> played { 0 };
    std::atomic<bool> stopping { false };
    std::atomic<bool> pauseRequested { false };
    std::atomic<bool> paused { false };
    std::atomic<bool> finished { false };
    std::thread thread;
};
} // namespace qel_test
