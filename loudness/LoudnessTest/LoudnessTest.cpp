#include "LoudnessTest/LoudnessTest.h"

#include "PluginMessageThread/PluginMessageThread.h"
#include "PluginRunMode/PluginRunMode.h"
#include "PluginTestThreadContext/PluginTestThreadContext.h"
#include "PluginTests/PluginTests.h"
#include "PluginUnitTestWindow/PluginUnitTestWindow.h"
#include "PluginUpdateFeed/PluginUpdateFeed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace
{
// The common update-feed suite checks the program's own feed parser.
PluginTest::UpdateFeedParse parseUpdateFeed (const juce::String& feedText)
{
    const auto parsed = PluginUpdateFeed::parse (feedText);
    PluginTest::UpdateFeedParse result;
    result.error = parsed.error;

    for (const auto& project : parsed.projects)
        result.projects.push_back ({ project.name, project.version, project.download });

    return result;
}

using F = PluginParamFloat;
using I = PluginParamInt;
using B = PluginParamBool;

constexpr std::array<const char*, loudnessTestTypeCount> testTypeNames {
    "Null test",
    "EBUR128 Library",
    "LoudnessMeter",
    "RampProcessor",
    "Contour frequency response",
    "Equalizer contour",
    "Compression curve test",
    "Atmos test",
    "Attack test (instant)",
    "Attack test (traditional)",
    "Attack test (beats)",
    "Attack test (lookahead)",
    "Release test (instant)",
    "Release test (traditional)",
    "Release test (beats)",
    "Release test (lookahead)",
    "Leveler gate ballistics",
    "Look-ahead (ms)",
    "Rate test",
    "Blocksize test",
    "Blocksize test (ms)",
    "Blocksize test (beats)",
    "Look-ahead budget test",
    "Look-ahead budget test (ms)",
    "Look-ahead budget test (beats)",
    "Distribution LUFS",
    "Fast analyze",
    "Pass-through",
    "LoudnessTimeline",
    "Latency",
    "Discontinuity",
    "Soft Limiting",
    "Export",
    "ARA Audio Source",
    "ARA Playback Region",
    "ARA Region Sequence",
    "ARA Persistence",
    "Optimization",
    "OptimizationStress",
    "AudioProcessorState",
    "Guard mode",
    "True Peak Limiting",
};

// Owns the self-test window until JUCE deletes it at shutdown, after the application's own
// shutdown: the run may still be going when the user quits.
struct SelfTestWindowHolder final : public juce::DeletedAtShutdown
{
    explicit SelfTestWindowHolder (PluginUnitTestRegistry::Starter starter)
        : window (std::make_unique<PluginUnitTestWindow> (starter))
    {
    }
    std::unique_ptr<PluginUnitTestWindow> window;
};

constexpr const char* suitesOption = "--test-suites";

// The suites that can be started by name, with their start functions.
const std::vector<std::pair<juce::String, PluginUnitTestRegistry::Starter>>& startableSuites()
{
    static const std::vector<std::pair<juce::String, PluginUnitTestRegistry::Starter>> suites {
        { LoudnessTest::getTestTypeName (nullTestType), &LoudnessTest::startNullTests },
        { LoudnessTest::getTestTypeName (latencyTestType), &LoudnessTest::startLatencyTests },
        { LoudnessTest::getTestTypeName (audioProcessorStateTestType), &LoudnessTest::startAudioProcessorStateTests },
        { LoudnessTest::getTestTypeName (optimizationTestType), &LoudnessTest::startOptimizationTests },
        { LoudnessTest::getTestTypeName (optimizationStressTestType), &LoudnessTest::startOptimizationStressTests },
        { LoudnessTest::startupBypassGroup, &LoudnessTest::startStartupBypassTests },
        { LoudnessTest::tableTeardownGroup, &LoudnessTest::startTableAccessibilityTeardownTests },
        { LoudnessTest::getTestTypeName (lookaheadBudgetTestType), &LoudnessTest::startLookaheadBudgetTests },
        { LoudnessTest::getTestTypeName (lookaheadBudgetMsTestType), &LoudnessTest::startLookaheadBudgetMsTests },
        { LoudnessTest::getTestTypeName (lookaheadBudgetBeatsTestType), &LoudnessTest::startLookaheadBudgetBeatsTests },
        { LoudnessTest::getTestTypeName (blocksizeTestType), &LoudnessTest::startBlocksizeTests },
        { LoudnessTest::getTestTypeName (blocksizeMsTestType), &LoudnessTest::startBlocksizeMsTests },
        { LoudnessTest::getTestTypeName (blocksizeBeatsTestType), &LoudnessTest::startBlocksizeBeatsTests },
        { LoudnessTest::getTestTypeName (rampProcessorTestType), &LoudnessTest::startRampProcessorTests },
        { LoudnessTest::getTestTypeName (discontinuityTestType), &LoudnessTest::startDiscontinuityTests },
        { LoudnessTest::getTestTypeName (attackBeatsTestType), &LoudnessTest::startAttackBeatsTests },
        { LoudnessTest::getTestTypeName (attackLookaheadTestType), &LoudnessTest::startAttackLookaheadTests },
        { LoudnessTest::getTestTypeName (releaseBeatsTestType), &LoudnessTest::startReleaseBeatsTests },
        { LoudnessTest::getTestTypeName (releaseLookaheadTestType), &LoudnessTest::startReleaseLookaheadTests },
        { LoudnessTest::getTestTypeName (levelerGateBallisticsTestType), &LoudnessTest::startLevelerGateBallisticsTests },
        { LoudnessTest::getTestTypeName (passthroughTestType), &LoudnessTest::startPassthroughTests },
        { LoudnessTest::getTestTypeName (compressionCurveTestType), &LoudnessTest::startCompressionCurveTests },
        { LoudnessTest::getTestTypeName (guardModeTestType), &LoudnessTest::startGuardModeTests },
        { LoudnessTest::getTestTypeName (lookaheadTestType), &LoudnessTest::startLookaheadTests },
        { LoudnessTest::getTestTypeName (softLimitingTestType), &LoudnessTest::startSoftLimiting },
        { LoudnessTest::getTestTypeName (truePeakLimitingTestType), &LoudnessTest::startTruePeakLimitingTests },
        { LoudnessTest::getTestTypeName (attackInstantTestType), &LoudnessTest::startAttackInstantTests },
        { LoudnessTest::getTestTypeName (attackMsTestType), &LoudnessTest::startAttackMsTests },
        { LoudnessTest::getTestTypeName (releaseInstantTestType), &LoudnessTest::startReleaseInstantTests },
        { LoudnessTest::getTestTypeName (releaseMsTestType), &LoudnessTest::startReleaseMsTests },
        { LoudnessTest::getTestTypeName (rateTestType), &LoudnessTest::startRateTests },
        { LoudnessTest::getTestTypeName (eburTestType), &LoudnessTest::startEburTests },
        { LoudnessTest::peakRatioGroup, &LoudnessTest::startMeterPeakRatioTests },
        { LoudnessTest::getTestTypeName (loudnessMeterTestType), &LoudnessTest::startLoudnessMeterTests },
        { LoudnessTest::getTestTypeName (atmosTestType), &LoudnessTest::startAtmosTests },
        { LoudnessTest::getTestTypeName (distributionLoudnessTestType), &LoudnessTest::startDistributionLoudnessTests },
        { LoudnessTest::getTestTypeName (fastAnalyzeTestType), &LoudnessTest::startFastAnalyzeTests },
        { LoudnessTest::getTestTypeName (contourFrequencyResponseTestType), &LoudnessTest::startContourFrequencyResponseTests },
        { LoudnessTest::getTestTypeName (equalizerContourTestType), &LoudnessTest::startEqualizerContourTests },
        { LoudnessTest::fileCheckGroup, &LoudnessTest::startFileCheckTests },
        { LoudnessTest::getTestTypeName (loudnessTimelineTestType), &LoudnessTest::startLoudnessTimelineTests },
    };
    return suites;
}

/** The value of "--test-suites=..." split at commas, or nothing when the option is absent. */
std::optional<juce::StringArray> requestedSuites()
{
    const juce::ArgumentList arguments (juce::String(), juce::JUCEApplicationBase::getCommandLineParameterArray());
    for (const auto& argument : arguments.arguments)
    {
        const auto text = argument.text;
        if (text.upToFirstOccurrenceOf ("=", false, false) != suitesOption)
            continue;
        juce::StringArray names;
        names.addTokens (text.fromFirstOccurrenceOf ("=", false, false), ",", "\"");
        names.trim();
        names.removeEmptyStrings();
        return names;
    }
    return std::nullopt;
}
} // namespace

