/*
 * Checks two promises the parameter store makes to time-critical callers. Setting values and
 * notifying listeners must not allocate, which is measured by counting allocations around a series
 * of setter calls. Removing a listener must block while a notification to it is still running, so
 * that it can be destroyed once the removal returns. That second test parks a notification on one
 * thread, starts the removal on another and then lets both finish in a controlled order.
 */
#include "ParamsTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>

#include "support/AllocationCounter.h"
#include "support/WaitLimit.h"

QEL_DEFINE_ALLOCATION_COUNTER()

TEST (RealTimeSafety, SettersAndNotificationsAllocateNothing)
{
    LoudnessParams store;
    RecordingListener listener;
    // Room is reserved before counting starts; otherwise the listener's own growing list would be
    // counted against the store.
    listener.changes.reserve (16);
    ScopedListener registration { store, listener };
    store.setFloatRange (paramIndex (PluginParamFloat::attackMs), 0.0f, 3000.0f, 0.01f);
    store.setSampleRate (48000.0f);

    // Counting starts after construction, registration and range setup, which are free to
    // allocate.
    CountAllocations counter;
    // 5000 lies above the 3000 maximum set earlier, so this call also takes the out-of-range path.
    store.setFloat (PluginParamFloat::attackMs, false, nullptr, 5000.0f);
    store.setInt (PluginParamInt::blockSizeUnits, 2, true, nullptr);
    store.setBool (PluginParamBool::bypass, true, false, nullptr);
    store.setFloat (PluginParamFloat::attackMs, false, nullptr, 5000.0f); // unchanged
    const auto block = store.getBlocksize();
    store.processedSamples.fetch_add (block);

    EXPECT_EQ (counter.count(), 0);
    // Four setter calls give three notifications: attackMs, blockSizeUnits and bypass. The
    // repeated attackMs call changes nothing and stays silent.
    EXPECT_EQ (listener.changes.size(), 3u);

    // The counter does see allocations: registering a listener grows the list.
    RecordingListener other;
    store.addListener (&other);
    EXPECT_GT (counter.count(), 0);
    store.removeListener (&other);
}

TEST (RealTimeSafety, RemovedListenerIsNeverCalledAfterRemoveReturns)
{
    using namespace std::chrono_literals;

    // A listener that parks inside its notification until released.
    struct Parking : PluginParamsListener
    {
        // The mutex guards inside and release, and the one condition variable signals both ways:
        // that the callback has been entered, and that it may leave.
        std::mutex m;
        std::condition_variable cv;
        bool inside = false, release = false;
        std::atomic<int> calls { 0 };

        void paramFloatChanged (int, bool, float, float) override
        {
            ++calls;
            std::unique_lock<std::mutex> lock (m);
            inside = true;
            cv.notify_all();
            cv.wait (lock, [this] { return release; });
        }
    } parking;

    LoudnessParams store;
    store.addListener (&parking);

    // The callback runs inside setFloat on this thread, so the call cannot return until release is
    // set.
    auto notifier = std::async (std::launch::async, [&] { store.setFloat (PluginParamFloat::ditherStrength, false, nullptr, 0.5f); });

    {
        std::unique_lock<std::mutex> lock (parking.m);
        // Removal must not start before the callback is known to be running, or it could finish
        // first and prove nothing.
        ASSERT_TRUE (parking.cv.wait_for (lock, std::chrono::milliseconds (qel_test::hangLimitMs), [&] { return parking.inside; }));
    }

    // Removal has to wait for the running notification.
    auto remover = std::async (std::launch::async, [&] { store.removeListener (&parking); });
    EXPECT_EQ (remover.wait_for (100ms), std::future_status::timeout);

    {
        std::lock_guard<std::mutex> lock (parking.m);
        parking.release = true;
    }
    parking.cv.notify_all();

    ASSERT_EQ (notifier.wait_for (std::chrono::milliseconds (qel_test::hangLimitMs)), std::future_status::ready);
    ASSERT_EQ (remover.wait_for (std::chrono::milliseconds (qel_test::hangLimitMs)), std::future_status::ready);

    // 0.75 differs from the 0.5 set before, so a listener still registered would be called and
    // raise the count to 2.
    store.setFloat (PluginParamFloat::ditherStrength, false, nullptr, 0.75f);
    EXPECT_EQ (parking.calls.load(), 1);
}
