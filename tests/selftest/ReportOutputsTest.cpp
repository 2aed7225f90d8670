// Where the self-test runner's JUnit report goes when its path names a descriptor.

#include <gtest/gtest.h>

#include "SelftestSupport.h"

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
    testing::internal::CaptureStdout();
    {
        WatchedRunner runner (juce::StringArray { "--test-junit-path=/dev/fd/" + juce::String (appending) });
        logPath = runner.getLogPath();
        runner.queueTest (
            "S", "C", [] {}, false);
        runner.setTestsQueued();
    }
    const auto output = testing::internal::GetCapturedStdout();
    ::close (appending);
    EXPECT_EQ (logPath, "");

    const auto written = readText (log);
    EXPECT_EQ (written.rfind ("earlier line\n<?xml", 0), 0u) << written.substr (0, 100);
    EXPECT_TRUE (contains (written, "<testsuites ")) << written;
    EXPECT_TRUE (contains (output, "TEST SUMMARY tests=1 failures=0 ")) << output;
    EXPECT_TRUE (contains (output, "TEST JUNIT   /dev/fd/")) << output;
}
