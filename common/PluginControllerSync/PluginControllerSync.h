#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <PluginHandOffs/PluginHandOffs.h>
#include <PluginThreadMark/PluginThreadMark.h>

/** Keeps a plug-in's edit controller and its processor agreeing on every parameter value, whatever
    order a host delivers its changes in, and keeps the host told of what plays.

    The rule: every write of a parameter has its place in time, and the newest one plays, is saved
    and is shown. A host's write into the controller takes its place when it is made, a point of
    the host's queue in its block (in the order the block lists them), a state load when it loads,
    a program when the processor takes it from the queue, or when the host writes another program
    into the controller (a queue point that brings a value the host wrote into the controller
    before a load or such a program write is that older write: see below). A write of the value a parameter holds already changes nothing, the program
    parameter included, and so does a value the host sends back that it read while the controller
    was behind a program or a load (see below): a program choice is decided on one value in every path, the program the
    host chose (through its queue or the controller) or was told of last (a load, a program
    applied, the editor's preset list), which the controller shows from the moment of the choice;
    the preset the editor finds the values match is no part of it, and the state saves the program
    the host sees. The plug-in's own edits (its editor, the gain it writes) reach the host as
    edits; what a program or a load brings reaches it as one values-changed notice once the
    controller holds the processor's values, never as edits (nor as a block's output changes,
    offline either), so nothing the host sends back needs telling apart from a write of its own.
    Whenever the controller ends on a value the host did not write itself, or what plays differs
    from what the host could read at the last notice, the host is told again.

    How the two sides keep to it:
    - a host's write into the controller while the processor plays waits for the host's queue (a
      block whose queue brings the same value confirms it); a block whose queue brings nothing for
      the parameter hands the controller's value to the processor itself;
    - a queue change the processor took is newer than a controller write still waiting: it retires
      the write, and the controller takes the processor's value (a refused change likewise);
    - a program a block chooses in real time waits for the message thread; what the host writes
      after choosing it (later in the block's list, or later in time) is given back once the
      program is in, what it wrote before the program is replaced by it;
    - after a program or a load the controller takes every value the processor holds (a load's
      as soon as the component has loaded it, a program's the host wrote into the controller
      before that write returns, so that no host reads values they replaced), and the host hears
      of them in one notice;
    - until it has (a program a block chose waits for the message thread, a load is under way, a
      program written into the controller is being applied on the host's thread), what the host
      reads of a parameter is the value from before the program or the load, and so is what it
      read on a notice whose call had not returned when a program written into the controller was
      chosen (its handler runs beside the write, on the message thread): the first write the host
      then makes of the parameter (into the controller or through its queue), when it is that
      value, is the host sending back what it read, no write of its own; the program or the load
      holds, and the host is told again. A later read once the controller holds the new value, or
      a write of another value, ends it. (A value the host wrote itself and the controller shows
      waiting for the processor is what the host knows: no such read.)
    - a value the host wrote into the controller after the last block began, its point in the
      host's queue still to come when a load or a program written into the controller begins, is
      a write from before it: that point, arriving while the load or the program write runs or in
      the first block with a change list after it, changes nothing (the loaded value or the
      program's holds), and the host is told again. A write into the controller after it, a point
      of another value, or a later block with a change list ends it; another load or program
      written before any block began keeps it. (The point is known by its value alone: the same value
      queued anew in that block is taken for the older write.)
    - a value the host wrote into the controller alone that a block is adopting, or a point a
      block is taking, when a load or a program written into the controller begins lands before
      the load's or the program's values: the host's thread waits for that block to have taken its
      changes (waitForBlockTakingChanges, a bounded wait) before it applies them. A block that
      begins later finds the edit cleared and the points marked.

    A component state load and the calls that tell the host of values (a restart, the plug-in's
    own edits): while a load is under way none is made; what would have been told is held and
    sent once the load ended, with the loaded values in the controller. Whether such a call goes
    ahead is decided under one lock with the load's beginning, so either the call is held, or it
    is under way when the load begins and the load waits for it to return (for a bounded time: a
    host whose call waits for a lock its loading thread holds reads after the load anyway). No
    lock is held across the call itself.

    The controller side does the taking on the message thread, or on the host's thread that wrote
    a program into the controller (takeFollowRequests), and tells the host with a values-changed
    restart where the host cannot know the new value itself: after a program, a refused change, a
    write given back over a program, a read sent back, and a queue change that differs from the
    value a values-changed notice told the host since its own last edit of the parameter.

    One entry per parameter of the wrapper's parameter list, by its index there. Sized once while
    the wrapper sets up its parameters; afterwards nothing allocates, and the audio thread's calls
    are a few atomic operations per parameter (the locks here are the controller's and the host's
    threads' alone). */
