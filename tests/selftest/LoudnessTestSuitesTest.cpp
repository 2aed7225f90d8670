// The product suites of processor state, latency and start-up bypass: they pass on the product,
// and fail on small fixtures that carry the fault each is there to catch.

#include <gtest/gtest.h>

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessTest/LoudnessTest.h"
#include "PluginTestThreadContext/PluginTestThreadContext.h"
#include "SelftestSupport.h"
#include "support/CapturedOutput.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

using namespace selftest;

namespace
{
/** A pass-through contour whose dry path, the one bypass plays, runs one sample later than the
    latency it reports. */
class OneSampleLateContour : public LoudnessContour
{
public:
    // Clears the mark of every channel, so each prepare is followed by exactly one extra zero per
    // channel.
    void prepare() override { delayed.assign ((std::size_t) channels, false); }

    void process (int channel, const float* in, float* out, int count, double scale) override
    {
        // Done once per channel, on its first block after prepare and before the base class
        // processes it. Repeated on every block, the delay would grow by one sample each time
        // instead of staying at one.
        if (! delayed[(std::size_t) channel])
        {
            dryFifoFloat.reserve (channel, 1); // one more zero ahead of the dry signal
            delayed[(std::size_t) channel] = true;
        }
        LoudnessContour::process (channel, in, out, count, scale);
    }

private:
    std::vector<bool> delayed;
};

class OneSampleLateBypassFixture : public LoudnessTest
{
public:
    // The engine may have built its contour during construction, before this override applied.
    explicit OneSampleLateBypassFixture (int type) : LoudnessTest (type) { getBus().contour.reset(); }

protected:
    std::unique_ptr<LoudnessContour> createContour() override { return std::make_unique<OneSampleLateContour>(); }
};

/** A processor whose state restore loses one parameter: the probe int of every A/B slot. */
class ForgetfulProcessor : public LoudnessAudioProcessor
{
public:
    ForgetfulProcessor() : LoudnessAudioProcessor ("QELTest") {}

    // Decodes the state, removes the attribute, encodes it again and leaves the restore to the
    // real processor. Everything but the one parameter is thus restored as usual, and the suite
    // can only fail on that loss.
    bool loadStateInformation (const void* data, int size) override
    {
        auto xml = getXmlFromBinary (data, size);
        // Data that does not decode to XML is passed on untouched, so the real processor decides
        // what to do with it.
        if (xml == nullptr)
            return LoudnessAudioProcessor::loadStateInformation (data, size);
        // A std::function and not an auto lambda, because the lambda calls itself through the
        // captured reference. That is valid as long as it is only called within this scope.
        std::function<void (juce::XmlElement&)> forget = [&forget] (juce::XmlElement& e) {
            e.removeAttribute ("i_layoutSourceMode");
            // The attribute can appear at several depths, once per slot, so the whole tree is
            // walked and not just the root.
            for (auto* child : e.getChildIterator())
                forget (*child);
        };
        forget (*xml);
        juce::MemoryBlock block;
        copyXmlToBinary (*xml, block);
        return LoudnessAudioProcessor::loadStateInformation (block.getData(), (int) block.getSize());
    }
};
} // namespace

TEST (LoudnessTestSuites, LatencyPassesAndCatchesABypassOneSampleLate)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    {
        LoudnessTest fixture (latencyTestType);
        // An empty text means that the case passed; otherwise it holds the message of the failed
        // expectation.
        EXPECT_EQ (caseFailureText ([&] { fixture.runLatencyTest(); }), "");
    }
    OneSampleLateBypassFixture late (latencyTestType);
    const auto failure = caseFailureText ([&] { late.runLatencyTest(); });
    // The late contour still reports the old latency, so the signal is found one sample behind it.
    // Looking for this very expression makes sure the suite fails on the delay and not on
    // something else.
    EXPECT_NE (failure.find ("Test failure: detectedSample == latencySamples\n"), std::string::npos) << failure;
    // The check sits in a lambda inside the test method, hence "operator()" as the function name.
    EXPECT_NE (failure.find ("  Func: operator()\n"), std::string::npos) << failure;
}

