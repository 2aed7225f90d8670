#pragma once

#include <atomic>

/**
    The transport state an engine runs under, written by whoever drives it (the processor from the
    host's transport, a file player, a capture).

    States: 0 unknown (never set), 1 no host position, 2 the transport position is known (stopped),
    3 playing.

    Threading: written by atomic exchange and read without a lock from any thread, the audio thread
    included. An owner that reports changes overrides setState() and stores through
    exchangeState().
*/
class PluginPlaybackState
{
public:
    enum : int
    {
        stateUnknown = 0,
        stateNoPosition = 1,
        stateStopped = 2,
        statePlaying = 3
    };

    virtual ~PluginPlaybackState() = default;

    virtual int getState() const noexcept { return state.load(); }
    virtual void setState (int value) { state.exchange (value); }
    /** True while the transport position is known: states 2 and 3. */
    virtual bool isRunning() const noexcept
    {
        const int s = getState();
        return s == stateStopped || s == statePlaying;
    }
    virtual bool isPlaying() const noexcept { return getState() == statePlaying; }

protected:
    /** Stores the value and returns the one it replaced. */
    int exchangeState (int value) noexcept { return state.exchange (value); }

private:
    std::atomic<int> state { stateUnknown };
};
