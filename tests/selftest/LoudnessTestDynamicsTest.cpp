// The product's timing, signal-path and dynamics suites and the test entry that queues them: the
// queued suites pass on the product and fail on small fixtures that carry the fault each is there
// to catch; the suites this product cannot pass (no leveler, no limiter) fail where the missing
// stage shows.

#include <gtest/gtest.h>

#include "LoudnessTest/LoudnessTest.h"
#include "PluginTestThreadContext/PluginTestThreadContext.h"
#include "SelftestSupport.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace selftest;

namespace
{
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
    int getBlocksize() override { return juce::jmax (32, LoudnessTest::getBlocksize() - 1); }
};

/** A pass-through contour whose dry path, the one bypass plays, gains a sample at every block edge
    once blocks reach 2048 samples: an output that depends on how the input is cut. */
class SampleAtBlockEdgesContour : public LoudnessContour
{
public:
    void process (int channel, const float* in, float* out, int count, double scale) override
    {
        if (blockSize >= 2048)
            dryFifoFloat.reserve (channel, 1);
        LoudnessContour::process (channel, in, out, count, scale);
    }
};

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

    void runBallisticsTest (int, bool, bool expectFailure, bool keepRateMode, float) override
    {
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
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const InSelftestFolder folder;
    testing::internal::CaptureStderr();
    const auto run = startSuite (&LoudnessTest::startTests);
    testing::internal::GetCapturedStderr();

    std::vector<std::string> product;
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
    ASSERT_GT (run.queued.size(), expected.size());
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

    testing::internal::CaptureStderr();
    const auto budget = startSuite (&LoudnessTest::startTests, { "--test-substr=LookaheadBudget" });
    const auto blocksize = startSuite (&LoudnessTest::startTests, { "--test-substr=Blocksize-" });
    const auto lowerCase = startSuite (&LoudnessTest::startTests, { "--test-substr=blockSize" });
    testing::internal::GetCapturedStderr();

    EXPECT_EQ (withoutSQLite (budget.queued), (std::vector<std::string> { "Look-ahead budget test :: LookaheadBudget-base",
                                                                          "Look-ahead budget test (ms) :: LookaheadBudget-ms",
                                                                          "Look-ahead budget test (beats) :: LookaheadBudget-beats" }));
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
    testing::internal::CaptureStdout();
    RecordingRunner runner (juce::StringArray { "--test-thread-count=1" });
    LoudnessTest::startLevelerGateBallisticsTests (&runner);
    LoudnessTest::startDiscontinuityTests (&runner);
    runner.queueTest (
        "After", "Own text", [] { throw std::runtime_error ("own text"); }, true);
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitForEnd());
    testing::internal::GetCapturedStdout();

    const auto results = runner.getResults();
    const auto& gate = results.at ("Leveler gate ballistics").find ("Leveler-gate-ballistics")->second;
    EXPECT_FALSE (gate.passed);
    EXPECT_TRUE (contains (gate.message, "Test failure: false\n")) << gate.message;
    EXPECT_TRUE (contains (gate.message, "  Func: runLevelerGateBallisticsTest\n")) << gate.message;
    EXPECT_TRUE (results.at ("Discontinuity").find ("Discontinuity")->second.passed);
    EXPECT_EQ (results.at ("Discontinuity").find ("Discontinuity")->second.message, "");
    EXPECT_EQ (results.at ("After").find ("Own text")->second.message, "own text");
}

//==============================================================================
TEST (LoudnessTestTiming, GridsWalkTheirPointsWithTheExpectedSampleCounts)
{
    std::vector<int> ms;
    LoudnessTest::runMsGrid ([&] (float, float, int expected) { ms.push_back (expected); });
    EXPECT_EQ (ms, (std::vector<int> { 221, 441, 4410, 111, 221, 2205 }));

    std::vector<int> beats;
    LoudnessTest::runBeatsGrid ([&] (float, float, float, float, int expected) { beats.push_back (expected); });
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
    ASSERT_EQ (lookahead.size(), 32u);
    EXPECT_EQ (std::vector<int> (lookahead.begin() + 4, lookahead.begin() + 16),
               (std::vector<int> { 0, 2205, 4410, 8820, 0, 4410, 8820, 17640, 0, 4410, 8820, 17640 }));
    EXPECT_EQ (lookahead[21], 1103); // 50 % of 100 ms at 22050 Hz

    EXPECT_THROW (LoudnessTest::runMsGrid ({}), std::bad_function_call);
}

