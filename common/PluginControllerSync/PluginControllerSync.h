#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

/** Keeps a plug-in's edit controller and its processor agreeing on every parameter value, whatever
    order a host delivers its changes in.

    A VST3 host writes a parameter twice: into the edit controller (what the host reads back and
    shows) and into the processor's queue of the next block (what the audio and the saved state
    follow). Hosts do not always keep the two in step: one re-sends a change it made before a state
    load in the first block after it, when the controller already shows the loaded value; one writes
    its own cached value back into the controller without queueing it. Whichever arrives last is
    the value the plug-in accepted, and the other side has to take it:

    - a host's write into the controller while the processor plays waits for the host's queue (a
      block whose queue brings the same value confirms it); a block whose queue brings nothing for
      the parameter hands the controller's value to the processor itself;
    - a queue change the processor took, or refused, is taken over by the controller, unless the
      host has written the controller again since (that newer edit is on its way);
    - after a program change the controller takes every value the processor holds.

    The controller side does the taking on the message thread (followers()), and tells the host
    with a values-changed restart where the host cannot know the new value itself: after a program
    change and after a refused change. A change the host itself queued needs no restart.

    One entry per parameter of the wrapper's parameter list, by its index there. Sized once while
    the wrapper sets up its parameters; afterwards nothing allocates or locks: the audio thread's
    calls are a few atomic operations per parameter. */
class PluginControllerSync
{
public:
    /** What the controller is to do for one parameter. */
    enum class Follow : std::uint8_t
    {
        none = 0,
        quietly = 1,  // take the processor's value; the host knows it already
        tellHost = 2, // take it and tell the host the values changed
    };

    /** Sizes the table; every entry starts with nothing waiting. Set-up only. */
    void resize (int numParameters)
    {
        entries = std::make_unique<Entry[]> ((std::size_t) (numParameters > 0 ? numParameters : 0));
        count = numParameters > 0 ? numParameters : 0;
    }

    //==============================================================================
    // The controller's side (the host's threads).

    /** The host wrote a value into the controller that the processor does not hold yet, while the
        processor plays: it reaches the processor with the host's queue, or from adoptHostEdits. */
    void hostWrote (int index, float value) noexcept
    {
        if (auto* e = entry (index))
        {
            e->editValue.store (value, std::memory_order_relaxed);
            auto s = e->edit.load (std::memory_order_relaxed);
            while (! e->edit.compare_exchange_weak (s, ((s | 1u) + 2u), std::memory_order_release, std::memory_order_relaxed))
            {
            }
            anyEdit.store (true, std::memory_order_release);
        }
    }

    /** The controller holds the processor's value of the parameter again (the host wrote what the
        processor holds, or the processor's own change reached the controller): nothing waits. */
    void clearHostEdit (int index) noexcept
    {
        if (auto* e = entry (index))
            clearEdit (*e, e->edit.load (std::memory_order_acquire));
    }

    /** The controller took the processor's whole state (a state restore): nothing waits. */
    void clearHostEdits() noexcept
    {
        for (int i = 0; i < count; ++i)
            clearHostEdit (i);
    }

    /** The value of the host's last edit of the parameter (0 for a bad index). */
    float getHostEditValue (int index) const noexcept
    {
        const auto* e = entry (index);
        return e != nullptr ? e->editValue.load (std::memory_order_relaxed) : 0.0f;
    }

    //==============================================================================
    // The processor's side (the audio thread, inside the wrapper's process call).

    /** Starts the host's queue of a new block. */
    void beginBlock() noexcept { ++blockSerial; }

    /** The processor took a change of the host's queue: `queued` is the value as the parameter
        would hold it, `held` the value it holds now (they differ when the processor refused or
        changed it). */
    void queueApplied (int index, float queued, float held) noexcept
    {
        auto* e = entry (index);
        if (e == nullptr)
            return;

        e->queuedInBlock = blockSerial;
        const auto s = e->edit.load (std::memory_order_acquire);
        const bool waiting = (s & 1u) != 0;
        const bool editArrived = waiting && same (e->editValue.load (std::memory_order_relaxed), queued);

        if (! same (held, queued))
        {
            // Refused: the host must hear of the value the processor kept.
            if (! waiting || editArrived)
                clearEdit (*e, s);
            request (*e, Follow::tellHost);
        }
        else if (editArrived)
        {
            clearEdit (*e, s);
        }
        else if (! waiting)
        {
            // The controller may show another value (a state it restored since the host queued
            // this): it takes the processor's.
            request (*e, Follow::quietly);
        }
        // Otherwise a newer edit of the host is on its way to the processor: the controller keeps it.
    }

