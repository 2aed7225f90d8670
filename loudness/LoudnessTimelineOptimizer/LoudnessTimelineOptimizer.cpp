/*
 * Turns the source values of a loudness timeline into relative ranks on a background job. A run
 * moves the host to the optimising state, copies the statistics under their mutex, ranks the copy
 * one (type, channel) pair at a time or on parallel threads, and writes the result back under both
 * mutexes. The Run object carries cancellation, row count and error between the caller, the job
 * and its tasks, while memberMutex guards what outlives a run. The optimising state must be set
 * before the job starts, because the write-back happens only while the host is still in it.
 */
#include "LoudnessTimelineOptimizer/LoudnessTimelineOptimizer.h"

#include "LoudnessOptimizationState/LoudnessOptimizationState.h"
#include "LoudnessParams/LoudnessParams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

namespace
{
constexpr float negInf = -std::numeric_limits<float>::infinity();

// The pointer must not be null, since rethrowing a null one is undefined. The callers here pass
// std::current_exception() from inside a handler.
juce::String describe (std::exception_ptr e)
{
    try
    {
        std::rethrow_exception (e);
    }
    catch (const std::exception& x)
    {
        return x.what();
    }
    catch (...)
    {
        return "unknown error";
    }
}

// Runs fn on a thread of its own; when no thread can be started it runs here, so a task is never
// left deferred behind a future that a polling loop would wait on for ever.
std::future<void> launch (std::function<void()> fn)
{
    try
    {
        // fn is passed as a copy, so the fallback below still has a callable function when
        // starting the thread throws.
        return std::async (std::launch::async, fn);
    }
    catch (const std::system_error&)
    {
        std::promise<void> done;
        try
        {
            fn();
            done.set_value();
        }
        catch (...)
        {
            // The exception goes into the future, so both paths hand a failure of fn to whoever
            // calls get().
            done.set_exception (std::current_exception());
        }
        return done.get_future();
    }
}
} // namespace

// State of a single run, held through a shared pointer by the job's closure and by
// startOptimizing(), so it outlives whichever of them ends first.
struct LoudnessTimelineOptimizer::Run
{
    Progress progress;
    std::function<void (int, int)> taskHook;
    // Set by waitForTasks() and not cleared again. The tasks read it before each block they write,
    // commit() before it copies anything back.
    std::atomic<bool> cancelled { false };
    // Rows ranked so far, summed over the tasks: a block counts once for each selected (type,
    // channel).
    std::atomic<int64_t> completedRows { 0 };
    juce::String error; // written by the job only, read after it ended
};

LoudnessTimelineOptimizer::LoudnessTimelineOptimizer (Host& h) : host (h) {}

LoudnessTimelineOptimizer::~LoudnessTimelineOptimizer()
{
    // The job uses this object and its host, so neither may go away before it has ended. The
    // future is copied and the lock dropped first, because a failing job takes memberMutex in
    // setLastError().
    std::shared_future<void> running;
    {
        const std::lock_guard<std::mutex> lock (memberMutex);
        running = future;
    }
    if (running.valid())
        running.wait();
}

float LoudnessTimelineOptimizer::getSourceRangeMin (const LoudnessParams& p, int type) noexcept
{
    return p.getFloat (p.isPeakTypeOrActive (type) ? PluginParamFloat::sourceMinDBFS : PluginParamFloat::sourceMinLUFS);
}

float LoudnessTimelineOptimizer::getSourceRangeMax (const LoudnessParams& p, int type) noexcept
{
    return p.getFloat (p.isPeakTypeOrActive (type) ? PluginParamFloat::sourceMaxDBFS : PluginParamFloat::sourceMaxLUFS);
}

// The target range has no influence on the ranks; rankTypeChannel() reads only the source range.
float LoudnessTimelineOptimizer::getTargetRangeMin (const LoudnessParams& p, int type) noexcept
{
    return p.getFloat (p.isPeakTypeOrActive (type) ? PluginParamFloat::targetMinDBFS : PluginParamFloat::targetMinLUFS);
}

