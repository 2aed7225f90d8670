#pragma once

#include "Loudness/Loudness.h"
#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "PluginTest/PluginTest.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

class PluginTests;
class LoudnessAudioProcessor;
class LoudnessEQ;
struct Ebur128State;

/** The product's test suites, by the group name their cases are reported under. */
enum LoudnessTestType : int
{
    nullTestType = 0,
    eburTestType = 1,
    loudnessMeterTestType = 2,
    rampProcessorTestType = 3,
    contourFrequencyResponseTestType = 4,
    equalizerContourTestType = 5,
    compressionCurveTestType = 6,
    atmosTestType = 7,
    attackInstantTestType = 8,
    attackMsTestType = 9,
    attackBeatsTestType = 10,
    attackLookaheadTestType = 11,
    releaseInstantTestType = 12,
    releaseMsTestType = 13,
    releaseBeatsTestType = 14,
    releaseLookaheadTestType = 15,
    levelerGateBallisticsTestType = 16,
    lookaheadTestType = 17,
    rateTestType = 18,
    blocksizeTestType = 19,
    blocksizeMsTestType = 20,
    blocksizeBeatsTestType = 21,
    lookaheadBudgetTestType = 22,
    lookaheadBudgetMsTestType = 23,
    lookaheadBudgetBeatsTestType = 24,
    distributionLoudnessTestType = 25,
    fastAnalyzeTestType = 26,
    passthroughTestType = 27,
    loudnessTimelineTestType = 28,
    latencyTestType = 29,
    discontinuityTestType = 30,
    softLimitingTestType = 31,
    optimizationTestType = 37,
    optimizationStressTestType = 38,
    audioProcessorStateTestType = 39,
    guardModeTestType = 40,
    truePeakLimitingTestType = 41,
    loudnessTestTypeCount = 42
};

/** The value of the int parameter "distributionType". */
enum LoudnessDistributionType : int
{
    uniformDistribution = 0,
    normalDistribution = 1,
    referenceDistribution = 2,
    sourceDistribution = 3
};

/** The product's assertion: on failure it records the condition's source text, file, line and
    function as the thread's failure text and ends the case. */
#define LOUDNESS_EXPECT(condition) LoudnessTest::expect ((condition), #condition, __FILE__, __LINE__, __func__)
/** The same with a composed expression text. */
#define LOUDNESS_EXPECT_TEXT(condition, text) LoudnessTest::expect ((condition), (text), __FILE__, __LINE__, __func__)

