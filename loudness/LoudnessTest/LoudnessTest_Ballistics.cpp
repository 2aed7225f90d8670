// How the gain follows the transfer curve under instant and timed attack and release, and under
// the rate modes. The checks read the source, target and output levels the leveler records per
// block in the statistics timeline. This product has no leveler: its cases are skipped with the
// reason (the millisecond grids of the timed cases, which need no leveler, run first); the bodies
// called directly fail at the target check, which names the level, the expected and the measured
// value.

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>

namespace
{
using F = PluginParamFloat;
using I = PluginParamInt;

// One case per loudness type 0 to 9. A case runs `here` (what needs no leveler) first; without
// the leveler it then ends skipped, with it `body` runs.
template <typename Here, typename Body>
void queueLoudnessTypeCases (PluginTests* tests, int testType, const char* prefix, Here here, Body body)
{
    for (int loudnessType = 0; loudnessType <= 9; ++loudnessType)
    {
        tests->queueTest (
            LoudnessTest::getTestTypeName (testType), prefix + std::to_string (loudnessType) + ")",
            [testType, loudnessType, here, body] {
                LoudnessTest fixture (testType);
                here (fixture);
                LoudnessTest::skipUnless (LoudnessTest::hasLeveler, LoudnessTest::noLevelerReason);
                body (fixture, loudnessType);
            },
            true);
    }
}

void nothingHere (LoudnessTest&) {}
} // namespace

void LoudnessTest::startAttackInstantTests (PluginTests* tests)
{
    queueLoudnessTypeCases (tests, attackInstantTestType, "Attack-instant (loudnessTypeActive: ", nothingHere,
                            [] (LoudnessTest& fixture, int type) { fixture.runBallisticsTest (type, true, false, false, 2.0f); });
}

void LoudnessTest::startAttackMsTests (PluginTests* tests)
{
    queueLoudnessTypeCases (
        tests, attackMsTestType, "Attack-ms (loudnessTypeActive: ", [] (LoudnessTest& fixture) { fixture.checkAttackMsGrid(); },
        [] (LoudnessTest& fixture, int type) { fixture.runBallisticsTest (type, false, false, false, 2.0f); });
}

void LoudnessTest::startReleaseInstantTests (PluginTests* tests)
{
    queueLoudnessTypeCases (tests, releaseInstantTestType, "Release-instant (loudnessTypeActive: ", nothingHere,
                            [] (LoudnessTest& fixture, int type) { fixture.runBallisticsTest (type, true, false, false, 0.8f); });
}

void LoudnessTest::startReleaseMsTests (PluginTests* tests)
{
    queueLoudnessTypeCases (
        tests, releaseMsTestType, "Release-ms (loudnessTypeActive: ", [] (LoudnessTest& fixture) { fixture.checkReleaseMsGrid(); },
        [] (LoudnessTest& fixture, int type) { fixture.runBallisticsTest (type, false, false, false, 0.8f); });
}

void LoudnessTest::startRateTests (PluginTests* tests)
{
    queueLoudnessTypeCases (tests, rateTestType, "Rate (loudnessTypeActive: ", nothingHere,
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
            // A failure names the level, the channel and ballistics type, expected and measured.
            const auto checkBallisticsRatio = [&] (const char* level, float expected, float actual, float tolerance, int line) {
                if (tolerance > std::abs (expected - actual) / std::abs (input - expected))
                    return;
                std::ostringstream text;
                text << level << " level (channel " << c << ", ballistics type " << ballisticsType << "): expected "
                     << expected << ", measured " << actual << " (input " << input << ", tolerance " << tolerance
                     << " of the distance from the input)";
                failBallisticsCheck (false, text.str().c_str(), line);
            };

            if (! (std::abs (inputTarget - input) > 3.0f))
            {
                std::ostringstream text;
                text << "input level (channel " << c << "): the transfer curve moves " << input << " only to "
                     << inputTarget << ", less than the 3 dB the checks need";
                failBallisticsCheck (false, text.str().c_str(), __LINE__);
            }
            checkBallisticsRatio ("target", expectedTarget, target, 0.01f, __LINE__);

            if (instant)
            {
                checkBallisticsRatio ("output (timeline)", expectedTarget, output, 0.01f, __LINE__);
                checkBallisticsRatio ("output (meter)", inputTarget, measuredOutput, 0.01f, __LINE__);
            }
            else if (! peak)
            {
                const float mid = source + 0.5f * (target - source);
                const float tolerance = ballisticsType < 2 ? 0.3f : 0.2f;
                checkBallisticsRatio ("output (timeline)", mid, output, tolerance, __LINE__);
                checkBallisticsRatio ("output (meter)", mid, measuredOutput, tolerance, __LINE__);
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
    checkAttackMsGrid();
}

void LoudnessTest::runReleaseMsTest (int loudnessType)
{
    runBallisticsTest (loudnessType, false, false, false, 0.8f);
    checkReleaseMsGrid();
}

void LoudnessTest::checkAttackMsGrid()
{
    runMsGrid ([this] (float rate, float ms, int expected) {
        setInt (I::attackUnits, 1, false, nullptr);
        setFloat (F::attackMs, false, nullptr, ms);
        setSampleRate (rate);
        LOUDNESS_EXPECT (getAttack() == expected);
    });
}

void LoudnessTest::checkReleaseMsGrid()
{
    runMsGrid ([this] (float rate, float ms, int expected) {
        setInt (I::releaseUnits, 1, false, nullptr);
        setFloat (F::releaseMs, false, nullptr, ms);
        setSampleRate (rate);
        LOUDNESS_EXPECT (getRelease() == expected);
    });
}
