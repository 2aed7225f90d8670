#include "LoudnessTest/LoudnessTest.h"

#include "PluginRunMode/PluginRunMode.h"
#include "PluginTests/PluginTests.h"
#include "PluginUnitTestWindow/PluginUnitTestWindow.h"
#include "PluginUpdateFeed/PluginUpdateFeed.h"

#include <array>
#include <cstdio>
#include <cstdlib>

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
    std::unique_ptr<PluginUnitTestWindow> window = std::make_unique<PluginUnitTestWindow> (&LoudnessTest::startTests);
};
} // namespace

LoudnessTest::LoudnessTest (int type) : testType (type)
{
    applyNeutralParameters();
    formatManager.registerBasicFormats();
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
    setPlaybackState (2); // a host transport that is known and stopped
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

    new SelfTestWindowHolder();
    return true;
}
