// A self-test run's file jobs and the other cases that share the message thread with them.

#include "LoudnessTest/LoudnessTest.h"
#include "PluginProgressWindow/PluginProgressWindow.h"
#include "selftest/SelftestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace juce
{
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace
{
/** The table teardown case's failure text, "" when it passed. */
std::string teardownCaseFailure()
{
    return selftest::caseFailureText ([] {
        LoudnessTest fixture (optimizationTestType);
        fixture.runTableAccessibilityTeardownTest();
    });
}

/** The table teardown case run on a thread of its own, as the runner's workers run it, while
    this (the message) thread dispatches its messages; its failure text, "" when it passed. */
std::string runTeardownCaseBesideTheMessageLoop()
{
    std::string failure;
    std::atomic<bool> done { false };
    std::thread worker ([&] {
        failure = teardownCaseFailure();
        done = true;
    });
    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    worker.join();
    return failure;
}

// In a process of its own started as a self-test run: a file job (the progress window's task, as
// opening a file runs it) hands the table teardown case's work to the message thread, as a case
// running beside the job does. With a modal window up, its nested loop ran that work behind the
// window, which refused the table's cell the accessibility focus.
[[noreturn]] void runTeardownCaseDuringAFileJob()
{
    static const char* const arguments[] { "test_progresswindow", "--unit-tests" };
    juce::juce_argv = arguments;
    juce::juce_argc = 2;

    PluginProgressWindow window ("loading audio source ...");
    int modalDuringJob = -1;
    std::string failure = "the case did not run";
    const bool ran = window.runTask ([&] {
        modalDuringJob = juce::ModalComponentManager::getInstance()->getNumModalComponents();
        failure = teardownCaseFailure();
        return true;
    });

    std::fprintf (stderr, "modal components during the job: %d; case failure: \"%s\"\n", modalDuringJob, failure.c_str());
    std::fflush (stderr);
    // Ends here, with the message manager and the engine's shared objects still up: their
    // process-exit teardown is not what this checks.
    std::_Exit (ran && modalDuringJob == 0 && failure.empty() ? 0 : 1);
}
} // namespace

TEST (SelfTestFileJobDeathTest, TheTableTeardownCasePassesWhileAnotherCaseRunsAFileJob)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (runTeardownCaseDuringAFileJob(), ::testing::ExitedWithCode (0), "");
}

TEST (SelfTestFileJob, TheTableTeardownCaseNamesAModalWindowThatRefusesItTheFocus)
{
    EXPECT_EQ (runTeardownCaseBesideTheMessageLoop(), "");

    juce::Component modal;
    modal.setSize (200, 100);
    modal.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    modal.setVisible (true);
    modal.enterModalState (false);
    const auto failure = runTeardownCaseBesideTheMessageLoop();
    modal.exitModalState (0);
    EXPECT_TRUE (selftest::contains (failure, "Test failure: !tableBlockedByModalWindow")) << failure;
}
