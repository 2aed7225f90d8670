/*
 * Checks how LoudnessParams turns user settings (samples, milliseconds, beats, percentages) into
 * sample counts, block counts, window lengths and a tempo. The first test walks a table: each row
 * prepares a new parameter object through the small setter helpers, asks it one question and
 * compares the answer exactly. The remaining tests call the rounding and tempo helpers directly,
 * or change one parameter object step by step, so the order of their statements matters. No audio
 * is processed; the results depend only on the stored values, the sample rate and the tempo.
 */
#include "LoudnessParams/LoudnessParams.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
// Used only as inputs, to reach the paths for values that are no finite number. NaN could not
// serve as an expected value, because it compares unequal even to itself.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();

using F = PluginParamFloat;
using I = PluginParamInt;

// The enum type picks the overload, so a row can write a plain whole number such as 20 for a float
// parameter and have it converted to 20.0f. The value is the last argument of setFloat.
void set (LoudnessParams& p, F f, float v) { p.setFloat (f, false, nullptr, v); }
// Here the value comes second, before the flag, unlike in setFloat. Keeping both orders inside
// these two helpers spares the table rows from getting them wrong.
void set (LoudnessParams& p, I i, int v) { p.setInt (i, v, false, nullptr); }

// Gives a test a block size in plain samples, independent of sample rate and tempo. The value is
// still subject to the minimum: 10 comes back as 32, while 32, 512 and 1024 are used as they are.
void blockSamples (LoudnessParams& p, float samples)
{
    // Unit 0 reads the size as samples; the table uses 1 for milliseconds and 2 for beats, each
    // with size parameters of its own. Without this line blockSize would count only if samples
    // were already the selected unit.
    set (p, I::blockSizeUnits, 0);
    set (p, F::blockSize, samples);
}

// The rows fill this by position, so the order of the fields must match the order in the table.
// std::function lets lambdas of different types share one array, and it fixes their auto parameter
// to LoudnessParams.
struct Case
{
    const char* what;
    // Sets only what the row depends on; everything else keeps its default, and some rows rely on
    // that. The "budget total 0" row, for example, sets no budget at all.
    std::function<void (LoudnessParams&)> setup;
    // A double holds every 32-bit int exactly, so getters with int results fit here and can still
    // be compared without a tolerance.
    std::function<double (LoudnessParams&)> query;
    // Rows that check two results at once pack them as blocks * 1000 + remainder: 2031 means 2
    // blocks and remainder 31. This works because a remainder for blocks of 32 stays below 1000.
    double expected;
};
} // namespace