LoudnessTest::LoudnessTest (int type) : testType (type)
{
    applyNeutralParameters();
    formatManager.registerBasicFormats();
    // The suites compare what the block processing measured, row by row.
    setStatisticsRecording (true);
}

LoudnessTest::~LoudnessTest() = default;

void LoudnessTest::applyNeutralParameters()
{
    setInt (I::dynamicsType, 0, false, nullptr);
    setInt (I::distributionRangeType, 0, false, nullptr);
    sampleRate.store (44100.0f); // written directly: no listener hears of it
    setInt (I::loudnessTypeV2, 0, false, nullptr);

    for (const int type : { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 })
    {
        if (PluginParams::isPeakType (type))
        {
            setFloat (F::sourceMinDBFS, false, nullptr, -160.0f);
            setFloat (F::sourceMaxDBFS, false, nullptr, 40.0f);
            setFloat (F::targetMinDBFS, false, nullptr, -160.0f);
            setFloat (F::targetMaxDBFS, false, nullptr, 40.0f);
        }
        else
        {
            setFloat (F::sourceMinLUFS, false, nullptr, -160.0f);
            setFloat (F::sourceMaxLUFS, false, nullptr, 40.0f);
            setFloat (F::targetMinLUFS, false, nullptr, -160.0f);
            setFloat (F::targetMaxLUFS, false, nullptr, 40.0f);
        }
    }

    setFloat (F::distributionMin, false, nullptr, -160.0f);
    setFloat (F::distributionMax, false, nullptr, 40.0f);
    setFloat (F::blockSize, false, nullptr, 1024.0f);
    setInt (I::blockSizeUnits, 0, false, nullptr);

    for (const auto b : { B::enableMomentary, B::enableShortTerm, B::enableRMS, B::enableTruePeak, B::enablePeak,
                          B::enableIntegrated })
        setBool (b, false, false, nullptr);

    // One sample, also in milliseconds.
    const float oneSampleMs = 1000.0f / sampleRate.load();
    setInt (I::attackUnits, 0, false, nullptr);
    setFloat (F::attack, false, nullptr, 1.0f);
    setFloat (F::attackMs, false, nullptr, oneSampleMs);
    setInt (I::releaseUnits, 0, false, nullptr);
    setFloat (F::release, false, nullptr, 1.0f);
    setFloat (F::releaseMs, false, nullptr, oneSampleMs);

    setFloat (F::lookaheadMsV2, false, nullptr, 0.0f);
    setInt (I::lookaheadModeV2, 1, false, nullptr);
    setPlaybackState (PluginPlaybackState::stateStopped); // a host transport that is known and stopped
    setInt (I::meterTypeV2, 7, false, nullptr);
    setBool (B::learnSource, false, false, nullptr);
    setBool (B::learnTarget, false, false, nullptr);
    setInt (I::limiterMode, 0, false, nullptr);
    setFloat (F::rmsWindowMs, false, nullptr, 300.0f);
    setFloat (F::momentaryWindowMs, false, nullptr, 400.0f);
    setFloat (F::shortTermWindowMs, false, nullptr, 3000.0f);
    setInt (I::timingModeV3, 1, false, nullptr);
    setInt (I::guardMode, 0, false, nullptr);
    setInt (I::IIRContourTypeV2, 0, false, nullptr);
}