TEST (LoudnessTestSuites, StartupBypassPassesAndCatchesABypassOneSampleLate)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    // All four combinations have to pass, each on a new fixture, because a start-up can only be
    // observed on an engine that has not run yet.
    for (const bool bypassOutput : { true, false })
    {
        for (const bool delayedStart : { false, true })
        {
            LoudnessTest fixture (latencyTestType);
            EXPECT_EQ (caseFailureText ([&] { fixture.runStartupBypassTest (bypassOutput, delayedStart); }), "")
                << bypassOutput << delayedStart;
        }
    }

    OneSampleLateBypassFixture late (latencyTestType);
    const auto failure = caseFailureText ([&] { late.runStartupBypassTest (true, false); });
    // The message holds the measured error between this part and the next. That number is left out
    // of the comparison, so only the wording around it is fixed.
    EXPECT_NE (failure.find ("Test failure: LoudnessContour max null error "), std::string::npos) << failure;
    EXPECT_NE (failure.find ("; bypass must pass the input through from the first audible sample\n"), std::string::npos) << failure;
    EXPECT_NE (failure.find ("  Func: runStartupBypassTest\n"), std::string::npos) << failure;
}

TEST (LoudnessTestSuites, AudioProcessorStatePassesAndCatchesARestoreThatDropsAParameter)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    qel_test::CapturedOutput capturedErrors { qel_test::CapturedOutput::Stream::err };
    LoudnessTest fixture (audioProcessorStateTestType);
    EXPECT_EQ (caseFailureText ([&] { fixture.runAudioProcessorStateTest(); }), "");

    // The suite takes a function that makes the processor, which lets the forgetful one take the
    // place of the product's own. The run above, without that argument, has to pass first.
    const auto failure = caseFailureText (
        [&] { fixture.runAudioProcessorStateTest ([] { return std::make_unique<ForgetfulProcessor>(); }); });
    capturedErrors.take();
    // The failing comparison must be that of the probe int, the one parameter the processor drops.
    EXPECT_NE (failure.find ("Test failure: currentLoudness->getInt(probeIntParam) == expected.intValue\n"), std::string::npos)
        << failure;
}

TEST (LoudnessTestSuites, SuitesStartByNameAndAnUnknownNameFails)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    qel_test::CapturedOutput capturedOutput;
    // The filter matches no case name, so whatever shows up in the results below got there in
    // spite of it.
    RecordingRunner runner (juce::StringArray { "--test-substr=no case is named like this" });
    LoudnessTest::startSuites (&runner, juce::StringArray { "No such suite" });
    // An empty list is refused like an unknown name. Starting nothing and reporting success would
    // hide a mistyped command.
    LoudnessTest::startSuites (&runner, juce::StringArray());
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitForEnd());
    capturedOutput.take();

    // Both refusals run at once on this thread and are not filtered.
    const auto results = runner.getResults();
    ASSERT_EQ (results.count ("Tonlane"), 1u);
    // One entry for each of the two refused calls. Fatal, like the check before it, since at()
    // throws if the group is missing.
    ASSERT_EQ (results.at ("Tonlane").size(), 2u);
    for (const auto& [name, result] : results.at ("Tonlane"))
    {
        EXPECT_FALSE (result.passed) << name;
        EXPECT_NE (result.message.find ("Start-up bypass"), std::string::npos) << "lists the suites: " << result.message;
    }

    // A known name runs its start function.
    qel_test::CapturedOutput capturedAgain;
    RecordingRunner named (juce::StringArray {});
    LoudnessTest::startSuites (&named, juce::StringArray { "Null test" });
    named.setTestsQueued();
    ASSERT_TRUE (named.waitForEnd());
    capturedAgain.take();
    // The whole list is compared, so starting one suite by name must not start another along with
    // it.
    EXPECT_EQ (named.queued, std::vector<std::string> { "Null test :: Null" });

    const auto names = LoudnessTest::getStartableSuiteNames();
    // Only the presence of these names is required, so new suites do not break the test.
    for (const auto* suite : { "Latency", "AudioProcessorState", "Start-up bypass", "Table accessibility teardown" })
        EXPECT_TRUE (names.contains (suite)) << suite;
}

