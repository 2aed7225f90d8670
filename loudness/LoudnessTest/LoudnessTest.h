#pragma once

#include "Loudness/Loudness.h"
#include "PluginTest/PluginTest.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <memory>

class PluginTests;

/** The product's test suites, by the group name their cases are reported under. */
enum LoudnessTestType : int
{
    nullTestType = 0,
    latencyTestType = 29,
    optimizationTestType = 37,
    optimizationStressTestType = 38,
    audioProcessorStateTestType = 39,
    loudnessTestTypeCount = 42
};

/**
    The product's self-test fixture: a complete engine in a neutral, fully determined parameter
    state (1024-sample engine blocks, one-sample attack and release, no look-ahead, the per-type
    enable switches off, every level between -160 and 40 inside the source, target and
    distribution ranges), plus the members the product's suites share. One fixture per case, built
    and destroyed on the thread that runs the case; it never prepares the engine itself.

    The engine's two hooks (the bus hook asked when the bus meter is prepared, and the spare hook)
    both answer engineHookFlag, false after construction.

    Threads: one fixture belongs to the one thread that runs its case.
*/
class LoudnessTest : public Loudness,
                     public PluginTest
{
public:
    explicit LoudnessTest (int testType);
    ~LoudnessTest() override;

    bool getBusMode() override { return engineHookFlag; }
    bool getSecondMode() override { return engineHookFlag; }

    /** The group name of a test type ("Null test" for 0, "Latency" for 29, ...); "" for any value
        outside 0 to 41. Never null. */
    static const char* getTestTypeName (int testType);

    /** Queues the "Null" case: a fixture built and destroyed. */
    static void startNullTests (PluginTests* tests);

    /** The product's test entry: the "Null" suite first and, unless "--null-unit-tests" is given,
        the framework's common suites. */
    static void startTests (PluginTests* tests);

    /** With "--unit-tests" on the command line, opens the self-test window, which runs the suites
        (the runner reads its options from the same command line), and returns true; the window is
        deleted when the application shuts down. Without a display it prints why on standard error,
        makes the application exit with 1 and returns true. Otherwise returns false. Message
        thread. */
    static bool startSelfTestRunIfRequested();

    using LevelMap = std::map<int, std::map<int, float>>; // loudness type -> channel -> value

    struct MeasurementMaps
    {
        LevelMap source;
        LevelMap target;
        LevelMap output;
    };

    juce::AudioFormatManager formatManager;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> inputBuffer;
    juce::AudioBuffer<float> referenceBuffer;
    juce::AudioBuffer<float> outputBuffer;
    LevelMap inputMeterValues;
    LevelMap outputMeterValues;
    MeasurementMaps measurements;
    bool engineHookFlag = false;
    int testType = nullTestType;

private:
    void applyNeutralParameters();
};