const char* LoudnessTest::getTestTypeName (int type)
{
    return type >= 0 && type < loudnessTestTypeCount ? testTypeNames[(std::size_t) type] : "";
}

void LoudnessTest::startNullTests (PluginTests* tests)
{
    tests->queueTest (
        getTestTypeName (nullTestType), "Null", [] { LoudnessTest fixture (nullTestType); }, true);
}

void LoudnessTest::startTests (PluginTests* tests)
{
    startNullTests (tests);
    if (PluginRunMode::isNullUnitTestMode())
        return;

    PluginTest::queueCommonTests (tests, LoudnessParams::getDefinitions(), parseUpdateFeed);
    startLookaheadBudgetTests (tests);
    startLookaheadBudgetMsTests (tests);
    startLookaheadBudgetBeatsTests (tests);
    startLoudnessTimelineTests (tests);
    startBlocksizeTests (tests);
    startBlocksizeMsTests (tests);
    startBlocksizeBeatsTests (tests);
    startContourFrequencyResponseTests (tests);
    startRampProcessorTests (tests);
    startLatencyTests (tests);
    startDiscontinuityTests (tests);
    startAudioProcessorStateTests (tests);
}

juce::StringArray LoudnessTest::getStartableSuiteNames()
{
    juce::StringArray names;
    for (const auto& [name, starter] : startableSuites())
        names.add (name);
    return names;
}

void LoudnessTest::startRequestedTests (PluginTests* tests)
{
    startSuites (tests, requestedSuites().value_or (juce::StringArray()));
}

