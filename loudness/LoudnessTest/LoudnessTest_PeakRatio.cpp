// The meter's peak-ratio case: the sliding true-peak and sample-peak maxima the PSR, PLR and Crest
// meter types rest on, their expiry and the hold since the integrated reset; the PSR names; and a
// run of the engine with the PSR meter type, whose bus meter must read as a meter of its own does.

#include "LoudnessTest/LoudnessTest.h"

#include "LoudnessMeter/LoudnessMeter.h"
#include "PluginTests/PluginTests.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct PeakRatioCase
{
    int meterType;
    const char* compactName;
    const char* fullName;
    int peakLoudnessType;
    int levelLoudnessType;
};
} // namespace

void LoudnessTest::startMeterPeakRatioTests (PluginTests* tests)
{
    tests->queueTest (
        peakRatioGroup, "MeterPeakRatioTest",
        [] {
            LoudnessTest fixture (loudnessMeterTestType);
            fixture.runMeterPeakRatioTest();
        },
        true);
}

void LoudnessTest::expectWithin (const std::string& label, float actual, float expected)
{
    constexpr float tolerance = 0.001f;
    if (std::isfinite (actual) && std::isfinite (expected) && std::abs (actual - expected) < tolerance)
        return;
    std::ostringstream text;
    text << label << " mismatch (actual: " << actual << ", expected: " << expected << ", tolerance: " << tolerance << ")";
    expect (false, text.str(), __FILE__, __LINE__, "operator()");
}

