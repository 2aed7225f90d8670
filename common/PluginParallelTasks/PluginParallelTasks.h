#pragma once

#include <functional>
#include <vector>

/**
    Runs a batch of independent tasks in parallel and waits for all of them.

    The tasks run on min(workers, tasks) threads, the calling thread being one of them, so a batch always
    completes even when the system reports no cores (workers 0 counts as 1) or refuses to start another
    thread. Tasks are started in launch order.

    Every task runs, also after another has thrown: a task never outlives the call, so tasks may write
    into data the caller frees afterwards. When tasks threw, the exception of the first one in launch
    order is rethrown once all have finished; the others are written to the JUCE logger, so no failure
    passes unseen.

    Threading: call from any thread except from inside one of the batch's own tasks. The tasks must not
    share data without their own synchronisation.
*/
namespace PluginParallelTasks
{
/** The worker count for a batch on this machine: std::thread::hardware_concurrency(), at least 1. */
unsigned getDefaultWorkerCount() noexcept;

/** Runs every task, waits for all and rethrows the first failure (see above). */
void run (const std::vector<std::function<void()>>& tasks, unsigned workers = getDefaultWorkerCount());
} // namespace PluginParallelTasks
