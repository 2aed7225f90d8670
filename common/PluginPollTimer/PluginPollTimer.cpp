#include "PluginPollTimer/PluginPollTimer.h"

#include <utility>

struct PluginPollTimer::Poller : public juce::Timer, public std::enable_shared_from_this<Poller>
{
    Poller (std::function<void()> fn, Stopping s) : callback (std::move (fn)), stopping (s) {}

    void timerCallback() override
    {
        // The owner may delete the PluginPollTimer from inside the call: this object stays until
        // the call returns.
        const auto keep = shared_from_this();
        std::unique_lock<std::recursive_mutex> lock (callbackMutex);
        if (stopped.load() || ! callback)
            return;
        if (stopping == Stopping::neverWaits)
            lock.unlock();
        callback();
    }

    std::function<void()> callback;
    const Stopping stopping;
    std::recursive_mutex callbackMutex; // held while a waitsForCall function runs
    std::atomic<bool> stopped { true };
};

PluginPollTimer::PluginPollTimer (std::function<void()> fn, Stopping stopping)
    : poller (std::make_shared<Poller> (std::move (fn), stopping))
{
}

PluginPollTimer::~PluginPollTimer()
{
    stop();

    // JUCE may have picked the timer for a call on the message thread just before stop() took it
    // out of its list: the timer goes on the message thread, after any such call. On the message
    // thread itself (a call running holds its own reference) or without one, it goes now.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && ! messageManager->isThisTheMessageThread())
        juce::MessageManager::callAsync ([last = std::move (poller)] {});
}

bool PluginPollTimer::start (int hz)
{
    if (poller->isTimerRunning() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return poller->isTimerRunning();

    {
        const std::lock_guard<std::recursive_mutex> lock (poller->callbackMutex);
        poller->stopped = false;
    }
    poller->startTimerHz (hz < 1 ? 1 : hz);
    return true;
}

void PluginPollTimer::stop()
{
    poller->stopTimer();
    if (poller->stopping == Stopping::neverWaits)
    {
        poller->stopped = true;
        return;
    }
    // JUCE runs a timer's callback without its own lock held, so stopTimer() does not wait for
    // one in progress: this lock does.
    const std::lock_guard<std::recursive_mutex> lock (poller->callbackMutex);
    poller->stopped = true;
}

bool PluginPollTimer::isRunning() const noexcept
{
    return poller->isTimerRunning();
}

bool PluginPollTimer::isStopped() const noexcept
{
    return poller->stopped.load();
}