class PluginControllerSync
{
public:
    /** Held by the processor while it applies a program, on whichever thread: the values the
        program changes are no edits to report one by one; the host hears of them in one notice. */
    static PluginThreadMark& applyingProgram() noexcept
    {
        static PluginThreadMark mark;
        return mark;
    }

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
            hostWriting (index, value);
            // Newer than a program a block chose that waits for the message thread: when the
            // processor applies that program (which retires the edit), the edit is given back.
            writtenSinceChoice (*e, value);
            e->blockReport.store (0, std::memory_order_relaxed);
            anyEdit.store (true, std::memory_order_release);
        }
    }

    /** The host writes a value into the controller that the processor takes at once (it is
        stopped): until clearHostEdit, the controller leaves the parameter as the host wrote it. */
    void hostWriting (int index, float value) noexcept
    {
        if (auto* e = entry (index))
        {
            writtenIntoController (*e, value);
            e->editValue.store (value, std::memory_order_relaxed);
            auto s = e->edit.load (std::memory_order_relaxed);
            while (! e->edit.compare_exchange_weak (s, ((s | 1u) + 2u), std::memory_order_release, std::memory_order_relaxed))
            {
            }
        }
    }

    /** The host knows this value of the parameter from its own doing (it wrote it into the
        controller, or the plug-in sent it as an edit of its own): a later queue change needs no
        restart to reach the host. */
    void hostShows (int index, float value) noexcept
    {
        if (auto* e = entry (index))
        {
            e->told.store (packTold (value, false), std::memory_order_relaxed);
            // What it read at a notice before, it shows no more: a change taken since that read
            // needs no notice for it (one the queue brings after this marks its own read), and
            // what it writes next is no read sent back.
            e->readBeforeFollow.store (false, std::memory_order_relaxed);
            e->readBehind.store (0, std::memory_order_relaxed);
            e->readOnNotice.store (0, std::memory_order_relaxed);
            e->showsHosts.store (true, std::memory_order_release);
        }
    }

    /** The controller holds the processor's value of the parameter again (the host wrote what the
        processor holds, or the processor's own change reached the controller): nothing waits. */
    void clearHostEdit (int index) noexcept
    {
        if (auto* e = entry (index))
            clearEdit (*e, e->edit.load (std::memory_order_acquire));
    }

    /** The controller takes the processor's whole state (a state restore, a program written into
        it): nothing waits, and what it shows is the processor's. */
    void clearHostEdits() noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            clearHostEdit (i);
            entries[(std::size_t) i].showsHosts.store (false, std::memory_order_release);
        }
    }

    /** A program written into the controller or a state load is about to apply its values (the
        host's thread, after programWriteBegins or loadBegins and clearHostEdits, with no lock
        held): a block that is taking its changes on the audio thread now may have found a host
        edit waiting, or a queue point unmarked, before they were cleared or marked. This returns
        once that block has taken them, so that they land before the program's or the load's
        values, never after them (a bounded wait: a block takes its changes in microseconds). A
        block that begins later sees the marks and the cleared edits. */
    void waitForBlockTakingChanges() const
    {
        std::atomic_thread_fence (std::memory_order_seq_cst);
        const auto seen = takingChanges.load (std::memory_order_seq_cst);
        if ((seen & 1u) == 0)
            return;
        PluginHandOffs::pass (PluginHandOff::blockTakingChanges);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (blockWaitLimitMs);
        while (takingChanges.load (std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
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
    void beginBlock (bool withList = true) noexcept
    {
        // Taking this block's changes until adoptHostEdits ends (see clearHostEdits); what the host's
        // threads cleared or marked before, this block sees.
        takingChanges.store ((takingChanges.load (std::memory_order_relaxed) + 2u) | 1u, std::memory_order_seq_cst);
        std::atomic_thread_fence (std::memory_order_seq_cst);
        blockSerial.fetch_add (1, std::memory_order_relaxed);
        if (withList)
            beginListAfterReplace();
        // The host lists a block's changes after the block before it began: a notice the host read
        // since then may have shown it an older value than a change this block brings.
        readsBeforeLastBlock = readsAtLastBlock;
        readsAtLastBlock = noticesRead.load (std::memory_order_seq_cst);
    }

    /** The host's queue brings a change (audio thread), before the processor takes it: `queued` is
        the value as the parameter would hold it. It is placed against a program a block chose now,
        before the processor takes it, as the message thread may apply that program meanwhile: a
        change the block lists after its program (or a later block brings) is newer than the
        program and holds once it is in; one the block lists before its program (beforeProgram) is
        older, and the program replaces it. False when the change sends back what the host read
        while the controller was behind a program or a load (see sendsBack): the processor leaves
        the parameter as it is, and queueApplied is not called. */
    bool queueArriving (int index, float queued, bool beforeProgram) noexcept
    {
        auto* e = entry (index);
        if (e == nullptr)
            return true;
        if (sendsBack (index, queued))
            return false;
        if (fromBeforeReplace (*e, queued))
            return false;
        e->queuedInBlock = blockSerial.load (std::memory_order_relaxed);
        if (beforeProgram)
            e->afterChoice.store (0, std::memory_order_release);
        else
            writtenSinceChoice (*e, queued);
        return true;
    }

    /** The processor took a change of the host's queue after queueArriving: `queued` is
        the value as the parameter would hold it, `held` the value it holds now (they differ when
        the processor refused or changed it). */
    void queueApplied (int index, float queued, float held) noexcept
    {
        auto* e = entry (index);
        if (e == nullptr)
            return;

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
        else
            return; // the host's own edit, which the controller shows: nothing to follow, no read to mark

        // A host that reads the controller after a notice now, or did since it listed this change,
        // read it before the controller takes this change, and may show that older value over the
        // one it queued.
        std::atomic_thread_fence (std::memory_order_seq_cst);
        if (noticeInFlight.load (std::memory_order_seq_cst) || noticesRead.load (std::memory_order_seq_cst) != readsBeforeLastBlock)
            e->readBeforeFollow.store (true, std::memory_order_relaxed);
    }

    /** After the queue of the block: every host edit that the block's queue did not bring goes to
        the processor through adopt (index, value), which returns the value the processor holds
        then. */
    template <typename Adopt>
    void adoptHostEdits (Adopt&& adopt) noexcept
    {
        struct EndsTaking
        {
            std::atomic<std::uint32_t>& taking;
            ~EndsTaking() { taking.store (taking.load (std::memory_order_relaxed) & ~1u, std::memory_order_release); }
        } const endsTaking { takingChanges };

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
                request (e, Follow::tellHost); // the host may have heard of the program's value since
            }
            auto given = serial;
            givingBack.compare_exchange_strong (given, 0, std::memory_order_acq_rel);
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
        writtenIntoController (*e, value);
        writtenSinceChoice (*e, value);
    }

    //==============================================================================
    // The program parameter.

    /** The host was told that the values changed and is about to read the controller (message
        thread): valueOf (index) gives the controller's value. A parameter whose value the host did
        not know is now known from the notice. A notice that only corrects what an earlier one let
        the host read (correcting) does not count as a read that changes of the next blocks may
        have raced: under automation each would call for the next. */
    template <typename ValueOf>
    void noticeSent (ValueOf&& valueOf, bool correcting)
    {
        const PluginThreadMark::Scope reading { ownReads };
        noticeCorrects = correcting;
        noticeInFlight.store (true, std::memory_order_seq_cst);
        for (int i = 0; i < count; ++i)
        {
            auto& e = entries[(std::size_t) i];
            e.readOnNotice.store (0, std::memory_order_relaxed);
            const float value = (float) valueOf (i);
            const auto told = e.told.load (std::memory_order_relaxed);
            // A change the processor took that the controller has yet to take: the host reads the
            // older value now, whatever it showed before.
            const bool behind = e.follow.load (std::memory_order_seq_cst) != 0;
            if ((told & knownBit) == 0 || ! same (toldValue (told), value) || behind)
                e.told.store (packTold (value, true), std::memory_order_relaxed);
        }
    }

    /** The host has read the controller after a values-changed notice (message thread). */
    void noticeDelivered() noexcept
    {
        if (! noticeCorrects)
            noticesRead.fetch_add (1, std::memory_order_seq_cst);
        noticeInFlight.store (false, std::memory_order_seq_cst);
    }

    /** Whether the host is to be told again by the last takeFollowRequests that told only because
        the host may have read older values at a notice. */
    bool followToldOfReadsOnly() const noexcept { return toldOfReadsOnly.load (std::memory_order_acquire); }

    /** A block chose this program: the processor applies it later (on the message thread, or at
        once offline), and until then it is the newest program. The block marks its choice before
        it takes its other changes, so that nothing the controller takes meanwhile reaches the host
        before the program does; queueArriving places each change before or after it. Audio
        thread. */
    void programChosenInBlock (int program) noexcept
    {
        choiceSerial.store (nextSerial (choiceSerial.load (std::memory_order_relaxed)), std::memory_order_release);
        valuesSerial.fetch_add (1, std::memory_order_seq_cst);
        newestProgram.store (program, std::memory_order_seq_cst);

        // Values the host wrote into the controller before this block are older than its program:
        // the controller shows them behind it.
        for (int i = 0; i < count; ++i)
        {
            auto& e = entries[(std::size_t) i];
            clearEdit (e, e.edit.load (std::memory_order_acquire));
            e.showsHosts.store (false, std::memory_order_release);
        }
    }

    /** Held while the host's write into the controller is recorded here and while the controller
        takes the processor's values (takeFollowRequests): neither lands in the middle of the other.
        Held around bookkeeping only, never across a call that may reach the host or notify the
        processor's listeners (a host writes back into the controller from inside its performEdit,
        on any thread). The controller's threads only, never the audio thread. */
    std::recursive_mutex& getControllerLock() noexcept { return controllerLock; }

    /** The host writes a program, into the controller or through a block's queue (any thread):
        true, and from now on it is the program, when it is another than the one the host chose or
        was told of last; false (nothing is chosen) when it is that one. Both ways of choosing are
        decided on this one value, whatever the processor's editor matches the values against. */
    bool chooseProgram (int program) noexcept { return hostProgram.exchange (program, std::memory_order_acq_rel) != program; }

    /** The host writes a program into the controller (its thread, under the controller lock): as
        chooseProgram, and when it chooses, the values the host wrote into the controller before
        are older than the program, and the controller is behind it until programWriteEnds, which
        the caller calls once the processor applied it and the controller took its values. A read
        the host makes meanwhile (on a notice it handles on another thread) is a read from before
        the program: sent back, it changes nothing (see sendsBack). */
    bool programWriteBegins (int program) noexcept
    {
        programWrites.fetch_add (1, std::memory_order_seq_cst);
        if (chooseProgram (program))
        {
            // What the host read on a notice still under way (its handler may run beside this
            // write, on another thread) is from before the program too.
            if (noticeInFlight.load (std::memory_order_seq_cst))
                for (int i = 0; i < count; ++i)
                {
                    auto& e = entries[(std::size_t) i];
                    if (const auto read = e.readOnNotice.exchange (0, std::memory_order_acq_rel); read != 0
                                                                                                  && ! e.showsHosts.load (std::memory_order_acquire) && (e.edit.load (std::memory_order_acquire) & 1u) == 0)
                        e.readBehind.store (read, std::memory_order_release);
                }
            // What the host wrote into the controller before, its point in the host's queue still to
            // come, is a write from before the program: that point changes nothing.
            replacingWriteBegins();
            clearHostEdits();
            return true;
        }
        programWrites.fetch_sub (1, std::memory_order_seq_cst);
        return false;
    }

    /** The program a write into the controller chose is in the processor and the controller. */
    void programWriteEnds() noexcept { programWrites.fetch_sub (1, std::memory_order_seq_cst); }

    /** The host is told that the processor runs `program` (a load, a program applied, the
        editor's preset list; not on the audio thread): it is the program from now on, unless a
        block chose another one since that the processor has yet to apply. */
    void programTold (int program) noexcept
    {
        if (newestProgram.load (std::memory_order_acquire) < 0)
            hostProgram.store (program, std::memory_order_release);
    }

    /** The program the host chose or was told of last: what the controller shows from the moment a
        choice is made, what the next choice is compared with. */
    int getProgram() const noexcept { return hostProgram.load (std::memory_order_acquire); }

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
        if (newestProgram.load (std::memory_order_seq_cst) != current)
            return;
        // Its values are in the processor now: the controller is behind until it has taken them.
        valuesSerial.fetch_add (1, std::memory_order_seq_cst);
        if (! newestProgram.compare_exchange_strong (expected, -1, std::memory_order_seq_cst))
            return;
        auto serial = choiceSerial.load (std::memory_order_seq_cst);
        givingBack.store (serial, std::memory_order_seq_cst);
        reapplySerial.store (serial, std::memory_order_seq_cst);
        // A program applied at once or a load meanwhile (on another thread) is newer than this
        // choice: nothing written after the choice is given back.
        if (choiceSerial.load (std::memory_order_seq_cst) != serial)
        {
            auto given = serial;
            reapplySerial.compare_exchange_strong (serial, 0, std::memory_order_seq_cst);
            givingBack.compare_exchange_strong (given, 0, std::memory_order_seq_cst);
        }
    }

    /** The value the parameter holds from the next block on, where the processor is to give back a
        write made after a program once that program is in (message thread, before the block has):
        the controller takes that value, not the program's, so that the host never reads (and may
        send back) a value that no longer plays. False where nothing is given back. */
    bool givenBack (int index, float& value) const noexcept
    {
        const auto serial = givingBack.load (std::memory_order_acquire);
        const auto* e = entry (index);
        if (serial == 0 || e == nullptr || e->afterChoice.load (std::memory_order_acquire) != serial
            || (e->edit.load (std::memory_order_acquire) & 1u) != 0)
            return false;
        value = e->afterChoiceValue.load (std::memory_order_relaxed);
        return true;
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
        givingBack.store (0, std::memory_order_seq_cst);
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
        fullFollow.store (true, std::memory_order_seq_cst);
        anyFollow.store (true, std::memory_order_release);
    }

    bool hasFollowRequests() const noexcept { return anyFollow.load (std::memory_order_acquire); }

    /** Takes the requests (the message thread, or the host's thread that wrote a program into the
        controller; under the controller lock). For every parameter to follow whose controller value is
        not a newer host edit, calls follow (index, value), which sets the controller's value from
        the processor's, stores it in value and returns whether it changed. Then calls refresh
        (index) for every parameter the host wrote while its value was being set, so that the
        host's newer edit stays. Returns whether the host is to be told that the values changed:
        after a program, a refused change, or a queue change that differs from what a
        values-changed notice told the host last. */
    template <typename FollowFn, typename RefreshFn>
    bool takeFollowRequests (FollowFn&& follow, RefreshFn&& refresh)
    {
        toldOfReadsOnly.store (false, std::memory_order_release);
        if (! anyFollow.exchange (false, std::memory_order_acq_rel))
            return false;

        const PluginThreadMark::Scope reading { ownReads };
        const bool all = fullFollow.exchange (false, std::memory_order_seq_cst);
        const auto taking = beginTakingAll();
        bool tell = all || sentBackToTell.exchange (false, std::memory_order_acq_rel), tellOfReads = false;

        for (int i = 0; i < count; ++i)
        {
            auto& e = entries[(std::size_t) i];
            const auto how = static_cast<Follow> (e.follow.exchange (0, std::memory_order_acq_rel));
            if (! all && how == Follow::none)
                continue;

            const auto s = e.edit.load (std::memory_order_acquire);
            if ((s & 1u) != 0)
            {
                // The host's edit waits: it is newer than the change followed here, and than any
                // read of the host's that change raced. The mark of that read goes with the request:
                // kept, it would tell the host of a later change of its own as if it had raced a
                // read, which the host's own edit replaced long since. A queue change that came
                // meanwhile (it retires the edit) keeps its own mark.
                if (e.readBeforeFollow.exchange (false, std::memory_order_seq_cst) && e.edit.load (std::memory_order_seq_cst) != s)
                    e.readBeforeFollow.store (true, std::memory_order_relaxed);
                continue;
            }

            float value = 0.0f;
            const bool changed = follow (i, value);
            if (changed)
                e.showsHosts.store (false, std::memory_order_release);
            if (changed && how == Follow::tellHost)
                tell = true;
            // The change came while the host read the controller after a notice: it may have read
            // the older value.
            if (e.readBeforeFollow.exchange (false, std::memory_order_relaxed) && changed)
                tellOfReads = true;

            if (how == Follow::quietly)
            {
                // The host's own queue change: the host knows it, unless a notice told it another
                // value since (the change was queued before a load and delivered after its notice).
                // A value the processor took otherwise since (a load) the host learns from a notice.
                const auto told = e.told.load (std::memory_order_relaxed);
                if ((told & noticeBit) != 0 && ! same (toldValue (told), value))
                    tellOfReads = true;
                if (same (value, e.queuedValue.load (std::memory_order_relaxed)))
                    e.told.store (packTold (value, false), std::memory_order_relaxed);
            }

            if (e.edit.load (std::memory_order_acquire) != s)
            {
                refresh (i);
                e.showsHosts.store (true, std::memory_order_release);
            }
        }

        if (all)
            endTakingAll (taking);
        toldOfReadsOnly.store (tellOfReads && ! tell, std::memory_order_release);
        return tell || tellOfReads;
    }

    //==============================================================================
    // What the host reads, and sends back.

    /** The host reads the controller's value of a parameter (any thread): `read` reads it and
        gives it as the parameter holds it. While the controller is behind a program or a load, the
        value is marked as read from before them (see sendsBack); a read once it is no longer behind
        ends the mark. A value the controller shows because the host wrote it there itself (or was
        sent it as the plug-in's own edit) since the last program is the host's own, also while the
        controller is behind: no mark. The controller's own reads (a follow's, a notice's) mark
        nothing. */
    template <typename Read>
    void hostReads (int index, Read&& read)
    {
        const bool behindBefore = controllerBehind();
        const float value = read();
        auto* e = entry (index);
        if (e == nullptr || ownReads.isSet())
            return;
        const bool behind = (behindBefore || controllerBehind()) && ! e->showsHosts.load (std::memory_order_acquire)
                            && (e->edit.load (std::memory_order_acquire) & 1u) == 0;
        e->readBehind.store (behind ? packTold (value, false) : 0, std::memory_order_release);
        e->readOnNotice.store (! behind && noticeInFlight.load (std::memory_order_seq_cst) ? packTold (value, false) : 0,
                               std::memory_order_release);
    }

    /** The host writes the parameter, into the controller (intoController, called before the
        controller holds the value) or through its queue (`value` as the parameter would hold it;
        any thread, the audio thread too): true when it writes what it read while the controller was
        behind a program or a load, before any other write of the parameter or a later read. That
        is the host sending back what it was shown, no write: the caller leaves the parameter as it
        is, and the controller takes the processor's value and tells the host. The parameter's next
        write is compared no more either way, and a value the host writes into the controller is
        its own from here on (a read of it, the same instant or later, marks nothing). */
    bool sendsBack (int index, float value, bool intoController = false) noexcept
    {
        auto* e = entry (index);
        if (e == nullptr)
            return false;
        e->readOnNotice.store (0, std::memory_order_release);
        const auto read = e->readBehind.exchange (0, std::memory_order_acq_rel);
        if ((read & knownBit) == 0 || ! same (toldValue (read), value))
        {
            if (intoController)
                e->showsHosts.store (true, std::memory_order_seq_cst);
            return false;
        }
        // The host shows what it read: it is told again, whether or not the controller shows
        // another value by now.
        sentBackToTell.store (true, std::memory_order_release);
        request (*e, Follow::tellHost);
        return true;
    }

    /** Whether the controller is behind the processor's values in a way the host cannot know of: a
        program a block chose waits for the processor, or the processor applied it and the
        controller has yet to take its values, or a component state load is under way. (A program
        written into the controller is in the controller before the write returns.) */
    bool controllerBehind() const noexcept
    {
        return newestProgram.load (std::memory_order_seq_cst) >= 0 || loadsUnderWay.load (std::memory_order_seq_cst) > 0
               || programWrites.load (std::memory_order_seq_cst) > 0
               || valuesSerial.load (std::memory_order_seq_cst) != takenSerial.load (std::memory_order_seq_cst);
    }

    /** The controller takes every value the processor holds (a load's, on the host's thread):
        beginTakingAll before, endTakingAll with what it gave once all are taken. */
    std::uint32_t beginTakingAll() const noexcept { return valuesSerial.load (std::memory_order_seq_cst); }

    void endTakingAll (std::uint32_t taken) noexcept
    {
        // Takes overlap (the message thread's follow, a load on the host's thread): the newest stays.
        auto current = takenSerial.load (std::memory_order_seq_cst);
        while ((std::int32_t) (taken - current) > 0
               && ! takenSerial.compare_exchange_weak (current, taken, std::memory_order_seq_cst, std::memory_order_seq_cst))
        {
        }
    }

    //==============================================================================
    // A component state load, and the calls that tell the host of values (see the head).

    /** What was held while a load was under way, to be sent once it ended. */
    struct Held
    {
        bool restart = false;          // a restart was held
        std::int32_t restartFlags = 0; // with these flags
        bool edits = false;            // the plug-in's own edits wait
    };

    /** How long a load that begins waits for a call that tells the host of values under way: a
        host reads its controls on a notice in far less, and one whose call waits for a lock its
        loading thread holds costs the load this once. */
    static constexpr int loadWaitLimitMs = 500;

    /** The host begins loading the component's state (its thread): no call tells it of values until
        loadEnds. One under way (its going ahead decided before) is waited for, a bounded time, and
        never on the thread that makes it (a host loading from inside that call). What the host
        read before the load is marked no more: what it writes after the load is newer. */
    void loadBegins (std::chrono::milliseconds waitLimit = std::chrono::milliseconds (loadWaitLimitMs))
    {
        for (int i = 0; i < count; ++i)
            entries[(std::size_t) i].readBehind.store (0, std::memory_order_relaxed);
        // What the host wrote into the controller since the last block began, to send with the next
        // one, is a write from before this load: its queue point, when it comes after the load, is
        // older.
        replacingWriteBegins();

        std::unique_lock<std::mutex> lock (gateLock);
        loadsUnderWay.fetch_add (1, std::memory_order_seq_cst);
        if (! callingHost.isSet())
            callsEnded.wait_for (lock, waitLimit, [this] { return callsUnderWay == 0; });
    }

    /** The load ended, its values in the controller (the host's thread): what was held meanwhile,
        which the caller sends now (nothing while another load is still under way). */
    Held loadEnds()
    {
        const std::lock_guard<std::mutex> lock (gateLock);
        if (loadsUnderWay.fetch_sub (1, std::memory_order_seq_cst) > 1)
            return {};
        const auto sent = held;
        held = {};
        return sent;
    }

    /** Held around a call that tells the host of values (a restart, with its flags; the plug-in's
        own edits): false (and nothing under way) while a load is under way, when what it would
        have told is held for the load's end. Without a sync (no processor yet), it goes ahead. */
    class ValuesCall
    {
    public:
        ValuesCall (PluginControllerSync* syncToUse, std::int32_t restartFlags, bool edits)
        {
            if (syncToUse == nullptr)
                return;
            const std::lock_guard<std::mutex> lock (syncToUse->gateLock);
            if (syncToUse->loadsUnderWay.load (std::memory_order_seq_cst) > 0)
            {
                ahead = false;
                syncToUse->held.restart = syncToUse->held.restart || ! edits;
                syncToUse->held.restartFlags |= restartFlags;
                syncToUse->held.edits = syncToUse->held.edits || edits;
                return;
            }
            sync = syncToUse;
            ++sync->callsUnderWay;
            onThisThread.emplace (sync->callingHost);
        }

        ~ValuesCall()
        {
            if (sync == nullptr)
                return;
            onThisThread.reset();
            {
                const std::lock_guard<std::mutex> lock (sync->gateLock);
                --sync->callsUnderWay;
            }
            sync->callsEnded.notify_all();
        }

        ValuesCall (const ValuesCall&) = delete;
        ValuesCall& operator= (const ValuesCall&) = delete;

        explicit operator bool() const noexcept { return ahead; }

    private:
        PluginControllerSync* sync = nullptr;
        std::optional<PluginThreadMark::Scope> onThisThread;
        bool ahead = true;
    };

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
        std::atomic<bool> readBeforeFollow { false };   // the host's queue change arrived while a notice was read
        std::atomic<std::uint64_t> blockReport { 0 };   // a block's report the host may write back once, knownBit
        std::atomic<std::uint64_t> readBehind { 0 };    // what the host read while the controller was behind, knownBit
        std::atomic<bool> showsHosts { false };         // the controller shows a value of the host's own
        std::atomic<std::uint64_t> readOnNotice { 0 };  // what the host read on a notice under way, knownBit
        std::atomic<std::uint64_t> unqueued { 0 };      // the host's last write into the controller, knownBit, the block serial from bit 40
        std::atomic<std::uint64_t> beforeReplace { 0 }; // such a write when a load or a program write began, knownBit, its serial from bit 40
    };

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

    // The host wrote the value into the controller: newer than a load before it, and its queue point
    // is to come with the next block (the block's serial from bit 40).
    void writtenIntoController (Entry& e, float value) noexcept
    {
        e.beforeReplace.store (0, std::memory_order_release);
        e.unqueued.store (packTold (value, false) | ((blockSerial.load (std::memory_order_acquire) & 0xffffu) << 40),
                          std::memory_order_release);
    }

    // A state load or a program written into the controller begins (the host's thread): each value
    // the host wrote into the controller since the last block began, its point in the host's queue
    // still to come, is marked as a write from before it, with its serial. The marks of an earlier
    // one that no block has begun after yet (the host's steps back to back) are from before this
    // one too, and take its serial.
    void replacingWriteBegins() noexcept
    {
        const auto block = blockSerial.load (std::memory_order_acquire);
        const bool earlierLive = afterReplace.load (std::memory_order_seq_cst) == replaceArmed
                                 && replaceBlock.load (std::memory_order_acquire) == block;
        replaceBlock.store (block, std::memory_order_release);
        const auto serial = replaceSerial.fetch_add (1, std::memory_order_seq_cst) + 1;
        const auto mark = [] (std::uint64_t written, std::uint32_t s) { return (written & valueAndKnown) | ((std::uint64_t) (s & 0xffffu) << 40); };
        for (int i = 0; i < count; ++i)
        {
            auto& e = entries[(std::size_t) i];
            if (const auto written = e.unqueued.exchange (0, std::memory_order_acq_rel);
                written != 0 && ((written >> 40) & 0xffffu) == (blockSerial.load (std::memory_order_acquire) & 0xffffu))
                e.beforeReplace.store (mark (written, serial), std::memory_order_seq_cst);
            else if (auto earlier = e.beforeReplace.load (std::memory_order_acquire);
                     earlierLive && (earlier & knownBit) != 0 && ((earlier >> 40) & 0xffffu) == ((serial - 1u) & 0xffffu))
                e.beforeReplace.compare_exchange_strong (earlier, mark (earlier, serial), std::memory_order_seq_cst);
        }
        afterReplace.store (replaceArmed, std::memory_order_seq_cst);
    }

    // The queue brings a change (audio thread): the queue point of the host's write into the
    // controller, when there was one, is here (or replaced by another value). True when it is the
    // point of a write the host made into the controller before a load or a program written into the
    // controller that began since, coming in the first block with a change list after it (or while
    // it runs): older than the load or the program, which holds. The controller takes the
    // processor's value and the host is told again.
    bool fromBeforeReplace (Entry& e, float queued) noexcept
    {
        e.unqueued.store (0, std::memory_order_release);
        const auto written = e.beforeReplace.exchange (0, std::memory_order_acq_rel);
        if ((written & knownBit) == 0 || ((written >> 40) & 0xffffu) != (replaceSerial.load (std::memory_order_acquire) & 0xffffu)
            || afterReplace.load (std::memory_order_acquire) == replaceOver || ! same (toldValue (written), queued))
            return false;
        // The host shows its write as delivered: it is told again, whatever the controller shows.
        sentBackToTell.store (true, std::memory_order_release);
        request (e, Follow::tellHost);
        return true;
    }

    // A block with a change list begins: the first after a load or a program written into the
    // controller (or while it runs) may bring the queue points of writes from before it; from the
    // next one on, a point is the host's newer write.
    void beginListAfterReplace() noexcept
    {
        auto state = afterReplace.load (std::memory_order_acquire);
        if (state == replaceOver)
            return;
        if (state == firstListAfterReplace)
            afterReplace.compare_exchange_strong (state, replaceOver, std::memory_order_acq_rel); // the marks of the load or the program are void
        else if (loadsUnderWay.load (std::memory_order_seq_cst) == 0 && programWrites.load (std::memory_order_seq_cst) == 0)
            afterReplace.compare_exchange_strong (state, firstListAfterReplace, std::memory_order_acq_rel);
    }

    static std::uint32_t nextSerial (std::uint32_t serial) noexcept { return serial + 1 != 0 ? serial + 1 : 1; }

    // What the host knows of a parameter: the value's bits, whether it knows one at all, and
    // whether it learnt it from a values-changed notice (rather than from its own edit).
    static constexpr std::uint64_t knownBit = std::uint64_t (1) << 32;
    static constexpr std::uint64_t noticeBit = std::uint64_t (1) << 33;
    static constexpr std::uint64_t valueAndKnown = knownBit | 0xffffffffu;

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
    std::atomic<std::uint64_t> blockSerial { 1 };   // advanced by the audio thread
    std::atomic<int> newestProgram { -1 };          // a block's choice the processor has yet to apply, or -1
    std::atomic<int> hostProgram { 0 };             // the program the host chose or was told of last
    std::atomic<std::uint32_t> choiceSerial { 1 };  // the block's program choice waiting, or the last
    std::atomic<std::uint32_t> reapplySerial { 0 }; // a choice applied whose later writes the next block gives back
    std::atomic<std::uint32_t> givingBack { 0 };    // the same, until that block has given them back
    std::atomic<bool> anyEdit { false };
    std::atomic<bool> noticeInFlight { false };                   // between a values-changed notice and the host's read of it
    std::atomic<std::uint32_t> noticesRead { 0 };                 // notices the host has read, correcting ones left out
    std::uint32_t readsAtLastBlock = 0, readsBeforeLastBlock = 0; // the audio thread's
    bool noticeCorrects = false;                                  // the message thread's
    std::atomic<bool> toldOfReadsOnly { false };                  // the last follow's (on any thread)
    std::atomic<bool> anyFollow { false };
    std::recursive_mutex controllerLock;
    std::atomic<bool> fullFollow { false };
    std::atomic<std::uint32_t> valuesSerial { 0 }; // advanced by a block's program chosen, and applied
    std::atomic<std::uint32_t> takenSerial { 0 };  // the last such change the controller took all values after
    PluginThreadMark ownReads;                     // held while the controller reads its own values
    std::atomic<bool> sentBackToTell { false };    // a read sent back: the host is to be told again
    std::atomic<int> programWrites { 0 };          // programs written into the controller being applied

    // Where the blocks stand against the last load or program written into the controller: queue
    // points from before it may still come.
    static constexpr int replaceOver = 0, replaceArmed = 1, firstListAfterReplace = 2;
    std::atomic<int> afterReplace { replaceOver };
    std::atomic<std::uint32_t> replaceSerial { 0 }; // advanced by each; a mark names its own
    std::atomic<std::uint64_t> replaceBlock { 0 };  // the block serial when the last one began
    // Odd while the audio thread takes a block's changes (beginBlock to the end of adoptHostEdits).
    std::atomic<std::uint32_t> takingChanges { 0 };
    static constexpr int blockWaitLimitMs = 100;

    std::mutex gateLock; // held around the bookkeeping of loads and calls, never across a call
    std::condition_variable callsEnded;
    std::atomic<int> loadsUnderWay { 0 }; // changed under gateLock
    int callsUnderWay = 0;                // gateLock
    Held held;                            // gateLock
    PluginThreadMark callingHost;         // held by a thread inside a call that tells values
};
