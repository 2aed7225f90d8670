#include "PluginParallelTasks/PluginParallelTasks.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>

namespace PluginParallelTasks
{
unsigned getDefaultWorkerCount() noexcept
{
    return std::max (std::thread::hardware_concurrency(), 1u);
}

namespace
{
juce::String describe (const std::exception_ptr& failure)
{
    try
    {
        std::rethrow_exception (failure);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "unknown exception";
    }
}
} // namespace

void run (const std::vector<std::function<void()>>& tasks, unsigned workers)
{
    const auto count = tasks.size();

    if (count == 0)
        return;

    std::vector<std::exception_ptr> failures (count);
    std::atomic<std::size_t> next { 0 };

    auto work = [&] {
        for (auto index = next.fetch_add (1); index < count; index = next.fetch_add (1))
        {
            try
            {
                if (tasks[index])
                    tasks[index]();
            }
            catch (...)
            {
                failures[index] = std::current_exception();
            }
        }
    };

    const auto threadCount = std::min<std::size_t> (std::max (workers, 1u), count);
    std::vector<std::thread> threads;
    threads.reserve (threadCount - 1);

    for (std::size_t i = 1; i < threadCount; ++i)
    {
        try
        {
            threads.emplace_back (work);
        }
        catch (const std::system_error&)
        {
            break; // no more threads to be had: the ones running and this one finish the batch
        }
    }

    work();

    for (auto& thread : threads)
        thread.join();

    std::exception_ptr first;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (failures[i] == nullptr)
            continue;

        if (first == nullptr)
            first = failures[i];
        else
            juce::Logger::writeToLog ("Parallel task " + juce::String (static_cast<juce::int64> (i)) + " failed as well: " + describe (failures[i]));
    }

    if (first != nullptr)
        std::rethrow_exception (first);
}
} // namespace PluginParallelTasks
