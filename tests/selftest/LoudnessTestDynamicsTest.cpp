// The product's timing, signal-path and dynamics suites and the test entry that queues them: the
// queued suites pass on the product and fail on small fixtures that carry the fault each is there
// to catch; the cases of the suites that need a leveler or a limiter, which this product does not
// have, are reported skipped with the reason, and their bodies fail where the missing stage shows.

#include <gtest/gtest.h>

#include "LoudnessTest/LoudnessTest.h"
#include "PluginTestThreadContext/PluginTestThreadContext.h"
#include "SelftestSupport.h"
#include "support/CapturedOutput.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace selftest;

namespace
{
// Counts over all suites of a run. A skipped case does not count as passed, so a total equal to
// the number of queued cases means that none failed and none was skipped.
int countPassed (const PluginTests::Results& results)
{
    int passed = 0;
    for (const auto& [suite, cases] : results)
        for (const auto& [name, result] : cases)
            passed += result.passed ? 1 : 0;
    return passed;
}

/** The fixture with a block size that rounds down instead of up. */
class BlockSizeRoundsDownFixture : public LoudnessTest
{
public:
    BlockSizeRoundsDownFixture() : LoudnessTest (blocksizeMsTestType) {}
    // One sample less than the product's answer, but not below 32. The grid expects fractions to
    // be rounded up, so this is the error a truncating conversion would make.
    int getBlocksize() override { return juce::jmax (32, LoudnessTest::getBlocksize() - 1); }
};

/** A pass-through contour whose dry path, the one bypass plays, gains a sample at every block edge
    once blocks reach 2048 samples: an output that depends on how the input is cut. */
class SampleAtBlockEdgesContour : public LoudnessContour
{
public:
    void process (int channel, const float* in, float* out, int count, double scale) override
    {
        // Runs before the base class handles the block, so the extra sample goes in ahead of that
        // block's own. One is added per call and channel, so the shift grows with the number of
        // blocks. Below 2048 samples the class acts as a plain pass-through, and the smaller block
        // sizes still agree with each other.
        if (blockSize >= 2048)
            dryFifoFloat.reserve (channel, 1);
        LoudnessContour::process (channel, in, out, count, scale);
    }
};

// Puts the given contour type into the engine through the createContour() hook. Instantiated with
// LoudnessContour itself it is the control, which shows that swapping the contour does not fail a
// case by itself.
template <typename Contour>
class ContourFixture : public LoudnessTest
{
public:
    // The engine may have built its contour during construction, before this override applied.
    explicit ContourFixture (int type) : LoudnessTest (type) { getBus().contour.reset(); }

protected:
    std::unique_ptr<LoudnessContour> createContour() override { return std::make_unique<Contour>(); }
};

/** Stands in for the file runs of the rate case: the second run ends as `second` says. */
class ScriptedBallisticsFixture : public LoudnessTest
{
public:
    explicit ScriptedBallisticsFixture (std::function<void()> secondRun)
        : LoudnessTest (rateTestType), second (std::move (secondRun))
    {
    }

    // Processes no audio. It checks the flags that runRateTest() passes, with a failure expected
    // of the second run alone, and then lets the script end that run. What the script throws
    // leaves through runRateTest() just as an error from the real check would.
    void runBallisticsTest (int, bool, bool expectFailure, bool keepRateMode, float) override
    {
        // Counted before the script can throw, so the total includes the run that failed.
        ++runs;
        EXPECT_TRUE (keepRateMode);
        EXPECT_EQ (expectFailure, runs == 2);
        if (runs == 2)
            second();
    }

    std::function<void()> second;
    int runs = 0;
};
} // namespace

