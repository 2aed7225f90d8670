// Where the self-test runner's JUnit report goes when its path names a descriptor, directly or
// through a link.

#include <gtest/gtest.h>

#include "SelftestSupport.h"
#include "support/CapturedOutput.h"

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

using namespace selftest;

// "--test-junit-path=/dev/stdout >> run.log": the report is appended through the descriptor, the log
// it had is kept, and no log file is made beside a descriptor (its lines go to standard output).
TEST (PluginTestsReportOutputs, AReportToADescriptorIsAppendedAndHasNoLogBesideIt)
{
    Scratch scratch;
    const auto log = scratch.file ("run.log");
    ASSERT_TRUE (log.replaceWithText ("earlier line\n", false, false, "\n"));
    const int appending = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND);
    ASSERT_GE (appending, 0);

    std::string logPath = "not asked";
    qel_test::CapturedOutput capturedOutput;
    {
        WatchedRunner runner (juce::StringArray { "--test-junit-path=/dev/fd/" + juce::String (appending) });
        logPath = runner.getLogPath();
        runner.queueTest (
            "S", "C", [] {}, false);
        runner.setTestsQueued();
    }
    const auto output = capturedOutput.take();
    ::close (appending);
    EXPECT_EQ (logPath, "");

    const auto written = readText (log);
    EXPECT_EQ (written.rfind ("earlier line\n<?xml", 0), 0u) << written.substr (0, 100);
    EXPECT_TRUE (contains (written, "<testsuites ")) << written;
    EXPECT_TRUE (contains (output, "TEST SUMMARY tests=1 failures=0 ")) << output;
    EXPECT_TRUE (contains (output, "TEST JUNIT   /dev/fd/")) << output;
}

// A JUnit path that is a link to a descriptor path is that descriptor for the crash handler too:
// the crash document is appended through it, and the file the shell appends to keeps what it had.
TEST (PluginTestsReportOutputs, ALinkToADescriptorGetsTheCrashDocumentAppended)
{
    Scratch scratch;
    const auto log = scratch.file ("run.log");
    const auto link = scratch.file ("report.xml");
    ASSERT_TRUE (log.replaceWithText ("earlier line\n", false, false, "\n"));

    EXPECT_EXIT (
        {
            const int appending = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND);
            const auto descriptorPath = "/dev/fd/" + juce::String (appending);
            if (appending < 0 || ::symlink (descriptorPath.toRawUTF8(), link.getFullPathName().toRawUTF8()) != 0)
                std::_Exit (3);
            PluginTests runner (juce::StringArray { "--test-junit-path=" + link.getFullPathName() });
            runner.queueTest (
                "Crash suite", "a<b case", [] { std::raise (SIGSEGV); }, true);
            runner.setTestsQueued();
            juce::Thread::sleep (20000);
            std::_Exit (0);
        },
        testing::KilledBySignal (SIGSEGV), "");

    EXPECT_EQ (readText (log), "earlier line\n" + PluginTests::buildCrashDocument ("Crash suite", "a<b case"));
    EXPECT_FALSE (scratch.file ("report.xml.log").exists());
}
