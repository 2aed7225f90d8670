#include <gtest/gtest.h>

#include <cstdlib>

#include "PluginElapsedClock/PluginElapsedClock.h"
#include "PluginRunMode/PluginRunMode.h"

namespace juce
{
// The argument list that the JUCE application start-up records.
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

TEST (PluginRunMode, OptionsAreMatchedAsLongOptionsWithOptionalValues)
{
    const juce::StringArray arguments { "--captureName=intro", "--unit-tests", "file.wav" };

    EXPECT_TRUE (PluginRunMode::hasCommandLineOption ("--captureName", arguments));
    EXPECT_TRUE (PluginRunMode::hasCommandLineOption ("--unit-tests", arguments));
    EXPECT_FALSE (PluginRunMode::hasCommandLineOption ("--capture", arguments));
    EXPECT_FALSE (PluginRunMode::hasCommandLineOption ("--test", arguments));
    EXPECT_FALSE (PluginRunMode::hasCommandLineOption ("--test", {}));
}

TEST (PluginRunMode, WithoutRecordedArgumentsEverySwitchIsOffAndTheClockIsSteady)
{
    // A plug-in host records no arguments; neither does this test program.
    ASSERT_EQ (juce::juce_argc, 0);
    EXPECT_FALSE (PluginRunMode::isCaptureMode());
    EXPECT_FALSE (PluginRunMode::isUnitTestMode());
    EXPECT_FALSE (PluginRunMode::isTestMode());
    EXPECT_FALSE (PluginRunMode::isNullUnitTestMode());

    // Not in capture mode, so the processed-sample count does not matter.
    const double before = PluginElapsedClock::getSteadyMs();
    const double elapsed = PluginElapsedClock::getElapsedMs (48000 * 3600ull, 48000.0);
    const double after = PluginElapsedClock::getSteadyMs();
    EXPECT_GE (elapsed, before);
    EXPECT_LE (elapsed, after);
    EXPECT_GE (before, 0.0);
}

TEST (PluginElapsedClock, ProcessedAudioClockCountsSamples)
{
    EXPECT_DOUBLE_EQ (PluginElapsedClock::getProcessedMs (48000, 48000.0), 1000.0);
    EXPECT_DOUBLE_EQ (PluginElapsedClock::getProcessedMs (22050, 44100.0), 500.0);
    EXPECT_DOUBLE_EQ (PluginElapsedClock::getProcessedMs (0, 96000.0), 0.0);
}

namespace
{
// Runs in a fresh process: sets the recorded arguments, queries, changes them
// and queries again. Exits 0 when the answers were read once and kept.
[[noreturn]] void checkSwitchesInCaptureProcess()
{
    static const char* const captureArgs[] { "qel", "--captureName=intro", "--unit-tests" };
    juce::juce_argv = captureArgs;
    juce::juce_argc = 3;

    bool ok = PluginRunMode::isCaptureMode() && PluginRunMode::isUnitTestMode() && ! PluginRunMode::isTestMode();
    ok = ok && PluginElapsedClock::getElapsedMs (48000, 48000.0) == 1000.0;
    ok = ok && PluginElapsedClock::getElapsedSamples (48000, 48000.0) == 48000.0;

    static const char* const noArgs[] { "qel" };
    juce::juce_argv = noArgs;
    juce::juce_argc = 1;
    ok = ok && PluginRunMode::isCaptureMode() && PluginRunMode::isUnitTestMode();
    ok = ok && ! PluginRunMode::hasCommandLineOption ("--unit-tests"); // the uncached test sees the change

    std::exit (ok ? 0 : 1);
}
} // namespace

TEST (PluginRunModeDeathTest, SwitchesAreReadOnceAndCaptureModeClocksProcessedAudio)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe"); // a fresh process, not a fork of this one
    EXPECT_EXIT (checkSwitchesInCaptureProcess(), ::testing::ExitedWithCode (0), "");
}
