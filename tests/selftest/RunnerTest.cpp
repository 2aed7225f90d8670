// The self-test runner: options, the case lines, the final report, completion and shutdown.

#include <gtest/gtest.h>

#include "PluginMessageThread/PluginMessageThread.h"
#include "PluginTestThreadContext/PluginTestThreadContext.h"
#include "SelftestSupport.h"
#include "support/CapturedOutput.h"
#include "support/WaitLimit.h"

#include <stdexcept>
#include <thread>

using namespace selftest;

TEST (PluginTestsOptions, AreReadFromTheFirstMatchingArgument)
{
    // The second argument is the thread count for a command line that gives none; here 5 wins over
    // 2. Of the two filters the first counts. Only the first "=" parts name from value, so the
    // path keeps its own "=", and "--test-substrx" must not pass for "--test-substr".
    const auto options = PluginTests::parseOptions ({ "file.wav", "--test-substr=Common", "--test-substr=Null",
                                                      "--test-thread-count=5", "--test-auto-close",
                                                      "--test-junit-path=/tmp/a=b.xml", "--test-substrx=no" },
                                                    2);
    EXPECT_EQ (options.filter, "Common");
    EXPECT_EQ (options.threadCount, 5);
    EXPECT_TRUE (options.autoClose);
    EXPECT_EQ (options.junitPath, "/tmp/a=b.xml");
    EXPECT_TRUE (options.warnings.empty());

    // An option name without "=" sets nothing, so the filter stays empty and the thread count is
    // the default of 3.
    const auto defaults = PluginTests::parseOptions ({ "--test-substr", "--unit-tests" }, 3);
    EXPECT_EQ (defaults.filter, "");
    EXPECT_EQ (defaults.threadCount, 3);
    EXPECT_FALSE (defaults.autoClose);
    EXPECT_EQ (defaults.junitPath, "");
    EXPECT_GE (PluginTests::getDefaultThreadCount(), 1);
}