//==============================================================================
TEST (LoudnessTestEntry, QueuesTheProductSuitesInTheirOrderAfterNullAndTheCommonSuites)
{
    // Makes this thread the JUCE message thread. It is declared first and so destroyed last, after
    // the run and the objects that depend on it.
    const juce::ScopedJuceInitialiser_GUI messageThread;
    // The suites look for their audio files relative to the working folder, so the folder has to
    // be set before they start.
    const InSelftestFolder folder;
    qel_test::CapturedOutput capturedErrors { qel_test::CapturedOutput::Stream::err };
    const auto run = startSuite (&LoudnessTest::startTests);
    // Takes the captured error text and drops it, as this test looks only at the queue and the
    // results.
    capturedErrors.take();

    std::vector<std::string> product;
    // rfind() with position 0 can match only at the start, so this is a prefix test. It drops the
    // common suites, which have an order test of their own, and leaves the product's suites in
    // queue order.
    for (const auto& entry : run.queued)
        if (entry.rfind ("SQLite test :: ", 0) != 0 && entry.rfind ("QEL Common :: ", 0) != 0)
            product.push_back (entry);

    const std::vector<std::string> expected {
        "Null test :: Null",
        "Look-ahead budget test :: LookaheadBudget-base",
        "Look-ahead budget test (ms) :: LookaheadBudget-ms",
        "Look-ahead budget test (beats) :: LookaheadBudget-beats",
        "LoudnessTimeline :: LoudnessTimeline",
        "Blocksize test :: Blocksize-base",
        "Blocksize test (ms) :: Blocksize-ms",
        "Blocksize test (beats) :: Blocksize-beats",
        "Contour frequency response :: Initial stereo response",
        "RampProcessor :: RampProcessorTest (blockSize: 44)",
        "RampProcessor :: RampProcessorTest (blockSize: 32)",
        "RampProcessor :: RampProcessorTest (blockSize: 16384)",
        "Latency :: Latency",
        "Discontinuity :: Discontinuity",
        "AudioProcessorState :: AudioProcessorState",
    };
    EXPECT_EQ (product, expected);
    // Guards the index below and shows that the common cases were queued as well as the product's.
    ASSERT_GT (run.queued.size(), expected.size());
    // Entry 0 is the null test, so the common suites start directly after it, with SQLite in
    // front.
    EXPECT_EQ (run.queued[1], "SQLite test :: SQLite");
    EXPECT_EQ (countPassed (run.results), (int) run.queued.size());
}

TEST (LoudnessTestEntry, TheFilterMatchesCaseNamesCaseSensitively)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const InSelftestFolder folder;

    // The common SQLite case runs unfiltered; every other queued case is one of the named ones.
    const auto withoutSQLite = [] (std::vector<std::string> queued) {
        queued.erase (std::remove (queued.begin(), queued.end(), "SQLite test :: SQLite"), queued.end());
        return queued;
    };

    qel_test::CapturedOutput capturedErrors { qel_test::CapturedOutput::Stream::err };
    // The three filters differ in spelling on purpose. "Blocksize-" finds the block size cases,
    // while "blockSize" finds the ramp cases, which carry that word in their parameter list. A
    // filter that ignored case would mix the two groups.
    const auto budget = startSuite (&LoudnessTest::startTests, { "--test-substr=LookaheadBudget" });
    const auto blocksize = startSuite (&LoudnessTest::startTests, { "--test-substr=Blocksize-" });
    const auto lowerCase = startSuite (&LoudnessTest::startTests, { "--test-substr=blockSize" });
    capturedErrors.take();

    EXPECT_EQ (withoutSQLite (budget.queued), (std::vector<std::string> { "Look-ahead budget test :: LookaheadBudget-base",
                                                                          "Look-ahead budget test (ms) :: LookaheadBudget-ms",
                                                                          "Look-ahead budget test (beats) :: LookaheadBudget-beats" }));
    // Three budget cases and the unfiltered SQLite case.
    EXPECT_EQ (countPassed (budget.results), 4);
    EXPECT_EQ (withoutSQLite (blocksize.queued),
               (std::vector<std::string> { "Blocksize test :: Blocksize-base", "Blocksize test (ms) :: Blocksize-ms",
                                           "Blocksize test (beats) :: Blocksize-beats" }));
    EXPECT_EQ (countPassed (blocksize.results), 4);
    EXPECT_EQ (withoutSQLite (lowerCase.queued),
               (std::vector<std::string> { "RampProcessor :: RampProcessorTest (blockSize: 44)",
                                           "RampProcessor :: RampProcessorTest (blockSize: 32)",
                                           "RampProcessor :: RampProcessorTest (blockSize: 16384)" }));
}