float LoudnessTimelineOptimizer::getTargetRangeMax (const LoudnessParams& p, int type) noexcept
{
    return p.getFloat (p.isPeakTypeOrActive (type) ? PluginParamFloat::targetMaxDBFS : PluginParamFloat::targetMaxLUFS);
}

// A run works with the copy it took at its start, so a new hook reaches later runs only.
void LoudnessTimelineOptimizer::setTaskHook (std::function<void (int, int)> hook)
{
    const std::lock_guard<std::mutex> lock (memberMutex);
    taskHook = std::move (hook);
}

juce::String LoudnessTimelineOptimizer::getLastError() const
{
    const std::lock_guard<std::mutex> lock (memberMutex);
    return lastError;
}

void LoudnessTimelineOptimizer::setLastError (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (memberMutex);
    lastError = text;
}

bool LoudnessTimelineOptimizer::startOptimizing (bool wait, bool parallel, Progress progress)
{
    waitForOptimization();

    host.setOptimizationState (LoudnessOptimizationState::stateAnalyzed);
    host.setOptimizationState (LoudnessOptimizationState::stateOptimizing);

    auto run = std::make_shared<Run>();
    run->progress = std::move (progress);
    {
        const std::lock_guard<std::mutex> lock (memberMutex);
        // Copied under the lock, so that the tasks can call the hook without taking memberMutex.
        run->taskHook = taskHook;
        lastError = {};
    }

    // Started without holding the engine's mutexes: when no thread can be had the job runs
    // right here, and it takes the statistics mutex itself.
    std::shared_future<void> started = launch ([this, run, parallel] { job (run, parallel); }).share();
    {
        const std::lock_guard<std::mutex> lock (memberMutex);
        future = started;
    }

    if (! wait)
        return true;

    // Waits on the future directly instead of through waitForOptimization(), which would set the
    // state back to 3 and lose the 5 of a completed run. The wait also makes it valid to read
    // run->error, which is not atomic.
    started.wait();
    return ! run->cancelled.load() && run->error.isEmpty();
}

void LoudnessTimelineOptimizer::waitForOptimization()
{
    if (host.getOptimizationState() != LoudnessOptimizationState::stateOptimizing)
        return;

    // Waiting with memberMutex held would deadlock with a failing job, which needs it to store its
    // error.
    std::shared_future<void> running;
    {
        const std::lock_guard<std::mutex> lock (memberMutex);
        running = future;
    }
    // The job catches everything itself (its failure is in lastError), so waiting is enough.
    if (running.valid())
        running.wait();

    // Applies after a completed run too: the job leaves state 5 and this turns it into 3, while
    // the ranks stay in the timeline.
    host.setOptimizationState (LoudnessOptimizationState::stateAnalyzed);
}

void LoudnessTimelineOptimizer::finishOptimization()
{
    waitForOptimization();
    // In any state but 4 the wait above returned at once, and this line alone makes the change,
    // for example from 5 to 3.
    host.setOptimizationState (LoudnessOptimizationState::stateAnalyzed);
}

void LoudnessTimelineOptimizer::resetOptimization (const std::function<void()>& clearReferenceDistribution)
{
    if (clearReferenceDistribution)
        clearReferenceDistribution();

    // Each branch leads to state 3, so a reset during analysis, during a run or after one goes on
    // to empty the timeline below.
    const int s = host.getOptimizationState();
    if (s > LoudnessOptimizationState::stateOptimizing)
        finishOptimization();
    else if (s == LoudnessOptimizationState::stateOptimizing)
        waitForOptimization();
    else if (s == LoudnessOptimizationState::stateAnalyzing)
        host.setOptimizationState (LoudnessOptimizationState::stateAnalyzed);

    if (host.getOptimizationState() > LoudnessOptimizationState::stateAnalyzing)
    {
        // Storage and state change under the same mutexes, so code holding them does not find an
        // emptied timeline still marked as analysed.
        host.withStatisticsAndHistory ([this] (LoudnessTimeline& statistics) {
            statistics.release();
            host.setOptimizationState (LoudnessOptimizationState::stateNone);
        });
    }
}

