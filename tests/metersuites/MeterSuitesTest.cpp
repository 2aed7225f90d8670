// The product's metering, analysis and File Check suites: each passes on the product, or ends with
// the failure this product must give, and fails on a small fixture that carries the fault it is
// there to catch.

#include <gtest/gtest.h>

#include "Ebur128State/Ebur128State.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "LoudnessEQ/LoudnessEQ.h"
#include "LoudnessKWeightingFilter/LoudnessKWeightingFilter.h"
#include "LoudnessOptimizationState/LoudnessOptimizationState.h"
#include "LoudnessTest/LoudnessTest.h"
#include "PluginTestThreadContext/PluginTestThreadContext.h"
#include "selftest/SelftestSupport.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace selftest;
using Check = LoudnessFileCheck;

namespace
{
/** The suites read their audio files below the working directory, as a self-test run does. */
class MeterSuites : public ::testing::Test
{
protected:
    MeterSuites() : previous (juce::File::getCurrentWorkingDirectory())
    {
        juce::File (QEL_SELFTEST_DIR).setAsCurrentWorkingDirectory();
    }
    ~MeterSuites() override { previous.setAsCurrentWorkingDirectory(); }

    const juce::ScopedJuceInitialiser_GUI messageThread;
    const juce::File previous;
};

/** A meter core whose K-weighting is off by a fixed gain: the state measures unweighted, fed with
    the standard K-weighting filter's output times the gain. */
class KWeightingOffsetCore : public LoudnessTest::MeterCore
{
public:
    explicit KWeightingOffsetCore (double offsetDb) : gain (std::pow (10.0, offsetDb / 20.0)) {}

    Ebur128State* init (unsigned channels, unsigned long sampleRate, int mode, int history, int gainCorrection) override
    {
        auto* state = MeterCore::init (channels, sampleRate, mode, history, gainCorrection);
        if (state != nullptr)
        {
            Ebur128State::setUnweighted (state, 1);
            filters[state].prepare ((int) channels, 0, (double) sampleRate);
        }
        return state;
    }

    void destroy (Ebur128State** state) override
    {
        filters.erase (*state);
        MeterCore::destroy (state);
    }

    int addFramesFloat (Ebur128State* state, const float* frames, std::size_t frameCount) override
    {
        auto& filter = filters.at (state);
        weighted.resize (frameCount * (std::size_t) filter.getChannels());
        filter.processInterleaved (frames, weighted.data(), (int) frameCount, 1.0);
        for (auto& sample : weighted)
            sample = (float) (sample * gain);
        return MeterCore::addFramesFloat (state, weighted.data(), frameCount);
    }

private:
    double gain;
    std::map<Ebur128State*, LoudnessKWeightingFilter> filters;
    std::vector<float> weighted;
};

/** What a File Check that trusts the audio reader would report: the reader fills what it cannot
    read with zeros and says it succeeded, so a truncated file reads as complete. */
Check::Result readerTrustingMeasure (const juce::File& file)
{
    Check::Result result;
    result.file = file;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);
    if (reader == nullptr)
        return result;
    juce::AudioBuffer<float> samples ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (reader->read (&samples, 0, samples.getNumSamples(), 0, true, true))
        result.state = Check::ScanState::Complete;
    result.frames = reader->lengthInSamples;
    result.channels = (int) reader->numChannels;
    result.sampleRate = reader->sampleRate;
    return result;
}

} // namespace

//==============================================================================
TEST_F (MeterSuites, TimelineSuitePasses)
{
    LoudnessTest fixture (loudnessTimelineTestType);
    EXPECT_EQ (caseFailureText ([&] { fixture.runLoudnessTimelineTest(); }), "");
}