// Fractions of a sample round up: 0.2 ms at 48 kHz is 9.6 samples, so 10, and 2.01 ms is 96.48, so
// 97. Attack follows the current tempo and the look-ahead budget the applied one. With 60 applied
// and 120 current, a quarter beat is 125 ms or 6000 samples for the attack, but 250 ms or 12000
// samples for the budget.
TEST (DerivedTiming, SampleCountsOfEveryFamily)
{
    // Block counts round differently by purpose. Aligned buffers round up and add one block: 48000
    // / 512 = 93.75 becomes 94 + 1 = 95 blocks, or 48640 samples. Look-ahead blocks round down:
    // 4800 / 1024 = 4.69 becomes 4, and a prepared length of 3000 allows only 2. The budget's
    // remainder is that of (total + 31) / 32: 64 gives 95, so 2 blocks and 31; 65 gives 96, so 3
    // blocks and 0. A total of 0 is the exception and expects 0 for both.
    const Case cases[] = {
        // Beats at an unknown tempo count 468.75 ms per beat.
        { "block: 1/4 beat, unknown tempo, 48 kHz",
          [] (auto& p) { p.setSampleRate (48000); set (p, I::blockSizeUnits, 2); set (p, F::blockSizeBeatsNum, 1); set (p, F::blockSizeBeatsDen, 4); },
          [] (auto& p) { return p.getBlocksize(); }, 5625 },
        { "budget: 1/4 beat, unknown tempo, 48 kHz",
          [] (auto& p) { p.setSampleRate (48000); set (p, I::lookaheadBudgetUnits, 2); set (p, F::lookaheadBudgetBeatsNum, 1); set (p, F::lookaheadBudgetBeatsDen, 4); },
          [] (auto& p) { return p.getLookaheadBudget(); }, 5625 },
        { "block: 10 samples is raised to 32",
          [] (auto& p) { blockSamples (p, 10); }, [] (auto& p) { return p.getBlocksize(); }, 32 },
        { "block: 0.2 ms at 48 kHz (9.6 samples) is raised to 32",
          [] (auto& p) { p.setSampleRate (48000); set (p, I::blockSizeUnits, 1); set (p, F::blockSizeMs, 0.2f); },
          [] (auto& p) { return p.getBlocksize(); }, 32 },
        { "attack budget: 0.2 ms at 48 kHz rounds up to 10",
          [] (auto& p) { p.setSampleRate (48000); set (p, I::attackBudgetUnits, 1); set (p, F::attackBudgetMs, 0.2f); },
          [] (auto& p) { return p.getAttackBudget(); }, 10 },
        { "block: beats denominator 0 gives the minimum 32",
          [] (auto& p) { p.setSampleRate (48000); p.applyBpm (120); set (p, I::blockSizeUnits, 2); set (p, F::blockSizeBeatsNum, 1); set (p, F::blockSizeBeatsDen, 0); },
          [] (auto& p) { return p.getBlocksize(); }, 32 },
        { "release: beats denominator 0 gives 0",
          [] (auto& p) { p.setSampleRate (48000); p.setCurrentBpm (120); set (p, I::releaseUnits, 2); set (p, F::releaseBeatsNum, 1); set (p, F::releaseBeatsDen, 0); },
          [] (auto& p) { return p.getRelease(); }, 0 },
        { "attack: 25 % of a 20 ms look-ahead at 48 kHz",
          [] (auto& p) { p.setSampleRate (48000); set (p, I::attackUnits, 3); set (p, F::attackLookaheadPercent, 25); set (p, F::lookaheadMsV2, 20); },
          [] (auto& p) { return p.getAttack(); }, 240 },
        { "release: 25 % of a -20 ms look-ahead at 48 kHz",
          [] (auto& p) { p.setSampleRate (48000); set (p, I::releaseUnits, 3); set (p, F::releaseLookaheadPercent, 25); set (p, F::lookaheadMsV2, -20); },
          [] (auto& p) { return p.getRelease(); }, 240 },
        { "attack follows the current tempo: 1/4 beat at 120 BPM",
          [] (auto& p) { p.setSampleRate (48000); p.applyBpm (60); p.setCurrentBpm (120); set (p, I::attackUnits, 2); set (p, F::attackBeatsNum, 1); set (p, F::attackBeatsDen, 4); },
          [] (auto& p) { return p.getAttack(); }, 6000 },
        { "budget follows the applied tempo: 1/4 beat at 60 BPM",
          [] (auto& p) { p.setSampleRate (48000); p.applyBpm (60); p.setCurrentBpm (120); set (p, I::lookaheadBudgetUnits, 2); set (p, F::lookaheadBudgetBeatsNum, 1); set (p, F::lookaheadBudgetBeatsDen, 4); },
          [] (auto& p) { return p.getLookaheadBudget(); }, 12000 },
        { "history: 2 minutes at 48 kHz",
          [] (auto& p) { p.setSampleRate (48000); set (p, I::historyLengthUnitsV2, 2); set (p, F::historyLengthMins, 2); },
          [] (auto& p) { return p.getHistoryLength(); }, 5760000 },
        { "history: 1/4 beat at 120 BPM",
          [] (auto& p) { p.setSampleRate (48000); p.applyBpm (120); set (p, I::historyLengthUnitsV2, 3); set (p, F::historyLengthBeatsNum, 1); set (p, F::historyLengthBeatsDen, 4); },
          [] (auto& p) { return p.getHistoryLength(); }, 6000 },
        { "attack hold in beats is 0",
          [] (auto& p) { p.setSampleRate (48000); set (p, I::attackUnits, 2); set (p, F::attackHold, 500); },
          [] (auto& p) { return p.getAttackHoldSamples(); }, 0 },
        { "attack hold: 1.5 ms at 48 kHz",
          [] (auto& p) { p.setSampleRate (48000); set (p, I::attackUnits, 1); set (p, F::attackHoldMs, 1.5f); },
          [] (auto& p) { return p.getAttackHoldSamples(); }, 72 },
        { "look-ahead 100 ms capped by a 2048-sample budget",
          [] (auto& p) { p.setSampleRate (48000); set (p, F::lookaheadBudget, 2048); set (p, F::lookaheadMsV2, 100); },
          [] (auto& p) { return p.getLookahead(); }, 2048 },
        { "look-ahead -100 ms keeps its sign",
          [] (auto& p) { p.setSampleRate (48000); set (p, F::lookaheadBudget, 2048); set (p, F::lookaheadMsV2, -100); },
          [] (auto& p) { return p.getLookahead(); }, -2048 },
        { "look-ahead below the budget is used whole",
          [] (auto& p) { p.setSampleRate (48000); set (p, F::lookaheadBudget, 8192); set (p, F::lookaheadMsV2, 2.01f); },
          [] (auto& p) { return p.getLookahead(); }, 97 },
        { "timing window 'Deep' at 44.1 kHz",
          [] (auto& p) { p.setSampleRate (44100); set (p, I::timingModeV3, 3); },
          [] (auto& p) { return p.getTimingWindowSamples(); }, 132300 },
        { "timing window of an unknown mode is 25 ms, rounded up",
          [] (auto& p) { p.setSampleRate (44100); set (p, I::timingModeV3, 9); },
          [] (auto& p) { return p.getTimingWindowSamples(); }, 1103 },
        { "guard window 10 ms at 48 kHz",
          [] (auto& p) { p.setSampleRate (48000); set (p, F::guardWindowMs, 10); },
          [] (auto& p) { return p.getGuardWindowSamples(); }, 480 },
        { "window limiter attack of an unknown window uses the momentary entry",
          [] (auto& p) { p.setSampleRate (48000); set (p, F::limiterAttackMomentary, 1); set (p, F::limiterAttackPeak, 2); },
          [] (auto& p) { return p.getWindowLimiterAttackSamples (8); }, 48 },

        // Block arithmetic with a block of 32.
        { "budget total 0: no blocks",
          [] (auto& p) { blockSamples (p, 32); },
          [] (auto& p) { return p.getTotalBudgetBlocks() * 1000 + p.getTotalBudgetBlocksWithRemainder().remainder; }, 0 },
        { "budget total 64: 2 blocks, remainder 31",
          [] (auto& p) { blockSamples (p, 32); set (p, F::lookaheadBudget, 40); set (p, F::attackBudget, 24); },
          [] (auto& p) { return p.getTotalBudgetBlocks() * 1000 + p.getTotalBudgetBlocksWithRemainder().remainder; }, 2031 },
        { "budget total 65: 3 blocks, remainder 0",
          [] (auto& p) { blockSamples (p, 32); set (p, F::lookaheadBudget, 40); set (p, F::attackBudget, 25); },
          [] (auto& p) { return p.getTotalBudgetBlocksPlusOne() * 1000 + p.getTotalBudgetBlocksWithRemainder().remainder; }, 4000 },
        { "block count of no length (-1) is 0",
          [] (auto& p) { blockSamples (p, 32); }, [] (auto& p) { return p.getBlockCount (-1); }, 0 },
        { "block count of 48 samples: 1.5 rounds away from zero",
          [] (auto& p) { blockSamples (p, 32); }, [] (auto& p) { return p.getBlockCount (48); }, 2 },
        { "block count of -48 samples: -1.5 rounds away from zero",
          [] (auto& p) { blockSamples (p, 32); }, [] (auto& p) { return p.getBlockCount (-48); }, -2 },
        { "block count at least one of 10 samples",
          [] (auto& p) { blockSamples (p, 32); }, [] (auto& p) { return p.getBlockCountAtLeastOne (10).blocks; }, 1 },
        { "block-aligned 1 s at 48 kHz, block 512",
          [] (auto& p) { p.setSampleRate (48000); blockSamples (p, 512); },
          [] (auto& p) { return p.getBlockAlignedSamples (1.0f).samples; }, 48640 },
        { "momentary window buffer at 48 kHz, block 512 (0.5 s + one block)",
          [] (auto& p) { p.setSampleRate (48000); blockSamples (p, 512); },
          [] (auto& p) { return p.getWindowBufferSamples (0); }, 24576 },
        { "active-type window buffer is 3 s + one block",
          [] (auto& p) { p.setSampleRate (48000); blockSamples (p, 512); },
          [] (auto& p) { return p.getWindowBufferSamples (13); }, 144896 },
        { "look-ahead blocks never exceed the prepared look-ahead",
          [] (auto& p) { p.setSampleRate (48000); blockSamples (p, 1024); set (p, F::lookaheadBudget, 8192); set (p, F::lookaheadMsV2, 100); },
          [] (auto& p) { return p.getLookaheadBlocks (3000).blocks; }, 2 },
        { "unbudgeted look-ahead: 100 ms in blocks of 1024",
          [] (auto& p) { p.setSampleRate (48000); blockSamples (p, 1024); set (p, I::lookaheadModeV2, 1); set (p, F::lookaheadMsV2, 100); },
          [] (auto& p) { return p.getUnbudgetedLookaheadBlocks(); }, 4 },
        { "unbudgeted look-ahead is 0 when a budget exists",
          [] (auto& p) { p.setSampleRate (48000); blockSamples (p, 1024); set (p, I::lookaheadModeV2, 1); set (p, F::lookaheadMsV2, 100); set (p, F::lookaheadBudget, 1); },
          [] (auto& p) { return p.getUnbudgetedLookaheadBlocks(); }, 0 },
        { "unbudgeted look-ahead is 0 with look-ahead off",
          [] (auto& p) { p.setSampleRate (48000); blockSamples (p, 1024); set (p, F::lookaheadMsV2, 100); },
          [] (auto& p) { return p.getUnbudgetedLookaheadBlocks(); }, 0 },

        // Values that are no finite number or do not fit an int end at the family minimum.
        { "budget: NaN tempo",
          [] (auto& p) { p.setSampleRate (48000); p.applyBpm (qnan); set (p, I::lookaheadBudgetUnits, 2); set (p, F::lookaheadBudgetBeatsNum, 1); set (p, F::lookaheadBudgetBeatsDen, 4); },
          [] (auto& p) { return p.getLookaheadBudget(); }, 0 },
        { "attack: zero tempo",
          [] (auto& p) { p.setSampleRate (48000); p.setCurrentBpm (0); set (p, I::attackUnits, 2); set (p, F::attackBeatsNum, 1); set (p, F::attackBeatsDen, 4); },
          [] (auto& p) { return p.getAttack(); }, 0 },
        { "budget: NaN milliseconds",
          [] (auto& p) { p.setSampleRate (48000); set (p, I::lookaheadBudgetUnits, 1); set (p, F::lookaheadBudgetMs, qnan); },
          [] (auto& p) { return p.getLookaheadBudget(); }, 0 },
        { "attack budget: infinite samples",
          [] (auto& p) { set (p, F::attackBudget, inf); }, [] (auto& p) { return p.getAttackBudget(); }, 0 },
        { "budget: 3e10 samples does not fit an int",
          [] (auto& p) { set (p, F::lookaheadBudget, 3.0e10f); }, [] (auto& p) { return p.getLookaheadBudget(); }, 0 },
        { "release: negative samples",
          [] (auto& p) { set (p, F::release, -5.5f); }, [] (auto& p) { return p.getRelease(); }, 0 },
        { "attack: NaN percentage of the look-ahead",
          [] (auto& p) { p.setSampleRate (48000); set (p, I::attackUnits, 3); set (p, F::attackLookaheadPercent, qnan); set (p, F::lookaheadMsV2, 20); },
          [] (auto& p) { return p.getAttack(); }, 0 },
        { "history: NaN seconds",
          [] (auto& p) { p.setSampleRate (48000); set (p, I::historyLengthUnitsV2, 1); set (p, F::historyLengthSecs, qnan); },
          [] (auto& p) { return p.getHistoryLength(); }, 0 },
        { "guard window: -inf ms",
          [] (auto& p) { p.setSampleRate (48000); set (p, F::guardWindowMs, -inf); },
          [] (auto& p) { return p.getGuardWindowSamples(); }, 0 },
        { "look-ahead: NaN ms means none",
          [] (auto& p) { p.setSampleRate (48000); set (p, F::lookaheadBudget, 2048); set (p, F::lookaheadMsV2, qnan); },
          [] (auto& p) { return p.getLookahead(); }, 0 },
        { "block-aligned samples of NaN seconds: none",
          [] (auto& p) { p.setSampleRate (48000); blockSamples (p, 512); },
          [] (auto& p) { return p.getBlockAlignedSamples (qnan).samples; }, 0 },
        { "unbudgeted look-ahead of a NaN look-ahead: none",
          [] (auto& p) { p.setSampleRate (48000); blockSamples (p, 1024); set (p, I::lookaheadModeV2, 1); set (p, F::lookaheadMsV2, qnan); },
          [] (auto& p) { return p.getUnbudgetedLookaheadBlocks(); }, 0 },
    };

    for (const auto& c : cases)
    {
        // A new object for each row, so that no unit, tempo or budget leaks from one row into the
        // next and the rows can be reordered freely.
        LoudnessParams params;
        c.setup (params);
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the text of
        // the row tells which one failed.
        EXPECT_EQ (c.query (params), c.expected) << c.what;
    }
}

