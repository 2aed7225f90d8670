#include "PluginMessageThread/PluginMessageThread.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_events/juce_events.h>

namespace
{
struct Job
{
    enum State
    {
        waiting,
        running,
        abandoned
    };

    std::function<void()> function;
    std::atomic<int> state { waiting };
    juce::WaitableEvent done;
    std::exception_ptr error;
};

// Calls from other threads that wait for the message thread, and how many blocked scopes are open.
struct Waiters
{
    std::mutex mutex;
    int blockedDepth = 0;                   // guarded by mutex
    std::vector<std::shared_ptr<Job>> jobs; // guarded by mutex
};

Waiters& waiters()
{
    static Waiters instance;
    return instance;
}

// Releases a waiting job whose function has not started: it will never run.
void abandon (Job& job)
{
    int expected = Job::waiting;
    if (job.state.compare_exchange_strong (expected, Job::abandoned))
        job.done.signal();
}
} // namespace

bool runOnMessageThread (const std::function<void()>& fn)
{
    auto* manager = juce::MessageManager::getInstance(); // created when it does not exist yet

    if (manager->isThisTheMessageThread())
    {
        fn();
        return true;
    }

    // Shared so that the posted message never outlives what it touches.
    auto job = std::make_shared<Job>();
    job->function = fn;

    auto& w = waiters();
    {
        const std::lock_guard<std::mutex> lock (w.mutex);
        if (w.blockedDepth > 0)
            return false;
        w.jobs.push_back (job);
    }

    const bool posted = juce::MessageManager::callAsync ([job] {
        int expected = Job::waiting;
        if (! job->state.compare_exchange_strong (expected, Job::running))
            return; // released by a blocked scope: the caller has gone on without it

        try
        {
            job->function();
        }
        catch (...)
        {
            job->error = std::current_exception();
        }

        job->done.signal();
    });

    if (posted)
        job->done.wait();
    else
        abandon (*job);

    {
        const std::lock_guard<std::mutex> lock (w.mutex);
        w.jobs.erase (std::remove (w.jobs.begin(), w.jobs.end(), job), w.jobs.end());
    }

    if (job->state.load() == Job::abandoned)
        return false;

    if (job->error != nullptr)
        std::rethrow_exception (job->error);

    return true;
}

PluginMessageThreadBlockedScope::PluginMessageThreadBlockedScope()
{
    auto& w = waiters();
    const std::lock_guard<std::mutex> lock (w.mutex);
    ++w.blockedDepth;
    for (auto& job : w.jobs)
        abandon (*job);
}

PluginMessageThreadBlockedScope::~PluginMessageThreadBlockedScope()
{
    auto& w = waiters();
    const std::lock_guard<std::mutex> lock (w.mutex);
    --w.blockedDepth;
}