TEST_F (MeterSuites, ContourResponsePassesWith8193BinsAt48kHz)
{
    {
        LoudnessTest fixture (contourFrequencyResponseTestType);
        EXPECT_EQ (caseFailureText ([&] { fixture.runContourFrequencyResponseInitializationTest(); }), "");
    }

    // The compiled-in 48 kHz tables: the longest filter has 4097 taps, so the analysis size is 16384.
    LoudnessTest fixture (contourFrequencyResponseTestType);
    fixture.setSampleRate (48000.0f);
    LoudnessContourFIR contour;
    contour.setParameters (&fixture);
    contour.configure (2, juce::AudioChannelSet::stereo(), nullptr, true, 48000.0);
    EXPECT_EQ (contour.getResponseSize(), 8193);
}

TEST_F (MeterSuites, EqualizerRunsFourRealCasesThatPass)
{
    const auto [queued, results] = startSuite (&LoudnessTest::startEqualizerContourTests);
    EXPECT_EQ (queued, (std::vector<std::string> { "Equalizer contour :: Equalizer contour",
                                                   "Equalizer contour :: Equalizer output-gain ballistics",
                                                   "Equalizer contour :: Equalizer slow frequency automation",
                                                   "Equalizer contour :: Equalizer rapid automation stress" }));
    ASSERT_EQ (results.count ("Equalizer contour"), 1u);
    EXPECT_EQ (results.at ("Equalizer contour").size(), 4u);
    for (const auto& [name, result] : results.at ("Equalizer contour"))
    {
        EXPECT_TRUE (result.passed) << name << ": " << result.message;
        EXPECT_FALSE (result.skipped) << name;
    }
}

namespace
{
/** An equaliser stage whose output is 10 % (0.83 dB) too loud. */
class WrongGainEqualizerFixture : public LoudnessTest
{
public:
    WrongGainEqualizerFixture() : LoudnessTest (equalizerContourTestType) {}
    void processEqualizerBlock (LoudnessEQ& eq, int channel, float* samples, int count) override
    {
        LoudnessTest::processEqualizerBlock (eq, channel, samples, count);
        for (int i = 0; i < count; ++i)
            samples[i] *= 1.1f;
    }
};

/** An equaliser stage that puts out one sample that is not a number, in its hundredth block. */
class NotANumberEqualizerFixture : public LoudnessTest
{
public:
    NotANumberEqualizerFixture() : LoudnessTest (equalizerContourTestType) {}
    void processEqualizerBlock (LoudnessEQ& eq, int channel, float* samples, int count) override
    {
        LoudnessTest::processEqualizerBlock (eq, channel, samples, count);
        if (++blocks == 100 && count > 0)
            samples[count / 2] = std::numeric_limits<float>::quiet_NaN();
    }
    int blocks = 0;
};
} // namespace

TEST_F (MeterSuites, EveryEqualizerCaseCatchesAWrongGain)
{
    using Body = void (LoudnessTest::*)();
    const std::pair<const char*, Body> cases[] {
        { "gain at 1 kHz == +6 dB", &LoudnessTest::runEqualizerResponseTest },
        { "output before the change == 1", &LoudnessTest::runEqualizerOutputGainTest },
        // 10 % more than a +6 dB bell can give moves the sine faster than it can move.
        { "no click during the glide", &LoudnessTest::runEqualizerSlowAutomationTest },
        { "gain at 1 kHz after the stress == +6 dB", &LoudnessTest::runEqualizerRapidAutomationTest },
    };
    for (const auto& [expected, body] : cases)
    {
        {
            LoudnessTest fixture (equalizerContourTestType);
            EXPECT_EQ (caseFailureText ([&, body = body] { (fixture.*body)(); }), "") << expected;
        }
        WrongGainEqualizerFixture fixture;
        const auto failure = caseFailureText ([&, body = body] { (fixture.*body)(); });
        EXPECT_TRUE (contains (failure, std::string ("Test failure: ") + expected)) << failure;
    }

    NotANumberEqualizerFixture fixture;
    const auto failure = caseFailureText ([&] { fixture.runEqualizerRapidAutomationTest(); });
    EXPECT_TRUE (contains (failure, "Test failure: output is a number under rapid automation (block ")) << failure;
}

