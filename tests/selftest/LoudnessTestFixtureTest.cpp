// The product's test fixture and its test entry.

#include <gtest/gtest.h>

#include "LoudnessTest/LoudnessTest.h"
#include "SelftestSupport.h"
#include "support/CapturedOutput.h"

#include <juce_events/juce_events.h>

#include <algorithm>

using namespace selftest;

// Pins the name of each listed type number. Numbers without a name, here 42 and -1, must give an
// empty string and not a null pointer, because EXPECT_STREQ treats null and "" as different.
TEST (LoudnessTest, GroupNamesOfTheTestTypes)
{
    struct Case
    {
        int type;
        const char* name;
    };
    const Case cases[] {
        { 0, "Null test" },
        { 1, "EBUR128 Library" },
        { 11, "Attack test (lookahead)" },
        { 24, "Look-ahead budget test (beats)" },
        { 29, "Latency" },
        { 32, "Export" },
        { 37, "Optimization" },
        { 38, "OptimizationStress" },
        { 39, "AudioProcessorState" },
        { 41, "True Peak Limiting" },
        { 42, "" },
        { -1, "" },
    };
    for (const auto& c : cases)
        EXPECT_STREQ (LoudnessTest::getTestTypeName (c.type), c.name) << c.type;
}

TEST (LoudnessTest, AFreshFixtureIsNeutralAndUnprepared)
{
    // Declared before the fixture so that it is destroyed after it: JUCE's message manager has to
    // outlive the objects that use it.
    const juce::ScopedJuceInitialiser_GUI messageThread;
    LoudnessTest fixture (nullTestType);

    EXPECT_EQ (fixture.getBlocksize(), 1024);
    EXPECT_EQ (fixture.getInt (PluginParamInt::blockSizeUnits), 0);
    EXPECT_EQ (fixture.getFloat (PluginParamFloat::attack), 1.0f);
    EXPECT_EQ (fixture.getFloat (PluginParamFloat::release), 1.0f);
    // One sample at the default rate, 1000 / 44100 = about 0.0227 ms. The comparison allows a few
    // units of rounding, since the fixture may reach the value by another calculation.
    EXPECT_FLOAT_EQ (fixture.getFloat (PluginParamFloat::attackMs), 1000.0f / 44100.0f);
    EXPECT_EQ (fixture.getFloat (PluginParamFloat::releaseMs), fixture.getFloat (PluginParamFloat::attackMs));
    EXPECT_EQ (fixture.getSampleRate(), 44100.0f);
    for (const auto b : { PluginParamBool::enableMomentary, PluginParamBool::enableShortTerm, PluginParamBool::enableRMS,
                          PluginParamBool::enableTruePeak, PluginParamBool::enablePeak, PluginParamBool::enableIntegrated })
        EXPECT_FALSE (fixture.getBool (b));
    for (const auto f : { PluginParamFloat::sourceMinLUFS, PluginParamFloat::targetMinLUFS, PluginParamFloat::sourceMinDBFS,
                          PluginParamFloat::targetMinDBFS, PluginParamFloat::distributionMin })
        EXPECT_EQ (fixture.getFloat (f), -160.0f);
    for (const auto f : { PluginParamFloat::sourceMaxLUFS, PluginParamFloat::targetMaxLUFS, PluginParamFloat::sourceMaxDBFS,
                          PluginParamFloat::targetMaxDBFS, PluginParamFloat::distributionMax })
        EXPECT_EQ (fixture.getFloat (f), 40.0f);
    EXPECT_EQ (fixture.getInt (PluginParamInt::meterTypeV2), 7);
    EXPECT_EQ (fixture.getInt (PluginParamInt::timingModeV3), 1);
    EXPECT_EQ (fixture.getPlaybackState(), 2);
    EXPECT_FALSE (fixture.getBusMode());
    EXPECT_FALSE (fixture.getSecondMode());
    // The reader stays null until a file has been opened.
    EXPECT_EQ (fixture.reader, nullptr);
    EXPECT_EQ (fixture.formatManager.getDefaultFormat()->getFormatName(), "WAV file");
}

TEST (LoudnessTest, TheTestEntryQueuesNullFirstThenTheCommonAndProductSuites)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const InSelftestFolder folder;
    qel_test::CapturedOutput capturedOutput;
    qel_test::CapturedOutput capturedErrors { qel_test::CapturedOutput::Stream::err };
    // With two threads the cases may finish in another order than they were queued. The order is
    // therefore checked on runner.queued, and the results are only walked by name.
    RecordingRunner runner (juce::StringArray { "--test-thread-count=2" });
    LoudnessTest::startTests (&runner);
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitForEndWhileDispatching());
    capturedOutput.take();
    capturedErrors.take();

    // Fatal on purpose: the checks below index entries 0 and 1 and call back(), which would be
    // undefined on a shorter list.
    ASSERT_GE (runner.queued.size(), 4u);
    EXPECT_EQ (runner.queued[0], "Null test :: Null");
    EXPECT_EQ (runner.queued[1], "SQLite test :: SQLite");
    // Only the presence of the latency case is required, not its place. Suites can be added
    // between the first two entries and the last without changing this test.
    EXPECT_NE (std::find (runner.queued.begin(), runner.queued.end(), "Latency :: Latency"), runner.queued.end());
    EXPECT_EQ (runner.queued.back(), "AudioProcessorState :: AudioProcessorState");
    // Queueing alone is not enough: every recorded result must also have passed, and the message
    // names the suite and case that did not.
    for (const auto& [suite, cases] : runner.getResults())
        for (const auto& [name, result] : cases)
            EXPECT_TRUE (result.passed) << suite << " :: " << name << ": " << result.message;
}
