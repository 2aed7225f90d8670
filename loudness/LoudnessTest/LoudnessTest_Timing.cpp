// How timing settings in milliseconds, beats or percent of the look-ahead become whole samples:
// the block size, the look-ahead budget and the look-ahead it allows, attack and release.

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

#include <cmath>

namespace
{
using F = PluginParamFloat;
using I = PluginParamInt;

// The grids' own rounding, independent of the engine's: up to whole samples while the value can
// still hold a fraction (below 2^23), then converted to int.
int roundUpSamples (float samples)
{
    // 220.5 becomes 221, while -2.5 becomes -2 because ceil moves towards positive infinity. From
    // 2^23 on a float has no fraction left, so the plain conversion loses nothing.
    return std::abs (samples) < 8388608.0f ? (int) std::ceil (samples) : (int) samples;
}

// One case that builds a fixture of the type and runs a body on it.
template <typename Body>
void queueSingleCase (PluginTests* tests, int type, const char* name, Body body)
{
    // Type and body are captured by value, so the queued function does not depend on this call's
    // arguments still being alive. Each run makes its own fixture, and settings made on it end
    // with the case.
    tests->queueTest (
        LoudnessTest::getTestTypeName (type), name,
        [type, body] {
            LoudnessTest fixture (type);
            (fixture.*body)();
        },
        true);
}
} // namespace

//==============================================================================
void LoudnessTest::runMsGrid (const MsGridCase& body)
{
    // Six cases. 5 ms at 44100 Hz is 220.5 samples and expects 221; at 22050 Hz it is 110.25 and
    // expects 111.
    for (const float rate : { 44100.0f, 22050.0f })
        for (const float ms : { 5.0f, 10.0f, 100.0f })
            body (rate, ms, roundUpSamples ((rate / 1000.0f) * ms));
}

// Runs 54 combinations of rate, tempo and beat fraction, and passes each one to the body with the
// sample count it should produce.
void LoudnessTest::runBeatsGrid (const BeatsGridCase& body)
{
    for (const float rate : { 44100.0f, 22050.0f })
        for (const float bpm : { 128.0f, 128.5f, 256.0f })
            for (const float numerator : { 1.0f, 2.5f, 16.0f })
                for (const float denominator : { 1.0f, 2.5f, 16.0f })
                {
                    // One beat lasts 60000 / bpm milliseconds. At 128 bpm, 1/1 and 44100 Hz that
                    // is 468.75 ms or 20671.875 samples, so 20672 is expected. Keep the order of
                    // the operations: a tiny float difference just above a whole number makes ceil
                    // add a sample.
                    const float samples = (((60000.0f / bpm) / denominator) * numerator) * (rate / 1000.0f);
                    body (rate, bpm, numerator, denominator, juce::jmax (1, roundUpSamples (samples)));
                }
}

// Runs 32 combinations, including a look-ahead of zero, a negative one, and percentages above 100,
// which expect more samples than the look-ahead itself.
void LoudnessTest::runLookaheadGrid (const LookaheadGridCase& body)
{
    for (const float rate : { 44100.0f, 22050.0f })
        for (const float lookaheadMs : { 0.0f, 100.0f, 200.0f, -200.0f })
            for (const float percent : { 0.0f, 50.0f, 100.0f, 200.0f })
            {
                // 50 percent of 100 ms at 44100 Hz gives 2205 samples. A negative look-ahead is
                // rounded first and loses its sign afterwards, so -2.5 samples would count as 2
                // and not 3.
                const int samples = roundUpSamples (((0.01f * percent) * lookaheadMs) * (rate / 1000.0f));
                body (rate, lookaheadMs, percent, samples < 0 ? -samples : samples);
            }
}

//==============================================================================
void LoudnessTest::startLookaheadBudgetMsTests (PluginTests* tests)
{
    // The start functions from here on only tie a test type and a case name to the member function
    // that does the checks.
    queueSingleCase (tests, lookaheadBudgetMsTestType, "LookaheadBudget-ms", &LoudnessTest::runLookaheadBudgetMsTest);
}

void LoudnessTest::startLookaheadBudgetBeatsTests (PluginTests* tests)
{
    queueSingleCase (tests, lookaheadBudgetBeatsTestType, "LookaheadBudget-beats", &LoudnessTest::runLookaheadBudgetBeatsTest);
}

void LoudnessTest::startBlocksizeMsTests (PluginTests* tests)
{
    queueSingleCase (tests, blocksizeMsTestType, "Blocksize-ms", &LoudnessTest::runBlocksizeMsTest);
}