std::vector<std::pair<int, int>> LoudnessTimelineOptimizer::selectTypeChannels (const LoudnessTimeline& work)
{
    const auto& params = host.getOptimizerParams();
    std::vector<int> types;
    if (params.getBool (PluginParamBool::analyzeAll))
        types.assign (loudnessTypeOrder.begin(), loudnessTypeOrder.end());
    else if (const int t = params.getActiveLoudnessType(); t >= 0 && t < 12)
        types.push_back (t);

    std::vector<std::pair<int, int>> selected;
    for (int type : types)
    {
        const int channels = PluginParams::isChannelLinked (type) ? 1 : work.getChannelCount (type);
        for (int c = 0; c < channels; ++c)
            selected.emplace_back (type, c);
    }
    return selected;
}

void LoudnessTimelineOptimizer::rankTypeChannel (Run& run, LoudnessTimeline& work, int type, int channel)
{
    if (run.taskHook)
        run.taskHook (type, channel);

    const auto& params = host.getOptimizerParams();
    const float lo = getSourceRangeMin (params, type);
    const float hi = getSourceRangeMax (params, type);
    // A range open at both ends, -160 or lower up to 40 or higher, counts as no limit: a finite
    // value of 45 is then accepted although hi may be 40.
    const bool acceptAll = lo <= -160.0f && hi >= 40.0f;

    // NaN is never a measured value: it is left out of the ranking, which also keeps the ordering a
    // strict weak order for the sort.
    auto accepted = [&] (float v) {
        if (std::isnan (v))
            return false;
        return acceptAll ? ! std::isinf (v) : (lo <= v && v <= hi);
    };

    // Every block of the (type, channel) is ranked among all its accepted blocks.
    const int blocks = work.getBlockCount();
    // Holds block indices, not values; the comparator looks the values up in the work copy.
    std::vector<int> list;
    for (int block = 0; block < blocks; ++block)
        if (accepted (work.getCellBounded (block, type, channel)[measurementSource]))
            list.push_back (block);

    std::sort (list.begin(), list.end(), compareTimelineBlocksByValue { &work, type, channel });

    std::vector<float> sorted;
    sorted.reserve (list.size());
    for (int block : list)
        sorted.push_back (work.getCellBounded (block, type, channel)[measurementSource]);

    const int n = (int) sorted.size();
    for (int block = 0; block < blocks; ++block)
    {
        auto& cell = work.getCellBounded (block, type, channel);
        const float v = cell[measurementSource];
        // Counts the accepted values strictly below v, so equal values share a rank. With -30,
        // -20, -20 and -10 accepted, the counts are 0, 1, 1 and 3, and dividing by n - 1 = 3 gives
        // 0, 0.33, 0.33 and 1.
        const int count = (int) (std::lower_bound (sorted.begin(), sorted.end(), v) - sorted.begin());
        // A single accepted value would divide by zero, so its rank is fixed at 0.
        const float rank = n == 1 ? 0.0f : (float) count / (float) (n - 1);

        // Cancelling takes effect at the next block. The copy is then only partly ranked, which
        // does no harm because commit() discards it.
        if (run.cancelled.load())
            return;

        // An infinite source value means the block was not measured, so it gets no rank. The
        // output component is reset with it, so no earlier output stays beside a new rank.
        cell[measurementNormal] = std::isinf (v) ? negInf : rank;
        cell[measurementOutput] = negInf;
        run.completedRows.fetch_add (1);
    }
}

// Works on the job's own thread and does not call the progress function, so a run on this path is
// not cancelled through it.
juce::String LoudnessTimelineOptimizer::rankInTurn (Run& run, LoudnessTimeline& work, const std::vector<std::pair<int, int>>& selected)
{
    // The first task that throws ends the run; the ones after it do not start.
    for (const auto& [type, channel] : selected)
    {
        try
        {
            rankTypeChannel (run, work, type, channel);
        }
        catch (...)
        {
            return describe (std::current_exception());
        }
    }
    return {};
}

juce::String LoudnessTimelineOptimizer::rankInParallel (Run& run, LoudnessTimeline& work, const std::vector<std::pair<int, int>>& selected)
{
    // Each task ranks its own (type, channel) of the work copy: no two write the same cells.
    std::vector<std::future<void>> tasks;
    tasks.reserve (selected.size());
    for (const auto& [type, channel] : selected)
        tasks.push_back (launch ([this, &run, &work, type = type, channel = channel] { rankTypeChannel (run, work, type, channel); }));

    waitForTasks (run, tasks, (double) work.getBlockCount() * (double) tasks.size());
    return firstFailure (tasks);
}