void LoudnessTest::startSuites (PluginTests* tests, const juce::StringArray& groupNames)
{
    // A run that asked for suites and got none must not end as a success.
    if (groupNames.isEmpty())
    {
        const auto message = std::string (suitesOption) + " names no suite; the suites are: "
                             + getStartableSuiteNames().joinIntoString (", ").toStdString();
        tests->queueTest (
            "Tonlane", "Requested suites", [message] { throw std::runtime_error (message); }, false);
    }

    for (const auto& name : groupNames)
    {
        const auto& suites = startableSuites();
        const auto found = std::find_if (suites.begin(), suites.end(), [&] (const auto& s) { return s.first == name; });
        if (found != suites.end())
        {
            found->second (tests);
            continue;
        }

        // Run at once on this thread, so the run reports it whatever the name filter.
        const auto message = "No test suite is named \"" + name.toStdString() + "\"; the suites are: "
                             + getStartableSuiteNames().joinIntoString (", ").toStdString();
        tests->queueTest (
            "Tonlane", "Requested suite " + name.toStdString(), [message] { throw std::runtime_error (message); }, false);
    }
}

void LoudnessTest::expect (bool condition, const std::string& expression, const std::string& file, int line,
                           const std::string& function)
{
    if (condition)
        return;

    std::ostringstream text;
    text << "Test failure: " << expression << "\n"
         << "  File: " << file << "\n"
         << "  Line: " << line << "\n"
         << "  Func: " << function << "\n";
    PluginTestThreadContext::get() = text.str();
    throw std::runtime_error (expression);
}

void LoudnessTest::skipUnless (bool present, const char* reason)
{
    if (! present)
        PluginTests::skipCase (std::string ("Skipped: ") + reason);
}

void LoudnessTest::settleParameterChanges (Loudness& engine)
{
    // The engine's update was posted before this call's message, so it has run when this returns;
    // without a running message loop the changes are carried out here.
    runOnMessageThread ([] {});
    engine.handlePendingChanges();
}

void LoudnessTest::collectMeasurements (const LoudnessTimeline& timeline)
{
    const int blocks = timeline.getBlockCount();
    const int channels = timeline.getChannelCount (0);

    for (const int type : loudnessTypeOrder)
    {
        const bool perChannel = PluginParams::isPerChannelType (type);
        if (perChannel && channels <= 0)
            continue;

        for (int channel = 0; channel < (perChannel ? channels : 1); ++channel)
        {
            for (const auto& [component, map] : { std::pair<int, LevelMap*> { measurementSource, &measurements.source },
                                                  std::pair<int, LevelMap*> { measurementTarget, &measurements.target },
                                                  std::pair<int, LevelMap*> { measurementOutput, &measurements.output } })
            {
                float sum = 0.0f;
                int count = 0;
                for (int block = 0; block < blocks; ++block)
                {
                    const float v = timeline.readValue (block, type, channel, component);
                    if (std::isfinite (v))
                    {
                        sum += v;
                        ++count;
                    }
                }
                (*map)[type][channel] = count > 0 ? sum / (float) count : -std::numeric_limits<float>::infinity();
            }
        }
    }
}

bool LoudnessTest::unchanged (float tolerance, float offset)
{
    const std::lock_guard<std::mutex> lock (statisticsMutex);
    const int type = getInt (PluginParamInt::loudnessTypeV2);
    const int channels = PluginParams::isPerChannelType (type) ? getStatisticsTimeline().getChannelCount (0) : 1;

    // Both sides must have measured exactly these channels: nothing measured is not "unchanged".
    const auto in = inputMeterValues.find (type);
    const auto out = outputMeterValues.find (type);
    if (channels <= 0 || in == inputMeterValues.end() || out == outputMeterValues.end()
        || in->second.size() != out->second.size() || (int) in->second.size() != channels)
        return false;

    for (int channel = 0; channel < channels; ++channel)
    {
        const auto i = in->second.find (channel);
        const auto o = out->second.find (channel);
        if (i == in->second.end() || o == out->second.end())
            return false;
        const float input = i->second, output = o->second;
        if (std::isnan (input) || std::isnan (output))
            return false;
        if (std::isinf (input) || std::isinf (output))
        {
            // Only the same infinity on both sides is no change (silence in, silence out).
            if (input != output)
                return false;
            continue;
        }
        if (std::abs (output - input - offset) > tolerance)
            return false;
    }
    return true;
}

bool LoudnessTest::startSelfTestRunIfRequested()
{
    if (! PluginRunMode::isUnitTestMode())
        return false;

    auto* app = juce::JUCEApplicationBase::getInstance();
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == '\0')
    {
        std::fputs ("--unit-tests shows the self-test window and needs a display: none is set (DISPLAY is empty). "
                    "Run it under a desktop session or xvfb-run.\n",
                    stderr);
        if (app != nullptr)
        {
            app->setApplicationReturnValue (1);
            app->quit();
        }
        return true;
    }

    new SelfTestWindowHolder (requestedSuites().has_value() ? &LoudnessTest::startRequestedTests : &LoudnessTest::startTests);
    return true;
}