void LoudnessTest::startBlocksizeBeatsTests (PluginTests* tests)
{
    queueSingleCase (tests, blocksizeBeatsTestType, "Blocksize-beats", &LoudnessTest::runBlocksizeBeatsTest);
}

void LoudnessTest::startAttackBeatsTests (PluginTests* tests)
{
    queueSingleCase (tests, attackBeatsTestType, "Attack-beats", &LoudnessTest::runAttackBeatsTest);
}

void LoudnessTest::startAttackLookaheadTests (PluginTests* tests)
{
    queueSingleCase (tests, attackLookaheadTestType, "Attack-lookahead", &LoudnessTest::runAttackLookaheadTest);
}

void LoudnessTest::startReleaseBeatsTests (PluginTests* tests)
{
    queueSingleCase (tests, releaseBeatsTestType, "Release-beats", &LoudnessTest::runReleaseBeatsTest);
}

void LoudnessTest::startReleaseLookaheadTests (PluginTests* tests)
{
    queueSingleCase (tests, releaseLookaheadTestType, "Release-lookahead", &LoudnessTest::runReleaseLookaheadTest);
}

void LoudnessTest::startLookaheadBudgetTests (PluginTests* tests)
{
    queueSingleCase (tests, lookaheadBudgetTestType, "LookaheadBudget-base", &LoudnessTest::runLookaheadBudgetTest);
}

void LoudnessTest::startLevelerGateBallisticsTests (PluginTests* tests)
{
    queueSingleCase (tests, levelerGateBallisticsTestType, "Leveler-gate-ballistics",
                     &LoudnessTest::runLevelerGateBallisticsTest);
}

//==============================================================================
void LoudnessTest::runLookaheadBudgetMsTest()
{
    // The rate is set after the milliseconds, so the budget has to follow a later change of rate.
    // One fixture serves the whole grid, which means each case also checks that the values of the
    // previous one are replaced.
    runMsGrid ([this] (float rate, float ms, int expected) {
        // Unit 1 selects milliseconds; without it the value set on the next line would not decide
        // the budget.
        setInt (I::lookaheadBudgetUnits, 1, false, nullptr);
        setFloat (F::lookaheadBudgetMs, false, nullptr, ms);
        setSampleRate (rate);
        LOUDNESS_EXPECT (getLookaheadBudget() == expected);
    });
}

void LoudnessTest::runLookaheadBudgetBeatsTest()
{
    // Unit 2 selects beats. The tempo is applied before numerator and denominator, so the result
    // must be right once the last of the three has changed.
    runBeatsGrid ([this] (float rate, float bpm, float numerator, float denominator, int expected) {
        setInt (I::lookaheadBudgetUnits, 2, false, nullptr);
        setSampleRate (rate);
        applyBpm (bpm);
        setFloat (F::lookaheadBudgetBeatsNum, false, nullptr, numerator);
        setFloat (F::lookaheadBudgetBeatsDen, false, nullptr, denominator);
        LOUDNESS_EXPECT (getLookaheadBudget() == expected);
    });
}

void LoudnessTest::runBlocksizeMsTest()
{
    // Same grid as the look-ahead budget in milliseconds, but read back through getBlocksize. The
    // expected count is the bare rounded-up value, not a multiple or a power of two.
    runMsGrid ([this] (float rate, float ms, int expected) {
        setInt (I::blockSizeUnits, 1, false, nullptr);
        setFloat (F::blockSizeMs, false, nullptr, ms);
        setSampleRate (rate);
        LOUDNESS_EXPECT (getBlocksize() == expected);
    });
}

void LoudnessTest::runBlocksizeBeatsTest()
{
    // Fractions such as 2.5 / 16 are part of the grid, so numerator and denominator must be used
    // as floats and not cut to whole numbers.
    runBeatsGrid ([this] (float rate, float bpm, float numerator, float denominator, int expected) {
        setInt (I::blockSizeUnits, 2, false, nullptr);
        setSampleRate (rate);
        applyBpm (bpm);
        setFloat (F::blockSizeBeatsNum, false, nullptr, numerator);
        setFloat (F::blockSizeBeatsDen, false, nullptr, denominator);
        LOUDNESS_EXPECT (getBlocksize() == expected);
    });
}

void LoudnessTest::runAttackBeatsTest()
{
    // Attack has its own unit and beat parameters, so neither the block size nor the look-ahead
    // budget is set here.
    runBeatsGrid ([this] (float rate, float bpm, float numerator, float denominator, int expected) {
        setInt (I::attackUnits, 2, false, nullptr);
        setSampleRate (rate);
        applyBpm (bpm);
        setFloat (F::attackBeatsNum, false, nullptr, numerator);
        setFloat (F::attackBeatsDen, false, nullptr, denominator);
        LOUDNESS_EXPECT (getAttack() == expected);
    });
}

