#pragma once

// A watchdog for tests whose threads may wait on each other for ever (a host's threads and a
// plug-in's, each holding a lock the other wants). The test counts its steps; when no step comes
// for the limit, the watchdog prints the stack of every thread of the process (gdb, on standard
// error), says which step the test was in, and aborts the process, so that the test fails with the
// stacks instead of hanging until CTest ends it. A test that finishes ends its watchdog at once: it
// waits for the test's end, never for a fixed time.
//
// The limit is QEL_HANG_WATCHDOG_SECONDS (300 when unset): five minutes without a step is a hang
// even on a busy machine, where a step (creating, playing and closing an instance) takes seconds.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace qel_test
{
class HangWatchdog
{
public:
    static constexpr int defaultLimitSeconds = 300;

    /** Starts watching; `name` says in the report which test hung. */
    explicit HangWatchdog (std::string nameToUse)
        : name (std::move (nameToUse)), limit (std::chrono::seconds (limitSeconds())), lastStep (Clock::now())
    {
        watcher = std::thread ([this] { watch(); });
    }

    /** The test ended (or is leaving on a failure): the watchdog stops at once. */
    ~HangWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        wake.notify_all();
        watcher.join();
    }

    /** The test made progress, and says what it does next (named in the report if it hangs there). */
    void step (std::string what)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++steps;
        lastStep = Clock::now();
        current = std::move (what);
    }

    /** QEL_HANG_WATCHDOG_SECONDS, or the default when it is unset; a value that is not a whole
        number of seconds from 1 to a day is reported and the default taken. */
    static int limitSeconds()
    {
        const char* text = std::getenv ("QEL_HANG_WATCHDOG_SECONDS");
        if (text == nullptr || *text == '\0')
            return defaultLimitSeconds;
        char* end = nullptr;
        const long seconds = std::strtol (text, &end, 10);
        if (*end != '\0' || seconds < 1 || seconds > 86400)
        {
            std::fprintf (stderr, "QEL_HANG_WATCHDOG_SECONDS=\"%s\" is not a number of seconds from 1 to 86400: %d s taken\n", text,
                          defaultLimitSeconds);
            return defaultLimitSeconds;
        }
        return (int) seconds;
    }

    HangWatchdog (const HangWatchdog&) = delete;
    HangWatchdog& operator= (const HangWatchdog&) = delete;

private:
    using Clock = std::chrono::steady_clock;

    void watch()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            const auto deadline = lastStep + limit;
            // Wakes for the test's end; a step only moves the deadline on, seen when it passes.
            wake.wait_until (lock, deadline, [&] { return finished; });
            if (finished)
                return;
            if (Clock::now() >= lastStep + limit)
                break;
        }
        const std::string where = current;
        const long count = steps;
        lock.unlock();

        std::fprintf (stderr, "\nWATCHDOG: %s made no progress for %d s after %ld steps, in: %s\nThe stack of every thread:\n",
                      name.c_str(), (int) std::chrono::duration_cast<std::chrono::seconds> (limit).count(), count, where.c_str());
        std::fflush (stderr);
        printEveryStack();
        std::fprintf (stderr, "WATCHDOG: %s hangs (no progress for %d s, in: %s); aborting the test\n", name.c_str(),
                      (int) std::chrono::duration_cast<std::chrono::seconds> (limit).count(), where.c_str());
        std::fflush (stderr);
        std::abort();
    }

    // gdb attached to this process prints every thread's stack on standard error. It is started
    // with posix_spawn (no fork of a process whose other threads hold locks) and given two minutes.
    static void printEveryStack()
    {
        // Where the kernel lets only a process's ancestors trace it, this one allows its debugger.
        [[maybe_unused]] const int allowed = prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const std::string pid = std::to_string (getpid());
        const char* const args[] = { "gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "set pagination off", "-ex", "set print thread-events off",
                                     "-ex", "thread apply all bt", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, 2, 1);
        pid_t debugger = -1;
        const int failed = posix_spawnp (&debugger, "gdb", &actions, nullptr, const_cast<char* const*> (args), environ);
        posix_spawn_file_actions_destroy (&actions);
        if (failed != 0)
        {
            std::fprintf (stderr, "WATCHDOG: cannot start gdb (error %d): no stacks\n", failed);
            return;
        }
        const auto giveUp = Clock::now() + std::chrono::minutes (2);
        int status = 0;
        while (waitpid (debugger, &status, WNOHANG) == 0)
        {
            if (Clock::now() > giveUp)
            {
                std::fprintf (stderr, "WATCHDOG: gdb did not finish in two minutes; stopped\n");
                kill (debugger, SIGKILL);
                waitpid (debugger, &status, 0);
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    }

    const std::string name;
    const Clock::duration limit;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    long steps = 0;
    Clock::time_point lastStep;
    std::string current = "starting";
    std::thread watcher;
};
} // namespace qel_test
