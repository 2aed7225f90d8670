// How the gain follows the transfer curve under instant and timed attack and release, and under
// the rate modes. The checks read the source, target and output levels the engine records per
// block in its statistics timeline, which this product's block processing does not fill (it has no
// leveler): their means are negative infinity, so every case fails at the target check, the
// second "value" check of its first file run.

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <string>

namespace
{
using F = PluginParamFloat;
using I = PluginParamInt;

template <typename Body>
void queueLoudnessTypeCases (PluginTests* tests, int testType, const char* prefix, Body body)
{
    for (int loudnessType = 0; loudnessType <= 9; ++loudnessType)
    {
        tests->queueTest (
            LoudnessTest::getTestTypeName (testType), prefix + std::to_string (loudnessType) + ")",
            [testType, loudnessType, body] {
                LoudnessTest fixture (testType);
                body (fixture, loudnessType);
            },
            true);
    }
}
} // namespace

void LoudnessTest::startAttackInstantTests (PluginTests* tests)
{
    queueLoudnessTypeCases (tests, attackInstantTestType, "Attack-instant (loudnessTypeActive: ",
                            [] (LoudnessTest& fixture, int type) { fixture.runBallisticsTest (type, true, false, false, 2.0f); });
}

void LoudnessTest::startAttackMsTests (PluginTests* tests)
{
    queueLoudnessTypeCases (tests, attackMsTestType, "Attack-ms (loudnessTypeActive: ",
                            [] (LoudnessTest& fixture, int type) { fixture.runAttackMsTest (type); });
}

void LoudnessTest::startReleaseInstantTests (PluginTests* tests)
{
    queueLoudnessTypeCases (tests, releaseInstantTestType, "Release-instant (loudnessTypeActive: ",
                            [] (LoudnessTest& fixture, int type) { fixture.runBallisticsTest (type, true, false, false, 0.8f); });
}

void LoudnessTest::startReleaseMsTests (PluginTests* tests)
{
    queueLoudnessTypeCases (tests, releaseMsTestType, "Release-ms (loudnessTypeActive: ",
                            [] (LoudnessTest& fixture, int type) { fixture.runReleaseMsTest (type); });
}

void LoudnessTest::startRateTests (PluginTests* tests)
{
    queueLoudnessTypeCases (tests, rateTestType, "Rate (loudnessTypeActive: ",
                            [] (LoudnessTest& fixture, int type) { fixture.runRateTest (type); });
}