void LoudnessTest::runAttackLookaheadTest()
{
    // Unit 3 makes the attack a percentage of the look-ahead. The percentage is set before the
    // look-ahead, so the attack has to follow the look-ahead when that changes.
    runLookaheadGrid ([this] (float rate, float lookaheadMs, float percent, int expected) {
        setInt (I::attackUnits, 3, false, nullptr);
        setSampleRate (rate);
        setFloat (F::attackLookaheadPercent, false, nullptr, percent);
        // The budget is set to the same milliseconds as the look-ahead, because the look-ahead is
        // held to the budget and a smaller one would shorten the attack expected here.
        setInt (I::lookaheadBudgetUnits, 1, false, nullptr);
        setFloat (F::lookaheadBudgetMs, false, nullptr, lookaheadMs);
        setFloat (F::lookaheadMsV2, false, nullptr, lookaheadMs);
        LOUDNESS_EXPECT (getAttack() == expected);
    });
}

void LoudnessTest::runReleaseBeatsTest()
{
    // Mirrors the attack case with the release parameters; the expected values come from the same
    // grid.
    runBeatsGrid ([this] (float rate, float bpm, float numerator, float denominator, int expected) {
        setInt (I::releaseUnits, 2, false, nullptr);
        setSampleRate (rate);
        applyBpm (bpm);
        setFloat (F::releaseBeatsNum, false, nullptr, numerator);
        setFloat (F::releaseBeatsDen, false, nullptr, denominator);
        LOUDNESS_EXPECT (getRelease() == expected);
    });
}

void LoudnessTest::runReleaseLookaheadTest()
{
    // Takes the same steps as the attack case, with budget and look-ahead again kept equal.
    runLookaheadGrid ([this] (float rate, float lookaheadMs, float percent, int expected) {
        setInt (I::releaseUnits, 3, false, nullptr);
        setSampleRate (rate);
        setFloat (F::releaseLookaheadPercent, false, nullptr, percent);
        setInt (I::lookaheadBudgetUnits, 1, false, nullptr);
        setFloat (F::lookaheadBudgetMs, false, nullptr, lookaheadMs);
        setFloat (F::lookaheadMsV2, false, nullptr, lookaheadMs);
        LOUDNESS_EXPECT (getRelease() == expected);
    });
}

//==============================================================================
void LoudnessTest::runLookaheadBudgetTest()
{
    // The budget shrinks from 1024 to 2 and then grows to 2048, so a value kept from the previous
    // round would be noticed. Powers of two keep the halves exact.
    for (const float lookaheadBudget : { 1024.0f, 2.0f, 2048.0f })
    {
        setInt (I::lookaheadBudgetUnits, 0, false, nullptr);
        setFloat (F::lookaheadBudget, false, nullptr, lookaheadBudget);
        // Unit 0 takes the budget directly in samples. The qualified call runs the version in
        // Loudness, whatever LoudnessTest itself declares under that name.
        LOUDNESS_EXPECT (Loudness::getLookaheadBudget() == lookaheadBudget);

        // The budget in milliseconds at the store's rate, and half and twice that.
        const float ms = (1000.0f * lookaheadBudget) / getSampleRate();
        setFloat (F::lookaheadMsV2, false, nullptr, ms);
        LOUDNESS_EXPECT (Loudness::getLookahead() == lookaheadBudget);
        // A look-ahead below the budget is used as it is: half of 1024 gives 512.
        setFloat (F::lookaheadMsV2, false, nullptr, 0.5f * ms);
        LOUDNESS_EXPECT (Loudness::getLookahead() == lookaheadBudget / 2.0f);
        // Twice the budget is asked for, and the look-ahead must stop at the budget: a request for
        // 2048 with a budget of 1024 gives 1024.
        setFloat (F::lookaheadMsV2, false, nullptr, ms + ms);
        LOUDNESS_EXPECT (Loudness::getLookahead() == lookaheadBudget);
    }
}

void LoudnessTest::runLevelerGateBallisticsTest()
{
    // The skip must stay in front of the expectation below, which fails in any run that reaches
    // it.
    skipUnless (hasLeveler, noLevelerReason);
    // A product with the leveler needs the gate's own checks here: until then its run never
    // reports the gate as tested.
    LOUDNESS_EXPECT_TEXT (false, "the leveler gate's ballistics have no checks in this build");
}