TEST (LoudnessTestEntry, AFailedCaseLeavesNoFailureTextForTheNextCaseOnItsThread)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    qel_test::CapturedOutput capturedOutput;
    // A single worker makes the three cases run one after another on the same thread, which is
    // where text left over from a failed case could reach the next one.
    RecordingRunner runner (juce::StringArray { "--test-thread-count=1" });
    // This case fails through the assertion macro, which collects its text. The last case fails
    // through a plain exception, whose message must arrive without that earlier text in front of
    // it.
    runner.queueTest (
        "Before", "Assertion", [] { LOUDNESS_EXPECT (1 + 1 == 3); }, true);
    LoudnessTest::startDiscontinuityTests (&runner);
    runner.queueTest (
        "After", "Own text", [] { throw std::runtime_error ("own text"); }, true);
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitForEnd());
    capturedOutput.take();

    const auto results = runner.getResults();
    const auto& before = results.at ("Before").find ("Assertion")->second;
    EXPECT_FALSE (before.passed);
    EXPECT_TRUE (contains (before.message, "Test failure: 1 + 1 == 3\n")) << before.message;
    EXPECT_TRUE (results.at ("Discontinuity").find ("Discontinuity")->second.passed);
    EXPECT_EQ (results.at ("Discontinuity").find ("Discontinuity")->second.message, "");
    EXPECT_EQ (results.at ("After").find ("Own text")->second.message, "own text");
}

//==============================================================================
TEST (LoudnessTestTiming, GridsWalkTheirPointsWithTheExpectedSampleCounts)
{
    std::vector<int> ms;
    // The last three counts are the first three halved and rounded up: 221 gives 110.5 and so 111,
    // 441 gives 220.5 and so 221, and 4410 gives exactly 2205.
    LoudnessTest::runMsGrid ([&] (float, float, int expected) { ms.push_back (expected); });
    EXPECT_EQ (ms, (std::vector<int> { 221, 441, 4410, 111, 221, 2205 }));

    std::vector<int> beats;
    LoudnessTest::runBeatsGrid ([&] (float, float, float, float, int expected) { beats.push_back (expected); });
    // The 54 points are six rows of nine, one row for each pair of sample rate and tempo, so a row
    // starts at a multiple of 9. The first point is one beat at 44100 Hz and 128 BPM: 44100 * 60 /
    // 128 = 20671.875, which rounds up to 20672.
    ASSERT_EQ (beats.size(), 54u);
    // Rows 44100 Hz at 128 BPM and 22050 Hz at 128.5 BPM of the published table.
    EXPECT_EQ (std::vector<int> (beats.begin(), beats.begin() + 9),
               (std::vector<int> { 20672, 8269, 1292, 51680, 20672, 3230, 330750, 132300, 20672 }));
    EXPECT_EQ (std::vector<int> (beats.begin() + 36, beats.begin() + 45),
               (std::vector<int> { 10296, 4119, 644, 25740, 10296, 1609, 164732, 65893, 10296 }));
    EXPECT_EQ (beats[10], 8237); // 44100 Hz, 128.5 BPM, 1 / 2.5: 8236.575... rounds up, never down
    EXPECT_EQ (*std::min_element (beats.begin(), beats.end()), 323);

    std::vector<int> lookahead;
    LoudnessTest::runLookaheadGrid ([&] (float, float, float, int expected) { lookahead.push_back (expected); });
    // Eight rows of four, so index 21 is the second point of the sixth row. It is index 5 at half
    // the sample rate: 2205 / 2 = 1102.5, which rounds up to 1103.
    ASSERT_EQ (lookahead.size(), 32u);
    EXPECT_EQ (std::vector<int> (lookahead.begin() + 4, lookahead.begin() + 16),
               (std::vector<int> { 0, 2205, 4410, 8820, 0, 4410, 8820, 17640, 0, 4410, 8820, 17640 }));
    EXPECT_EQ (lookahead[21], 1103); // 50 % of 100 ms at 22050 Hz

    // An empty callback is an error at the first point. A grid that skipped it would check nothing
    // and still look like a pass.
    EXPECT_THROW (LoudnessTest::runMsGrid ({}), std::bad_function_call);
}

