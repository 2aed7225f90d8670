#include "PluginPollTimer/PluginPollTimer.h"

#include <utility>

PluginPollTimer::PluginPollTimer (std::function<void()> fn) : callback (std::move (fn))
{
}

PluginPollTimer::~PluginPollTimer()
{
    stop();
}

bool PluginPollTimer::start (int hz)
{
    if (isTimerRunning() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return isTimerRunning();

    {
        const std::lock_guard<std::recursive_mutex> lock (callbackMutex);
        stopped = false;
    }
    startTimerHz (hz < 1 ? 1 : hz);
    return true;
}

void PluginPollTimer::stop()
{
    stopTimer();
    // JUCE runs a timer's callback without its own lock held, so stopTimer() does not wait for
    // one in progress: this lock does.
    const std::lock_guard<std::recursive_mutex> lock (callbackMutex);
    stopped = true;
}

void PluginPollTimer::timerCallback()
{
    const std::lock_guard<std::recursive_mutex> lock (callbackMutex);
    if (! stopped && callback)
        callback();
}
