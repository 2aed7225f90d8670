#pragma once

#include "PluginHostCalls/PluginHostCalls.h"

#include <atomic>
#include <functional>

/** A host's calls on a plug-in's view that touch its editor, which JUCE changes and deletes with
    the message thread's lock held.

    A host may make them while the plug-in's message thread is inside a call into the host that
    waits for a lock the host holds across the view call (a DAW's session lock): the lock is waited
    for a bounded time only, as the view's creation and its first attach wait for it (see
    PluginHostCalls::runIfLocked), and not at all while a call into the host is under way.
    - A scale the host sets (setContentScaleFactor) is applied to the editor at once where the lock
      can be had; otherwise it is kept, and applied at the attach (where the host's UI thread has
      become the message thread), or by the next scale call that gets the lock.
    - A view's last reference going deletes the view, its editor with it, with the lock held where
      it can be had, and otherwise on the message thread between two of its callbacks, later: the
      view keeps what its editor uses (its controller, which keeps the processor) until then, and
      the module's unload waits for it or keeps the module (see PluginSharedJuceLibrary). The view
      calls the host's frame no more from its last release on.

    Threads: any. */
class PluginViewCalls
{
public:
    /** The editor's scale, applied now or kept for the attach. */
    class Scale
    {
    public:
        /** Applies the scale the view holds now (applyToEditor reads it) with the message thread's
            lock held, or keeps it to be applied later where the lock cannot be had. Returns whether
            it was applied. */
        bool apply (const std::function<void()>& applyToEditor)
        {
            kept.store (true, std::memory_order_seq_cst);
            if (! PluginHostCalls::runIfLocked (applyToEditor))
                return false;
            kept.store (false, std::memory_order_seq_cst);
            return true;
        }

        /** At the attach: applies a kept scale, as apply() does. Returns whether one is still kept. */
        bool applyKept (const std::function<void()>& applyToEditor)
        {
            if (kept.load (std::memory_order_seq_cst))
                apply (applyToEditor);
            return kept.load (std::memory_order_seq_cst);
        }

        /** Whether a scale waits to be applied. */
        bool isKept() const noexcept { return kept.load (std::memory_order_seq_cst); }

    private:
        std::atomic<bool> kept { false };
    };

    /** The host's frame of a view (setFrame), which the editor calls (resizeView) on the message
        thread while the host may set it, or take it away (setFrame (nullptr), the view's last
        release), on its own thread: each use reads it once, and calls the frame it read. */
    template <typename Frame>
    class HostFrame
    {
    public:
        void set (Frame* frame) noexcept { current.store (frame, std::memory_order_seq_cst); }
        Frame* get() const noexcept { return current.load (std::memory_order_seq_cst); }

    private:
        std::atomic<Frame*> current { nullptr };
    };

    /** Deletes a view whose last reference went, with the message thread's lock held or later on
        the message thread (see PluginHostCalls::runLocked). */
    template <typename View>
    static void deleteView (View* view)
    {
        PluginHostCalls::runLocked ([view] { delete view; });
    }
};