// Rounding up means towards positive infinity, so negative values move towards zero. Results that
// do not fit an int come back as the smallest int instead of going through a cast, which C++
// leaves undefined for such values.
TEST (DerivedTiming, RoundingUpKeepsTheSignAndLeavesWholeLargeValues)
{
    EXPECT_EQ (LoudnessParams::roundUpToSamples (-0.5f), 0);
    EXPECT_EQ (LoudnessParams::roundUpToSamples (-1.5f), -1);
    EXPECT_EQ (LoudnessParams::roundUpToSamples (100.0001f), 101);
    // This is 2 to the power of 24, above which neighbouring floats lie 2 apart. A value that is
    // already whole must come back unchanged, without an extra sample.
    EXPECT_EQ (LoudnessParams::roundUpToSamples (16777216.0f), 16777216);
    // 2147483648 is one more than the largest int, so it yields the marker.
    EXPECT_EQ (LoudnessParams::roundUpToSamples (2147483648.0f), std::numeric_limits<int>::min());
    // This value does fit: it is the smallest int itself. A caller therefore cannot tell it from
    // the marker for values out of range.
    EXPECT_EQ (LoudnessParams::roundUpToSamples (-2147483648.0f), std::numeric_limits<int>::min());
    EXPECT_EQ (LoudnessParams::roundUpToSamples (qnan), std::numeric_limits<int>::min());
    // Negative infinity gives the same beat length that the table expects for an unknown tempo. A
    // NaN tempo is not treated this way: its row in the table ends at 0.
    EXPECT_EQ (LoudnessParams::getMsPerBeat (-inf), 468.75f);
    // 60000 ms / 120 beats = 500 ms, which a float holds exactly, so no tolerance is needed.
    EXPECT_EQ (LoudnessParams::getMsPerBeat (120.0f), 500.0f);
}

