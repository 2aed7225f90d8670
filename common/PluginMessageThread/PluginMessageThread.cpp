#include "PluginMessageThread/PluginMessageThread.h"

#include <exception>
#include <memory>

#include <juce_events/juce_events.h>

bool runOnMessageThread (const std::function<void()>& fn)
{
    auto* manager = juce::MessageManager::getInstance(); // created when it does not exist yet

    if (manager->isThisTheMessageThread())
    {
        fn();
        return true;
    }

    struct Job
    {
        std::function<void()> function;
        juce::WaitableEvent done;
        std::exception_ptr error;
    };

    // Shared so that the posted message never outlives what it touches.
    auto job = std::make_shared<Job>();
    job->function = fn;

    const bool posted = juce::MessageManager::callAsync ([job] {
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

    if (! posted)
        return false;

    job->done.wait();

    if (job->error != nullptr)
        std::rethrow_exception (job->error);

    return true;
}
