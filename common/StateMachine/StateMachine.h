#pragma once

#include <algorithm>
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
