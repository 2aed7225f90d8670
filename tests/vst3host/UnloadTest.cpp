// A host unloads the module on its UI thread while it holds a lock of its own that its
// restartComponent takes, and the plug-in's message thread is inside that restartComponent,
// waiting for the lock (a DAW closing a session holds its session lock across the close of the
// last track and the unload of the module). The unload must not wait for that call without limit:
// the message thread is told to end and ends by itself once the host lets the call return, and
// what it runs on, the module's code included, stays until then (the host may dlclose the module
// at once). Under a watchdog that prints every thread's stack when a step hangs.

#include <gtest/gtest.h>

#include "support/HangWatchdog.h"
#include "vst3host/Vst3TestHost.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace unload
{
using namespace Steinberg;
using vst3host::Instance;

std::string testName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string (info->test_suite_name()) + "." + info->name();
}

using vst3host::threadId;
using vst3host::threadRuns;

using vst3host::moduleMapped;

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// The host's lock, which its restartComponent takes: the plug-in's message thread waits for it
// there while the test, as the host's UI thread, holds it.
struct HostLock
{
    std::timed_mutex lock;
    std::atomic<int> entered { 0 };
    std::atomic<long> waitingThread { 0 };

    // The instance's values-changed notices wait for the lock (no longer than a hang).
    void holdUpNotices (Instance& track)
    {
        track.handler.setRestartHook ([this] (int32 flags) {
            if ((flags & Vst::kParamValuesChanged) == 0)
                return false;
            waitingThread = threadId();
            ++entered;
            std::unique_lock<std::timed_mutex> held (lock, std::defer_lock);
            held.try_lock_for (std::chrono::milliseconds (qel_test::hangLimitMs));
            return true;
        });
    }
};

} // namespace unload

TEST (Vst3Unload, TheHostUnloadsTheModuleHoldingTheLockThatTheMessageThreadWaitsForInsideRestartComponent)
{
    using namespace unload;
    qel_test::HangWatchdog watchdog (testName());

    watchdog.step ("loading the module and opening its only instance");
    auto module = std::make_unique<vst3host::Module>();
    HostLock host;
    long messageThread = 0;
    double closeTook = 0.0, exitTook = 0.0;
    // The host keeps the closed instance's objects until the plug-in has let go of them.
    auto first = std::make_unique<Instance> (*module);
    {
        auto& track = *first;
        ASSERT_TRUE (vst3host::waitFor (track.handler.paramValuesChanged, 1));
        ASSERT_GT (track.parameterInfo ("Program").stepCount, 1);
        host.holdUpNotices (track);

        std::unique_lock<std::timed_mutex> session (host.lock);
        watchdog.step ("a program chosen: the message thread tells the host and waits for its lock");
        track.chooseProgramInBlocks (1);
        ASSERT_TRUE (vst3host::waitFor (host.entered, 1));
        messageThread = host.waitingThread.load();

        watchdog.step ("closing the last instance, the host's lock held");
        auto start = std::chrono::steady_clock::now();
        track.close();
        closeTook = secondsSince (start);

        watchdog.step ("ModuleExit, the host's lock held");
        start = std::chrono::steady_clock::now();
        module->exit();
        exitTook = secondsSince (start);

        watchdog.step ("dlclose, the host's lock held");
        module->unload();
        EXPECT_TRUE (threadRuns (messageThread)) << "the message thread was ended inside the host's call";
        EXPECT_TRUE (moduleMapped()) << "the module's code went while the message thread is to return into it";

        watchdog.step ("the host lets its lock go: the message thread returns from restartComponent");
        session.unlock();
        ASSERT_TRUE (vst3host::eventually ([&] { return ! threadRuns (messageThread); }))
            << "the message thread went on after the call it was told to end in";
    }

    // The host loads the module again: its instances get a message thread again.
    watchdog.step ("loading the module again");
    module = std::make_unique<vst3host::Module>();
    {
        Instance next (*module);
        EXPECT_TRUE (vst3host::waitFor (next.handler.paramValuesChanged, 1)) << "no message thread ran the set-up's notice";
        next.chooseProgramInBlocks (2);
        EXPECT_TRUE (vst3host::eventually ([&] { return vst3host::programIsCurrent (next, 2); }));
        watchdog.step ("closing the instance of the second load");
        next.close();
        ASSERT_TRUE (next.waitUntilHandlerIsLetGo());
    }
    // What the instance closed under the host's lock left to the message thread (letting go of
    // its parts) went once a message thread ran again.
    EXPECT_TRUE (first->waitUntilHandlerIsLetGo());
    first.reset();
    watchdog.step ("ModuleExit with nothing held up");
    EXPECT_TRUE (module->exit());
    module->unload();
    std::cout << "with the host's lock held, the close took " << closeTook << " s and ModuleExit " << exitTook << " s\n";
}
