// A host process that exits with the plug-in's module still loaded: after an unload that could not
// finish (the message thread held inside the host's restartComponent by the lock the unloading host
// held), and without any unload, an instance open and playing with a program just queued. Each run
// is a child process of its own that exits as the host does; the rule is that nothing of JUCE or of
// an instance is destroyed or run by the process's exit handlers once JUCE's own static objects may
// be gone. A handler the child registers before it loads the module runs after every static object
// of the module has gone: it checks there that JUCE was not shut down by the exit (which would
// delete what the instance left on the message queue), and lets the message thread return from the
// host's call only then, the latest moment a slow exit gives it.

#include <gtest/gtest.h>

#include "vst3host/Vst3TestHost.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace processexit
{
using namespace Steinberg;
using vst3host::Instance;

// How the child ends when something went wrong (0 when nothing did).
enum Ending
{
    setUpFailed = 2,
    calledTheHostAfterTheExitBegan = 4,
    shutJuceDownAtTheExit = 5,
    hung = 6
};

// The children each test starts: enough to show the fault on the code before the fix on a quiet
// machine; QEL_EXIT_CHILDREN asks for more.
int children (int byDefault)
{
    const char* text = std::getenv ("QEL_EXIT_CHILDREN");
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : byDefault;
}

// A handler of the process's exit that runs after every static object of a module loaded after it
// was registered: registered before the module is loaded.
std::function<void()>*& lateAtExit()
{
    static std::function<void()>* handler = nullptr;
    return handler;
}

void registerLateAtExit (std::function<void()> handler)
{
    lateAtExit() = new std::function<void()> (std::move (handler)); // kept: the process ends
    std::atexit ([] { (*lateAtExit())(); });
}

// The system call a thread of this process waits in (-1: it runs, or has ended).
long systemCallOf (long thread)
{
    std::ifstream file ("/proc/self/task/" + std::to_string (thread) + "/syscall");
    std::string first;
    if (! (file >> first) || first == "running")
        return -1;
    return std::atol (first.c_str());
}

// The threads of this process that run now, by id, with their names.
std::map<long, std::string> runningThreads()
{
    std::map<long, std::string> threads;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (task.path() / "comm");
        std::string name;
        std::getline (comm, name);
        threads[std::atol (task.path().filename().c_str())] = name;
    }
    return threads;
}

// The host's restartComponent for a values-changed notice waits on the plug-in's message thread until
// the host lets it go, as a host's waits for a lock its closing or exiting thread holds. Kept for
// the rest of the process.
struct HeldNotice
{
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false, returned = false;
    long thread = 0;
    std::atomic<int> callsAfterRelease { 0 };

    void install (Instance& track)
    {
        track.handler.setRestartHook ([this] (int32 flags) {
            std::unique_lock<std::mutex> lock (mutex);
            if (released)
            {
                ++callsAfterRelease;
                return true;
            }
            if ((flags & Vst::kParamValuesChanged) == 0 || held)
                return false;
            held = true;
            thread = vst3host::threadId();
            changed.notify_all();
            changed.wait_for (lock, std::chrono::milliseconds (qel_test::hangLimitMs), [this] { return released; });
            returned = true;
            return true;
        });
    }

    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (qel_test::hangLimitMs), [this] { return held; });
    }

    void release()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        released = true;
        changed.notify_all();
    }
};

// Runs `childCount` children of the statement and says how many ended otherwise than with 0.
template <typename Child>
void runChildren (const char* what, int childCount, Child&& child)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < childCount; ++i)
    {
        const int before = result->total_part_count();
        EXPECT_EXIT (child(), ::testing::ExitedWithCode (0), "") << what << ", child " << i;
        failed += result->total_part_count() > before ? 1 : 0;
    }
    std::cout << what << ": " << failed << " of " << childCount << " exits went wrong\n";
}
} // namespace processexit