void LoudnessTest::runMeterPeakRatioTest()
{
    using F = PluginParamFloat;
    using I = PluginParamInt;
    using B = PluginParamBool;

    const int shortTermLinked = PluginParams::toLoudnessType (windowShortTerm, true);
    const int truePeakLinked = PluginParams::toLoudnessType (windowTruePeak, true);
    const PeakRatioCase peakRatioCase { 8, "PSR", "PSR (True Peak - Short-Term)", truePeakLinked, shortTermLinked };

    // Part A: one meter, constant blocks of 480 samples (10 ms at 48 kHz).
    {
        constexpr int shortTerm = 1, rms = 2, truePeak = 3, samplePeak = 4, integrated = 10;
        constexpr int latest = 0, overShortTerm = 1, overRms = 2, sinceIntegratedReset = 3;
        const float high = decibelsToGain (false, -6.0f);
        const float low = decibelsToGain (false, -30.0f);
        const std::vector<float> highBlock (480, high), lowBlock (480, low);

        LoudnessMeter meter;
        meter.configure (1, shortTerm, 480, true, std::nullopt, 48000.0, nullptr);
        for (const int type : { rms, integrated, truePeak, samplePeak })
            meter.enableLoudnessType (type);
        meter.setRmsWindowMs (300.0f);
        meter.setShortTermWindowMs (1200.0f);
        meter.armAdaptiveStartup (true);

        const auto feed = [&meter] (const std::vector<float>& block, int count) {
            for (int i = 0; i < count; ++i)
                meter.process (0, block.data(), (int) block.size());
        };

        feed (highBlock, 1);
        const float measuredHighTruePeak = meter.getWindowMaximum (0, truePeak, latest);
        const float measuredHighSamplePeak = meter.getWindowMaximum (0, samplePeak, latest);
        LOUDNESS_EXPECT (std::isfinite (measuredHighTruePeak));
        LOUDNESS_EXPECT (std::isfinite (measuredHighSamplePeak));
        expectWithin ("Short-Term true peak high", meter.getWindowMaximum (0, truePeak, overShortTerm), measuredHighTruePeak);
        expectWithin ("RMS sample peak high", meter.getWindowMaximum (0, samplePeak, overRms), measuredHighSamplePeak);
        expectWithin ("Integrated reset true peak high", meter.getWindowMaximum (0, truePeak, sinceIntegratedReset),
                      measuredHighTruePeak);

        feed (lowBlock, 1);
        const float measuredLowTruePeak = meter.getWindowMaximum (0, truePeak, latest);
        const float measuredLowSamplePeak = meter.getWindowMaximum (0, samplePeak, latest);
        LOUDNESS_EXPECT (std::isfinite (measuredLowTruePeak));
        LOUDNESS_EXPECT (std::isfinite (measuredLowSamplePeak));
        expectWithin ("Short-Term true peak before expiry", meter.getWindowMaximum (0, truePeak, overShortTerm),
                      measuredHighTruePeak);
        expectWithin ("RMS sample peak before expiry", meter.getWindowMaximum (0, samplePeak, overRms), measuredHighSamplePeak);

        feed (lowBlock, 29); // 300 ms of newer samples: the peak has left the RMS window only
        expectWithin ("RMS sample peak after expiry", meter.getWindowMaximum (0, samplePeak, overRms), measuredLowSamplePeak);
        expectWithin ("Short-Term true peak after RMS expiry", meter.getWindowMaximum (0, truePeak, overShortTerm),
                      measuredHighTruePeak);

        feed (lowBlock, 91); // 1210 ms: it has left the short-term window too
        expectWithin ("Short-Term true peak after expiry", meter.getWindowMaximum (0, truePeak, overShortTerm),
                      meter.getWindowMaximum (0, truePeak, latest));
        expectWithin ("Integrated reset true peak before reset", meter.getWindowMaximum (0, truePeak, sinceIntegratedReset),
                      measuredHighTruePeak);

        meter.armAdaptiveStartup (true);
        feed (lowBlock, 1);
        expectWithin ("Integrated reset true peak after reset", meter.getWindowMaximum (0, truePeak, sinceIntegratedReset),
                      meter.getWindowMaximum (0, truePeak, latest));
    }

    // Part B: the PSR row with the engine. A -6 dB burst of 480 samples in -42 dB tones of 997 and
    // 1301 Hz, 6 s at 48 kHz.
    constexpr int blockSize = 480;
    constexpr int length = 288000;
    juce::AudioBuffer<float> signal (2, length);
    for (int i = 0; i < length; ++i)
    {
        const float t = (float) i / 48000.0f;
        const float gain = decibelsToGain (false, i >= 244799 && i <= 245278 ? -6.0f : -42.0f);
        signal.setSample (0, i, std::sin (6264.336f * t) * gain);
        signal.setSample (1, i, gain * 0.83f * std::sin (8174.4243f * t + 0.37f));
    }

    LOUDNESS_EXPECT (LoudnessParams::isPeakRatioMeter (peakRatioCase.meterType));
    LOUDNESS_EXPECT (std::string (LoudnessParams::getMeterTypeStr (peakRatioCase.meterType, false)) == peakRatioCase.compactName);
    LOUDNESS_EXPECT (std::string (LoudnessParams::getMeterTypeStr (peakRatioCase.meterType, true)) == peakRatioCase.fullName);
    const int loudnessType = peakRatioCase.levelLoudnessType;
    LOUDNESS_EXPECT (std::string (LoudnessParams::getMeterTypeUnitsStr (peakRatioCase.meterType, loudnessType)) == " dB");

    setSampleRate (48000.0f);
    setInt (I::blockSizeUnits, 0, false, nullptr);
    setFloat (F::blockSize, false, nullptr, (float) blockSize);
    setFloat (F::rmsWindowMs, false, nullptr, 300.0f);
    setFloat (F::shortTermWindowMs, false, nullptr, 1200.0f);
    setInt (I::loudnessTypeV2, peakRatioCase.levelLoudnessType, false, nullptr);
    setInt (I::meterTypeV2, peakRatioCase.meterType, false, nullptr);
    for (const auto b : { B::showStats, B::adaptiveStartup, B::adaptiveEdges, B::learnSource, B::learnTarget })
        setBool (b, false, false, nullptr);
    setInt (I::limiterMode, 0, false, nullptr);
    setInt (I::lookaheadModeV2, 0, false, nullptr);
    setInt (I::lookaheadBudgetUnits, 1, false, nullptr);
    setFloat (F::lookaheadBudgetMs, false, nullptr, 0.0f);
    setFloat (F::lookaheadMsV2, false, nullptr, 0.0f);
    setInt (I::attackBudgetUnits, 1, false, nullptr);
    setFloat (F::attackBudgetMs, false, nullptr, 0.0f);
    setInt (I::outputType, outputNormal, false, nullptr);
    setFloat (F::inputGainV2, false, nullptr, 0.0f);
    setFloat (F::outputGainV2, false, nullptr, 0.0f);
    setFloat (F::dryWet, false, nullptr, 0.0f);
    setBool (B::bypass, false, false, nullptr);
    settleParameterChanges (*this);

    setChannelSet (juce::AudioChannelSet::stereo());
    prepareToPlay (blockSize, 2, 2, 48000.0);
    prepareProcessing (2, 2, true, 48000.0);

    // A meter of its own, set up as the engine sets up its bus meter, sees the same blocks.
    LoudnessMeter reference;
    reference.configure (2, peakRatioCase.levelLoudnessType, blockSize, getBool (B::enableGainCorrection),
                         juce::AudioChannelSet::stereo(), 48000.0, nullptr);
    reference.enableLoudnessType (peakRatioCase.peakLoudnessType);
    reference.setRmsWindowMs (getFloat (F::rmsWindowMs));
    reference.setMomentaryWindowMs (getFloat (F::momentaryWindowMs));
    reference.setShortTermWindowMs (getFloat (F::shortTermWindowMs));

    juce::AudioBuffer<float> block (2, blockSize);
    for (int position = 0; position < length; position += blockSize)
    {
        for (int c = 0; c < 2; ++c)
        {
            block.copyFrom (c, 0, signal, c, position, blockSize);
            reference.process (c, signal.getReadPointer (c, position), blockSize);
        }
        processBlock (2, 2, block, block, block, position, false);
    }

    // The burst is 0.9 s old at the end: inside the 1.2 s short-term window, so the window's true
    // peak is the burst's (at least its largest sample; the switched edges overshoot a little
    // between the samples), while the latest block holds only the -42 dB tones.
    const float burstSamplePeak = gainToDecibels (false, signal.getMagnitude (length - 57600, 57600));
    const float peakOverShortTerm = reference.getWindowMaximum (0, peakRatioCase.peakLoudnessType, 1);
    const float latestPeak = reference.getWindowMaximum (0, peakRatioCase.peakLoudnessType, 0);
    const float shortTermLevel = reference.getMeasurement (0, peakRatioCase.levelLoudnessType, false);
    LOUDNESS_EXPECT (burstSamplePeak > -6.1f);
    LOUDNESS_EXPECT (peakOverShortTerm >= burstSamplePeak - 0.01f && peakOverShortTerm < burstSamplePeak + 1.0f);
    LOUDNESS_EXPECT (latestPeak < -40.0f);
    LOUDNESS_EXPECT (std::isfinite (shortTermLevel) && peakOverShortTerm - shortTermLevel > 0.0f);

    // Products with a peak-ratio meter keep it in the bus slot after the main meter; this product
    // never creates one, so the slot is left alone and the main bus meter is what is compared.
    const std::lock_guard<std::mutex> lock (processingMutex);
    const auto& bus = getBus();
    LOUDNESS_EXPECT (bus.meter != nullptr);
    const auto& actualMeter = *bus.meter;
    LOUDNESS_EXPECT (actualMeter.hasLoudnessType (peakRatioCase.levelLoudnessType));
    const float engineShortTerm = actualMeter.getMeasurement (0, peakRatioCase.levelLoudnessType, false);
    LOUDNESS_EXPECT (LoudnessParams::equal (engineShortTerm, shortTermLevel));
}
