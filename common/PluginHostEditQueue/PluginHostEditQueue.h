#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

/** The plug-in's own gestures and edits (its editor's, its features'), on their way to the host.

    They reach the host in their order from the message thread, once the listener call that tells
    of them has returned: JUCE holds the parameter's listener lock across that call, and a host that
    writes the same parameter into the controller takes that lock too, perhaps while it holds the
    lock its performEdit takes. One delivery is posted at a time; it takes every edit waiting.

    Threads: add() on the thread that tells of an edit, take() on the message thread. The lock is
    held while the list is changed or taken, nothing more. */
class PluginHostEditQueue
{
public:
    struct Edit
    {
        enum Kind
        {
            begin,
            perform,
            end
        };

        Kind kind;
        std::uint32_t id;
        double value;
    };

    /** Adds an edit; true when the caller is to post a delivery (none is on its way). */
    bool add (const Edit& edit)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            edits.push_back (edit);
        }

        return ! posted.exchange (true);
    }

    /** Edits a delivery took and could not send (the message thread ended at a call into the
        host) go back in front of those that came since; true when the caller is to post a
        delivery. */
    bool putBack (const std::vector<Edit>& unsent)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            edits.insert (edits.begin(), unsent.begin(), unsent.end());
        }

        return ! posted.exchange (true);
    }

    /** The delivery the caller was to post could not be posted: the next edit posts one. */
    void postFailed() noexcept { posted = false; }

    /** The posted delivery begins, before it asks whether the edits are held back (a state load
        under way): if they are, it leaves them waiting, and the next edit or resume() posts the
        next delivery, also where the load ends between the two. */
    void deliveryBegins() noexcept { posted = false; }

    /** Edits held back may go now: true when the caller is to post a delivery (none is on its
        way). */
    bool resume() noexcept { return ! posted.exchange (true); }

    /** Drops the waiting edits of values (a state load replaces them); the gestures stay, so the
        host still sees every gesture that began end. */
    void dropValues()
    {
        const std::lock_guard<std::mutex> guard (lock);
        edits.erase (std::remove_if (edits.begin(), edits.end(), [] (const Edit& e) { return e.kind == Edit::perform; }),
                     edits.end());
    }

    /** The posted delivery: every edit waiting, in the order they came. An edit added meanwhile
        posts the next delivery. */
    std::vector<Edit> take()
    {
        posted = false;

        std::vector<Edit> taken;
        {
            const std::lock_guard<std::mutex> guard (lock);
            taken.swap (edits);
        }
        return taken;
    }

private:
    std::mutex lock;
    std::vector<Edit> edits;
    std::atomic<bool> posted { false };
};
