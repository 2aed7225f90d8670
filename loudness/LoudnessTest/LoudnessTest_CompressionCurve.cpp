// The range-mapping transfer curve with its four low-level types, and the guard and timing modes.

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

#include <cmath>
#include <string>

namespace
{
using F = PluginParamFloat;
using I = PluginParamInt;
} // namespace

void LoudnessTest::startCompressionCurveTests (PluginTests* tests)
{
    for (const int loudnessTypeActive : loudnessTypeOrder)
    {
        tests->queueTest (
            getTestTypeName (compressionCurveTestType),
            "Compression-curve (loudnessTypeActive: " + std::to_string (loudnessTypeActive) + ")",
            [loudnessTypeActive] {
                LoudnessTest fixture (compressionCurveTestType);
                fixture.runCompressionCurveTest (loudnessTypeActive);
            },
            true);
    }
}

void LoudnessTest::runCompressionCurveTest (int loudnessTypeActive)
{
    // The range set the curve reads for the active type: dBFS for the peak types, else LUFS.
    const bool peak = PluginParams::isPeakType (loudnessTypeActive);
    const auto writeRanges = [this, peak] (float sourceMin, float sourceMax, float targetMin, float targetMax) {
        setFloat (peak ? F::sourceMinDBFS : F::sourceMinLUFS, false, nullptr, sourceMin);
        setFloat (peak ? F::sourceMaxDBFS : F::sourceMaxLUFS, false, nullptr, sourceMax);
        setFloat (peak ? F::targetMinDBFS : F::targetMinLUFS, false, nullptr, targetMin);
        setFloat (peak ? F::targetMaxDBFS : F::targetMaxLUFS, false, nullptr, targetMax);
    };
    const auto transfer = [this] (float x) { return getTransferLoudness (x, x, 0.0f); };
    const auto compressLoudness = [this] (float x, float held, float* passThrough, float holdOffsetDb) {
        return getTransferLoudnessWithLowLevel (x, held, holdOffsetDb, passThrough);
    };

    // No step where the curve crosses -160 and 40, whichever way the ranges map.
    const auto continuity = [&] (float sourceMin, float sourceMax, float targetMin, float targetMax) {
        writeRanges (sourceMin, sourceMax, targetMin, targetMax);
        setFloat (F::knee, false, nullptr, 0.0f);
        float belowT = transfer (-160.001f);
        float aboveT = transfer (-159.999f);
        LOUDNESS_EXPECT (LoudnessParams::equalUI (aboveT, belowT));
        belowT = transfer (39.999f);
        aboveT = transfer (40.001f);
        LOUDNESS_EXPECT (LoudnessParams::equalUI (aboveT, belowT));
    };

    const auto valueStep = [&] (float input, float targetLoudnessExpected) {
        writeRanges (-40.0f, -20.0f, -30.0f, -10.0f);
        setFloat (F::knee, false, nullptr, 0.0f);
        const float targetLoudness = transfer (input);
        LOUDNESS_EXPECT (LoudnessParams::equalUI (targetLoudnessExpected, targetLoudness));
    };

    setFloat (F::attack, false, nullptr, 0.0f);
    setFloat (F::release, false, nullptr, 0.0f);
    setInt (I::loudnessTypeV2, loudnessTypeActive, false, nullptr);

    for (const int lowLevelType : { 0, 1, 2, 3 })
    {
        setInt (I::lowLevelTypeV3, lowLevelType, false, nullptr);
        continuity (-45.0f, -15.0f, -40.0f, -20.0f);
        continuity (-40.0f, -20.0f, -45.0f, -15.0f);

        switch (lowLevelType)
        {
            case 0: // Makeup: below the source range the offset targetMin - sourceMin applies
                valueStep (-50.0f, -40.0f);
                break;

            case 1: // Hold: the held level plus the hold offset, whatever the knee
                valueStep (-50.0f, -50.0f);
                writeRanges (-40.0f, -20.0f, -30.0f, -10.0f);
                setFloat (F::knee, false, nullptr, 12.0f);
                LOUDNESS_EXPECT (LoudnessParams::equalUI (compressLoudness (-45.0f, -45.0f, nullptr, -6.0f), -51.0f));
                LOUDNESS_EXPECT (LoudnessParams::equalUI (compressLoudness (-41.0f, -41.0f, nullptr, -6.0f), -47.0f));
                break;

            case 2: // Bypass: the input itself
                valueStep (-50.0f, -50.0f);
                break;

            case 3: // Gate: at most -160, so -50 is gated to -160 and -170 stays
                valueStep (-50.0f, -160.0f);
                valueStep (-170.0f, -170.0f);
                break;

            default:
                break;
        }
    }
}

//==============================================================================
void LoudnessTest::startGuardModeTests (PluginTests* tests)
{
    const auto group = getTestTypeName (guardModeTestType);

    for (const int guardMode : { 1, 2, 3 })
    {
        for (const int timingMode : { 0, 1, 3, 4 })
        {
            const std::string name = std::string ("GuardMode (mode: ") + LoudnessParams::getGuardModeStr (guardMode)
                                     + ", timingMode: " + LoudnessParams::getTimingModeStr (timingMode) + ")";
            tests->queueTest (
                group, name,
                [guardMode, timingMode] {
                    LoudnessTest fixture (guardModeTestType);
                    fixture.runGuardModeTest (guardMode, timingMode);
                },
                true);
        }
    }

    // No stage of this product applies the guard modes: the percentile guard's cases are reported
    // skipped, never as passed.
    for (const char* name : { "GuardMode (Percentile tail clamp)", "GuardMode (Percentile transient clamp)",
                              "GuardMode (Percentile dual ordering)", "GuardMode (Percentile immediate release)",
                              "GuardMode (Percentile tail suppression)", "GuardMode (Percentile fast histogram lifecycle)",
                              "GuardMode (Percentile threshold changes preserve history)" })
    {
        tests->queueTest (
            group, name, [] { skipUnless (false, noPercentileGuardReason); }, true);
    }
}

void LoudnessTest::runGuardModeTest (int guardMode, int timingMode)
{
    setInt (I::guardMode, guardMode, false, nullptr);
    setInt (I::timingModeV3, timingMode, false, nullptr);

    // Tail Guard (1) and Transient Guard (2) each switch their guard on, Dual Guard (3) both.
    const auto guard = readGuardSettings();
    LOUDNESS_EXPECT (guard.tailGuard == (guardMode != 2));
    LOUDNESS_EXPECT (guard.transientGuard == (guardMode != 1));

    // The timing window is as long as its label says, "Tight (25ms)" 25 ms and so on.
    const juce::String label (LoudnessParams::getTimingModeStr (timingMode));
    const float labelMs = label.fromLastOccurrenceOf ("(", false, false).getFloatValue();
    const int labelSamples = (int) std::ceil (getSampleRate() / 1000.0f * labelMs);
    LOUDNESS_EXPECT (labelMs > 0.0f && getTimingWindowSamples() == labelSamples);
}