TEST (LoudnessTestTiming, EveryTimingCasePassesOnTheProduct)
{
    using Body = void (LoudnessTest::*)();
    for (const auto body : { &LoudnessTest::runLookaheadBudgetTest, &LoudnessTest::runLookaheadBudgetMsTest,
                             &LoudnessTest::runLookaheadBudgetBeatsTest, &LoudnessTest::runBlocksizeMsTest,
                             &LoudnessTest::runBlocksizeBeatsTest, &LoudnessTest::runAttackBeatsTest,
                             &LoudnessTest::runAttackLookaheadTest, &LoudnessTest::runReleaseBeatsTest,
                             &LoudnessTest::runReleaseLookaheadTest, &LoudnessTest::checkAttackMsGrid,
                             &LoudnessTest::checkReleaseMsGrid })
    {
        // A new fixture for each body, so the settings one case leaves behind cannot help or harm
        // the next.
        LoudnessTest fixture (nullTestType);
        const Body run = body;
        EXPECT_EQ (caseFailureText ([&] { (fixture.*run)(); }), "");
    }
}

TEST (LoudnessTestTiming, ABlockSizeRoundedDownFailsTheBlockSizeGrid)
{
    BlockSizeRoundsDownFixture fixture;
    const auto failure = caseFailureText ([&] { fixture.runBlocksizeMsTest(); });
    EXPECT_TRUE (contains (failure, "Test failure: getBlocksize() == expected\n")) << failure;
    // The check sits in the lambda handed to the grid, so the function name in the failure text is
    // the lambda's call operator.
    EXPECT_TRUE (contains (failure, "  Func: operator()\n")) << failure;
}

//==============================================================================
TEST (LoudnessTestSignalPath, BlocksizeBasePassesAndCatchesAnOutputThatDependsOnTheBlockSize)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const InSelftestFolder folder;
    {
        LoudnessTest fixture (blocksizeTestType);
        EXPECT_EQ (caseFailureText ([&] { fixture.runBlocksizeTest(); }), "");
    }
    {
        // A plain pass-through contour changes nothing the case looks at.
        ContourFixture<LoudnessContour> fixture (blocksizeTestType);
        EXPECT_EQ (caseFailureText ([&] { fixture.runBlocksizeTest(); }), "");
    }
    // The extra samples start at 2048, so the case finds the fault when it compares the output of
    // such a block size with that of the size before it.
    ContourFixture<SampleAtBlockEdgesContour> fixture (blocksizeTestType);
    const auto failure = caseFailureText ([&] { fixture.runBlocksizeTest(); });
    EXPECT_TRUE (contains (failure, "Test failure: outputCurr == outputPrev\n")) << failure;
}

