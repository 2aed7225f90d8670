// When the controller takes a change of the host's own queue, the host is told of it (a values-changed
// notice) only where a notice it read raced the change: read since the block before the change's
// began, and not replaced by an edit of the host's own since. A read the host's later edit replaced
// tells it nothing on a later change: a host that reads its controls on every notice and sends back
// what it read would send that read back after a write of its own.
//
// Checked on the controller sync alone, a step at a time: a controller value, the processor's value,
// the host's notices, writes and blocks, in the orders a host and the plug-in's message thread meet.

#include <gtest/gtest.h>

#include <PluginControllerSync/PluginControllerSync.h>

#include <functional>
#include <optional>
#include <string>

namespace
{
// One parameter: what the controller shows and what the processor holds.
struct OneParameter
{
    OneParameter() { sync.resize (1); }

    // A block, with the host's queue bringing a value or nothing; a value the host wrote into the
    // controller alone reaches the processor with it.
    void block (std::optional<float> queued = std::nullopt)
    {
        sync.beginBlock();
        if (queued)
        {
            sync.queueArriving (0, *queued, false);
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
    // it: a value the processor holds already waits for nothing).
    void hostWrites (float value)
    {
        controller = value;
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

    PluginControllerSync sync;
    float controller = 0.65f, processor = 0.65f;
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
