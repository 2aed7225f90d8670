// The framework's common suites pass on the product's parameters, and detect the faults they
// are there for.

#include <gtest/gtest.h>

#include "LoudnessParams/LoudnessParams.h"
#include "PluginRampCrossfade/PluginRampCrossfade.h"
#include "PluginTest/PluginTest.h"
#include "SelftestSupport.h"
#include "support/CapturedOutput.h"

#include <juce_events/juce_events.h>

#include <stdexcept>

using namespace selftest;

namespace
{
// Runs the body on the calling thread and gives the text of the std::runtime_error it threw, or ""
// when it returned normally. An exception of another type passes through and fails the test in
// gtest itself, so a suite has to report its faults as runtime errors to be compared here.
std::string failureOf (const std::function<void()>& body)
{
    try
    {
        body();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "";
}

// A parse result with one accepted product and no error text. The tests vary the name, while the
// version and download address stay the same.
PluginTest::UpdateFeedParse entry (const char* name)
{
    return { { { name, "1.2.3", PluginTest::updateFeedDownloadUrl } }, "" };
}

// A stand-in parser answering the suite's three inputs from a table.
PluginTest::UpdateFeedParser cannedParser (PluginTest::UpdateFeedParse feed, PluginTest::UpdateFeedParse notJson,
                                           PluginTest::UpdateFeedParse emptyObject)
{
    // The three answers are captured by value because a queued case calls the parser after
    // cannedParser() has returned and its parameters are gone.
    return [=] (const juce::String& text) {
        if (text == "not json")
            return notJson;
        if (text == "{}")
            return emptyObject;
        // Any text other than the two above gets the feed answer, so this check makes sure that it
        // really is the suite's feed with the numeric name in it.
        EXPECT_TRUE (text.contains ("\"name\": 42")) << "the fixture carries the malformed entry";
        return feed;
    };
}

const PluginTest::UpdateFeedParse invalid { {}, "The update service returned invalid data." };
const PluginTest::UpdateFeedParse noList { {}, "The update service did not return a product list." };
} // namespace

TEST (CommonSuites, PassOnTheProductParameters)
{
    const juce::ScopedJuceInitialiser_GUI messageManager; // the processors' parameters need one
    const auto& definitions = LoudnessParams::getDefinitions();
    struct Case
    {
        const char* name;
        std::function<void()> body;
    };
    // The cases hold the definitions by reference. That is sound because the loop below runs them
    // before this scope ends.
    const Case cases[] {
        { "SQLite", [] { PluginTest::runSQLiteTest(); } },
        { "reset exclusions", [&] { PluginTest::runParameterResetExclusionTest (definitions); } },
        { "reset coverage", [&] { PluginTest::runParameterResetCoverageTest (definitions); } },
        { "processor state", [&] { PluginTest::runAudioProcessorStateTest (definitions); } },
        { "running statistics", [] { PluginTest::runRunningStatisticsTest(); } },
        { "window pool", [] { PluginTest::runWindowPoolTest(); } },
        { "ramp crossfade", [] { PluginTest::runRampCrossfadeTest(); } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (failureOf (c.body), "") << c.name;
}

TEST (CommonSuites, UpdateFeedCaseNamesTheParserFault)
{
    struct Case
    {
        const char* fault;
        PluginTest::UpdateFeedParser parser;
        std::string message;
    };
    auto keepsMalformed = entry ("Corvid Deck");
    // The feed's malformed entry has the number 42 as its name. This answer acts like a parser
    // that turned it into the text "42" instead of dropping it.
    keepsMalformed.projects.push_back ({ "42", "ignored", PluginTest::updateFeedDownloadUrl });
    // The first row shows that the canned answers pass when nothing is wrong. The parser rows
    // after it change one of the three answers each, so the message identifies the check that
    // noticed. The last row passes an empty parser, which the suite has to refuse with its own
    // message: a std::bad_function_call is not a runtime error and would get past failureOf().
    const Case cases[] {
        { "sound parser", cannedParser (entry ("Corvid Deck"), invalid, noList), "" },
        { "rejects a feed with a malformed entry", cannedParser ({ {}, "bad entry" }, invalid, noList),
          "expected a valid update feed to parse" },
        { "keeps the malformed entry", cannedParser (keepsMalformed, invalid, noList),
          "expected malformed update entries to be ignored" },
        { "changes the name", cannedParser (entry ("corvid deck"), invalid, noList),
          "expected the update product name to be retained" },
        { "accepts text that is not JSON", cannedParser (entry ("Corvid Deck"), { {}, "" }, noList),
          "expected invalid update JSON to fail" },
        { "takes {} for an empty feed", cannedParser (entry ("Corvid Deck"), invalid, { {}, "" }),
          "expected an update feed without a product list to fail" },
        { "no parser at all", {}, "expected an update-feed parser" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (failureOf ([&] { PluginTest::runUpdateFeedParsingTest (c.parser); }), c.message) << c.fault;
}

TEST (CommonSuites, AreQueuedInTheirOrderWithSQLiteInlineAndUnfiltered)
{
    const juce::ScopedJuceInitialiser_GUI messageManager;
    // Both captures start before the first runner exists, so they also hold what is printed while
    // cases are being queued.
    qel_test::CapturedOutput capturedOutput;
    qel_test::CapturedOutput capturedErrors { qel_test::CapturedOutput::Stream::err };
    RecordingRunner all (juce::StringArray { "--test-thread-count=2" });
    PluginTest::queueCommonTests (&all, LoudnessParams::getDefinitions(), cannedParser (entry ("Corvid Deck"), invalid, noList));
    // Closes the queue. It has to come before waitForEnd(), and the results are read only after
    // that wait has succeeded.
    all.setTestsQueued();
    ASSERT_TRUE (all.waitForEnd());
    EXPECT_EQ (all.queued, (std::vector<std::string> { "SQLite test :: SQLite", "QEL Common :: Common parameter reset exclusions",
                                                       "QEL Common :: Common registered parameter reset coverage",
                                                       "QEL Common :: Common audio processor state",
                                                       "QEL Common :: Common running statistics",
                                                       "QEL Common :: Common plugin window pool",
                                                       "QEL Common :: Common ramp crossfade",
                                                       "QEL Common :: Common update feed parsing" }));
    for (const auto& [suite, cases] : all.getResults())
        for (const auto& [name, result] : cases)
            EXPECT_TRUE (result.passed) << name << ": " << result.message;

    // The filter is case-sensitive: "common" matches none of the names spelled "Common ...", so
    // the SQLite case, which ignores the filter, is the one left.
    RecordingRunner filtered (juce::StringArray { "--test-substr=common" });
    PluginTest::queueCommonTests (&filtered, LoudnessParams::getDefinitions(), {});
    filtered.setTestsQueued();
    EXPECT_EQ (filtered.queued, (std::vector<std::string> { "SQLite test :: SQLite" }));

    const auto output = capturedOutput.take();
    const auto errors = capturedErrors.take();
    // The inline SQLite case has reported before any pool case started.
    EXPECT_TRUE (output.starts_with ("TEST START   ")) << output;
    EXPECT_NE (output.find ("SQLite test :: SQLite"), std::string::npos);
    EXPECT_LT (output.find ("SQLite test :: SQLite"), output.find ("QEL Common"));
    // The first runner did queue this case, so the notice belongs to the second call, which passes
    // an empty parser.
    EXPECT_NE (errors.find ("\"Common update feed parsing\" is not queued"), std::string::npos);
}

TEST (PluginRampCrossfade, EdgeCases)
{
    // With a source of zeros and a destination of ones, each output sample equals the ratio
    // applied to it, so the checks below read the ratio straight from the output.
    const float source[4] { 0.0f, 0.0f, 0.0f, 0.0f };
    const float destination[4] { 1.0f, 1.0f, 1.0f, 1.0f };
    float output[4] {};
    PluginRampCrossfade crossfade;

    // A ratio outside 0 to 1 is clamped, not extrapolated: 1.5 becomes 1 and -0.5 becomes 0.
    crossfade.process (source, destination, output, 4, 1.5f);
    EXPECT_EQ (crossfade.getRatio(), 1.0f);
    crossfade.process (source, destination, output, 4, -0.5f);
    EXPECT_EQ (crossfade.getRatio(), 0.0f);
    EXPECT_EQ (output[3], 0.0f);

    crossfade.processRamp (source, destination, output, 0, 0.25f, 0.1f, 1.0f);
    EXPECT_EQ (crossfade.getRatio(), 0.25f); // nothing written, the ratio is the start

    // With a step of 0 the ramp stays at its start of 0.75 and does not jump to the target of 0.
    crossfade.processRamp (source, destination, output, 4, 0.75f, 0.0f, 0.0f);
    EXPECT_EQ (crossfade.getRatio(), 0.75f);
    EXPECT_EQ (output[0], 0.75f);

    // The step is added before the first sample is written: 0.5 + 0.25 gives 0.75. The next step
    // would reach 1.0, past the target, so the ratio stops at 0.8.
    crossfade.processRamp (source, destination, output, 4, 0.5f, 0.25f, 0.8f);
    EXPECT_EQ (output[0], 0.75f);
    EXPECT_EQ (output[1], 0.8f); // held at the target
    EXPECT_EQ (output[3], 0.8f);

    const float mixSource[2] { 2.0f, -4.0f };
    const float mixDestination[2] { 6.0f, 4.0f };
    // The mix is source + ratio * (destination - source): 2 + 0.25 * 4 = 3 and -4 + 0.25 * 8 = -2.
    // These values are exact in binary, so they can be compared for equality.
    crossfade.process (mixSource, mixDestination, output, 2, 0.25f);
    EXPECT_EQ (output[0], 3.0f);
    EXPECT_EQ (output[1], -2.0f);
}