TEST (LoudnessTestSignalPath, BlocksizeBaseComparesTheRecordedRowsAndCatchesAChangedRow)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const InSelftestFolder folder;
    LoudnessTest fixture (blocksizeTestType);
    fixture.setInt (PluginParamInt::loudnessContourType, 0, false, nullptr);
    fixture.setBool (PluginParamBool::bypass, true, false, nullptr);
    // Copies the timeline while holding the mutex that guards it. The return value is built before
    // the lock is released, so the copy is complete and later file runs do not change it.
    const auto snapshot = [&fixture] {
        const std::lock_guard<std::mutex> lock (fixture.statisticsMutex);
        return fixture.getStatisticsTimeline();
    };

    // This run keeps the fixture's starting block size. The comparison needs it to be half of the
    // 2048 set for the second run, so a different default would break the pairing of rows.
    ASSERT_TRUE (fixture.readFileUnchanged (LoudnessTest::pinkNoise5s));
    const auto prev = snapshot();
    fixture.setFloat (PluginParamFloat::blockSize, false, nullptr, 2048.0f);
    ASSERT_TRUE (fixture.readFileUnchanged (LoudnessTest::pinkNoise5s));
    auto curr = snapshot();

    // Five seconds at 44.1 kHz in 2048-sample rows, each holding measured levels.
    int rows = 0;
    // The assignment happens inside the guarded body: if the comparison throws, rows stays 0 and
    // the next check fails as well.
    EXPECT_EQ (caseFailureText ([&] { rows = LoudnessTest::expectTimelinesAgreeAtHalfBlockSize (curr, prev); }), "");
    // Five seconds are 220500 samples, and 220500 / 2048 is about 107.7, which makes 107 full
    // rows.
    EXPECT_GE (rows, 107);
    // Shows that the compared rows hold real levels. Two timelines without a measurement could
    // agree without proving anything.
    EXPECT_TRUE (std::isfinite (curr.readValue (50, 1, 0, measurementSource)));

    // A change of 0.001 in a single cell has to be found and named. Row 50 at 2048 samples ends
    // where row 101 ends at half that size, as row r pairs with row 2 * r + 1.
    curr.getCell (50, 1, 0)[measurementSource] += 0.001f;
    const auto failure = caseFailureText ([&] { LoudnessTest::expectTimelinesAgreeAtHalfBlockSize (curr, prev); });
    EXPECT_TRUE (contains (failure, "Test failure: measurementCurr == measurementPrev (loudness type 1, channel 0, component 0, "
                                    "row 50 against row 101"))
        << failure;

    // An empty timeline has no row that could disagree, so it has to be refused explicitly. The
    // text is matched up to the second row count, which the test leaves open.
    const auto empty = caseFailureText ([&] { LoudnessTest::expectTimelinesAgreeAtHalfBlockSize ({}, prev); });
    EXPECT_TRUE (contains (empty, "Test failure: the statistics timelines hold rows to compare (0 and ")) << empty;
}

TEST (LoudnessTestSignalPath, BlocksizeBaseFailsWithoutItsAudioFile)
{
    const InSelftestFolder folder;
    const Scratch scratch;
    // Moves the working folder to a new scratch folder, so the relative path of the audio file
    // leads nowhere.
    scratch.folder.setAsCurrentWorkingDirectory();
    LoudnessTest fixture (blocksizeTestType);
    const auto failure = caseFailureText ([&] { fixture.runBlocksizeTest(); });
    // The failure names the file, where it was looked for and what to do about it.
    const auto where = scratch.folder.getChildFile (LoudnessTest::pinkNoise5s).getFullPathName().toStdString();
    EXPECT_TRUE (contains (failure, "Test failure: the self-test audio file \"test/pink-noise-5s-stereo.wav\" is missing: "
                                    "looked for "
                                        + where + " (relative to the working folder "
                                        + scratch.folder.getFullPathName().toStdString()
                                        + "); start the self-tests from the folder that holds test/\n"))
        << failure;
}

TEST (LoudnessTestSignalPath, ThePassThroughGridStartedDirectlyPassesItsFortyEightCases)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const InSelftestFolder folder;
    const auto run = startSuite (&LoudnessTest::startPassthroughTests);
    // Stops the test on a wrong count, before front() and back() are used. These two names then
    // pin both ends of the grid: the smallest and largest block size, and loudness types 0 and 9.
    ASSERT_EQ (run.queued.size(), 48u);
    EXPECT_EQ (run.queued.front(), "Pass-through :: Pass-through (blockSize: 32.00, threshold: 40.00, ratio: 1.00, loudnessType: 0)");
    EXPECT_EQ (run.queued.back(), "Pass-through :: Pass-through (blockSize: 16384.00, threshold: -160.00, ratio: 1.00, loudnessType: 9)");
    for (const auto& [name, result] : run.results.at ("Pass-through"))
        EXPECT_TRUE (result.passed) << name << ": " << result.message;
}