TEST_F (MeterSuites, LoudnessMeterAndChannelLayoutPass)
{
    LoudnessTest layout (loudnessMeterTestType);
    EXPECT_EQ (caseFailureText ([&] { layout.runLoudnessChannelLayoutTest(); }), "");
    LoudnessTest meter (loudnessMeterTestType);
    EXPECT_EQ (caseFailureText ([&] { meter.runLoudnessMeterTest(); }), "");
}

TEST_F (MeterSuites, TheGateFlipLoopHasSixteenHitsBetweenGapsOfDigitalSilence)
{
    // What makes the meter case's 31 flips hold by construction: whole 1 ms blocks of loud hits,
    // gaps of exact zeros longer than the K-weighting's decay and shorter than the 300 ms RMS window,
    // and a gap after the last hit.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (QEL_SELFTEST_DIR).getChildFile (LoudnessTest::gateFlipDrumLoop)));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    juce::AudioBuffer<float> samples (2, (int) reader->lengthInSamples);
    reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);

    constexpr int block = 45;
    ASSERT_EQ (samples.getNumSamples() % block, 0);
    std::vector<std::pair<bool, int>> runs; // (loud, blocks)
    for (int start = 0; start < samples.getNumSamples(); start += block)
    {
        const float peak = samples.getMagnitude (start, block);
        EXPECT_TRUE (peak == 0.0f || peak > 0.25f) << "block at " << start << " is neither silent nor loud";
        for (int i = start; i < start + block; ++i)
            ASSERT_EQ (samples.getSample (0, i), samples.getSample (1, i));
        const bool loud = peak > 0.0f;
        if (runs.empty() || runs.back().first != loud)
            runs.push_back ({ loud, 0 });
        ++runs.back().second;
    }
    ASSERT_EQ (runs.size(), 32u);
    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        EXPECT_EQ (runs[r].first, r % 2 == 0) << r;
        if (! runs[r].first)
        {
            EXPECT_GE (runs[r].second, 100) << r;
            EXPECT_LE (runs[r].second, 200) << r;
        }
    }
}

TEST_F (MeterSuites, PeakRatioPasses)
{
    LoudnessTest fixture (loudnessMeterTestType);
    EXPECT_EQ (caseFailureText ([&] { fixture.runMeterPeakRatioTest(); }), "");
    // It passed without the peak-ratio meter slot, which this product leaves empty.
    for (const auto& slot : fixture.getBus().spareMeters)
        EXPECT_EQ (slot, nullptr);
}

TEST_F (MeterSuites, ExpectWithinNeedsTwoFiniteCloseValues)
{
    EXPECT_EQ (caseFailureText ([] { LoudnessTest::expectWithin ("close", 1.0f, 1.0009f); }), "");
    const auto far = caseFailureText ([] { LoudnessTest::expectWithin ("far", 1.0f, 1.002f); });
    EXPECT_TRUE (contains (far, "Test failure: far mismatch (actual: 1, expected: 1.002, tolerance: 0.001)\n")) << far;
    EXPECT_TRUE (contains (far, "  Func: operator()\n")) << far;
    EXPECT_NE (caseFailureText ([] { LoudnessTest::expectWithin ("silence", -INFINITY, -INFINITY); }), "");
}

//==============================================================================
TEST_F (MeterSuites, EburSuitePasses)
{
    LoudnessTest fixture (eburTestType);
    EXPECT_EQ (caseFailureText ([&] { fixture.runEburTest(); }), "");
}

