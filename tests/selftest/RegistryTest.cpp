/*
 * Collects start functions in a registry and checks what reaches a test runner when the registry
 * is started. Each helper queues one pool case under the suite "Registered", and one of them
 * throws after queueing. The first test only reads the stored list; the other two pass a
 * WatchedRunner to startAllTests and then compare its results, with standard output captured until
 * the run is over.
 */
#include <gtest/gtest.h>

#include "PluginUnitTestRegistry/PluginUnitTestRegistry.h"
#include "SelftestSupport.h"
#include "support/CapturedOutput.h"

#include <stdexcept>

using namespace selftest;

namespace
{
void queueOne (PluginTests* runner)
{
    runner->queueTest (
        "Registered", "one", [] {}, true);
}

void throwWhileQueueing (PluginTests* runner)
{
    runner->queueTest (
        "Registered", "queued before the throw", [] {}, true);
    // Comes after a case is queued, so the test can tell a starter that fails halfway from one
    // that queued nothing: the earlier case must still run.
    throw std::runtime_error ("suite data missing");
}

void queueAnother (PluginTests* runner)
{
    runner->queueTest (
        "Registered", "another", [] {}, true);
}
} // namespace

TEST (PluginUnitTestRegistry, IgnoresNullAndRepeatedStarters)
{
    PluginUnitTestRegistry registry;
    registry.addStarter (&queueOne);
    registry.addStarter (nullptr);
    registry.addStarter (&queueOne);
    registry.addStarter (&queueAnother);
    EXPECT_EQ (registry.getStarters(), (std::vector<PluginUnitTestRegistry::Starter> { &queueOne, &queueAnother }));
}

TEST (PluginUnitTestRegistry, AnEmptyRegistryStillGivesOnePassingCaseAndAReport)
{
    qel_test::CapturedOutput capturedOutput;
    WatchedRunner runner (juce::StringArray {});
    // No wait and no setTestsQueued call follows, so the single case and its report have to be
    // complete when startAllTests returns.
    PluginUnitTestRegistry().startAllTests (&runner);
    const auto output = capturedOutput.take();

    EXPECT_EQ (runner.finishedCount, 1);
    const auto results = runner.getResults();
    ASSERT_EQ (results.size(), 1u);
    ASSERT_EQ (results.at ("Tonlane").size(), 1u);
    EXPECT_TRUE (results.at ("Tonlane").find ("No unit test suites registered")->second.passed);
    EXPECT_NE (output.find ("TEST SUMMARY tests=1 failures=0 "), std::string::npos);
}

TEST (PluginUnitTestRegistry, AStarterThatThrowsIsReportedAndTheRunStillCompletes)
{
    qel_test::CapturedOutput capturedOutput;
    WatchedRunner runner (juce::StringArray { "--test-thread-count=2" });
    PluginUnitTestRegistry registry;
    registry.addStarter (&throwWhileQueueing);
    // Added after the throwing starter, so its case proves that the loop goes on.
    registry.addStarter (&queueAnother);
    registry.startAllTests (&runner);
    ASSERT_TRUE (runner.waitForEnd());
    capturedOutput.take();

    const auto results = runner.getResults();
    // Two cases: the one queued before the throw and the one from the second starter.
    EXPECT_EQ (results.at ("Registered").size(), 2u);
    const auto& failed = results.at ("Tonlane").find ("Test starter 1")->second;
    EXPECT_FALSE (failed.passed);
    EXPECT_EQ (failed.message, "The test starter threw while queueing: suite data missing");
}