TEST (LoudnessTestTiming, EveryTimingCasePassesOnTheProduct)
{
    using Body = void (LoudnessTest::*)();
    for (const auto body : { &LoudnessTest::runLookaheadBudgetTest, &LoudnessTest::runLookaheadBudgetMsTest,
                             &LoudnessTest::runLookaheadBudgetBeatsTest, &LoudnessTest::runBlocksizeMsTest,
                             &LoudnessTest::runBlocksizeBeatsTest, &LoudnessTest::runAttackBeatsTest,
                             &LoudnessTest::runAttackLookaheadTest, &LoudnessTest::runReleaseBeatsTest,
                             &LoudnessTest::runReleaseLookaheadTest })
    {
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
    ContourFixture<SampleAtBlockEdgesContour> fixture (blocksizeTestType);
    const auto failure = caseFailureText ([&] { fixture.runBlocksizeTest(); });
    EXPECT_TRUE (contains (failure, "Test failure: outputCurr == outputPrev\n")) << failure;
}

TEST (LoudnessTestSignalPath, BlocksizeBaseFailsWithoutItsAudioFile)
{
    const InSelftestFolder folder;
    const Scratch scratch;
    scratch.folder.setAsCurrentWorkingDirectory();
    LoudnessTest fixture (blocksizeTestType);
    const auto failure = caseFailureText ([&] { fixture.runBlocksizeTest(); });
    EXPECT_TRUE (contains (failure, "Test failure: readFileUnchanged (pinkNoise5s)\n")) << failure;
}

TEST (LoudnessTestSignalPath, ThePassThroughGridStartedDirectlyPassesItsFortyEightCases)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const InSelftestFolder folder;
    const auto run = startSuite (&LoudnessTest::startPassthroughTests);
    ASSERT_EQ (run.queued.size(), 48u);
    EXPECT_EQ (run.queued.front(), "Pass-through :: Pass-through (blockSize: 32.00, threshold: 40.00, ratio: 1.00, loudnessType: 0)");
    EXPECT_EQ (run.queued.back(), "Pass-through :: Pass-through (blockSize: 16384.00, threshold: -160.00, ratio: 1.00, loudnessType: 9)");
    for (const auto& [name, result] : run.results.at ("Pass-through"))
        EXPECT_TRUE (result.passed) << name << ": " << result.message;
}

//==============================================================================
TEST (LoudnessTestRamp, RampAndDiscontinuityCasesPass)
{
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

    const auto guard = startSuite (&LoudnessTest::startGuardModeTests);
    ASSERT_EQ (guard.queued.size(), 19u);
    EXPECT_EQ (guard.queued[11], "Guard mode :: GuardMode (mode: Dual Guard, timingMode: Traditional (300ms))");
    EXPECT_EQ (countPassed (guard.results), 19);
}

TEST (LoudnessTestDynamics, TheRateCaseCountsOnlyAMissedBallisticsCheckAsTheExpectedFailure)
{
    {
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
        ScriptedBallisticsFixture fixture ([] {});
        const auto failure = caseFailureText ([&] { fixture.runRateTest (0); });
        EXPECT_TRUE (contains (failure, "Test failure: throw failure\n")) << failure;
        EXPECT_EQ (fixture.runs, 2);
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
        { "attack, instant", attackInstantTestType, [] (LoudnessTest& f) { f.runBallisticsTest (0, true, false, false, 2.0f); },
          "Test failure: value\n" },
        { "rate", rateTestType, [] (LoudnessTest& f) { f.runRateTest (5); }, "Test failure: value\n" },
    };

    for (const auto& c : cases)
    {
        LoudnessTest fixture (c.type);
        const auto failure = caseFailureText ([&] { c.body (fixture); });
        EXPECT_TRUE (contains (failure, c.failure)) << c.what << ": " << failure;
    }
}