// Goes on waiting after a cancel, since the tasks still use the work copy. With 3 tasks of 1000
// blocks, 1500 finished rows are reported as 0.5; a timeline without blocks reports 0.
void LoudnessTimelineOptimizer::waitForTasks (Run& run, std::vector<std::future<void>>& tasks, double totalRows)
{
    // Woken by each task's end; while one still runs, the progress function hears how far the
    // run is every progressInterval and may cancel it.
    for (auto& task : tasks)
    {
        while (task.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
        {
            if (run.progress)
            {
                const float fraction = totalRows > 0.0 ? (float) ((double) run.completedRows.load() / totalRows) : 0.0f;
                if (! run.progress (fraction))
                    run.cancelled.exchange (true);
            }
            // Returns early when the task ends, so the interval does not delay the end of a run.
            task.wait_for (progressInterval);
        }
    }
}

juce::String LoudnessTimelineOptimizer::firstFailure (std::vector<std::future<void>>& tasks)
{
    // Every task's result is fetched, so a task that threw fails the run.
    juce::String failure;
    for (auto& task : tasks)
    {
        try
        {
            task.get();
        }
        catch (...)
        {
            if (failure.isEmpty())
                failure = describe (std::current_exception());
        }
    }
    return failure;
}

void LoudnessTimelineOptimizer::commit (Run& run, const LoudnessTimeline& work, const std::vector<std::pair<int, int>>& selected)
{
    host.withStatisticsAndHistory ([&] (LoudnessTimeline& statistics) {
        // Tested with the mutexes held, just before writing, because the state may have changed
        // while the copy was ranked.
        if (host.getOptimizationState() != LoudnessOptimizationState::stateOptimizing || run.cancelled.load())
            return;

        const int blocks = work.getBlockCount();
        // An empty copy writes no cells, so a different layout does not matter then.
        if (run.error.isEmpty() && blocks > 0
            && (statistics.getStride() != work.getStride() || statistics.getChannelCount (0) != work.getChannelCount (0)))
            run.error = "Optimisation failed: the timeline changed its channel layout while it was ranked.";

        if (run.error.isNotEmpty())
        {
            host.setOptimizationState (LoudnessOptimizationState::stateAnalyzed);
            return;
        }

        // Whole cells are copied, all four components. Rows appended since the copy was taken lie
        // beyond blocks and stay as they are.
        for (const auto& [type, channel] : selected)
            for (int block = 0; block < blocks; ++block)
                statistics.getCell (block, type, channel) = work.getCellBounded (block, type, channel);

        run.completedRows.exchange (0);
        host.setOptimizationState (LoudnessOptimizationState::stateOptimized);
    });
}

void LoudnessTimelineOptimizer::job (const std::shared_ptr<Run>& run, bool parallel)
{
    const juce::ScopedNoDenormals noDenormals;

    // Block processing goes on while the job ranks its private copy.
    LoudnessTimeline work;
    std::vector<std::pair<int, int>> selected;

    try
    {
        // The mutex is held for the copy only, not while ranking.
        host.withStatistics ([&] (LoudnessTimeline& statistics) { work = statistics; });
        selected = selectTypeChannels (work);

        const auto failure = parallel ? rankInParallel (*run, work, selected) : rankInTurn (*run, work, selected);
        if (failure.isNotEmpty())
            run->error = "Optimisation failed: " + failure;
    }
    catch (...)
    {
        run->error = "Optimisation failed: " + describe (std::current_exception());
    }

    try
    {
        // Also called after a failure, since it is commit() that then moves the state from 4 back
        // to 3.
        commit (*run, work, selected);
    }
    catch (...)
    {
        // An earlier error is kept, as it is the cause of the failure.
        if (run->error.isEmpty())
            run->error = "Optimisation failed: " + describe (std::current_exception());
    }

    if (run->error.isNotEmpty())
    {
        setLastError (run->error);
        juce::Logger::writeToLog (run->error);
    }
}