//==============================================================================
TEST (LoudnessTestRamp, RampAndDiscontinuityCasesPass)
{
    // The same three block sizes as in the queued ramp cases. Each gets a fresh fixture, so no
    // ramp state carries over from one size to the next.
    for (const int blockSize : { 44, 32, 16384 })
    {
        LoudnessTest fixture (rampProcessorTestType);
        EXPECT_EQ (caseFailureText ([&] { fixture.runRampProcessorTest (blockSize); }), "") << blockSize;
    }
    LoudnessTest fixture (discontinuityTestType);
    EXPECT_EQ (caseFailureText ([&] { fixture.runDiscontinuityTest(); }), "");
}

//==============================================================================
TEST (LoudnessTestDynamics, CompressionCurveAndGuardModeCasesPass)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const auto curve = startSuite (&LoudnessTest::startCompressionCurveTests);
    EXPECT_EQ (curve.queued.size(), 12u);
    EXPECT_EQ (curve.queued[2], "Compression curve test :: Compression-curve (loudnessTypeActive: 10)");
    EXPECT_EQ (countPassed (curve.results), 12);

    // The twelve mode cases check their settings; the seven percentile cases are skipped, never
    // passed, as no stage of this product applies the guard.
    const auto guard = startSuite (&LoudnessTest::startGuardModeTests);
    // Needed before index 11 is read. That entry is the last of the twelve mode cases, and the
    // seven percentile cases follow it: 12 + 7 = 19.
    ASSERT_EQ (guard.queued.size(), 19u);
    EXPECT_EQ (guard.queued[11], "Guard mode :: GuardMode (mode: Dual Guard, timingMode: Traditional (300ms))");
    EXPECT_EQ (countPassed (guard.results), 12);
    for (const auto& [name, result] : guard.results.at ("Guard mode"))
    {
        const bool percentile = contains (name, "(Percentile ");
        // Compares both ways: a percentile case that ran is a failure, and so is a mode case that
        // was skipped.
        EXPECT_EQ (result.skipped, percentile) << name;
        if (percentile)
        {
            EXPECT_EQ (result.message.rfind ("Skipped: this product has no percentile guard", 0), 0u) << result.message;
        }
    }
}

TEST (LoudnessTestDynamics, TheRateCaseCountsOnlyAMissedBallisticsCheckAsTheExpectedFailure)
{
    {
        // The missed check is the failure the rate case expects of its second run, so it is
        // absorbed and the third run still takes place.
        ScriptedBallisticsFixture fixture ([] { throw LoudnessTest::BallisticsCheckFailure ("value"); });
        EXPECT_EQ (caseFailureText ([&] { fixture.runRateTest (0); }), "");
        EXPECT_EQ (fixture.runs, 3);
    }
    {
        // Any other error is the case's failure, with its own text.
        ScriptedBallisticsFixture fixture ([] { throw std::runtime_error ("lock failed"); });
        EXPECT_EQ (caseFailureText ([&] { fixture.runRateTest (0); }), "lock failed");
        EXPECT_EQ (fixture.runs, 2);
    }
    {
        // The second run ends without an error although one was expected. The rate case has to
        // report that itself, and it stops before a third run.
        ScriptedBallisticsFixture fixture ([] {});
        const auto failure = caseFailureText ([&] { fixture.runRateTest (0); });
        EXPECT_TRUE (contains (failure, "Test failure: throw failure\n")) << failure;
        EXPECT_EQ (fixture.runs, 2);
    }
}

