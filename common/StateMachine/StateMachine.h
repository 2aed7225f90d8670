#pragma once

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>

// A small observable state holder: one enumeration value behind a mutex and
// the listeners told (old, new) about every real change. Value 0 of every
// enumeration used with it is the idle or initial state.
//
// Thread rules: setState and reset may be called from any thread. Listeners
// run on the calling thread with the mutex held, so a listener must neither
// change the same machine nor wait for a thread that does.
template <typename State>
class StateMachine
{
public:
    class StateMachineListener
    {
    public:
        virtual ~StateMachineListener() = default;
        virtual void stateChanged (State /*oldState*/, State /*newState*/) {}
    };

    StateMachine() = default;
    StateMachine (const StateMachine&) = delete;
    StateMachine& operator= (const StateMachine&) = delete;

    void setState (State newState)
    {
        std::lock_guard<std::mutex> lock (mutex);

        if (newState == state)
            return;

        const State oldState = state;
        state = newState;

        for (auto* listener : listeners)
            listener->stateChanged (oldState, newState);
    }

    void reset() { setState (static_cast<State> (0)); }

    State getState() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return state;
    }

    // The list is only changed under the same mutex, so a registration never
    // races with a notification walk. Listeners are not owned.
    void addStateMachineListener (StateMachineListener* listener)
    {
        std::lock_guard<std::mutex> lock (mutex);
        listeners.push_back (listener);
    }

    void removeStateMachineListener (StateMachineListener* listener)
    {
        std::lock_guard<std::mutex> lock (mutex);
        listeners.remove (listener);
    }

private:
    mutable std::mutex mutex; // guards state and the listener walk
    State state = static_cast<State> (0);
    std::list<StateMachineListener*> listeners; // notified in list order
};

// A copy of a machine's state that is kept equal to it on every change, whoever makes it, and read
// without the machine's mutex (by the audio thread). Registered with the machine for its lifetime.
template <typename State>
class StateMachineMirror : private StateMachine<State>::StateMachineListener
{
public:
    explicit StateMachineMirror (StateMachine<State>& machineToMirror) : machine (machineToMirror)
    {
        machine.addStateMachineListener (this);
    }
    ~StateMachineMirror() override { machine.removeStateMachineListener (this); }

    StateMachineMirror (const StateMachineMirror&) = delete;
    StateMachineMirror& operator= (const StateMachineMirror&) = delete;

    State get() const noexcept { return state.load (std::memory_order_acquire); }

private:
    void stateChanged (State, State newState) override { state.store (newState, std::memory_order_release); }

    StateMachine<State>& machine;
    std::atomic<State> state { static_cast<State> (0) };
};