TEST (PluginTestsOptions, ThreadCountReadsALeadingNumberAndNeverGivesAPoolWithoutWorkers)
{
    struct Case
    {
        const char* value;
        int threads;
        bool warned;
    };
    // The value is read as a leading number and held within 1 to 256. A warning is due when the
    // number was moved into that range or when there was none to read: "3x" gives 3 silently,
    // "257" gives 256 with a warning, "x3" gives 1 with a warning. The twenty-digit values do not
    // fit in 64 bits and must end at the nearer limit instead of wrapping round.
    const Case cases[] {
        { "3x", 3, false },
        { " +4", 4, false },
        { "1", 1, false },
        { "0", 1, true },
        { "-1", 1, true },
        { "", 1, true },
        { "x3", 1, true },
        { "256", 256, false },
        { "257", 256, true },
        { "99999999999999999999", 256, true },
        { "-99999999999999999999", 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // The default of 2 is not among the expected counts, so a row that wrongly fell back to it
        // would fail.
        const auto options = PluginTests::parseOptions ({ juce::String ("--test-thread-count=") + c.value }, 2);
        EXPECT_EQ (options.threadCount, c.threads);
        // Has to be an ASSERT, because the next check reads warnings[0].
        ASSERT_EQ (options.warnings.size(), c.warned ? 1u : 0u);
        if (c.warned)
        {
            EXPECT_NE (options.warnings[0].find (std::string ("--test-thread-count=") + c.value), std::string::npos);
        }
    }
}

TEST (PluginTestsRun, ReportsEveryCaseAndEndsWithOneSummary)
{
    Scratch scratch;
    const auto junit = scratch.file ("j.xml");
    // Starts before the runner exists and is read after it is gone, so a line printed at any point
    // of its life would be caught.
    qel_test::CapturedOutput capturedOutput;
    {
        WatchedRunner runner (juce::StringArray { "--test-thread-count=2", "--test-junit-path=" + junit.getFullPathName() });
        runner.queueTest (
            "Harness", "pass", [] {}, true);
        runner.queueTest (
            "Harness", "assertion",
            [] {
                // Acts like a failed product assertion: the detailed text goes into the thread's
                // context, then an exception with a shorter text is thrown. The result must carry
                // the context text, not what().
                PluginTestThreadContext::get() = "Test failure: value == 1\n  File: a.cpp\n";
                throw std::runtime_error ("value == 1");
            },
            true);
        runner.queueTest (
            "Harness", "standard", [] { throw std::runtime_error ("plain failure"); }, true);
        // An int has no what(), so the runner has to supply a message of its own.
        runner.queueTest (
            "Harness", "other", [] { throw 42; }, true);
        runner.setTestsQueued();
        ASSERT_TRUE (runner.waitForEnd());

        const auto results = runner.getResults().at ("Harness");
        ASSERT_EQ (results.size(), 4u);
        EXPECT_TRUE (results.find ("pass")->second.passed);
        EXPECT_EQ (results.find ("pass")->second.message, "");
        EXPECT_EQ (results.find ("assertion")->second.message, "Test failure: value == 1\n  File: a.cpp\n");
        EXPECT_EQ (results.find ("standard")->second.message, "plain failure");
        EXPECT_EQ (results.find ("other")->second.message, "Test body threw an exception that is not a std::exception");
        EXPECT_EQ (runner.finishedCount, 1);
    }
    // With a JUnit path every line goes to the log; nothing reaches standard output.
    EXPECT_EQ (capturedOutput.take(), "");

    const auto log = lines (readText (scratch.file ("j.xml.log")));
    // Four cases with a start and an end line each make 8, followed by the JUnit line and the
    // summary.
    ASSERT_EQ (log.size(), 10u);
    int starts = 0, passes = 0, failures = 0;
    // Two workers write these eight lines in no fixed order, so they are counted by kind. The two
    // closing lines come after the last case and can be checked by index.
    for (std::size_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE (log[i]);
        const auto name = R"(Harness :: (pass|assertion|standard|other))";
        if (matches (log[i], "TEST START   " + tag + " " + name))
            ++starts;
        else if (matches (log[i], "TEST PASS    " + tag + " Harness :: pass \\(" + seconds + "s\\)"))
            ++passes;
        else if (matches (log[i], "TEST FAIL    " + tag + " Harness :: (assertion|standard|other) \\(" + seconds + "s\\)"))
            ++failures;
        else
            ADD_FAILURE() << "unexpected line";
    }
    EXPECT_EQ (starts, 4);
    EXPECT_EQ (passes, 1);
    EXPECT_EQ (failures, 3);
    EXPECT_EQ (log[8], "TEST JUNIT   " + junit.getFullPathName().toStdString());
    EXPECT_TRUE (matches (log[9], "TEST SUMMARY tests=4 failures=3 time=" + seconds + "s")) << log[9];

    // The result is the exit status of the xmllint command, which must be installed; 0 means that
    // the report is well-formed and fits the schema.
    EXPECT_EQ (xmllint (junit, junitSchema()), 0);
    const auto document = readText (junit);
    EXPECT_NE (document.find (R"(<failure message="Test Failed" type="ERROR">plain failure</failure>)"), std::string::npos);
    EXPECT_NE (document.find ("Test failure: value == 1\n  File: a.cpp\n</failure>"), std::string::npos);
}

TEST (PluginTestsRun, ASkippedCaseIsReportedWithItsReasonAndIsNoFailure)
{
    Scratch scratch;
    const auto junit = scratch.file ("j.xml");
    qel_test::CapturedOutput capturedOutput;
    {
        WatchedRunner runner (juce::StringArray { "--test-thread-count=1", "--test-junit-path=" + junit.getFullPathName() });
        runner.queueTest (
            "S", "pass", [] {}, true);
        // The reason holds markup characters and a line break because the outputs treat them
        // differently: the result keeps the text as it is, the log line turns the break into a
        // space, and the document escapes the markup.
        runner.queueTest (
            "S", "absent", [] { PluginTests::skipCase ("no <limiter> & no \"leveler\"\nhere"); }, true);
        runner.setTestsQueued();
        ASSERT_TRUE (runner.waitForEnd());

        const auto results = runner.getResults().at ("S");
        const auto& absent = results.find ("absent")->second;
        EXPECT_TRUE (absent.skipped);
        // A skipped case counts as neither passed nor failed: passed is false here, yet the
        // summary below says failures=0.
        EXPECT_FALSE (absent.passed);
        EXPECT_EQ (absent.message, "no <limiter> & no \"leveler\"\nhere");
        EXPECT_FALSE (results.find ("pass")->second.skipped);
    }
    capturedOutput.take();

    const auto log = lines (readText (scratch.file ("j.xml.log")));
    // Two lines for each of the two cases, then the JUnit line and the summary. With one worker
    // the cases run in queueing order, so index 3 is the end of "absent".
    ASSERT_EQ (log.size(), 6u);
    EXPECT_TRUE (matches (log[3], "TEST SKIP    " + tag + R"( S :: absent \()" + seconds + R"(s\): no <limiter> & no "leveler" here)"))
        << log[3];
    // The skipped count stands at the end only when a case was skipped; the summary patterns of
    // the other tests match the whole line and end at the seconds.
    EXPECT_TRUE (matches (log[5], "TEST SUMMARY tests=2 failures=0 time=" + seconds + "s skipped=1")) << log[5];

    EXPECT_EQ (xmllint (junit, junitSchema()), 0);
    const auto document = readText (junit);
    // The searched text stops before the line break, so this check does not depend on how a break
    // is written inside an attribute.
    EXPECT_NE (document.find (R"(<skipped message="no &lt;limiter&gt; &amp; no &quot;leveler&quot;)"), std::string::npos)
        << document;
    EXPECT_NE (document.find (R"(tests="2" failures="0" time=")"), std::string::npos) << document;
    EXPECT_EQ (document.find ("<failure"), std::string::npos) << document;
}

TEST (PluginTestsRun, WithoutAJUnitPathTheLinesAndTheDocumentGoToStandardOutput)
{
    qel_test::CapturedOutput capturedOutput;
    {
        WatchedRunner runner (juce::StringArray { "--test-thread-count=1" });
        runner.queueTest (
            "S", "C", [] {}, true);
        runner.setTestsQueued();
        ASSERT_TRUE (runner.waitForEnd());
    }
    const auto output = lines (capturedOutput.take());
    // Two case lines, seven lines of document for one passing case, and the summary. The document
    // therefore fills indexes 2 to 8, and no "TEST JUNIT" line appears since no file was written.
    ASSERT_EQ (output.size(), 2u + 7u + 1u);
    EXPECT_TRUE (matches (output[0], "TEST START   " + tag + " S :: C"));
    EXPECT_TRUE (matches (output[1], "TEST PASS    " + tag + " S :: C \\(" + seconds + "s\\)"));
    EXPECT_EQ (output[2], R"(<?xml version="1.0" encoding="UTF-8" ?>)");
    EXPECT_EQ (output[8], "</testsuites>");
    EXPECT_TRUE (matches (output[9], "TEST SUMMARY tests=1 failures=0 time=" + seconds + "s"));
}

TEST (PluginTestsRun, AFailureTextNeverCarriesOverToTheNextCaseOnAWorker)
{
    qel_test::CapturedOutput capturedOutput;
    // One worker is essential: the failure text belongs to a thread, so a leftover could only show
    // if all three cases run on the same one.
    WatchedRunner runner (juce::StringArray { "--test-thread-count=1" });
    runner.queueTest (
        "S", "1 assertion",
        [] {
            // Left in place on purpose. The next two cases throw without setting a text, and would
            // be reported as "Test failure: first" if the runner did not clear it between cases.
            PluginTestThreadContext::get() = "Test failure: first";
            throw std::runtime_error ("first");
        },
        true);
    runner.queueTest (
        "S", "2 other exception", [] { throw std::runtime_error ("second"); }, true);
    runner.queueTest (
        "S", "3 check", [] { throw std::logic_error ("third"); }, true);
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitForEnd());

    const auto results = runner.getResults().at ("S");
    EXPECT_EQ (results.find ("1 assertion")->second.message, "Test failure: first");
    EXPECT_EQ (results.find ("2 other exception")->second.message, "second");
    EXPECT_EQ (results.find ("3 check")->second.message, "third");
    capturedOutput.take();
}

TEST (PluginTestsRun, FilterSelectsPoolCasesByCaseNameOnly)
{
    struct Case
    {
        const char* filter;
        // Names in the order in which the results are iterated, which is sorted by bytes: capitals
        // come before "inline x", whatever order the cases ended in.
        std::vector<std::string> ran;
    };
    const Case cases[] {
        { "Common", { "Common a", "inline x" } },
        { "common", { "inline x" } }, // case-sensitive
        { "Suite", { "inline x" } },  // the suite name is not searched
        { "", { "Common a", "Null", "inline x" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.filter);
        qel_test::CapturedOutput capturedOutput;
        WatchedRunner runner (juce::StringArray { juce::String ("--test-substr=") + c.filter, "--test-thread-count=2" });
        runner.queueTest (
            "Suite", "Common a", [] {}, true);
        runner.queueTest (
            "Suite", "Null", [] {}, true);
        // Queued with false, so it is not a pool case. It stands in each expected list because the
        // filter does not apply to it.
        runner.queueTest (
            "Suite", "inline x", [] {}, false);
        runner.setTestsQueued();
        ASSERT_TRUE (runner.waitForEnd());
        capturedOutput.take();

        std::vector<std::string> ran;
        const auto results = runner.getResults();
        for (const auto& [name, result] : results.at ("Suite"))
            ran.push_back (name);
        EXPECT_EQ (ran, c.ran);
    }
}

TEST (PluginTestsRun, TheReportComesExactlyOnceWhetherCasesEndBeforeOrAfterQueueingCompletes)
{
    qel_test::CapturedOutput capturedOutput;

    // Every case done before queueing completes: setTestsQueued reports.
    WatchedRunner early (juce::StringArray { "--test-thread-count=4" });
    // Atomic because four workers increment it while this thread polls it.
    std::atomic<int> ran { 0 };
    for (int i = 0; i < 50; ++i)
        early.queueTest (
            "S", "case " + std::to_string (i), [&ran] { ++ran; }, true);
    ASSERT_TRUE (qel_test::waitUntil ([&ran] { return ran == 50; })) << ran << " of 50 cases ran";
    // A case's body has returned before its worker records it: join the workers, so that every
    // case has ended before queueing completes.
    early.joinWorkers();
    // All 50 cases have ended, but more could still be queued, so no report may have come yet.
    EXPECT_EQ (early.finishedCount, 0);
    early.setTestsQueued();
    // Read without waiting: here the report is made inside setTestsQueued, on the calling thread.
    EXPECT_EQ (early.finishedCount, 1);

    // Cases still running when queueing completes: the last one reports.
    WatchedRunner late (juce::StringArray { "--test-thread-count=4" });
    // A manual-reset event: one signal lets through the cases already waiting and also those that
    // start later. An auto-reset event would wake a single case per signal.
    juce::WaitableEvent release { true };
    for (int i = 0; i < 50; ++i)
        late.queueTest (
            "S", "case " + std::to_string (i), [&release] { release.wait (qel_test::hangLimitMs); }, true);
    late.setTestsQueued();
    // Certain to be 0, not a matter of timing, as no case can end before the signal below.
    EXPECT_EQ (late.finishedCount, 0);
    release.signal();
    ASSERT_TRUE (late.waitForEnd());
    late.joinWorkers(); // no worker is left that could report a second time
    EXPECT_EQ (late.finishedCount, 1);
    EXPECT_EQ (late.getResults()["S"].size(), 50u);

    // Nothing queued at all.
    WatchedRunner empty (juce::StringArray {});
    // With no case to end last, setTestsQueued has to report by itself, or the run would never
    // finish.
    empty.setTestsQueued();
    EXPECT_EQ (empty.finishedCount, 1);

    const auto output = capturedOutput.take();
    // Three runners wrote to this output; tests=0 can only come from the empty one.
    EXPECT_NE (output.find ("TEST SUMMARY tests=0 failures=0 time=0.000s\n"), std::string::npos);
}

TEST (PluginTestsRun, TwoCasesWithTheSameNameAreBothKept)
{
    qel_test::CapturedOutput capturedOutput;
    WatchedRunner runner (juce::StringArray { "--test-thread-count=1" });
    // The failing case goes first. If results were kept one per name, a passing namesake that
    // replaced it would hide the failure, and the summary would show one test and no failure.
    runner.queueTest (
        "S", "same", [] { throw std::runtime_error ("first fails"); }, true);
    runner.queueTest (
        "S", "same", [] {}, true);
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitForEnd());
    const auto output = capturedOutput.take();

    const auto results = runner.getResults();
    ASSERT_EQ (results.at ("S").size(), 2u);
    EXPECT_NE (output.find ("TEST SUMMARY tests=2 failures=1 "), std::string::npos);
}

TEST (PluginTestsReport, JUnitDocumentIsSortedEscapedAndIndexedAcrossSuites)
{
    PluginTests::Results results;
    // The fields are passed, the duration in milliseconds and the message. Suites and cases are
    // added out of order, so the sorted document cannot be a product of insertion order.
    results["x&y"].emplace ("a<b", PluginTests::Result { false, 999, "line one\nline \"two\" & 'three' >" });
    results["B"].emplace ("only", PluginTests::Result { true, 1000, "" });
    results["A"].emplace ("second", PluginTests::Result { true, 5, "" });
    results["A"].emplace ("first", PluginTests::Result { true, 0, "" });

    // Compared as a whole, white space included. The total time is 5 + 1000 + 999 = 2004 ms,
    // written as 2.004. Test case ids run on from suite to suite (0 to 3) while suite ids count
    // separately (0 to 2). The line break in the failure message is kept, and the quotes and angle
    // brackets are escaped.
    EXPECT_EQ (PluginTests::buildJUnitDocument (results),
               R"(<?xml version="1.0" encoding="UTF-8" ?>
<testsuites id="QEL Tonlane v6.0.3" name="QEL Tonlane v6.0.3" tests="4" failures="1" time="2.004">
  <testsuite id="0" name="QEL Tonlane v6.0.3 :: A" tests="2" failures="0" time="0.005">
    <testcase id="0" classname="QEL Tonlane v6.0.3 :: A" name="first" time="0.000">
    </testcase>
    <testcase id="1" classname="QEL Tonlane v6.0.3 :: A" name="second" time="0.005">
    </testcase>
  </testsuite>
  <testsuite id="1" name="QEL Tonlane v6.0.3 :: B" tests="1" failures="0" time="1.000">
    <testcase id="2" classname="QEL Tonlane v6.0.3 :: B" name="only" time="1.000">
    </testcase>
  </testsuite>
  <testsuite id="2" name="QEL Tonlane v6.0.3 :: x&amp;y" tests="1" failures="1" time="0.999">
    <testcase id="3" classname="QEL Tonlane v6.0.3 :: x&amp;y" name="a&lt;b" time="0.999">
      <failure message="Test Failed" type="ERROR">line one
line &quot;two&quot; &amp; &apos;three&apos; &gt;</failure>
    </testcase>
  </testsuite>
</testsuites>
)");

    // A run without results still gives a complete root element with zero counts.
    EXPECT_EQ (PluginTests::buildJUnitDocument ({}), R"(<?xml version="1.0" encoding="UTF-8" ?>
<testsuites id="QEL Tonlane v6.0.3" name="QEL Tonlane v6.0.3" tests="0" failures="0" time="0.000">
</testsuites>
)");

    // Needs only the two names, as no results are at hand in a crash: the counts are fixed at one
    // test and one failure, and the time is zero. Both names are escaped in the attributes and in
    // the message.
    EXPECT_EQ (PluginTests::buildCrashDocument ("x&y", "a<b"), R"(<?xml version="1.0" encoding="UTF-8" ?>
<testsuites id="QEL Tonlane v6.0.3" name="QEL Tonlane v6.0.3" tests="1" failures="1" time="0.000">
  <testsuite id="0" name="QEL Tonlane v6.0.3 :: x&amp;y" tests="1" failures="1" time="0.000">
    <testcase id="0" classname="QEL Tonlane v6.0.3 :: x&amp;y" name="a&lt;b" time="0.000">
      <failure message="Crash" type="CRASH">Crash while running x&amp;y :: a&lt;b</failure>
    </testcase>
  </testsuite>
</testsuites>
)");

    // Control bytes pass through unchanged.
    EXPECT_EQ (PluginTests::escapeXml (std::string ("a\tb\x01")), std::string ("a\tb\x01"));
}

TEST (PluginTestsReport, AnUnwritableJUnitPathPrintsTheDocumentAndStillSummarises)
{
    Scratch scratch;
    // The parent folder does not exist, so neither the report nor the log beside it can be
    // created.
    const auto junit = scratch.folder.getChildFile ("missing-folder/j.xml");
    qel_test::CapturedOutput capturedOutput;
    qel_test::CapturedOutput capturedErrors { qel_test::CapturedOutput::Stream::err };
    {
        WatchedRunner runner (juce::StringArray { "--test-junit-path=" + junit.getFullPathName() });
        // Not a pool case, so the run is complete when setTestsQueued returns and nothing has to
        // be waited for.
        runner.queueTest (
            "S", "C", [] {}, false);
        runner.setTestsQueued();
    }
    const auto output = capturedOutput.take();
    const auto errors = capturedErrors.take();

    // An exact comparison: the failed report is named once, and the log that could not be opened
    // adds no message of its own.
    EXPECT_EQ (errors, "[PluginTests] Failed to write JUnit XML: " + junit.getFullPathName().toStdString() + "\n");
    // The log cannot be opened either, so the lines fall back to standard output, around the document.
    EXPECT_NE (output.find ("<testsuites "), std::string::npos);
    EXPECT_NE (output.find ("TEST SUMMARY tests=1 failures=0 "), std::string::npos);
    // That line tells where a report was written, so it must not appear when the write failed.
    EXPECT_EQ (output.find ("TEST JUNIT"), std::string::npos);
}

TEST (PluginTestsShutdown, DiscardsUnstartedCasesAndReleasesACaseWaitingForTheMessageThread)
{
    // Makes this thread the message thread. Declared first, it is destroyed last, after the runner
    // and its workers are done with it.
    const juce::ScopedJuceInitialiser_GUI messageThread;
    qel_test::CapturedOutput capturedOutput;

    // This event and the two counters live outside the inner block because the cases hold
    // references to them and may still be running while the runner is being destroyed.
    juce::WaitableEvent started { true };
    // Stays -1 if the case never comes back from its wait; 1 would mean that the message thread
    // served the call, 0 that the wait was given up.
    std::atomic<int> waitResult { -1 };
    std::atomic<int> laterCasesRan { 0 };
    {
        // The single worker is held by the first case, which ensures that the other two are still
        // unstarted when shutdown begins.
        WatchedRunner runner (juce::StringArray { "--test-thread-count=1" });
        runner.queueTest (
            "S", "waits for the message thread",
            [&] {
                started.signal();
                // The message thread is busy destroying the runner and never serves this.
                waitResult = runOnMessageThread ([] {}) ? 1 : 0;
            },
            true);
        runner.queueTest (
            "S", "never starts 1", [&] { ++laterCasesRan; }, true);
        runner.queueTest (
            "S", "never starts 2", [&] { ++laterCasesRan; }, true);
        runner.setTestsQueued();
        // Without this wait the runner could be destroyed before the first case had begun, and all
        // three would count as unstarted.
        ASSERT_TRUE (started.wait (qel_test::hangLimitMs));
        juce::Thread::sleep (20); // let the case block in its wait
        // The runner is destroyed here, on the message thread, without deadlocking.
    }

    const auto output = capturedOutput.take();
    EXPECT_EQ (waitResult, 0);
    EXPECT_EQ (laterCasesRan, 0);
    // All three cases are in the summary. The two failures are the cases that never started; the
    // released one returns from its body normally and so passes.
    EXPECT_NE (output.find ("TEST SUMMARY tests=3 failures=2 "), std::string::npos) << output;
    EXPECT_NE (output.find (PluginTests::notRunMessage), std::string::npos);
}

TEST (PluginTestsAutoClose, StopsTheMessageLoopAfterTheReport)
{
    // Covers both ways to the end of a run: without cases setTestsQueued reports on the message
    // thread itself, with cases the last one to end may do so from a worker.
    for (const bool withCases : { false, true })
    {
        SCOPED_TRACE (withCases);
        // Set up anew in each round, since a message loop that was told to quit cannot serve the
        // next one.
        const juce::ScopedJuceInitialiser_GUI messageThread;
        qel_test::CapturedOutput capturedOutput;
        WatchedRunner runner (juce::StringArray { "--test-auto-close", "--test-thread-count=2" });
        if (withCases)
            for (int i = 0; i < 4; ++i)
                runner.queueTest (
                    "S", "case " + std::to_string (i), [] { juce::Thread::sleep (5); }, true);

        runner.setTestsQueued();
        bool stopped = false;
        // At most 2000 turns of 10 ms, about 20 seconds, so a quit message that never comes fails
        // the test instead of hanging it.
        for (int i = 0; i < 2000 && ! stopped; ++i)
            stopped = ! juce::MessageManager::getInstance()->runDispatchLoopUntil (10); // false: the quit message came
        capturedOutput.take();
        EXPECT_TRUE (stopped);
        EXPECT_EQ (runner.finishedCount, 1);
    }
}