TEST (LoudnessTestDynamics, TheCasesThatNeedALevelerOrLimiterAreSkippedWithTheReason)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const InSelftestFolder folder;

    struct Suite
    {
        void (*start) (PluginTests*);
        const char* group;
        std::size_t cases;
        const char* reason;
    };
    const char* const leveler = "Skipped: this product has no leveler";
    const char* const limiter = "Skipped: this product has no limiter";
    // The counts keep a suite from losing cases unnoticed, since a loop over skipped results would
    // also be content with fewer of them.
    const Suite suites[] {
        { &LoudnessTest::startSoftLimiting, "Soft Limiting", 10, leveler },
        { &LoudnessTest::startTruePeakLimitingTests, "True Peak Limiting", 3, limiter },
        { &LoudnessTest::startLevelerGateBallisticsTests, "Leveler gate ballistics", 1, leveler },
        { &LoudnessTest::startLookaheadTests, "Look-ahead (ms)", 162, leveler },
        { &LoudnessTest::startAttackInstantTests, "Attack test (instant)", 10, leveler },
        { &LoudnessTest::startAttackMsTests, "Attack test (traditional)", 10, leveler },
        { &LoudnessTest::startReleaseInstantTests, "Release test (instant)", 10, leveler },
        { &LoudnessTest::startReleaseMsTests, "Release test (traditional)", 10, leveler },
        { &LoudnessTest::startRateTests, "Rate test", 10, leveler },
    };
    for (const auto& suite : suites)
    {
        const auto run = startSuite (suite.start);
        EXPECT_EQ (run.queued.size(), suite.cases) << suite.group;
        // Stops the test if the suite has no results, because at() below would throw for a missing
        // name. The reason is then compared as a prefix, so further text may follow it.
        ASSERT_EQ (run.results.count (suite.group), 1u) << suite.group;
        for (const auto& [name, result] : run.results.at (suite.group))
        {
            EXPECT_TRUE (result.skipped) << name << ": " << result.message;
            EXPECT_EQ (result.message.rfind (suite.reason, 0), 0u) << name << ": " << result.message;
        }
    }
}

TEST (LoudnessTestDynamics, SuitesThatNeedALevelerOrLimiterFailWhereTheMissingStageShows)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const InSelftestFolder folder;

    struct Case
    {
        const char* what;
        int type;
        std::function<void (LoudnessTest&)> body;
        const char* failure;
    };
    // The bodies are called directly, past the queueing that would skip them. This shows that the
    // skipped cases do check something: without the stage, each one fails at the check named here.
    // In the soft limiting row, for example, nothing holds the peak down to within 0.1 dB of the
    // threshold.
    const std::vector<Case> cases {
        { "look-ahead, statistic", lookaheadTestType, [] (LoudnessTest& f) { f.runLookaheadTest (3, 3, -1, false); },
          "Test failure: peak0 == peakGain * 0.5f\n" },
        { "look-ahead, offset forward", lookaheadTestType, [] (LoudnessTest& f) { f.runLookaheadTest (5, 1, 0, false); },
          "Test failure: peak0 == peakGain * 1.0f\n" },
        { "soft limiting", softLimitingTestType, [] (LoudnessTest& f) { f.runSoftLimitingTest (3, 10.0f); },
          "Test failure: peakDb <= thresholdDb + 0.1f\n" },
        { "true-peak ceiling", truePeakLimitingTestType, [] (LoudnessTest& f) { f.runTruePeakLimitingTest (1.0f); },
          "Test failure: truePeakDb <= ceilingDb\n" },
        { "limiter look-ahead", truePeakLimitingTestType, [] (LoudnessTest& f) { f.runLimiterLookaheadBudgetTest(); },
          "Test failure: getLimiterLookaheadMs() <= LOUDNESS_INC_UI\n" },
        // The ballistics name the level, what it should have been and what it was.
        { "attack, instant", attackInstantTestType, [] (LoudnessTest& f) { f.runBallisticsTest (0, true, false, false, 2.0f); },
          "Test failure: target level (channel 0, ballistics type 0): expected -2" },
        { "rate", rateTestType, [] (LoudnessTest& f) { f.runRateTest (5); },
          "Test failure: target level (channel 0, ballistics type 0): expected -2" },
    };

    for (const auto& c : cases)
    {
        // Each case gets its own fixture, built for the test type its body belongs to.
        LoudnessTest fixture (c.type);
        const auto failure = caseFailureText ([&] { c.body (fixture); });
        EXPECT_TRUE (contains (failure, c.failure)) << c.what << ": " << failure;
    }
}
