/*
 * Runs tasks through PluginProgressWindow in its two modes and checks results, threads and
 * lifetimes. With a display, runTask shows a modal window, keeps messages flowing and runs the
 * task on a worker; timers set up beforehand act on the window during that time. In a scripted run
 * there is no window and the task runs on the caller's thread, which is tested in child processes
 * because the mode depends on the command line.
 */
#include "PluginProgressWindow/PluginProgressWindow.h"
#include "PluginRunMode/PluginRunMode.h"
#include "support/GuiEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace juce
{
// JUCE defines these globals in its own sources; declaring them here lets a child process replace
// the command line before the run mode is queried.
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace
{
// One X server (or the display the tests were given) and one message manager for the whole
// program: the window path needs both.
const bool environments = qel_test::addDisplayAndGuiEnvironments();

// Presses the window's cancel button once the window is up.
void pressCancelAfter (PluginProgressWindow& window, int milliseconds)
{
    // Must be called before runTask, which blocks until the task ends; the timer then fires from
    // the message loop of the modal window. The window is captured by reference and has to outlive
    // the delay.
    juce::Timer::callAfterDelay (milliseconds, [&window] {
        auto* alert = window.getAlertWindow();
        for (auto* child : alert->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child))
                button->triggerClick();
    });
}

struct RecordingLogger : juce::Logger
{
    void logMessage (const juce::String& message) override { text += message + "\n"; }
    juce::String text;
};

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST (ProgressWindow, ACancelledTaskThatOverrunsTheAllowanceIsWaitedForAndJoinedBeforeItIsDestroyed)
{
    // What the task's function object sees of itself: it must never be destroyed while it runs.
    struct Tracker
    {
        // Atomic because the worker writes these flags while the test thread may read them.
        std::atomic<bool> running { false }, finished { false }, sawStopRequest { false };
        std::atomic<bool> destroyed { false }, destroyedWhileRunning { false };
    };
    struct Guard
    {
        std::shared_ptr<Tracker> tracker;
        ~Guard()
        {
            // Stored before destroyed is set, so whoever sees destroyed as true also sees a final
            // answer here.
            tracker->destroyedWhileRunning = tracker->running.load();
            tracker->destroyed = true;
        }
    };
    auto tracker = std::make_shared<Tracker>();
    RecordingLogger logger;
    juce::Logger::setCurrentLogger (&logger);

    const auto start = std::chrono::steady_clock::now();
    bool result = false;
    {
        PluginProgressWindow window ("long task ...");
        ASSERT_TRUE (window.hasWindow());
        pressCancelAfter (window, 300);

        auto guard = std::make_shared<Guard>();
        guard->tracker = tracker;
        // The task holds the guard by shared pointer, so copies of the function object share one
        // Guard, and its destructor runs only when the last copy goes.
        result = window.runTask ([guard, &window] {
            auto& t = *guard->tracker;
            t.running = true;
            // Ignores the stop request for longer than the allowance, as a stuck task would.
            const auto begin = std::chrono::steady_clock::now();
            while (secondsSince (begin) < PluginProgressWindow::stopAllowanceMs / 1000.0 + 1.5)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            // Read after the loop, when the cancel click and the whole allowance have passed, so
            // the stop request must be visible by now.
            t.sawStopRequest = window.threadShouldExit();
            t.running = false;
            t.finished = true;
            return true;
        });
        // Drops the test's own reference. Otherwise the guard would stay alive anyway, and the
        // check that the window keeps the task would prove nothing.
        guard.reset();

        EXPECT_TRUE (window.wasCancelled());
        EXPECT_TRUE (tracker->finished) << "runTask returns only after the task has ended";
        EXPECT_FALSE (tracker->destroyed) << "the task is kept until the window goes";
    }
    // JUCE does not own the current logger, so the pointer is cleared before the local logger goes
    // out of scope.
    juce::Logger::setCurrentLogger (nullptr);

    EXPECT_TRUE (result) << "the task's own result";
    EXPECT_TRUE (tracker->sawStopRequest);
    EXPECT_TRUE (tracker->destroyed);
    EXPECT_FALSE (tracker->destroyedWhileRunning);
    EXPECT_GE (secondsSince (start), PluginProgressWindow::stopAllowanceMs / 1000.0 + 1.5);
    EXPECT_TRUE (logger.text.contains ("did not stop within 10 s")) << logger.text;
}

TEST (ProgressWindow, ATaskRunsBehindTheModalWindowAndTwoRunsRunBothTasks)
{
    PluginProgressWindow window ("working ...");
    ASSERT_NE (window.getAlertWindow(), nullptr);

    std::atomic<bool> modalWhileRunning { false };
    std::thread::id taskThread;
    // Fires at 100 ms, inside the task's 300 ms sleep. The flag would stay false if runTask
    // blocked without dispatching messages.
    juce::Timer::callAfterDelay (100, [&] { modalWhileRunning = window.getAlertWindow()->isCurrentlyModal(); });
    EXPECT_TRUE (window.runTask ([&] {
        taskThread = std::this_thread::get_id();
        window.setStatusMessage ("halfway ...");
        EXPECT_DOUBLE_EQ (window.setProgress (0.5), 0.5);
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        return true;
    }));
    EXPECT_TRUE (modalWhileRunning);
    EXPECT_NE (taskThread, std::this_thread::get_id()) << "the task runs on the window's worker";
    EXPECT_FALSE (window.getAlertWindow()->isCurrentlyModal());
    EXPECT_FALSE (window.wasCancelled());

    int second = 0;
    // A second run on the same window must start its own task and return that task's false, not
    // the earlier true.
    EXPECT_FALSE (window.runTask ([&second] {
        ++second;
        return false;
    }));
    EXPECT_EQ (second, 1);
}

TEST (ProgressWindow, ATaskThatThrowsEndsTheWindowWithItsErrorText)
{
    PluginProgressWindow window ("failing ...");
    EXPECT_FALSE (window.runTask ([]() -> bool { throw std::runtime_error ("the disk went away"); }));
    EXPECT_EQ (window.getErrorText(), "the disk went away");
    // The exception is kept with its type after runTask has returned false, so the caller can
    // rethrow it on its own thread.
    EXPECT_THROW (window.rethrowTaskException(), std::runtime_error);
    EXPECT_FALSE (window.getAlertWindow()->isCurrentlyModal());

    // The next run starts clean.
    EXPECT_TRUE (window.runTask ([] { return true; }));
    EXPECT_TRUE (window.getErrorText().isEmpty());
    EXPECT_NO_THROW (window.rethrowTaskException());
}

namespace
{
// In a process of its own, started with the given switch: no window, every task inline.
[[noreturn]] void runInScriptedProcess (const char* option)
{
    // Static because the JUCE global keeps a pointer to this array until the process ends.
    static const char* arguments[] { "test_progresswindow", nullptr };
    arguments[1] = option;
    juce::juce_argv = arguments;
    juce::juce_argc = 2;

    bool ok = PluginRunMode::isScriptedRun();
    PluginProgressWindow window ("inline ...");
    ok = ok && ! window.hasWindow() && window.getAlertWindow() == nullptr;
    ok = ok && window.setProgress (0.25) == 0.25 && ! window.threadShouldExit();

    const auto caller = std::this_thread::get_id();
    int runs = 0;
    ok = ok && window.runTask ([&] { return ++runs == 1 && std::this_thread::get_id() == caller; });
    // The second task makes runs 2 and so returns false, which proves both that it ran and that
    // its result is passed on.
    ok = ok && ! window.runTask ([&] { return ++runs == 1; }) && runs == 2;
    ok = ok && ! window.runTask ([]() -> bool { throw std::logic_error ("inline failure"); });
    ok = ok && window.getErrorText() == "inline failure";
    // The parent sees only the exit code, so the checks are gathered in ok instead of using test
    // assertions.
    std::exit (ok ? 0 : 1);
}
} // namespace

TEST (ProgressWindowDeathTest, InTestCaptureAndSelfTestRunsTheTaskRunsInlineWithoutAWindow)
{
    // This style starts the test program afresh for the child instead of continuing from a fork,
    // which matters because the parent may already have threads running.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    for (const char* option : { "--test", "--captureName=intro", "--unit-tests" })
        EXPECT_EXIT (runInScriptedProcess (option), ::testing::ExitedWithCode (0), "") << option;
}