// The first argument of getWindowMs selects a measurement type by number; the second decides
// whether the adjustable window lengths replace the fixed ones.
TEST (DerivedTiming, MeasurementWindows)
{
    LoudnessParams params;
    params.setSampleRate (48000);
    blockSamples (params, 1024);
    // The three lengths differ from the fixed ones expected below (400, 3000 and 300 ms), so a
    // result shows which source it came from.
    set (params, F::momentaryWindowMs, 200);
    set (params, F::shortTermWindowMs, 1500);
    set (params, F::rmsWindowMs, 50);

    // 21.333 ms has no exact float value, hence the comparison with a small tolerance; the
    // whole-number windows are compared exactly.
    EXPECT_FLOAT_EQ (params.getWindowMs (3, false), 1024.0f * 1000.0f / 48000.0f); // one block: 21.333 ms
    // Types 5 to 7 and 2 cover both settings of the flag: type 5 gives 400 ms without it and the
    // 200 ms set above with it.
    EXPECT_EQ (params.getWindowMs (5, false), 400.0f);
    EXPECT_EQ (params.getWindowMs (5, true), 200.0f);
    EXPECT_EQ (params.getWindowMs (6, true), 1500.0f);
    EXPECT_EQ (params.getWindowMs (7, false), 300.0f);
    EXPECT_EQ (params.getWindowMs (2, true), 50.0f);
    // Stays at 3000 ms although the flag is on and the short-term window is set to 1500: this type
    // ignores the adjustable lengths.
    EXPECT_EQ (params.getWindowMs (11, true), 3000.0f);

    // Type 13 has no length of its own but follows the loudness type selected here, so the same
    // number gives 3000 ms now and one block after the next change.
    set (params, I::loudnessTypeV2, 1);
    EXPECT_EQ (params.getWindowMs (13, false), 3000.0f);
    set (params, I::loudnessTypeV2, 4);
    // The selected type is measured over one block, and the flag does not alter that.
    EXPECT_FLOAT_EQ (params.getWindowMs (13, true), 1024.0f * 1000.0f / 48000.0f);
}

// The argument is the tempo reported by the host, if there is one. It counts only while the host
// option is on; otherwise the stored bpm value applies.
TEST (DerivedTiming, EffectiveTempo)
{
    LoudnessParams params;
    set (params, F::bpm, 90);

    // The host's 133 is passed in but must have no effect yet, because the option has not been
    // switched on.
    EXPECT_EQ (params.getEffectiveBpm (133.0f).bpm, 90.0f); // hostBPM off
    params.setHostBPM (true);
    // The result also tells where the tempo came from, so a caller need not compare the numbers to
    // find out.
    EXPECT_TRUE (params.getEffectiveBpm (133.0f).hostBpm);
    EXPECT_EQ (params.getEffectiveBpm (133.0f).bpm, 133.0f);
    // The option is still on here, so a missing host tempo falls back to the stored 90 and not to
    // zero or to the 133 of the previous call.
    EXPECT_EQ (params.getEffectiveBpm (std::nullopt).bpm, 90.0f); // the host reports none
}