TEST_F (MeterSuites, EburSuiteFailsOnAKWeightingTwoTenthsOfADecibelOff)
{
    // The stand-in core itself is sound: with no offset it reads the reference levels.
    KWeightingOffsetCore exact (0.0);
    EXPECT_EQ (caseFailureText ([&] { LoudnessTest::checkEbuReferenceLevels (exact); }), "");

    KWeightingOffsetCore off (0.2);
    LoudnessTest fixture (eburTestType);
    const auto failure = caseFailureText ([&] { fixture.runEburTest (off); });
    EXPECT_TRUE (contains (failure, "Test failure: std::abs (momentary - expected) <= 0.1\n")) << failure;
    EXPECT_TRUE (contains (failure, "  Func: checkEbuReferenceLevels\n")) << failure;
}

//==============================================================================
TEST_F (MeterSuites, FileCheckSuitesPassAgainstTheShippedProfiles)
{
    const auto results = startSuite (&LoudnessTest::startFileCheckTests).results;
    ASSERT_EQ (results.count (LoudnessTest::fileCheckGroup), 1u);
    const auto& cases = results.at (LoudnessTest::fileCheckGroup);
    EXPECT_EQ (cases.size(), 5u);
    for (const auto& [name, result] : cases)
        EXPECT_TRUE (result.passed) << name << ": " << result.message;
}

TEST_F (MeterSuites, FailureSuiteCatchesAFileCheckThatReadsATruncatedWavAsComplete)
{
    // The zero-filling reader passes a cut WAV off as whole: the case stops at that first failure.
    const auto failure = caseFailureText ([] { LoudnessTest::runFileCheckFailureTest (&readerTrustingMeasure); });
    EXPECT_TRUE (contains (failure, "Test failure: measure (truncated.getFile()).state == Check::ScanState::Failed\n")) << failure;
}

TEST_F (MeterSuites, FileCheckFixturesReplaceWhatTheFileHeld)
{
    const auto scratch = qel_test::makeScratchFolder ("qel-metersuites");
    const auto reused = scratch.getChildFile ("reused.wav"), fresh = scratch.getChildFile ("fresh.wav");
    juce::AudioBuffer<float> longer (1, 48000), shorter (1, 1000);
    longer.clear();
    shorter.clear();
    ASSERT_TRUE (LoudnessTest::writeFileCheckFixture (reused, longer, 48000, false));
    ASSERT_TRUE (LoudnessTest::writeFileCheckFixture (reused, shorter, 48000, false));
    ASSERT_TRUE (LoudnessTest::writeFileCheckFixture (fresh, shorter, 48000, false));

    juce::MemoryBlock reusedBytes, freshBytes;
    ASSERT_TRUE (reused.loadFileAsData (reusedBytes) && fresh.loadFileAsData (freshBytes));
    EXPECT_TRUE (reusedBytes == freshBytes) << reusedBytes.getSize() << " bytes, a fresh file has " << freshBytes.getSize();
    EXPECT_EQ (Check::measure (reused).frames, 1000);
    scratch.deleteRecursively();
}

TEST_F (MeterSuites, DebugWavesStayInTheirFolder)
{
    const auto scratch = qel_test::makeScratchFolder ("qel-metersuites");
    const auto bystander = scratch.getChildFile ("take.wav");
    ASSERT_TRUE (bystander.replaceWithText ("a user's file"));
    scratch.setAsCurrentWorkingDirectory();

    LoudnessTest fixture (nullTestType);
    juce::AudioBuffer<float> buffer (2, 100);
    buffer.clear();
    for (const auto* name : { "take", "../take", "/tmp/take" })
    {
        const auto written = fixture.writeDebugWave (name, buffer);
        EXPECT_TRUE (written.existsAsFile()) << name;
        EXPECT_TRUE (written.isAChildOf (LoudnessTest::debugFolder())) << written.getFullPathName();
        written.deleteFile();
    }
    EXPECT_EQ (bystander.loadFileAsString(), "a user's file");
    scratch.deleteRecursively();
}

//==============================================================================
// Suites whose later checks need the leveler run what they can here, then end skipped.