/**
    The product's self-test fixture: a complete engine in a neutral, fully determined parameter
    state (1024-sample engine blocks, one-sample attack and release, no look-ahead, the per-type
    enable switches off, every level between -160 and 40 inside the source, target and
    distribution ranges), plus the members the product's suites share. One fixture per case, built
    and destroyed on the thread that runs the case; it never prepares the engine itself.

    The engine's two hooks (the bus hook asked when the bus meter is prepared, and the spare hook)
    both answer engineHookFlag, false after construction. The engine records its block processing
    into the statistics timeline (Loudness::setStatisticsRecording), which the timeline checks of
    the suites read.

    Suites follow one pattern: a static start function queues the suite's cases under the group
    name of its test type; each case builds a fixture, runs one run...Test method on it and lets it
    go. Cases fail through expect (LOUDNESS_EXPECT).

    Files the cases write go to the system's temporary folder and are removed on every exit; the
    test assets are read from "test/..." below the working directory.

    Threads: one fixture belongs to the one thread that runs its case. Work that must run on the
    message thread (opening, exporting and closing audio files, components) goes through
    runOnMessageThread, which waits for it.
*/
class LoudnessTest : public Loudness,
                     public PluginTest
{
public:
    explicit LoudnessTest (int testType);
    ~LoudnessTest() override;

    bool getBusMode() override { return engineHookFlag; }
    bool getSecondMode() override { return engineHookFlag; }

    //==============================================================================
    // The assets, relative to the working directory of the run.
    static constexpr const char* pinkNoise5s = "test/pink-noise-5s-stereo.wav";
    static constexpr const char* whiteNoiseWithGainRamp = "test/white_noise_with_gain_ramp.wav";
    static constexpr const char* drumLoopMono = "test/drum-loop-130bpm-mono.wav";
    static constexpr const char* drumLoopStereo = "test/drum-loop-130bpm-stereo.wav";
    static constexpr const char* atmos71 = "test/atmos71-trimmed.wav";

    /** The group of the start-up bypass cases, which have no test type of their own. */
    static constexpr const char* startupBypassGroup = "Start-up bypass";
    /** The name that starts the table accessibility teardown case alone (it is also one case of
        the "Optimization" suite, under whose name it is reported). */
    static constexpr const char* tableTeardownGroup = "Table accessibility teardown";

    //==============================================================================
    /** The group name of a test type ("Null test" for 0, "Latency" for 29, ...); "" for any value
        outside 0 to 41. Never null. */
    static const char* getTestTypeName (int testType);

    /** The product's test entry: the "Null" suite first and, unless "--null-unit-tests" is given,
        the framework's common suites, then in this order "Look-ahead budget test", its ms and
        beats grids, "Blocksize test", its ms and beats grids, "RampProcessor", "Latency",
        "Discontinuity" and "AudioProcessorState". */
    static void startTests (PluginTests* tests);

    /** The suites named by "--test-suites=<group>[,<group>...]" (group names as getTestTypeName
        gives them, or startupBypassGroup), in the order given; a name without a suite queues a
        failing case that says so. The way to start suites the entry does not queue. */
    static void startRequestedTests (PluginTests* tests);
    /** Starts the named suites in order; see startRequestedTests. */
    static void startSuites (PluginTests* tests, const juce::StringArray& groupNames);
    /** The group names startRequestedTests knows. */
    static juce::StringArray getStartableSuiteNames();

    static void startNullTests (PluginTests* tests);
    static void startLatencyTests (PluginTests* tests);
    static void startAudioProcessorStateTests (PluginTests* tests);
    /** The export-suspension and playback-loop cases and the optimisation grid; not queued by the
        entry. */
    static void startOptimizationTests (PluginTests* tests);
    /** 80 open-and-optimise cycles on one processor; not queued by the entry. */
    static void startOptimizationStressTests (PluginTests* tests);
    /** The "Optimization" suite's table accessibility teardown case on its own. */
    static void startTableAccessibilityTeardownTests (PluginTests* tests);
    /** The four combinations of the start-up bypass test, under startupBypassGroup. */
    static void startStartupBypassTests (PluginTests* tests);

    //==============================================================================
    // Stages some products of the family have and this one does not. A case whose subject is
    // such a stage is reported skipped with its reason (PluginTests::Skipped), never as a
    // failure; the part of a case that can run here runs first and fails when it should.

    /** Whether the engine has the leveler (the level-dependent gain stage whose target and output
        levels the ballistics, look-ahead, soft-limiting, rate and distribution checks measure). */
    static constexpr bool hasLeveler = std::is_base_of_v<LoudnessLevelerFeature, Loudness>;
    /** Whether the engine has the limiter (ceiling, true-peak limiting, limiter look-ahead). */
    static constexpr bool hasLimiter = std::is_base_of_v<LoudnessLimiterMeterFeature, Loudness>;
    static constexpr const char* noLevelerReason =
        "this product has no leveler: it measures loudness and shapes the spectrum with the contour filter, "
        "and applies no level-dependent gain, so there is no gain, target or output level to check";
    static constexpr const char* noLimiterReason =
        "this product has no limiter, so there is no ceiling, limited peak or limiter look-ahead to check";
    static constexpr const char* noPercentileGuardReason =
        "this product has no percentile guard: no stage of it applies the guard modes, which are settings only "
        "(their switches and timing windows are checked by the GuardMode (mode: ...) cases)";
    static constexpr const char* noReferenceDistributionReason =
        "this product keeps no reference distribution, so there is no reference to draw the target toward";
    /** Ends the calling case as skipped with "Skipped: <reason>" unless the stage is there. */
    static void skipUnless (bool present, const char* reason);

    //==============================================================================
    // Timing, signal-path and dynamics suites. The entry queues the look-ahead budget and
    // block-size suites, RampProcessor and Discontinuity; the others are started by name. The
    // cases of the suites that need the leveler or the limiter (Leveler gate ballistics, Look-ahead
    // (ms), Soft Limiting, True Peak Limiting and the attack, release and rate suites) are skipped
    // here: their bodies, called directly, show where the missing stage would fail them.

    /** "LookaheadBudget-base": a budget in samples and the look-ahead it allows. */
    static void startLookaheadBudgetTests (PluginTests* tests);
    /** One grid case each: the look-ahead budget, the block size, attack and release in samples
        from milliseconds, beats or percent of the look-ahead. */
    static void startLookaheadBudgetMsTests (PluginTests* tests);
    static void startLookaheadBudgetBeatsTests (PluginTests* tests);
    static void startBlocksizeMsTests (PluginTests* tests);
    static void startBlocksizeBeatsTests (PluginTests* tests);
    static void startAttackBeatsTests (PluginTests* tests);
    static void startAttackLookaheadTests (PluginTests* tests);
    static void startReleaseBeatsTests (PluginTests* tests);
    static void startReleaseLookaheadTests (PluginTests* tests);
    /** "Leveler-gate-ballistics": one case that always fails, for products without the leveler. */
    static void startLevelerGateBallisticsTests (PluginTests* tests);
    /** "Blocksize-base": the bypassed pink noise at 1024, 2048 and 4096-sample engine blocks. */
    static void startBlocksizeTests (PluginTests* tests);
    /** 48 bypassed reads: block size 32 and 16384, threshold 40 and -160, the twelve types. */
    static void startPassthroughTests (PluginTests* tests);
    /** The ramp step at blocks of 44, 32 and 16384 samples. */
    static void startRampProcessorTests (PluginTests* tests);
    /** The jump policies against the product's features; host-position jumps counted once each. */
    static void startDiscontinuityTests (PluginTests* tests);
    /** One case per loudness type: the range-mapping transfer curve and its low-level types. */
    static void startCompressionCurveTests (PluginTests* tests);
    /** Twelve guard and timing mode cases and seven named percentile cases (skipped without the
        leveler). */
    static void startGuardModeTests (PluginTests* tests);
    /** 162 cases: where a side-chain burst reduces the main signal, per look-ahead mode. */
    static void startLookaheadTests (PluginTests* tests);
    /** Ten cases: soft limiting at -12 dBFS for two ballistics types and five times. */
    static void startSoftLimiting (PluginTests* tests);
    /** A -1 dBTP ceiling over 12 kHz bursts at 1 and 5 ms blocks, and the limiter look-ahead
        against the look-ahead budget. */
    static void startTruePeakLimitingTests (PluginTests* tests);
    /** Ten cases each, loudness types 0 to 9. */
    static void startAttackInstantTests (PluginTests* tests);
    static void startAttackMsTests (PluginTests* tests);
    static void startReleaseInstantTests (PluginTests* tests);
    static void startReleaseMsTests (PluginTests* tests);
    static void startRateTests (PluginTests* tests);

    //==============================================================================
    // Metering, analysis and File Check. The entry queues the timeline and contour-response
    // suites; the others are started by name.

    /** The group of the meter's peak-ratio case, which has no test type of its own. */
    static constexpr const char* peakRatioGroup = "Meter peak ratio";
    /** The group of the File Check cases (profile, measurement, reference, failure, layout). */
    static constexpr const char* fileCheckGroup = "File Check";

    /** "EBUR128 Library": the meter core and its weightings against closed forms, EBU Tech 3341
        levels and 3342 loudness ranges. Its heaviest step feeds 600 s of audio to three meters. */
    static void startEburTests (PluginTests* tests);
    /** The peak-ratio case: sliding peak maxima and their expiry, the PSR names, an engine run. */
    static void startMeterPeakRatioTests (PluginTests* tests);
    /** "LoudnessMeter": the channel-layout case and the meter case. */
    static void startLoudnessMeterTests (PluginTests* tests);
    /** "Atmos test": the 7.1 asset through the engine, one case per loudness type 0 to 9. */
    static void startAtmosTests (PluginTests* tests);
    /** "Distribution LUFS": eight cases, distribution types 0 to 3 at -20 and -28 LUFS. */
    static void startDistributionLoudnessTests (PluginTests* tests);
    /** "Fast analyze": the offline analysis against block processing. */
    static void startFastAnalyzeTests (PluginTests* tests);
    /** "Contour frequency response": the FIR contour's stereo response at 48 kHz. */
    static void startContourFrequencyResponseTests (PluginTests* tests);
    /** "Equalizer contour": the equaliser's response, output-gain ramp, slow and rapid automation. */
    static void startEqualizerContourTests (PluginTests* tests);
    /** The five File Check cases under fileCheckGroup. */
    static void startFileCheckTests (PluginTests* tests);
    /** "LoudnessTimeline": refusals, empty state, addressing and growth of the timeline. */
    static void startLoudnessTimelineTests (PluginTests* tests);

    /** With "--unit-tests" on the command line, opens the self-test window, which runs the suites
        (the runner reads its options from the same command line; "--test-suites" picks suites in
        place of the entry), and returns true; the window is deleted when the application shuts
        down. Without a display it prints why on standard error, makes the application exit with 1
        and returns true. Otherwise returns false. Message thread. */
    static bool startSelfTestRunIfRequested();

    //==============================================================================
    /** Returns when the condition holds. Otherwise stores "Test failure: <expression>\n  File:
        <file>\n  Line: <line>\n  Func: <function>\n" as the calling thread's failure text and
        throws std::runtime_error (expression). */
    static void expect (bool condition, const std::string& expression, const std::string& file, int line,
                        const std::string& function);

    using LevelMap = std::map<int, std::map<int, float>>; // loudness type -> channel -> value

    struct MeasurementMaps
    {
        LevelMap source;
        LevelMap target;
        LevelMap output;
    };

    /** Per loudness type and channel, the average of the finite source, target and output values
        of the timeline's blocks (single precision), -inf where none is finite, into
        `measurements`. The caller holds statisticsMutex. */
    void collectMeasurements (const LoudnessTimeline& timeline);

    /** Whether the last file run left the current loudness type's level unchanged: for every
        channel |output - input - offset| <= tolerance on the two meter maps. Both maps must hold
        the type with the same channels (the timeline's channel count for a per-channel type, one
        for a linked type); a missing entry or a value that is not a number fails, two equal
        infinities pass. Takes statisticsMutex. */
    bool unchanged (float tolerance = 0.0f, float offset = 0.0f);

    /** Fails the case, naming the file and the folder it was looked for in, when an asset path
        (relative to the working directory, or absolute) names no file. */
    static void expectAsset (const char* file);

    /** A file run through the engine (readFile). */
    struct ReadFileArgs
    {
        const char* file = nullptr;                                                  // relative to the working directory, or absolute
        bool fastAnalysis = false;                                                   // the engine's offline analysis instead of block processing
        int loopCount = 1;                                                           // repetitions of the file in the input
        float gainStepDb = 0.0f;                                                     // repetition i is louder by i x gainStepDb
        int lookaheadSamples = 0;                                                    // look-ahead to set, at the file's rate
        bool prepare = true;                                                         // prepare the engine for the file's layout and rate
        float gainDb = 0.0f;                                                         // gain of the whole run input
        bool analyse = false;                                                        // reset the optimisation and analyse (state 2) first
        bool markTail = true;                                                        // raise tailRendering for the blocks past the input
        bool spareFlag = false;                                                      // carried, not consulted
        std::function<void (int position, juce::AudioBuffer<float>& block)> onBlock; // before each block
    };

    /** Runs a file through the engine as a host would, offline: the input (the file repeated and
        scaled) into inputBuffer, the output into outputBuffer (one engine block longer), fresh
        meters' input and output values of the measured types into the two meter maps (the output
        read the engine's latency later), the timeline into `measurements`. False when the file
        cannot be opened (reader then empty, nothing else changed). */
    bool readFile (ReadFileArgs&& args);
    bool readFile (const char* file, bool fastAnalysis = false, int loopCount = 1, float gainStepDb = 0.0f,
                   int lookaheadSamples = 0, bool prepare = true, float gainDb = 0.0f, bool analyse = false,
                   bool markTail = true, bool spareFlag = false);

    /** Writes the buffer as a 32-bit float WAV file, replacing the file. Returns false (and leaves
        no file) when no writer can be made or writing fails. */
    static bool writeWaveFile (const char* path, const juce::AudioBuffer<float>& buffer, float sampleRate);

    //==============================================================================
    // Case bodies.

    /** "Latency": an impulse through the bypassed engine comes out exactly at its latency, for
        engine blocks 65, 66, 71 and host blocks 1, 2, 7, with the fixture's contour and flat in
        both phase modes. */
    void runLatencyTest();
    /** One run of the latency grid on the fixture's engine with its current parameters. */
    void checkLatency (double sampleRate, float amplitude);

    using ProcessorFactory = std::function<std::unique_ptr<LoudnessAudioProcessor>()>;
    /** "AudioProcessorState": main bus under the side-chain modes, A/B slots through the blob and a
        state file, the transient parameters, "showCompanion" and its legacy default. Processors come
        from the factory ("QELTest" processors by default). */
    void runAudioProcessorStateTest();
    void runAudioProcessorStateTest (const ProcessorFactory& makeProcessor);

    /** The bypass output type passes the input through delayed by exactly the latency from the
        first block on; the normal type changes it. */
    void runStartupBypassTest (bool bypassOutput, bool delayedStart);

    /** The steps of an optimisation grid case, each queued and reported as a case of its own. */
    enum class OptimizationStep
    {
        open,                    // open with the case's channel set
        limiter,                 // the limiter holds its ceiling
        playbackSetups,          // playback channel sets, sample rates and host block sizes
        reopen,                  // reopen with the case's channel set
        rangesWithoutProcessing, // the targets follow new distribution ranges without processing
        rangesWithProcessing,    // the same with processing
        outputGainExport,        // the output gain survives the export
        targetsExportSeek        // per type: targets, the exported file against playback, seeking
    };
    static constexpr OptimizationStep optimizationSteps[] {
        OptimizationStep::open,
        OptimizationStep::limiter,
        OptimizationStep::playbackSetups,
        OptimizationStep::reopen,
        OptimizationStep::rangesWithoutProcessing,
        OptimizationStep::rangesWithProcessing,
        OptimizationStep::outputGainExport,
        OptimizationStep::targetsExportSeek,
    };
    static const char* getOptimizationStepName (OptimizationStep step);

    /** One step of a case of the optimisation grid, on a processor of its own: the file opens with
        the case's channel set, then the step runs (the later steps after the reopen they build
        on). Cases of the grid run one at a time. */
    void runOptimizationTest (const char* file, const std::vector<LoudnessWindowType>& windowTypes,
                              juce::AudioChannelSet channelSet, bool skipOutputTargetChecks,
                              LoudnessDistributionType distributionType, OptimizationStep step);
    /** An export keeps the processor suspended throughout and puts everything back, also when it
        fails or a listener throws; resample plays the mono loop as stereo at 96 kHz. */
    void runExportSuspensionTest (bool resample);
    void runOptimizationStressTest();
    /** An optimised file keeps playing, resampled, when playback loops. */
    void runOptimizationPlaybackLoopTest();

    /** A tab page whose table has a "Download" link in every cell, for the teardown test. */
    class AccessibilityTable;
    /** A tab's table is rebuilt while one of its cells holds the accessibility focus; a cell of
        the new table must take the focus again. */
    void runTableAccessibilityTeardownTest();

    /** The meter-core calls the EBU R 128 library suite makes, in the form of the C interface the
        core follows (result codes, a state pointer). The product's core by default; a test hands
        in a core with a deliberate fault to see the suite catch it. */
    struct MeterCore
    {
        virtual ~MeterCore() = default;
        virtual Ebur128State* init (unsigned channels, unsigned long sampleRate, int mode, int history, int gainCorrection);
        virtual void destroy (Ebur128State** state);
        virtual int setChannel (Ebur128State* state, unsigned index, int channelNumber);
        virtual int addFramesFloat (Ebur128State* state, const float* frames, std::size_t frameCount);
        /** Window -1 (all bits set): 400 ms. */
        virtual int loudnessWindow (Ebur128State* state, double* out, unsigned long window);
        virtual int loudnessGlobal (Ebur128State* state, double* out);
    };

    /** EBU Tech 3342 cases 1 to 4: stepped stereo 1 kHz sines of 20 s per level, and their loudness
        range in LU. */
    struct LoudnessRangeCase
    {
        std::vector<double> levels; // dBFS peak, in time order
        double expectedLra;
    };
    static const std::vector<LoudnessRangeCase>& getLoudnessRangeCases();
    /** A stereo 1 kHz sine at 48 kHz, the same on both channels, 20 s per level in dBFS (peak); a
        level of -100 or lower is digital silence. */
    static juce::AudioBuffer<float> steppedSine (const std::vector<double>& levels);

    void runEburTest();
    void runEburTest (MeterCore& core);
    /** The absolute levels of EBU Tech 3341 cases 1 and 2 (stereo 1 kHz at -23 and -33 dBFS read
        -23.0 and -33.0 LUFS momentary, short-term and integrated, within 0.1 LU) through the core. */
    static void checkEbuReferenceLevels (MeterCore& core);

    void runMeterPeakRatioTest();
    /** Passes when both values are finite and differ by less than 0.001; otherwise fails with the
        label and both values. */
    static void expectWithin (const std::string& label, float actual, float expected);

    void runLoudnessMeterTest();
    void runLoudnessChannelLayoutTest();
    /** The stereo drum loop of the meter case: hits with digital silence between them. */
    static constexpr const char* gateFlipDrumLoop = "test/drum-loop-gaps-stereo.wav";

    void runAtmosTest (int loudnessTypeActive);
    void runDistributionLoudnessTest (int distributionType, float distributionLoudness);
    void runFastAnalyzeTest();
    void runContourFrequencyResponseInitializationTest();
    /** The four equaliser cases, each on an equaliser of its own driven by the fixture's
        parameters at 48 kHz in 512-sample blocks. */
    void runEqualizerResponseTest();
    void runEqualizerOutputGainTest();
    void runEqualizerSlowAutomationTest();
    void runEqualizerRapidAutomationTest();
    /** Every block of the equaliser cases goes through here, in place; a test hands in a faulty
        stage by overriding it. */
    virtual void processEqualizerBlock (LoudnessEQ& eq, int channel, float* samples, int count);
    /** An equaliser on the fixture's parameters, set to rest (no band, no pass filter, no contour
        correction, instant ballistics) for the channel count. */
    std::unique_ptr<LoudnessEQ> makeNeutralEqualizer (int channels);
    /** The steady gain of a sine of that frequency through the equaliser, in dB. */
    float measureEqualizerGainDb (LoudnessEQ& eq, int channel, double frequency);
    void runLoudnessTimelineTest();

    using FileMeasure = std::function<LoudnessFileCheck::Result (const juce::File&)>;
    static void runFileCheckProfileTest();
    static void runFileCheckMeasurementTest();
    static void runFileCheckReferenceTest();
    /** Damaged, truncated and missing files must end Failed; `measure` is the File Check's own
        unless a test hands in another. */
    static void runFileCheckFailureTest();
    static void runFileCheckFailureTest (const FileMeasure& measure);
    static void runFileCheckLayoutTest();

    /** The reference profile of that id from the product's profile data; fails the case when
        there is none. */
    static LoudnessFileCheck::Profile getFileCheckProfile (const juce::String& id);
    /** Writes the buffer as a 24-bit WAV or FLAC file, replacing what the file held; with a layout
        of at least one channel the file takes the layout (a WAV file as its channel mask). False
        when no writer can be made or the write fails. */
    static bool writeFileCheckFixture (const juce::File& file, const juce::AudioBuffer<float>& samples, int sampleRate,
                                       bool flac, const juce::AudioChannelSet& layout = {});
    /** Writes a buffer for inspection as a 32-bit float WAV file at the fixture's rate, replacing
        only a file of that name in debugFolder() and never anything elsewhere; returns the file,
        or a default file when it could not be written. */
    juce::File writeDebugWave (const juce::String& name, const juce::AudioBuffer<float>& buffer);
    /** The folder writeDebugWave writes to, below the system's temporary folder. */
    static juce::File debugFolder();

    //==============================================================================
    // Timing grids: each runner walks its grid in a fixed order and hands every point, with the
    // number of samples it computes itself in single precision (rounded up), to the case body. An
    // empty body throws std::bad_function_call.
    using MsGridCase = std::function<void (float sampleRate, float ms, int expected)>;
    using BeatsGridCase = std::function<void (float sampleRate, float bpm, float numerator, float denominator, int expected)>;
    using LookaheadGridCase = std::function<void (float sampleRate, float lookaheadMs, float percent, int expected)>;
    /** 44100 and 22050 Hz by 5, 10 and 100 ms. */
    static void runMsGrid (const MsGridCase& body);
    /** 44100 and 22050 Hz by 128, 128.5 and 256 BPM by numerators and denominators 1, 2.5, 16. */
    static void runBeatsGrid (const BeatsGridCase& body);
    /** 44100 and 22050 Hz by look-ahead 0, 100, 200, -200 ms by 0, 50, 100, 200 percent. */
    static void runLookaheadGrid (const LookaheadGridCase& body);

    void runLookaheadBudgetMsTest();
    void runLookaheadBudgetBeatsTest();
    void runBlocksizeMsTest();
    void runBlocksizeBeatsTest();
    void runAttackBeatsTest();
    void runAttackLookaheadTest();
    void runReleaseBeatsTest();
    void runReleaseLookaheadTest();
    void runLookaheadBudgetTest();
    void runLevelerGateBallisticsTest();

    /** The bypassed read both signal-path suites share: readFile with no look-ahead, prepared,
        markTail and the spare flag on. A missing file fails the case (expectAsset); false when
        the file cannot be opened. */
    bool readFileUnchanged (const char* file);
    /** Three bypassed reads of the pink noise, each block size twice the last: after each read the
        output level equals the input level, and the output, aligned by the engine's latency, is
        the same sample for sample as at the block size before; the statistics timelines agree
        row for row. */
    void runBlocksizeTest();
    /** The statistics timelines of two runs, the second (prev) at half the block size of the
        first: every row both measured must agree exactly, every non-peak type, channel and
        component, and there must be such rows. Returns how many rows were compared. */
    static int expectTimelinesAgreeAtHalfBlockSize (const LoudnessTimeline& curr, const LoudnessTimeline& prev);
    void runPassthroughTest (float blockSize, float threshold, float ratio, int loudnessType);

    /** 100 repetitions: constant ramps leave a unity block unchanged, and ramps of 0 to 4 units
        over the block end exactly on their target, in dB and in LUFS. */
    void runRampProcessorTest (int blockSize);
    void runDiscontinuityTest();

    void runCompressionCurveTest (int loudnessTypeActive);
    /** The guard settings and timing window the modes select. */
    void runGuardModeTest (int guardMode, int timingMode);

    void runLookaheadTest (int lookaheadBlocks, int lookaheadMode, int trigger, bool negativeLookahead);
    void runSoftLimitingTest (int ballisticsType, float attackMs);
    void runTruePeakLimitingTest (float blockSizeMs);
    /** On a processor of this product, built and destroyed on the message thread. */
    void runLimiterLookaheadBudgetTest();

    /** What a ballistics check throws in place of a failure when the run is expected to fail: the
        rate case counts this exception, and no other, as the expected failure. */
    struct BallisticsCheckFailure : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** The pink noise through each ballistics type (loudness types 0 to 9), the range -40..0 mapped
        to -40..(40 / ratio - 40): measured,
        target and output levels against the transfer curve (instant) or half-way between source
        and target (timed). With expectFailure a failed check throws BallisticsCheckFailure instead
        of failing the case. */
    virtual void runBallisticsTest (int loudnessType, bool instant, bool expectFailure, bool keepRateMode, float ratio);
    /** Rate mode off reaches the target, fixed rates of 0 dB/s must miss it (a BallisticsCheckFailure),
        infinite fixed rates reach it again. */
    void runRateTest (int loudnessType);
    void runAttackMsTest (int loudnessType);
    void runReleaseMsTest (int loudnessType);
    /** The millisecond grid of attack (release) in samples, which needs no leveler. */
    void checkAttackMsGrid();
    void checkReleaseMsGrid();

    //==============================================================================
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

    /** Carries out the structural parameter changes that an engine handed to the message thread:
        once a case's thread has processed audio, the engine takes it for the audio thread and
        defers such changes, which would then rebuild the engine in the middle of the case's next
        blocks. Call it after changing parameters and before processing. */
    static void settleParameterChanges (Loudness& engine);

private:
    /** One optimisation grid case's processor, settings and steps (LoudnessTest_Optimization.cpp). */
    class OptimizationRun;

    void applyNeutralParameters();
    void measureType (int type, int fileChannels, double fileRate, int latency, int blockSize,
                      const juce::AudioBuffer<float>& runInput);
};
