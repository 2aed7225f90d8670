#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

/** Keeps a plug-in's edit controller and its processor agreeing on every parameter value, whatever
    order a host delivers its changes in, and keeps the host told of what plays.

    A VST3 host writes a parameter twice: into the edit controller (what the host reads back and
    shows) and into the processor's queue of the next block (what the audio and the saved state
    follow). Hosts do not always keep the two in step: one re-sends a change it made before a state
    load in the first block after it, when the controller already shows the loaded value; one writes
    its own cached value back into the controller without queueing it. Whichever arrives last is
    the value the plug-in accepted, and the other side has to take it:

    - a host's write into the controller while the processor plays waits for the host's queue (a
      block whose queue brings the same value confirms it); a block whose queue brings nothing for
      the parameter hands the controller's value to the processor itself;
    - a queue change the processor took is newer than a controller edit still waiting: it retires
      the edit, and the controller takes the processor's value (a refused change likewise);
    - after a program change the controller takes every value the processor holds.

    The controller side does the taking on the message thread (followers()), and tells the host
    with a values-changed restart where the host cannot know the new value itself: after a program
    change, after a refused change, and after a queue change that differs from the value a
    values-changed notice told the host since its own last edit of the parameter (a change the host
    queued before a load, delivered after the load's notice and the host's re-read). A change the
    host itself queued, with nothing told in between, needs no restart.

    A program the host chooses is applied every time it chooses it, also when it is the current
    one. The program parameter's value that the plug-in itself put into the controller (a program
    it applied, a state it loaded) may come back in the host's queue as the host re-sends what it
    read, or send back the copy it queued of a choice the controller applied: such an echo, coming
    within a few blocks of the next values-changed notice, is no new choice and applies nothing.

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
            // Newer than a program a block chose that waits for the message thread: when the
            // processor applies that program (which retires the edit), the edit is given back.
            writtenSinceChoice (*e, value);
            e->blockReport.store (0, std::memory_order_relaxed);
            forgetReports (*e);
            e->hostWrite.store (packTold (value, false), std::memory_order_relaxed);
            anyEdit.store (true, std::memory_order_release);
        }
    }

    /** The host knows this value of the parameter from its own doing (it wrote it into the
        controller, or the plug-in sent it as an edit of its own): a later queue change needs no
        restart to reach the host. */
    void hostShows (int index, float value) noexcept
    {
        if (auto* e = entry (index))
            e->told.store (packTold (value, false), std::memory_order_relaxed);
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
        {
            clearHostEdit (i);
            forgetReports (entries[(std::size_t) i]); // what the host sends next is no copy of an older report
            entries[(std::size_t) i].hostWrite.store (0, std::memory_order_relaxed);
        }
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
    void beginBlock() noexcept { blockSerial.fetch_add (1, std::memory_order_relaxed); }

    /** The host's queue brings a change (audio thread), before the processor takes it: `queued` is
        the value as the parameter would hold it. False when the processor is to leave it: only the
        copy of a value the processor reported, sent back after the processor gave a newer write of
        the host's back over it (a host that forwards the plug-in's edits delivers a program's values
        a block after the program's later writes were given back); the host, which may show it, is
        then told the values changed. Otherwise it is placed against a program a block chose now,
        before the processor takes it: the message thread may apply that program while it does. */
    bool queueArriving (int index, float queued) noexcept
    {
        auto* e = entry (index);
        if (e == nullptr)
            return true;

        const bool echo = wasReported (*e, queued);
        if (echo && e->reportsSuperseded.load (std::memory_order_relaxed))
        {
            request (*e, Follow::tellHost);
            return false;
        }

        e->queuedInBlock = blockSerial.load (std::memory_order_relaxed);
        // The host sending back a value the processor reported as its own edit (a program's value,
        // applied since) writes nothing new.
        if (! echo)
        {
            writtenSinceChoice (*e, queued);
            forgetReports (*e); // a newer write than the reports
        }
        return true;
    }

    /** The processor took a change of the host's queue that queueArriving let through: `queued` is
        the value as the parameter would hold it, `held` the value it holds now (they differ when
        the processor refused or changed it). */
    void queueApplied (int index, float queued, float held) noexcept
    {
        auto* e = entry (index);
        if (e == nullptr)
            return;

        if (const auto written = e->hostWrite.load (std::memory_order_relaxed); ! same (toldValue (written), queued))
            e->hostWrite.store (0, std::memory_order_relaxed); // the host's queue moved on from its controller write
        if (const auto report = e->blockReport.load (std::memory_order_relaxed); ! same (toldValue (report), queued))
            e->blockReport.store (0, std::memory_order_relaxed); // a newer write than the block's report
        const auto s = e->edit.load (std::memory_order_acquire);
        const bool waiting = (s & 1u) != 0;
        const bool editArrived = waiting && same (e->editValue.load (std::memory_order_relaxed), queued);

        // The queue's change came after the controller's edit (or is that edit): the edit no longer
        // waits, whichever value it held. An edit the host writes after this stays.
        clearEdit (*e, s);
        e->queuedValue.store (queued, std::memory_order_relaxed);

        if (! same (held, queued))
            request (*e, Follow::tellHost); // refused: the host must hear of the value the processor kept
        else if (! editArrived)
            request (*e, Follow::quietly); // the controller may show another value: it takes the processor's

        // A host reading the controller after a notice now may read it before the controller takes
        // this change, and then show that older value over the one it queued.
        std::atomic_thread_fence (std::memory_order_seq_cst);
        if (noticeInFlight.load (std::memory_order_seq_cst))
            e->readBeforeFollow.store (true, std::memory_order_relaxed);
    }

    /** After the queue of the block: every host edit that the block's queue did not bring goes to
        the processor through adopt (index, value), which returns the value the processor holds
        then. */
    template <typename Adopt>
    void adoptHostEdits (Adopt&& adopt) noexcept
    {
        // A program a block chose was applied since (on the message thread): what the host wrote
        // after choosing it is newer, and holds again.
        if (const auto serial = reapplySerial.exchange (0, std::memory_order_acq_rel); serial != 0)
        {
            for (int i = 0; i < count; ++i)
            {
                auto& e = entries[(std::size_t) i];
                if (e.afterChoice.load (std::memory_order_acquire) != serial || (e.edit.load (std::memory_order_acquire) & 1u) != 0)
                    continue;
                const float value = e.afterChoiceValue.load (std::memory_order_relaxed);
                adopt (i, value);
                request (e, Follow::tellHost); // the host heard of the program's value since
                // The program's values the host forwards later are older than this write.
                e.reportsSuperseded.store (true, std::memory_order_relaxed);
            }
        }

        if (! anyEdit.exchange (false, std::memory_order_acq_rel))
            return;

        for (int i = 0; i < count; ++i)
        {
            auto& e = entries[(std::size_t) i];
            const auto s = e.edit.load (std::memory_order_acquire);
            if ((s & 1u) == 0)
                continue;
            if (e.queuedInBlock == blockSerial.load (std::memory_order_relaxed))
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
            writtenSinceChoice (e, value);
            if (! same (held, value))
                request (e, Follow::tellHost);
        }
    }

    /** The processor changed the parameter itself and reported it to the host as its own edit
        (message thread): the host may send the value back in its queue. */
    void processorReported (int index, float value) noexcept
    {
        auto* e = entry (index);
        if (e == nullptr)
            return;
        // A value the host wrote into the controller itself last, and queued, is the host's own
        // write when it comes.
        const auto written = e->hostWrite.load (std::memory_order_relaxed);
        if ((written & knownBit) != 0 && same (toldValue (written), value))
        {
            forgetReports (*e);
            return;
        }
        // A program resets a parameter before it sets it: both values reach the host, and either may
        // come back.
        e->reportedEarlier.store (e->reported.load (std::memory_order_relaxed), std::memory_order_relaxed);
        e->reported.store (packTold (value, false), std::memory_order_relaxed);
        e->reportsSuperseded.store (false, std::memory_order_relaxed);
    }

    /** A block reported the processor's change of the parameter among its output changes (audio
        thread): a host that takes those into its controller writes the value back once. */
    void reportedInBlock (int index, float value) noexcept
    {
        if (auto* e = entry (index))
            e->blockReport.store (packTold (value, false), std::memory_order_relaxed);
    }

    /** The host wrote the value the processor holds into the controller (or set the processor's
        value itself, the processor stopped): kept, should a program chosen before it be applied
        after it, unless it is the copy of a block's report that the host takes back. */
    void hostSet (int index, float value) noexcept
    {
        auto* e = entry (index);
        if (e == nullptr)
            return;
        // A host that takes a block's reported changes into its controller sends the processor's own
        // value back: no write of the host's.
        auto report = e->blockReport.load (std::memory_order_relaxed);
        if ((report & knownBit) != 0 && same (toldValue (report), value)
            && e->blockReport.compare_exchange_strong (report, 0, std::memory_order_relaxed))
            return;
        writtenSinceChoice (*e, value);
        forgetReports (*e); // the host's own write: its queued copy is no copy of a report
        e->hostWrite.store (packTold (value, false), std::memory_order_relaxed);
    }

    //==============================================================================
    // The program parameter.

    /** The plug-in put this program into the controller's program parameter itself (or applied the
        host's choice of it there): the host's queue may bring it back, once or more, until a few
        blocks after the next values-changed notice, and such a copy is no new choice. */
    void expectProgramEcho (int program) noexcept
    {
        programEcho.store (packEcho (program, untilNotice), std::memory_order_release);
    }

    /** The processor's queue brought the program parameter with this program: true when it is the
        echo expected (nothing to apply), false when the host chose the program (apply it, also
        when it is the current one). Another program, or the end of the echo's time, ends the
        expectation. Audio thread. */
    bool takeProgramEcho (int program) noexcept
    {
        auto echo = programEcho.load (std::memory_order_acquire);
        if (echo == 0)
            return false;

        const auto until = (std::uint32_t) (echo >> 32);
        const auto now = (std::uint32_t) blockSerial.load (std::memory_order_relaxed);
        if ((int) (echo & 0xffffffffu) - 1 == program && (until == untilNotice || (std::int32_t) (until - now) >= 0))
            return true;

        programEcho.compare_exchange_strong (echo, 0, std::memory_order_acq_rel);
        return false;
    }

    /** The host was told that the values changed and is about to read the controller (message
        thread): valueOf (index) gives the controller's value. A parameter whose value the host did
        not know is now known from the notice. */
    template <typename ValueOf>
    void noticeSent (ValueOf&& valueOf)
    {
        noticeInFlight.store (true, std::memory_order_seq_cst);
        for (int i = 0; i < count; ++i)
        {
            auto& e = entries[(std::size_t) i];
            const float value = (float) valueOf (i);
            const auto told = e.told.load (std::memory_order_relaxed);
            // A change the processor took that the controller has yet to take: the host reads the
            // older value now, whatever it showed before.
            const bool behind = e.follow.load (std::memory_order_seq_cst) != 0;
            if ((told & knownBit) == 0 || ! same (toldValue (told), value) || behind)
                e.told.store (packTold (value, true), std::memory_order_relaxed);
        }
    }

    /** The host has read the controller after a values-changed notice (message thread): what it
        sends back, an expected program echo among it, comes with its next blocks or not at all. */
    void noticeDelivered() noexcept
    {
        noticeInFlight.store (false, std::memory_order_seq_cst);
        auto echo = programEcho.load (std::memory_order_acquire);
        if (echo != 0 && (std::uint32_t) (echo >> 32) == untilNotice)
        {
            const auto until = (std::uint32_t) blockSerial.load (std::memory_order_relaxed) + echoBlocks;
            programEcho.compare_exchange_strong (echo, packEcho ((int) (echo & 0xffffffffu) - 1, until), std::memory_order_acq_rel);
        }
    }

    /** A block chose this program: the processor applies it later (on the message thread), and
        until then it is the newest program. The block takes its program before its other changes:
        those come after it. Audio thread. */
    void programChosenInBlock (int program) noexcept
    {
        choiceSerial.store (nextSerial (choiceSerial.load (std::memory_order_relaxed)), std::memory_order_release);
        newestProgram.store (program, std::memory_order_release);

        // Values the host wrote into the controller before this block are older than its program.
        // What the processor reported stays known: the host may still send back a value an earlier
        // program reported, in this block or the next, and that is no write after the choice (given
        // back once the program is in, it would undo the program's value).
        for (int i = 0; i < count; ++i)
        {
            auto& e = entries[(std::size_t) i];
            clearEdit (e, e.edit.load (std::memory_order_acquire));
            e.hostWrite.store (0, std::memory_order_relaxed);
        }
    }

    /** Held while the host writes into the controller (a program choice until the controller
        shows it) and while the controller takes the processor's values (takeFollowRequests):
        neither lands in the middle of the other. The controller's threads only, never the audio
        thread. */
    std::recursive_mutex& getControllerLock() noexcept { return controllerLock; }

    /** The newest program the host chose: one a block chose that the processor has yet to apply,
        or else `current`, the processor's. */
    int getNewestProgram (int current) const noexcept
    {
        const auto newest = newestProgram.load (std::memory_order_acquire);
        return newest >= 0 ? newest : current;
    }

    /** The processor applied `current` (message thread): when a block chose it, it is applied now,
        and the next block gives back every value the host wrote after that choice. */
    void programApplied (int current) noexcept
    {
        auto expected = current;
        if (! newestProgram.compare_exchange_strong (expected, -1, std::memory_order_seq_cst))
            return;
        auto serial = choiceSerial.load (std::memory_order_seq_cst);
        reapplySerial.store (serial, std::memory_order_seq_cst);
        // A program applied at once or a load meanwhile (on another thread) is newer than this
        // choice: nothing written after the choice is given back.
        if (choiceSerial.load (std::memory_order_seq_cst) != serial)
            reapplySerial.compare_exchange_strong (serial, 0, std::memory_order_seq_cst);
    }

    /** A program was applied at once, or a state load replaced any choice still waiting: nothing
        written before is given back. */
    void programApplied() noexcept
    {
        // The serial moves first: a choice being applied on another thread meanwhile sees it and
        // gives nothing back.
        auto serial = choiceSerial.load (std::memory_order_relaxed);
        while (! choiceSerial.compare_exchange_weak (serial, nextSerial (serial), std::memory_order_seq_cst, std::memory_order_relaxed))
        {
        }
        reapplySerial.store (0, std::memory_order_seq_cst);
        newestProgram.store (-1, std::memory_order_seq_cst);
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
        not a newer host edit, calls follow (index, value), which sets the controller's value from
        the processor's, stores it in value and returns whether it changed. Then calls refresh
        (index) for every parameter the host wrote while its value was being set, so that the
        host's newer edit stays. Returns whether the host is to be told that the values changed:
        after a program, a refused change, or a queue change that differs from what a
        values-changed notice told the host last. */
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

            float value = 0.0f;
            const bool changed = follow (i, value);
            if (changed && how == Follow::tellHost)
                tell = true;
            // The change came while the host read the controller after a notice: it may have read
            // the older value.
            if (e.readBeforeFollow.exchange (false, std::memory_order_relaxed) && changed)
                tell = true;

            if (how == Follow::quietly)
            {
                // The host's own queue change: the host knows it, unless a notice told it another
                // value since (the change was queued before a load and delivered after its notice).
                // A value the processor took otherwise since (a load) the host learns from a notice.
                const auto told = e.told.load (std::memory_order_relaxed);
                if ((told & noticeBit) != 0 && ! same (toldValue (told), value))
                    tell = true;
                if (same (value, e.queuedValue.load (std::memory_order_relaxed)))
                    e.told.store (packTold (value, false), std::memory_order_relaxed);
            }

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
        std::atomic<float> queuedValue { 0.0f };      // the value of the host's last queue change
        std::atomic<std::uint64_t> told { 0 };        // the value the host knows (bits), knownBit, noticeBit
        std::uint64_t queuedInBlock = 0;              // the audio thread's
        std::atomic<std::uint32_t> afterChoice { 0 }; // the choiceSerial of the block's program the host wrote after
        std::atomic<float> afterChoiceValue { 0.0f };
        std::atomic<std::uint64_t> reported { 0 };        // the processor's own last edit reported to the host, knownBit
        std::atomic<std::uint64_t> reportedEarlier { 0 }; // the one before it
        std::atomic<std::uint64_t> hostWrite { 0 };       // the host's last write into the controller, knownBit
        std::atomic<bool> readBeforeFollow { false };     // the host's queue change arrived while a notice was read
        std::atomic<std::uint64_t> blockReport { 0 };     // a block's report the host may write back once, knownBit
        std::atomic<bool> reportsSuperseded { false };    // a host's write was given back over the reports since
    };

    // Whether the host's queue brings back a value the processor reported as its own edit.
    static bool wasReported (const Entry& e, float value) noexcept
    {
        for (const auto* report : { &e.reported, &e.reportedEarlier })
            if (const auto r = report->load (std::memory_order_relaxed); (r & knownBit) != 0 && same (toldValue (r), value))
                return true;
        return false;
    }

    static void forgetReports (Entry& e) noexcept
    {
        e.reported.store (0, std::memory_order_relaxed);
        e.reportedEarlier.store (0, std::memory_order_relaxed);
        e.reportsSuperseded.store (false, std::memory_order_relaxed);
    }

    // A value the host wrote while a program a block chose waits for the processor; with none
    // waiting, a write newer than any such value given back later.
    void writtenSinceChoice (Entry& e, float value) noexcept
    {
        if (newestProgram.load (std::memory_order_acquire) < 0)
        {
            e.afterChoice.store (0, std::memory_order_release);
            return;
        }
        e.afterChoiceValue.store (value, std::memory_order_relaxed);
        e.afterChoice.store (choiceSerial.load (std::memory_order_acquire), std::memory_order_release);
    }

    static std::uint32_t nextSerial (std::uint32_t serial) noexcept { return serial + 1 != 0 ? serial + 1 : 1; }

    // What the host knows of a parameter: the value's bits, whether it knows one at all, and
    // whether it learnt it from a values-changed notice (rather than from its own edit).
    static constexpr std::uint64_t knownBit = std::uint64_t (1) << 32;
    static constexpr std::uint64_t noticeBit = std::uint64_t (1) << 33;

    static std::uint64_t packTold (float value, bool byNotice) noexcept
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits | knownBit | (byNotice ? noticeBit : 0);
    }

    static float toldValue (std::uint64_t told) noexcept
    {
        const auto bits = (std::uint32_t) (told & 0xffffffffu);
        float value = 0.0f;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    // An expected program echo: the program plus one in the low half, in the high half the block
    // serial (low 32 bits) up to which it may come, or untilNotice; 0 when none is expected.
    static constexpr std::uint32_t untilNotice = 0xffffffffu;
    static constexpr std::uint32_t echoBlocks = 2; // the host's blocks after a notice that may bring it

    static std::uint64_t packEcho (int program, std::uint32_t until) noexcept
    {
        return ((std::uint64_t) until << 32) | (std::uint32_t) (program + 1);
    }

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
    std::atomic<std::uint64_t> blockSerial { 1 }; // advanced by the audio thread
    std::atomic<std::uint64_t> programEcho { 0 };
    std::atomic<int> newestProgram { -1 };          // a block's choice the processor has yet to apply, or -1
    std::atomic<std::uint32_t> choiceSerial { 1 };  // the block's program choice waiting, or the last
    std::atomic<std::uint32_t> reapplySerial { 0 }; // a choice applied whose later writes the next block gives back
    std::atomic<bool> anyEdit { false };
    std::atomic<bool> noticeInFlight { false }; // between a values-changed notice and the host's read of it
    std::atomic<bool> anyFollow { false };
    std::recursive_mutex controllerLock;
    std::atomic<bool> fullFollow { false };
};
