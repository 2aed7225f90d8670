// When the controller takes a change of the host's own queue, the host is told of it (a values-changed
// notice) only where a notice it read raced the change: read since the block before the change's
// began, and not replaced by an edit of the host's own since. A read the host's later edit replaced
// tells it nothing on a later change: a host that reads its controls on every notice and sends back
// what it read would send that read back after a write of its own.
//
// Checked on the controller sync alone, a step at a time: a controller value, the processor's value,
// the host's notices, writes and blocks, in the orders a host and the plug-in's message thread meet.

#include <gtest/gtest.h>

#include "support/WaitLimit.h"

#include <PluginControllerSync/PluginControllerSync.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace
{
// One parameter: what the controller shows and what the processor holds.
struct OneParameter
{
    OneParameter() { sync.resize (1); }

    // A block, with the host's queue bringing a value or nothing; a value the host wrote into the
    // controller alone reaches the processor with it. What the host sends back of a read the
    // processor leaves alone.
    void block (std::optional<float> queued = std::nullopt)
    {
        sync.beginBlock();
        if (queued && sync.queueArriving (0, *queued, false))
        {
            processor = *queued;
            sync.queueApplied (0, *queued, processor);
        }
        sync.adoptHostEdits ([this] (int, float value) {
            processor = value;
            return processor;
        });
    }

    // The host is told the values changed and reads the controller.
    void notice()
    {
        sync.noticeSent ([this] (int) { return controller; }, false);
        sync.noticeDelivered();
    }

    // The host writes a value into the controller while the processor plays (as the wrapper records
    // it: a value the processor holds already waits for nothing; one it sends back of a read, no
    // write).
    void hostWrites (float value)
    {
        const bool sentBack = sync.sendsBack (0, value, true);
        controller = value;
        if (sentBack)
            return;
        sync.hostShows (0, value);
        if (value == processor)
        {
            sync.clearHostEdit (0);
            sync.hostSet (0, value);
        }
        else
            sync.hostWrote (0, value);
    }

    // The message thread: the controller takes the processor's value where asked. Whether the host
    // is to be told.
    bool follow()
    {
        return sync.takeFollowRequests (
            [this] (int, float& value) {
                value = processor;
                const bool changed = controller != value;
                controller = value;
                return changed;
            },
            [] (int) {});
    }

    // The host reads the controller.
    float hostReads()
    {
        sync.hostReads (0, [this] { return controller; });
        return controller;
    }

    // A block chooses a program that sets the parameter to `value`; the processor applies it later
    // (apply), and the controller takes the program's values after that (takeAll).
    void chooseInBlock (float value)
    {
        sync.beginBlock();
        sync.programChosenInBlock (1);
        chosenValue = value;
    }

    void apply()
    {
        processor = chosenValue;
        sync.programApplied (1);
        sync.requestFullFollow();
    }

    void takeAll() { follow(); }

    PluginControllerSync sync;
    float controller = 0.65f, processor = 0.65f, chosenValue = 0.0f;
};
} // namespace

