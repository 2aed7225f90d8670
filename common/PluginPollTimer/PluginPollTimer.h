#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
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
// runs on the message thread. How stop() (and so the destructor) treats a call
// running on the message thread depends on the Stopping given:
// - waitsForCall: stop() returns once the call has finished, so the function's
//   owner may go away on another thread right after it;
// - neverWaits: stop() returns at once, and no call starts after it; a call
//   already running goes on. For a function that calls out (into a host) while
//   the thread that stops it may hold what the call waits for: the function's
//   owner keeps itself alive for the call (see isStopped()).
// Either way the function may stop its own timer, and its owner may delete it
// from inside the call.
class PluginPollTimer
{
public:
    enum class Stopping
    {
        waitsForCall,
        neverWaits
    };

    explicit PluginPollTimer (std::function<void()> callback, Stopping stopping = Stopping::waitsForCall);
    ~PluginPollTimer();

    PluginPollTimer (const PluginPollTimer&) = delete;
    PluginPollTimer& operator= (const PluginPollTimer&) = delete;

    // Starts polling at the rate (at least 1 Hz) when a message manager exists
    // and the timer is not running yet. Returns whether it runs.
    bool start (int hz);
    void stop();
    bool isRunning() const noexcept;
    // True from stop() until the next start(): a running call checks it before it
    // calls out.
    bool isStopped() const noexcept;

private:
    // The timer itself, shared with a call in progress and deleted on the message thread, so
    // that JUCE never calls back into a timer another thread has deleted.
    struct Poller;
    std::shared_ptr<Poller> poller;
};