// The host closes the last instance and unloads the module holding the lock that the message
// thread's restartComponent waits for; the unload gives up at its bound, the host lets the lock go,
// the message thread ends, and the host exits. What the unload could not shut down stays untouched
// through the exit: JUCE is not shut down there, so the instance's parts left on the message queue
// are not deleted after JUCE's static objects may have gone.
TEST (Vst3Exit, AfterAnUnloadThatCouldNotFinishTheExitLeavesWhatItLeftAlone)
{
    using namespace processexit;
    runChildren ("exit after an unload that could not finish", children (4), [] {
        // JUCE's timer threads at the exit's start: JUCE's shut-down ends the plug-in's first of
        // all, before it deletes the message queue and with it what the instance left there.
        std::map<long, std::string> threadsAtTheExit;
        Instance* track = nullptr;
        registerLateAtExit ([&] {
            const auto now = runningThreads();
            bool ended = false;
            for (const auto& [id, name] : threadsAtTheExit)
                if (now.count (id) == 0)
                {
                    std::cerr << "the thread \"" << name << "\" ended during the exit\n";
                    ended = true;
                }
            std::_Exit (ended ? shutJuceDownAtTheExit : 0);
        });

        auto* module = new vst3host::Module(); // a load of the child's own, kept
        track = new Instance (*module);        // the host frees its objects once the plug-in let go
        auto* notice = new HeldNotice();
        if (! vst3host::waitFor (track->handler.paramValuesChanged, 1))
            std::_Exit (setUpFailed);
        notice->install (*track);

        track->chooseProgramInBlocks (1);
        if (! notice->waitUntilHeld())
            std::_Exit (setUpFailed);
        track->close();
        module->exit();
        module->unload();
        if (! vst3host::threadRuns (notice->thread))
        {
            std::cerr << "the message thread ended inside the host's call: the unload did not give up\n";
            std::_Exit (setUpFailed);
        }

        notice->release();
        if (! vst3host::eventually ([&] { return ! vst3host::threadRuns (notice->thread); }))
            std::_Exit (hung);
        for (const auto& [id, name] : runningThreads())
            if (name == "JUCE Timer")
                threadsAtTheExit[id] = name;
        if (threadsAtTheExit.empty())
        {
            std::cerr << "no JUCE timer thread runs: the exit cannot be checked\n";
            std::_Exit (setUpFailed);
        }
        std::exit (0);
    });
}

// The host exits without unloading the module, an instance open and playing, a program just
// queued while the message thread is inside restartComponent for the one before. The message
// thread returns from that call only once the module's static objects have gone: it must not come
// back into the plug-in or JUCE then (the next program's notice would follow, touching JUCE's
// destroyed statics on the way).
TEST (Vst3Exit, WithoutUnloadAnInstancePlayingItsMessageThreadDoesNotComeBackIntoThePlugInAtTheExit)
{
    using namespace processexit;
    runChildren ("exit without an unload, playing, a program queued", children (4), [] {
        HeldNotice* notice = nullptr;
        Instance* track = nullptr;
        registerLateAtExit ([&] {
            notice->release();
            // The thread comes back with the next program's notice, or stays where it returned
            // to, waiting for the rest of the process, or ends.
            const bool settled = qel_test::waitUntil ([&] {
                if (notice->callsAfterRelease.load() > 0 || ! vst3host::threadRuns (notice->thread))
                    return true;
                const std::lock_guard<std::mutex> lock (notice->mutex);
                return notice->returned && systemCallOf (notice->thread) == __NR_pause;
            });
            if (notice->callsAfterRelease.load() > 0)
            {
                std::cerr << "the message thread called the host again after the module's static objects had gone\n";
                std::_Exit (calledTheHostAfterTheExitBegan);
            }
            if (! settled)
                std::_Exit (hung);
            track->stopPlaying();
            std::_Exit (0);
        });

        auto* module = new vst3host::Module();
        track = new Instance (*module);
        notice = new HeldNotice();
        if (! vst3host::waitFor (track->handler.paramValuesChanged, 1))
            std::_Exit (setUpFailed);
        notice->install (*track);
        const auto program = track->parameterInfo ("Program");

        track->startPlaying (256);
        track->handler.queue (program.id, 1.0 / program.stepCount);
        if (! notice->waitUntilHeld())
            std::_Exit (setUpFailed);
        track->handler.queue (program.id, 2.0 / program.stepCount);
        track->waitUntilDelivered();
        std::exit (0); // playing
    });
}