//==============================================================================
void LoudnessTest::runBallisticsTest (int loudnessType, bool instant, bool expectFailure, bool keepRateMode, float ratio)
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const bool peak = PluginParams::isPeakType (loudnessType);
    const float targetMax = 40.0f / ratio - 40.0f;
    const float windowMs = getWindowMs (loudnessType, false);
    const float m = std::ceil (windowMs / 400.0f);

    // A run expected to fail ends at its first failed check with a BallisticsCheckFailure and no
    // failure text; otherwise the check fails the case.
    const auto failBallisticsCheck = [expectFailure] (bool condition, const char* text, int line) {
        if (condition)
            return;
        if (expectFailure)
            throw BallisticsCheckFailure (text);
        LoudnessTest::expect (false, text, __FILE__, line, "operator()");
    };

    if (! keepRateMode)
        setInt (I::rateMode, 0, false, nullptr);

    if (instant)
    {
        setInt (I::attackUnits, 0, false, nullptr);
        setFloat (F::attack, false, nullptr, 0.0f);
        setInt (I::releaseUnits, 0, false, nullptr);
        setFloat (F::release, false, nullptr, 0.0f);
    }
    else
    {
        // Long enough that over the run the level travels half of the way only.
        const float timed = m * 30000.0f - windowMs;
        setInt (I::attackUnits, 1, false, nullptr);
        setFloat (F::attackMs, false, nullptr, ratio > 1.0f ? timed : infinity);
        setInt (I::releaseUnits, 1, false, nullptr);
        setFloat (F::releaseMs, false, nullptr, ratio > 1.0f ? infinity : timed);
        if (peak)
        {
            setFloat (F::blockSizeMs, false, nullptr, 400.0f);
            setInt (I::blockSizeUnits, 1, false, nullptr);
        }
    }

    for (const int ballisticsType : { 0, 1, 2, 3 })
    {
        setInt (I::ballisticsType, ballisticsType, false, nullptr);
        setInt (I::loudnessTypeV2, loudnessType, false, nullptr);
        setFloat (peak ? F::sourceMinDBFS : F::sourceMinLUFS, false, nullptr, -40.0f);
        setFloat (peak ? F::sourceMaxDBFS : F::sourceMaxLUFS, false, nullptr, 0.0f);
        setFloat (peak ? F::targetMinDBFS : F::targetMinLUFS, false, nullptr, -40.0f);
        setFloat (peak ? F::targetMaxDBFS : F::targetMaxLUFS, false, nullptr, targetMax);

        const bool read = readFile (pinkNoise5s, false, (int) (6.0f * m), 0.0f, 0, true, 0.0f, false, true, false);
        failBallisticsCheck (read, "readFile completed", __LINE__);

        const std::lock_guard<std::mutex> lock (statisticsMutex);
        const int channels = PluginParams::isPerChannelType (loudnessType) ? getStatisticsTimeline().getChannelCount (0) : 1;

        for (int c = 0; c < channels; ++c)
        {
            const float source = measurements.source[loudnessType][c];
            const float target = measurements.target[loudnessType][c];
            const float output = measurements.output[loudnessType][c];
            const float input = inputMeterValues[loudnessType][c];
            const float measuredOutput = outputMeterValues[loudnessType][c];
            const float expectedTarget = getTransferLoudness (source, source, 0.0f);
            const float inputTarget = getTransferLoudness (input, input, 0.0f);

            // How far `actual` misses `expected`, relative to the distance the curve moves the input.
            const auto checkBallisticsRatio = [&] (float expected, float actual, float tolerance, int line) {
                failBallisticsCheck (tolerance > std::abs (expected - actual) / std::abs (input - expected), "value", line);
            };

            failBallisticsCheck (std::abs (inputTarget - input) > 3.0f, "value", __LINE__);
            checkBallisticsRatio (expectedTarget, target, 0.01f, __LINE__);

            if (instant)
            {
                checkBallisticsRatio (expectedTarget, output, 0.01f, __LINE__);
                checkBallisticsRatio (inputTarget, measuredOutput, 0.01f, __LINE__);
            }
            else if (! peak)
            {
                const float mid = source + 0.5f * (target - source);
                const float tolerance = ballisticsType < 2 ? 0.3f : 0.2f;
                checkBallisticsRatio (mid, output, tolerance, __LINE__);
                checkBallisticsRatio (mid, measuredOutput, tolerance, __LINE__);
            }
        }
    }
}

void LoudnessTest::runRateTest (int loudnessType)
{
    setInt (I::responseMode, 1, false, nullptr);
    setFloat (F::attackRate, false, nullptr, 0.0f);
    setFloat (F::releaseRate, false, nullptr, 0.0f);
    setInt (I::rateMode, 0, false, nullptr);
    runBallisticsTest (loudnessType, true, false, true, 2.0f);
    resetOptimization();

    // Fixed rates of 0 dB/s never move the gain: the run must miss its target. Only a missed
    // ballistics check counts; any other error fails the case with its own text.
    setInt (I::rateMode, 2, false, nullptr);
    bool missed = false;
    try
    {
        runBallisticsTest (loudnessType, true, true, true, 2.0f);
    }
    catch (const BallisticsCheckFailure&)
    {
        missed = true;
    }
    LOUDNESS_EXPECT_TEXT (missed, "throw failure");
    resetOptimization();

    setFloat (F::attackRate, false, nullptr, std::numeric_limits<float>::infinity());
    setFloat (F::releaseRate, false, nullptr, std::numeric_limits<float>::infinity());
    runBallisticsTest (loudnessType, true, false, true, 2.0f);
}

void LoudnessTest::runAttackMsTest (int loudnessType)
{
    runBallisticsTest (loudnessType, false, false, false, 2.0f);
    runMsGrid ([this] (float rate, float ms, int expected) {
        setInt (I::attackUnits, 1, false, nullptr);
        setFloat (F::attackMs, false, nullptr, ms);
        setSampleRate (rate);
        LOUDNESS_EXPECT (getAttack() == expected);
    });
}

void LoudnessTest::runReleaseMsTest (int loudnessType)
{
    runBallisticsTest (loudnessType, false, false, false, 0.8f);
    runMsGrid ([this] (float rate, float ms, int expected) {
        setInt (I::releaseUnits, 1, false, nullptr);
        setFloat (F::releaseMs, false, nullptr, ms);
        setSampleRate (rate);
        LOUDNESS_EXPECT (getRelease() == expected);
    });
}
