// What an edit controller's calls into the host keep, and the plug-in's own edits on their way to
// the host.

#include "PluginHostCallGuard/PluginHostCallGuard.h"
#include "PluginHostEditQueue/PluginHostEditQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
// An object counted as the SDK counts its controller: the release that leaves 0 deletes it.
struct Counted
{
    int count = 1;
    int deleted = 0;

    void release()
    {
        if (PluginHostCallGuard::dropReference (count) == 0)
            ++deleted;
    }
};
} // namespace

// A call keeps the controller while it lasts, also when the host's call throws; once the last
// reference is gone (the controller is being deleted) no call takes one again.
TEST (HostCallGuard, ACallKeepsTheControllerUntilItEndsAndNoneKeepsOneThatIsGoing)
{
    Counted controller;
    ASSERT_TRUE (PluginHostCallGuard::retainUnlessGoing (controller.count));
    try
    {
        const PluginHostCallGuard::Kept<Counted> call (controller);
        controller.release(); // the host lets go meanwhile
        EXPECT_EQ (controller.deleted, 0) << "the controller went under a call that keeps it";
        throw std::runtime_error ("the host's call threw");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_EQ (controller.deleted, 1) << "the call's reference outlived the call";
    EXPECT_FALSE (PluginHostCallGuard::retainUnlessGoing (controller.count));
    EXPECT_EQ (controller.count, 0);
}

namespace
{
// Holds each releasing thread after its change of the count until all of them have changed it: a
// release that read the count again after its change (the SDK's own count on Linux does) would
// find 0 on every thread.
constexpr int releasingThreads = 8;
std::atomic<int> dropsMade { 0 };

void waitForEveryDrop()
{
    ++dropsMade;
    while (dropsMade.load() < releasingThreads)
        std::this_thread::yield();
}
} // namespace

// Releases on several threads at once leave exactly one of them with the last reference, also when
// every release has changed the count before any of them reads what it left.
TEST (HostCallGuard, ReleasesOnManyThreadsAtOnceDeleteOnce)
{
    constexpr int rounds = 50;
    for (const bool heldAfterTheDrop : { false, true })
        for (int round = 0; round < rounds; ++round)
        {
            int count = 1;
            for (int i = 1; i < releasingThreads; ++i)
                PluginHostCallGuard::addReference (count);
            dropsMade = 0;
            PluginHostCallGuard::afterDropHook() = heldAfterTheDrop ? &waitForEveryDrop : nullptr;
            std::atomic<int> lastReleases { 0 };
            std::atomic<bool> go { false };
            std::vector<std::thread> releasing;
            for (int i = 0; i < releasingThreads; ++i)
                releasing.emplace_back ([&] {
                    while (! go.load())
                        std::this_thread::yield();
                    if (PluginHostCallGuard::dropReference (count) == 0)
                        ++lastReleases;
                });
            go = true;
            for (auto& thread : releasing)
                thread.join();
            PluginHostCallGuard::afterDropHook() = nullptr;
            ASSERT_EQ (lastReleases.load(), 1) << "round " << round << (heldAfterTheDrop ? ", every release held after its drop" : "");
            ASSERT_EQ (count, 0);
        }
}

// The plug-in's edits reach the host in the order they were made, one delivery posted at a time;
// a delivery that could not be posted leaves the next edit to post one.
TEST (HostEditQueue, EditsKeepTheirOrderAndOneDeliveryIsPostedAtATime)
{
    using Edit = PluginHostEditQueue::Edit;
    PluginHostEditQueue queue;
    EXPECT_TRUE (queue.add ({ Edit::begin, 7, 0.0 }));
    EXPECT_FALSE (queue.add ({ Edit::perform, 7, 0.25 }));
    EXPECT_FALSE (queue.add ({ Edit::end, 7, 0.0 }));

    const auto taken = queue.take();
    ASSERT_EQ (taken.size(), 3u);
    EXPECT_EQ (taken[0].kind, Edit::begin);
    EXPECT_EQ (taken[1].kind, Edit::perform);
    EXPECT_DOUBLE_EQ (taken[1].value, 0.25);
    EXPECT_EQ (taken[2].kind, Edit::end);
    EXPECT_TRUE (queue.take().empty());

    EXPECT_TRUE (queue.add ({ Edit::perform, 8, 0.5 })) << "a taken delivery left no post for the next edit";
    queue.postFailed();
    EXPECT_TRUE (queue.add ({ Edit::perform, 8, 0.75 })) << "a failed post left the next edit without one";
    EXPECT_EQ (queue.take().size(), 2u);
}

// A delivery that could not send all it took puts the rest back ahead of the edits that came since:
// the host still gets every edit, in the order they were made.
TEST (HostEditQueue, EditsADeliveryCouldNotSendGoBackAheadOfNewerOnes)
{
    using Edit = PluginHostEditQueue::Edit;
    PluginHostEditQueue queue;
    queue.add ({ Edit::begin, 3, 0.0 });
    queue.add ({ Edit::perform, 3, 0.5 });
    queue.add ({ Edit::end, 3, 0.0 });
    auto taken = queue.take();
    EXPECT_TRUE (queue.add ({ Edit::begin, 4, 0.0 }));
    // The first edit reached the host; the thread ended there.
    EXPECT_FALSE (queue.putBack ({ taken.begin() + 1, taken.end() })) << "a second delivery was posted beside the first";
    const auto next = queue.take();
    ASSERT_EQ (next.size(), 3u);
    EXPECT_EQ (next[0].kind, Edit::perform);
    EXPECT_EQ (next[1].kind, Edit::end);
    EXPECT_EQ (next[2].id, 4u);
}

// While a state loads, a delivery finds the edits held back and leaves them waiting; the load drops
// the values it replaces but keeps every gesture, and its end posts one delivery for what waited.
TEST (HostEditQueue, EditsHeldForALoadGoAfterItWithTheirGesturesWhole)
{
    using Edit = PluginHostEditQueue::Edit;
    PluginHostEditQueue queue;
    EXPECT_TRUE (queue.add ({ Edit::begin, 5, 0.0 }));
    queue.add ({ Edit::perform, 5, 0.25 });
    queue.dropValues();     // the load begins
    queue.deliveryBegins(); // the posted delivery runs while it is under way, and leaves them
    EXPECT_TRUE (queue.add ({ Edit::end, 5, 0.0 })) << "an edit during the load found a delivery still marked as posted";
    queue.deliveryBegins();
    EXPECT_TRUE (queue.resume()) << "the load's end posted nothing";
    EXPECT_FALSE (queue.resume()) << "a second delivery was posted beside the first";
    EXPECT_FALSE (queue.add ({ Edit::perform, 6, 0.5 }));

    const auto taken = queue.take();
    ASSERT_EQ (taken.size(), 3u);
    EXPECT_EQ (taken[0].kind, Edit::begin);
    EXPECT_EQ (taken[1].kind, Edit::end);
    EXPECT_EQ (taken[2].kind, Edit::perform);
    EXPECT_DOUBLE_EQ (taken[2].value, 0.5) << "an edit made after the load was dropped";
}