TEST (LoudnessTestSuites, TheOptimizationSuiteQueuesItsCasesInOrder)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    std::vector<std::string> all {
        "Optimization :: Customer crash export suspension (native mono)",
        "Optimization :: Customer crash export suspension (resampled stereo, compensation)",
        "Optimization :: Customer crash table accessibility teardown",
        "Optimization :: Optimization playback loop",
    };
    // Every grid case is reported step by step: rows outer, distribution types, then steps.
    const char* steps[] {
        "open with the case's channel set",
        "limiter",
        "playback channel sets, sample rates and block sizes",
        "reopen with the case's channel set",
        "distribution ranges without processing",
        "distribution ranges with processing",
        "output gain and export",
        "distribution ranges per type, exported file against playback, seeking",
    };
    // Builds 3 rows x 3 distribution types x 8 steps = 72 names, which with the four above makes
    // 76. The nesting must follow the queueing order, as the unfiltered run is compared entry by
    // entry.
    for (const char* row : { "drum_loop_wav", "white_noise_with_gain_ramp", "atmos71" })
        for (const char* type : { "Uniform distribution", "Normal distribution", "Source distribution" })
            for (const char* step : steps)
                all.push_back (std::string ("Optimization :: Optimization (") + row + ", distributionType: " + type + "): " + step);
    struct Case
    {
        const char* filter;
        std::size_t count;
    };
    // The filter applies to the case name without its group: "Optimization" finds the 72 grid
    // steps and the playback loop, 73 in all, although every group name contains the word.
    // "atmos71" is one row, 3 x 8 = 24, and "): limiter" one step in each of the 9 grid cases.
    for (const auto& c : { Case { "", 76 }, Case { "atmos71", 24 }, Case { "Customer crash", 3 }, Case { "Optimization", 73 },
                           Case { "Reference distribution", 0 }, Case { "): limiter", 9 } })
    {
        std::vector<std::string> queued;
        qel_test::CapturedOutput capturedOutput;
        {
            // Destroyed at once: cases that started fail fast on the blocked message thread, the
            // others are discarded; only the queueing is looked at.
            RecordingRunner runner (juce::StringArray { "--test-thread-count=1", juce::String ("--test-substr=") + c.filter });
            LoudnessTest::startOptimizationTests (&runner);
            // Copied out before the runner is destroyed at the end of this block.
            queued = runner.queued;
        }
        capturedOutput.take();
        EXPECT_EQ (queued.size(), c.count) << c.filter;
        // For a filtered run the count and the membership are checked, so no name may turn up that
        // the full list does not know.
        for (const auto& name : queued)
            EXPECT_NE (std::find (all.begin(), all.end(), name), all.end()) << name;
        // True only for the empty filter, the one run in which the complete order can be compared.
        if (c.count == all.size())
        {
            EXPECT_EQ (queued, all);
        }
    }
}

TEST (LoudnessTestSuites, AMissingAssetFailsAtItsReader)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const Scratch scratch; // a working directory without "test/"
    // The working directory belongs to the whole process, so it has to be put back for the tests
    // that follow.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // Asset paths are relative, so from this folder none of them can be found.
    ASSERT_TRUE (scratch.folder.setAsCurrentWorkingDirectory());

    struct Case
    {
        const char* name;
        std::function<void (LoudnessTest&)> body;
    };
    const Case cases[] {
        { "export suspension", [] (LoudnessTest& f) { f.runExportSuspensionTest (false); } },
        { "playback loop", [] (LoudnessTest& f) { f.runOptimizationPlaybackLoopTest(); } },
        { "grid", [] (LoudnessTest& f) {
             // Only the opening step is run, which is already enough to need the file.
             f.runOptimizationTest (LoudnessTest::whiteNoiseWithGainRamp, { windowMomentary }, juce::AudioChannelSet::mono(), false,
                                    uniformDistribution, LoudnessTest::OptimizationStep::open);
         } },
    };
    for (const auto& c : cases)
    {
        LoudnessTest fixture (optimizationTestType);
        const auto failure = caseFailureText ([&] { c.body (fixture); });
        // rfind with position 0 tests whether the text starts with the message. The missing reader
        // must be the first thing reported, not a later consequence such as a wrong length or
        // level.
        EXPECT_EQ (failure.rfind ("Test failure: reader != nullptr\n", 0), 0u) << c.name << ": " << failure;
    }
    // Reached even if a case fails, because the loop uses EXPECT and does not return early. It
    // also comes before the scratch folder object is destroyed, so the process does not stay in
    // that folder.
    previous.setAsCurrentWorkingDirectory();
}
