#pragma once

#include "LoudnessTimeline/LoudnessTimeline.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class LoudnessParams;

/**
    Ranks every block of the engine's statistics timeline among the blocks of the same loudness
    type and channel whose value lies in the source range, and writes the rank (0 to 1) into the
    block's "Normal" component.

    A run copies the statistics timeline, ranks the private copy (one task per loudness type and
    channel, each on its own thread when parallel) and copies the result back, so block
    processing continues while it ranks. A new run waits for the previous one; it never cancels
    it.

    A run ends in one of three ways:
    - completed: the ranks are copied back and the state becomes 5 (optimised);
    - cancelled (the progress function returned false) or overtaken (the state left 4 while it
      ranked): the engine's timeline is untouched and the state is left alone; the caller ends a
      cancelled run with waitForOptimization() or resetOptimization();
    - failed (a task threw, or the timeline changed shape meanwhile): the engine's timeline is
      untouched, the state goes from 4 to 3, and getLastError() says why.

    The engine provides the host: its parameters, its optimisation state (setting it tells the
    listeners) and access to its statistics timeline under its mutexes.

    Threading: start, wait, finish and reset may be called from any thread (not from a progress
    function or a host callback). The run's job and its tasks run on their own threads; the
    progress function is called on the job's thread about every 10 ms. The destructor waits for a
    running job.
*/
class LoudnessTimelineOptimizer
{
public:
    class Host
    {
    public:
        virtual ~Host() = default;

        /** "analyzeAll", "loudnessTypeV2" and the source range parameters are read. */
        virtual const LoudnessParams& getOptimizerParams() = 0;
        virtual int getOptimizationState() = 0;
        /** Sets the state and tells the listeners when it changed. */
        virtual void setOptimizationState (int value) = 0;
        /** Calls fn with the statistics timeline while the statistics mutex is held. */
        virtual void withStatistics (const std::function<void (LoudnessTimeline&)>& fn) = 0;
        /** Calls fn with the statistics timeline while the statistics mutex and then the
            history mutex are held. */
        virtual void withStatisticsAndHistory (const std::function<void (LoudnessTimeline&)>& fn) = 0;
    };

    /** Receives done / total in 0..1; false cancels the run. */
    using Progress = std::function<bool (float)>;

    explicit LoudnessTimelineOptimizer (Host& host);
    ~LoudnessTimelineOptimizer();

    /** Waits for a running job, passes through state 3 to 4 and starts a job. With wait the call
        returns when the job has ended: true when it completed, false when it was cancelled or
        failed. Without wait it returns true at once (the job keeps progress alive). */
    bool startOptimizing (bool wait, bool parallel, Progress progress);

    /** In state 4: waits for the job, then sets state 3. Other states: returns at once. */
    void waitForOptimization();
    /** waitForOptimization(), then state 3 (also from 5). */
    void finishOptimization();
    /** Clears the reference distribution through the callback, ends any run (state 3), and from
        states above 2 empties the statistics timeline and sets state 0. States 0 and 1 keep the
        timeline. */
    void resetOptimization (const std::function<void()>& clearReferenceDistribution);

    /** Why the last run failed; empty after a run that completed or was cancelled. */
    juce::String getLastError() const;

    /** Source range of a loudness type (13: "loudnessTypeV2"); peak types use the dBFS range,
        the others the LUFS range. */
    static float getSourceRangeMin (const LoudnessParams& params, int type) noexcept;
    static float getSourceRangeMax (const LoudnessParams& params, int type) noexcept;
    static float getTargetRangeMin (const LoudnessParams& params, int type) noexcept;
    static float getTargetRangeMax (const LoudnessParams& params, int type) noexcept;

    /** Called at the start of every (type, channel) task on the task's thread; whatever it
        throws fails the run like any other task failure. For fault tests; set it only while
        no run is active. */
    void setTaskHook (std::function<void (int type, int channel)> hook);

private:
    struct Run;

    /** The run's whole work on its own thread: copy the statistics, rank the copy, commit it. */
    void job (const std::shared_ptr<Run>& run, bool parallel);
    /** The (type, channel) pairs a run ranks, in ranking order. */
    std::vector<std::pair<int, int>> selectTypeChannels (const LoudnessTimeline& work);
    /** Ranks every block of one (type, channel) of the work copy among its accepted blocks. */
    void rankTypeChannel (Run& run, LoudnessTimeline& work, int type, int channel);
    /** The two ways of ranking the selection; each returns the first task failure, empty when none. */
    juce::String rankInTurn (Run& run, LoudnessTimeline& work, const std::vector<std::pair<int, int>>& selected);
    juce::String rankInParallel (Run& run, LoudnessTimeline& work, const std::vector<std::pair<int, int>>& selected);
    /** Returns when every task has ended, reporting progress meanwhile. */
    static void waitForTasks (Run& run, std::vector<std::future<void>>& tasks, double totalRows);
    static juce::String firstFailure (std::vector<std::future<void>>& tasks);
    /** Writes the ranks back and sets state 5, unless the run was cancelled, overtaken or failed. */
    void commit (Run& run, const LoudnessTimeline& work, const std::vector<std::pair<int, int>>& selected);
    void setLastError (const juce::String& text);

    /** How often a parallel run's progress function is called while its tasks run. */
    static constexpr std::chrono::milliseconds progressInterval { 10 };

    Host& host;
    mutable std::mutex memberMutex; // guards future, lastError and taskHook
    std::shared_future<void> future;
    juce::String lastError;
    std::function<void (int, int)> taskHook;
};
