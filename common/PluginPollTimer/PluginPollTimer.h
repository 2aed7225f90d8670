#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <mutex>

// Calls a function on the message thread at a fixed rate: the hand-off from the
// audio thread, which may only set atomic flags or write lock-free slots, to the
// message thread, which reads them here. Posting a message instead
// (AsyncUpdater, callAsync) takes a lock and allocates on Linux.
//
// Without a message manager nothing is started: a program without a message loop
// (offline tools, most tests) calls the function itself. start() may be called
// again once a message manager exists.
//
// Threads: start() and stop() on any thread but the audio thread; the function
// runs on the message thread. stop() (and so the destructor) returns once a
// call running on the message thread has finished, so the function's owner may
// go away on another thread right after it; the function may stop its own timer.
class PluginPollTimer : private juce::Timer
{
public:
    explicit PluginPollTimer (std::function<void()> callback);
    ~PluginPollTimer() override;

    PluginPollTimer (const PluginPollTimer&) = delete;
    PluginPollTimer& operator= (const PluginPollTimer&) = delete;

    // Starts polling at the rate (at least 1 Hz) when a message manager exists
    // and the timer is not running yet. Returns whether it runs.
    bool start (int hz);
    void stop();
    bool isRunning() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override;

    std::function<void()> callback;
    std::recursive_mutex callbackMutex; // held while the function runs
    bool stopped = false;               // callbackMutex
};