TEST_F (MeterSuites, AtmosChecksTheRecordedSourceLevelsAndSkipsTheLevelersPart)
{
    for (const int type : { 0, 5 })
    {
        LoudnessTest fixture (atmosTestType);
        const auto failure = caseFailureText ([&] { fixture.runAtmosTest (type); });
        EXPECT_EQ (failure.rfind ("Skipped: this product has no leveler", 0), 0u) << type << ": " << failure;
    }

    // Without the recording the engine's timeline holds nothing, and the case says so.
    LoudnessTest fixture (atmosTestType);
    fixture.setStatisticsRecording (false);
    const auto failure = caseFailureText ([&] { fixture.runAtmosTest (0); });
    EXPECT_TRUE (contains (failure, "Test failure: timeline.getBlockCount() > 0 (the engine's timeline holds no measurement"))
        << failure;
}

TEST_F (MeterSuites, DistributionComparesTheOptimiserOverRecordedRowsAndSkipsTheLevelersPart)
{
    for (const int type : { (int) uniformDistribution, (int) referenceDistribution })
    {
        LoudnessTest fixture (distributionLoudnessTestType);
        const auto failure = caseFailureText ([&] { fixture.runDistributionLoudnessTest (type, -20.0f); });
        EXPECT_EQ (failure.rfind ("Skipped: this product has no leveler", 0), 0u) << type << ": " << failure;
    }
    LoudnessTest fixture (distributionLoudnessTestType);
    fixture.setStatisticsRecording (false);
    const auto failure = caseFailureText ([&] { fixture.runDistributionLoudnessTest (uniformDistribution, -20.0f); });
    EXPECT_TRUE (contains (failure, "Test failure: blockCount > 0\n")) << failure;
}

TEST_F (MeterSuites, FastAnalysisComparesRecordedRowsOfBothReads)
{
    // Without the contour the block-by-block read is level-neutral, and the analysed read records
    // the same rows, so the case passes; with nothing recorded it must fail on the missing rows
    // instead of comparing two empty timelines.
    {
        LoudnessTest fixture (fastAnalyzeTestType);
        EXPECT_EQ (caseFailureText ([&] { fixture.runFastAnalyzeTest(); }), "");
    }
    LoudnessTest fixture (fastAnalyzeTestType);
    fixture.setStatisticsRecording (false);
    const auto failure = caseFailureText ([&] { fixture.runFastAnalyzeTest(); });
    EXPECT_TRUE (contains (failure, "Test failure: normalLoudnessTimeline.getBlockCount() >= fileRows")) << failure;
}