TEST (ControllerSyncNotice, TheHostIsToldOfItsOwnQueueChangeOnlyWhereARaceWithANoticeLeftItShowingAnother)
{
    struct Case
    {
        const char* name;
        std::function<void (OneParameter&)> before; // up to the block whose change is followed
        bool told;
    };

    const Case cases[] = {
        { "a notice read before the first block, the host's edit waiting when the controller follows that block, then a change of its own",
          [] (OneParameter& p) {
              p.notice();
              p.block (0.65f); // what the host read, sent back
              p.hostWrites (0.3f);
              EXPECT_FALSE (p.follow()) << "the host's edit waits: nothing to follow";
              p.block();
              EXPECT_EQ (p.processor, 0.3f);
              p.block (0.8f);
          },
          false },
        { "a notice read before the first block, the host's edit reaching the processor before the controller follows that block, then a change of its own",
          [] (OneParameter& p) {
              p.notice();
              p.block (0.65f);
              p.hostWrites (0.3f);
              p.block();
              EXPECT_EQ (p.processor, 0.3f);
              p.block (0.8f);
          },
          false },
        { "a notice read since the block before, the host's edit of another value arriving through its queue, then a change of its own",
          [] (OneParameter& p) {
              p.block();
              p.notice();
              p.hostWrites (0.3f);
              p.block (0.3f);
              p.follow();
              p.block();
              p.block (0.8f);
          },
          false },
        { "a notice read since the block before the change, the host writing the value the processor held in between",
          [] (OneParameter& p) {
              p.block();
              p.notice();
              p.hostWrites (0.65f);
              p.block (0.8f);
          },
          true },
        { "a notice read while the block's change arrives",
          [] (OneParameter& p) {
              p.block();
              p.block();
              p.hostWrites (0.65f);
              p.sync.noticeSent ([&p] (int) { return p.controller; }, false);
              p.block (0.8f);
              p.sync.noticeDelivered();
          },
          true },
        { "no notice since the host's last edit",
          [] (OneParameter& p) {
              p.notice();
              p.block();
              p.hostWrites (0.3f);
              p.block();
              p.follow();
              p.block (0.8f);
          },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OneParameter p;
        c.before (p);
        EXPECT_EQ (p.follow(), c.told);
        EXPECT_EQ (p.controller, 0.8f) << "the controller shows the host's change";
        EXPECT_EQ (p.processor, 0.8f);
    }
}

// What the host reads while the controller is behind a program a block chose (it waits for the
// processor, or the controller has yet to take its values) or a load is under way is the value
// from before them: the host's first write of the parameter after that read, when it is that
// value, sends the read back and changes nothing; the host is told again. Any other order is a
// write as usual.
TEST (ControllerSyncNotice, WhatTheHostReadBehindAProgramAndSendsBackChangesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void (OneParameter&)> steps;
        float processor; // what the processor ends on
        bool toldAgain;  // the controller's follow tells the host
    };

    const Case cases[] = {
        { "read while the program waits, sent back through the queue while it waits",
          [] (OneParameter& p) {
              p.chooseInBlock (0.35f);
              p.block (p.hostReads());
              p.apply();
          },
          0.35f, true },
        { "read while the program waits, sent back through the queue after it was applied",
          [] (OneParameter& p) {
              p.chooseInBlock (0.35f);
              const auto read = p.hostReads();
              p.apply();
              p.block (read);
          },
          0.35f, true },
        { "read after the program was applied, before the controller took it, sent back into the controller",
          [] (OneParameter& p) {
              p.chooseInBlock (0.35f);
              p.apply();
              p.hostWrites (p.hostReads());
              p.block();
          },
          0.35f, true },
        { "read while the program waits, sent back twice: the second is a write",
          [] (OneParameter& p) {
              p.chooseInBlock (0.35f);
              const auto read = p.hostReads();
              p.apply();
              p.block (read);
              p.block (read);
          },
          0.65f, true },
        { "read while the program waits, another value written, then the read",
          [] (OneParameter& p) {
              p.chooseInBlock (0.35f);
              const auto read = p.hostReads();
              p.apply();
              p.block (0.3f);
              p.block (read);
          },
          0.65f, true },
        { "read before the block chose the program, sent back after it",
          [] (OneParameter& p) {
              const auto read = p.hostReads();
              p.chooseInBlock (0.35f);
              p.apply();
              p.block (read);
          },
          0.65f, true },
        { "read while the program waits, read again once the controller took it, then the first read written",
          [] (OneParameter& p) {
              p.chooseInBlock (0.35f);
              const auto read = p.hostReads();
              p.apply();
              p.takeAll();
              EXPECT_EQ (p.hostReads(), 0.35f);
              p.block (read);
          },
          0.65f, false },
        { "the host's own write waiting for the processor, read back while the program waits",
          [] (OneParameter& p) {
              p.chooseInBlock (0.35f);
              p.hostWrites (0.8f);
              p.block (p.hostReads());
              p.apply();
              p.block(); // gives the write made after the program back
          },
          0.8f, true },
        { "the host's own write into the controller while the program waits, read the same instant, then its copy through the queue",
          [] (OneParameter& p) {
              p.chooseInBlock (0.35f);
              // As the wrapper records a write: checked, then held; a read lands between the two.
              EXPECT_FALSE (p.sync.sendsBack (0, 0.3f, true));
              p.controller = 0.3f;
              p.hostReads();
              p.sync.hostShows (0, 0.3f);
              p.sync.hostWrote (0, 0.3f);
              p.block (0.3f);
              p.apply();
              p.block(); // gives the write made after the program back
          },
          0.3f, true },
        { "the host's own write into the controller, then a program a block chose, the value read while it waits and sent back once it applied",
          [] (OneParameter& p) {
              p.hostWrites (0.3f);
              p.block();
              p.chooseInBlock (0.35f);
              const auto read = p.hostReads();
              p.apply();
              p.block (read);
          },
          0.35f, true },
        { "read while a load is under way, sent back after it",
          [] (OneParameter& p) {
              p.sync.loadBegins();
              const auto read = p.hostReads();
              p.processor = p.controller = 0.35f;
              (void) p.sync.loadEnds();
              p.block (read);
          },
          0.35f, true },
        { "read behind a program, then a load, then the read sent back",
          [] (OneParameter& p) {
              p.chooseInBlock (0.35f);
              const auto read = p.hostReads();
              p.sync.programApplied(); // the load replaces the waiting choice
              p.sync.loadBegins();
              p.processor = p.controller = 0.5f;
              (void) p.sync.loadEnds();
              p.block (read);
          },
          0.65f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OneParameter p;
        c.steps (p);
        EXPECT_EQ (p.processor, c.processor);
        EXPECT_EQ (p.follow(), c.toldAgain);
        EXPECT_EQ (p.controller, p.processor) << "the controller shows what plays";
    }
}

// The controller's own reads (a notice's, a follow's) are no reads of the host's.
TEST (ControllerSyncNotice, TheControllersOwnReadsMarkNothing)
{
    OneParameter p;
    p.chooseInBlock (0.35f);
    p.sync.noticeSent (
        [&p] (int) {
            p.sync.hostReads (0, [&p] { return p.controller; });
            return p.controller;
        },
        false);
    p.sync.noticeDelivered();
    p.apply();
    p.block (0.65f);
    EXPECT_EQ (p.processor, 0.65f) << "a write of the value from before the program, after it, holds";
}

//==============================================================================
// While a component state load is under way no call that tells the host of values goes ahead: one
// asked for meanwhile is held and reported at the load's end, once; one under way when the load
// begins ends before the load goes on. Checked over generated interleavings of a thread making
// such calls and one loading.
TEST (ControllerSyncNotice, NoCallTellsTheHostOfValuesWhileALoadIsUnderWay)
{
    {
        PluginControllerSync sync;
        sync.resize (1);
        {
            const PluginControllerSync::ValuesCall call { &sync, 0, false };
            EXPECT_TRUE (call) << "no load: the call goes ahead";
        }
        sync.loadBegins();
        {
            const PluginControllerSync::ValuesCall restart { &sync, 4, false };
            const PluginControllerSync::ValuesCall edits { &sync, 0, true };
            EXPECT_FALSE (restart);
            EXPECT_FALSE (edits);
        }
        const auto held = sync.loadEnds();
        EXPECT_TRUE (held.restart);
        EXPECT_EQ (held.restartFlags, 4);
        EXPECT_TRUE (held.edits);
        sync.loadBegins();
        const auto none = sync.loadEnds();
        EXPECT_FALSE (none.restart || none.edits) << "what was held is reported once";
        const PluginControllerSync::ValuesCall noSync { nullptr, 0, false };
        EXPECT_TRUE (noSync);
    }

    // The load waits here for as long as a hang would take: only the order is checked.
    constexpr auto noBound = std::chrono::milliseconds (qel_test::hangLimitMs);
    for (std::uint32_t seed = 1; seed <= 200; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        PluginControllerSync sync;
        sync.resize (1);
        std::atomic<bool> callInside { false }, loadInside { false }, overlapped { false };
        std::atomic<int> callsHeld { 0 }, heldReported { 0 };
        std::atomic<bool> done { false };

        std::thread caller ([&] {
            std::minstd_rand random (seed);
            while (! done.load())
            {
                {
                    const PluginControllerSync::ValuesCall call { &sync, 1, false };
                    if (! call)
                    {
                        ++callsHeld;
                        continue;
                    }
                    callInside = true;
                    if (loadInside.load())
                        overlapped = true;
                    for (auto n = random() % 4; n > 0; --n)
                        std::this_thread::yield();
                    callInside = false;
                }
                std::this_thread::yield();
            }
        });

        std::minstd_rand random (seed * 7919u);
        for (int load = 0; load < 20; ++load)
        {
            sync.loadBegins (noBound);
            loadInside = true;
            if (callInside.load())
                overlapped = true;
            for (auto n = random() % 4; n > 0; --n)
                std::this_thread::yield();
            loadInside = false;
            if (sync.loadEnds().restart)
                ++heldReported;
            std::this_thread::yield();
        }
        done = true;
        caller.join();
        EXPECT_FALSE (overlapped.load()) << "a call told the host of values while a load was under way";
        EXPECT_LE (heldReported.load(), callsHeld.load());
        EXPECT_EQ (heldReported.load() > 0, callsHeld.load() > 0) << "a call held during a load is reported at its end";
    }
}

// A block finds the host's edit waiting and adopts it (the audio thread held between finding it
// and writing it to the processor), while the host's thread writes a program into the controller,
// or loads a state, which sets the parameter too. The host's thread waits for the block before it
// applies its values (held at the hand-off where it begins to wait until the block is over, so that
// the order is the same on a busy machine), so the program's or the load's value is the one the
// processor ends on, never the older edit's.
TEST (ControllerSyncNotice, AProgramOrALoadAppliesAfterTheBlockThatIsTakingItsChanges)
{
    struct Waits
    {
        std::atomic<bool> atHandOff { false }, blockOver { false };
        static void passing (int where, void* context)
        {
            auto& waits = *static_cast<Waits*> (context);
            if (where != static_cast<int> (PluginHandOff::blockTakingChanges))
                return;
            waits.atHandOff = true;
            qel_test::waitUntil ([&] { return waits.blockOver.load(); });
        }
    };

    for (const bool load : { false, true })
    {
        SCOPED_TRACE (load ? "a state load" : "a program written into the controller");
        OneParameter p;
        p.hostWrites (0.8f); // waits for a block
        Waits waits;
        PluginHandOffs::setHook (&Waits::passing, &waits);

        std::atomic<float> processor { p.processor };
        std::atomic<bool> adopting { false }, mayWrite { false };
        std::thread audio ([&] {
            p.sync.beginBlock();
            p.sync.adoptHostEdits ([&] (int, float value) {
                adopting = true;
                qel_test::waitUntil ([&] { return mayWrite.load(); });
                processor = value;
                return value;
            });
            waits.blockOver = true;
        });
        ASSERT_TRUE (qel_test::waitUntil ([&] { return adopting.load(); })) << "the block never adopted the edit";

        std::atomic<bool> applied { false };
        std::thread host ([&] {
            if (load)
                p.sync.loadBegins();
            else
                EXPECT_TRUE (p.sync.programWriteBegins (5));
            p.sync.clearHostEdits();
            p.sync.waitForBlockTakingChanges();
            processor = 0.35f; // the program's or the load's value
            if (load)
                p.sync.loadEnds();
            else
                p.sync.programWriteEnds();
            applied = true;
        });
        EXPECT_TRUE (qel_test::waitUntil ([&] { return waits.atHandOff.load() || applied.load(); }));
        EXPECT_TRUE (waits.atHandOff.load()) << "the host's thread did not wait for the block";
        mayWrite = true;
        audio.join();
        host.join();
        PluginHandOffs::setHook (nullptr, nullptr);
        EXPECT_EQ (processor.load(), 0.35f);
    }
}