    /** After the queue of the block: every host edit that the block's queue did not bring goes to
        the processor through adopt (index, value), which returns the value the processor holds
        then. */
    template <typename Adopt>
    void adoptHostEdits (Adopt&& adopt) noexcept
    {
        if (! anyEdit.exchange (false, std::memory_order_acq_rel))
            return;

        for (int i = 0; i < count; ++i)
        {
            auto& e = entries[(std::size_t) i];
            const auto s = e.edit.load (std::memory_order_acquire);
            if ((s & 1u) == 0)
                continue;
            if (e.queuedInBlock == blockSerial)
            {
                // The queue brought something else this block; the edit gets its turn next block.
                anyEdit.store (true, std::memory_order_release);
                continue;
            }

            const float value = e.editValue.load (std::memory_order_relaxed);
            if (e.edit.load (std::memory_order_acquire) != s)
            {
                anyEdit.store (true, std::memory_order_release); // written again meanwhile: next block
                continue;
            }
            const float held = adopt (i, value);
            clearEdit (e, s);
            if (! same (held, value))
                request (e, Follow::tellHost);
        }
    }

    //==============================================================================
    // Requests for the controller to follow the processor (any thread).

    /** The controller must take the processor's value of one parameter. */
    void requestFollow (int index, Follow how) noexcept
    {
        if (auto* e = entry (index))
            request (*e, how);
    }

    /** The controller must take every value the processor holds and tell the host (a program
        change). */
    void requestFullFollow() noexcept
    {
        fullFollow.store (true, std::memory_order_release);
        anyFollow.store (true, std::memory_order_release);
    }

    bool hasFollowRequests() const noexcept { return anyFollow.load (std::memory_order_acquire); }

    /** Message thread: takes the requests. For every parameter to follow whose controller value is
        not a newer host edit, calls follow (index), which sets the controller's value from the
        processor's and returns whether it changed. Then calls refresh (index) for every parameter
        the host wrote while its value was being set, so that the host's newer edit stays. Returns
        whether the host is to be told that the values changed. */
    template <typename FollowFn, typename RefreshFn>
    bool takeFollowRequests (FollowFn&& follow, RefreshFn&& refresh)
    {
        if (! anyFollow.exchange (false, std::memory_order_acq_rel))
            return false;

        const bool all = fullFollow.exchange (false, std::memory_order_acq_rel);
        bool tell = all;

        for (int i = 0; i < count; ++i)
        {
            auto& e = entries[(std::size_t) i];
            const auto how = static_cast<Follow> (e.follow.exchange (0, std::memory_order_acq_rel));
            if (! all && how == Follow::none)
                continue;

            const auto s = e.edit.load (std::memory_order_acquire);
            if ((s & 1u) != 0)
                continue;

            const bool changed = follow (i);
            if (changed && how == Follow::tellHost)
                tell = true;
            if (e.edit.load (std::memory_order_acquire) != s)
                refresh (i);
        }

        return tell;
    }

private:
    struct Entry
    {
        std::atomic<std::uint32_t> edit { 0 }; // a serial advanced by every host edit, times two, plus 1 while one waits
        std::atomic<float> editValue { 0.0f };
        std::atomic<std::uint8_t> follow { 0 };
        std::uint64_t queuedInBlock = 0; // the audio thread's
    };

    // Two normalised values the same parameter holds alike (a step is far larger).
    static bool same (float a, float b) noexcept { return a - b <= 1.0e-6f && b - a <= 1.0e-6f; }

    Entry* entry (int index) noexcept { return index >= 0 && index < count ? &entries[(std::size_t) index] : nullptr; }
    const Entry* entry (int index) const noexcept { return index >= 0 && index < count ? &entries[(std::size_t) index] : nullptr; }

    // Clears the waiting edit seen as s, unless the host has written again since.
    static void clearEdit (Entry& e, std::uint32_t s) noexcept
    {
        if ((s & 1u) != 0)
            e.edit.compare_exchange_strong (s, s & ~1u, std::memory_order_acq_rel, std::memory_order_relaxed);
    }

    void request (Entry& e, Follow how) noexcept
    {
        auto current = e.follow.load (std::memory_order_relaxed);
        while (current < static_cast<std::uint8_t> (how)
               && ! e.follow.compare_exchange_weak (current, static_cast<std::uint8_t> (how), std::memory_order_acq_rel, std::memory_order_relaxed))
        {
        }
        anyFollow.store (true, std::memory_order_release);
    }

    std::unique_ptr<Entry[]> entries;
    int count = 0;
    std::uint64_t blockSerial = 1; // the audio thread's
    std::atomic<bool> anyEdit { false };
    std::atomic<bool> anyFollow { false };
    std::atomic<bool> fullFollow { false };
};
