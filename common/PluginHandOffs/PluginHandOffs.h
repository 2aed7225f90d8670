#pragma once

#include <atomic>

/** The moments where work that a host's write leaves behind is handed from one thread to another:
    the plug-in's message thread taking up a notice or the processor's values, applying a program a
    block chose, calling the host; a host thread between choosing a program and applying it, or
    waiting for the changes of a block under way before a program or a load applies its values. A test
    host sets a hook (through the module's QelSetHandOffHook) that holds the passing thread there or
    delays it, so that an order of those threads runs the same on a quiet and on a busy machine.
    Without a hook, passing costs one atomic load. The hook may be called on any thread but the
    audio thread, with no lock of the plug-in's held. */
enum class PluginHandOff : int
{
    noticeDue = 1,              // message thread: a values notice posted by a load's end or a write begins
    follow = 2,                 // message thread: about to take the processor's values into the controller
    hostCall = 3,               // message thread: about to call the host's restartComponent
    programOnMessageThread = 4, // message thread: about to apply a program a block chose
    programChosen = 5,          // the host's thread: a program written into the controller is chosen, not applied yet
    blockTakingChanges = 6,     // the host's thread: a program or a load waits for a block taking its changes
};

class PluginHandOffs
{
public:
    using Hook = void (*) (int where, void* context);

    /** Sets the hook (nullptr: none). A test host's only. */
    static void setHook (Hook hook, void* context) noexcept
    {
        state().context.store (context, std::memory_order_release);
        state().hook.store (hook, std::memory_order_release);
    }

    /** The calling thread passes `where`. */
    static void pass (PluginHandOff where)
    {
        auto& s = state();
        if (const auto hook = s.hook.load (std::memory_order_acquire))
            hook (static_cast<int> (where), s.context.load (std::memory_order_acquire));
    }

private:
    struct State
    {
        std::atomic<Hook> hook { nullptr };
        std::atomic<void*> context { nullptr };
    };

    static State& state() noexcept
    {
        static State s;
        return s;
    }
};