TEST (DistributionCache, DerivesRangeAndLoudnessFromTheSourceRanges)
{
    struct State : LoudnessOptimizationState
    {
        State (int sourceRecords, int state)
        {
            sourceRangeCache.resize (sourceRecords);
            distributionRangeCache.resize (2);
            distributionLoudnessCache.resize (2);
            setState (state);
        }
    };

    State analysed (2, LoudnessOptimizationState::stateAnalyzed);
    analysed.sourceRangeCache.setMin (0, 0, -31.0f);
    analysed.sourceRangeCache.setMax (0, 0, -21.0f);
    analysed.sourceRangeCache.setMin (0, 1, -27.0f);
    analysed.sourceRangeCache.setMax (0, 1, -11.0f);
    analysed.updateDistributionCache (0, -1, 2, false);
    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_EQ (analysed.distributionRangeCache.getMin (0, channel), -31.0f);
        EXPECT_EQ (analysed.distributionRangeCache.getMax (0, channel), -11.0f);
        EXPECT_EQ (analysed.distributionLoudnessCache.getMin (0, channel), -21.0f);
        EXPECT_EQ (analysed.distributionLoudnessCache.getMax (0, channel), 20.0f);
    }
    // A single channel's ranges.
    analysed.updateDistributionCache (0, 1, 2, false);
    EXPECT_EQ (analysed.distributionRangeCache.getMin (0, -1), -27.0f);
    EXPECT_EQ (analysed.distributionLoudnessCache.getMin (0, -1), -19.0f);

    // A channel without a source record counts as -160 .. 40; no channel at all gives 40 .. -160.
    State oneRecord (1, LoudnessOptimizationState::stateOptimizing);
    oneRecord.sourceRangeCache.setMin (0, 0, -31.0f);
    oneRecord.sourceRangeCache.setMax (0, 0, -21.0f);
    oneRecord.updateDistributionCache (0, -1, 2, false);
    EXPECT_EQ (oneRecord.distributionRangeCache.getMin (0, -1), -160.0f);
    EXPECT_EQ (oneRecord.distributionRangeCache.getMax (0, -1), 40.0f);
    oneRecord.updateDistributionCache (0, -1, 0, false);
    EXPECT_EQ (oneRecord.distributionRangeCache.getMin (0, -1), 40.0f);
    EXPECT_EQ (oneRecord.distributionRangeCache.getMax (0, -1), -160.0f);
    EXPECT_EQ (oneRecord.distributionLoudnessCache.getMin (0, -1), -60.0f);
    EXPECT_EQ (oneRecord.distributionLoudnessCache.getMax (0, -1), -200.0f);

    // Nothing changes outside states 3 and 4 or while preset ranges are locked.
    for (const auto& [state, locked] : { std::pair { 2, false }, std::pair { 5, false }, std::pair { 3, true } })
    {
        State guarded (2, state);
        guarded.sourceRangeCache.setMin (0, 0, -31.0f);
        guarded.updateDistributionCache (LOUDNESS_TYPE_AUTO, -1, 2, locked);
        EXPECT_EQ (guarded.distributionRangeCache.getMin (0, -1), -160.0f) << state << locked;
        EXPECT_EQ (guarded.distributionLoudnessCache.getMax (0, -1), 40.0f) << state << locked;
    }
}

//==============================================================================
TEST_F (MeterSuites, EverySuiteStartsByName)
{
    const auto names = LoudnessTest::getStartableSuiteNames();
    for (const juce::String group : { "EBUR128 Library", LoudnessTest::peakRatioGroup, "LoudnessMeter", "Atmos test",
                                      "Distribution LUFS", "Fast analyze", "Contour frequency response", "Equalizer contour",
                                      LoudnessTest::fileCheckGroup, "LoudnessTimeline" })
    {
        EXPECT_TRUE (names.contains (group)) << group;
        // Under a filter that no case name holds nothing runs; a name without a suite would fail.
        const auto run = startSuite ([&] (PluginTests* runner) { LoudnessTest::startSuites (runner, { group }); },
                                     { "--test-substr=no case is named like this" });
        EXPECT_TRUE (run.results.empty()) << group;
    }
}

TEST_F (MeterSuites, GridSuitesNameTheirCases)
{
    EXPECT_EQ (startSuite (&LoudnessTest::startAtmosTests, { "--test-substr=Atmos (loudnessTypeActive: 9)" }).queued,
               std::vector<std::string> { "Atmos test :: Atmos (loudnessTypeActive: 9)" });

    EXPECT_EQ (startSuite (&LoudnessTest::startDistributionLoudnessTests, { "--test-substr=distributionLoudness : -28)" }).queued,
               (std::vector<std::string> {
                   "Distribution LUFS :: Distribution-Loudness (distributionType: Uniform distribution, distributionLoudness : -28)",
                   "Distribution LUFS :: Distribution-Loudness (distributionType: Normal distribution, distributionLoudness : -28)",
                   "Distribution LUFS :: Distribution-Loudness (distributionType: Reference distribution, distributionLoudness : -28)",
                   "Distribution LUFS :: Distribution-Loudness (distributionType: Source distribution, distributionLoudness : -28)" }));
}
