// Sample counts derived from the timing parameter families.

#include "LoudnessParams/LoudnessParams.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
constexpr float twoPow23 = 8388608.0f;
constexpr float twoPow31 = 2147483648.0f;
constexpr int mostNegative = std::numeric_limits<int>::min();

// Truncation toward zero. Converting a float that is no number or lies
// outside the int range is undefined in C++; such values are defined here
// as the most negative int, which every family minimum then lifts.
int truncateToInt (float v) noexcept
{
    if (! (v > -twoPow31 && v < twoPow31)) // NaN fails both tests; -2^31 itself is the same int
        return mostNegative;

    return static_cast<int> (v);
}

int atLeast (int value, int minimum) noexcept
{
    return value < minimum ? minimum : value;
}

constexpr int fIdx (PluginParamFloat p) noexcept { return static_cast<int> (p); }

// Clamps a 64-bit intermediate into the int range.
int toIntClamped (std::int64_t v) noexcept
{
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int> (v);
}
} // namespace

int LoudnessParams::roundUpToSamples (float value) noexcept
{
    // Below 2^23 a float can hold a fraction; ceil keeps the sign (-0.5 -> -0).
    if (std::abs (value) < twoPow23)
        value = std::ceil (value);

    return truncateToInt (value);
}

float LoudnessParams::getMsPerBeat (float bpm) noexcept
{
    // Only an infinite tempo means "unknown"; a zero or NaN tempo makes every
    // beat length non-finite, so a beat-based size ends at its minimum.
    return std::abs (bpm) > std::numeric_limits<float>::max() ? 468.75f : 60000.0f / bpm;
}

int LoudnessParams::convertUnits (const UnitFamily& family)
{
    const auto samplesPerMs = getSampleRate() / 1000.0f;
    float v = 0.0f;

    switch (getInt (family.selector))
    {
        case 2:
        {
            const auto msPerBeat = getMsPerBeat (family.currentTempo ? getCurrentBpm() : getAppliedBpm());
            v = getFloat (family.beatsNum) * (msPerBeat / getFloat (family.beatsDen)) * samplesPerMs;
            break;
        }

        case 3:
            if (family.percent >= 0)
            {
                v = std::abs (getFloat (family.percent) * 0.01f * getLookaheadMs()) * samplesPerMs;
                break;
            }

            v = getFloat (family.samples);
            break;

        case 1:
            v = getFloat (family.ms) * samplesPerMs;
            break;

        default:
            v = getFloat (family.samples);
            break;
    }

    return atLeast (roundUpToSamples (v), family.minimum);
}

int LoudnessParams::getLookaheadBudget()
{
    static constexpr UnitFamily family { PluginParamInt::lookaheadBudgetUnits,
                                         PluginParamFloat::lookaheadBudget, PluginParamFloat::lookaheadBudgetMs,
                                         PluginParamFloat::lookaheadBudgetBeatsNum, PluginParamFloat::lookaheadBudgetBeatsDen,
                                         -1, false, 0 };
    return convertUnits (family);
}

int LoudnessParams::getAttackBudget()
{
    static constexpr UnitFamily family { PluginParamInt::attackBudgetUnits,
                                         PluginParamFloat::attackBudget, PluginParamFloat::attackBudgetMs,
                                         PluginParamFloat::attackBudgetBeatsNum, PluginParamFloat::attackBudgetBeatsDen,
                                         -1, false, 0 };
    return convertUnits (family);
}

int LoudnessParams::getAttack()
{
    static constexpr UnitFamily family { PluginParamInt::attackUnits,
                                         PluginParamFloat::attack, PluginParamFloat::attackMs,
                                         PluginParamFloat::attackBeatsNum, PluginParamFloat::attackBeatsDen,
                                         fIdx (PluginParamFloat::attackLookaheadPercent), true, 0 };
    return convertUnits (family);
}

int LoudnessParams::getRelease()
{
    static constexpr UnitFamily family { PluginParamInt::releaseUnits,
                                         PluginParamFloat::release, PluginParamFloat::releaseMs,
                                         PluginParamFloat::releaseBeatsNum, PluginParamFloat::releaseBeatsDen,
                                         fIdx (PluginParamFloat::releaseLookaheadPercent), true, 0 };
    return convertUnits (family);
}

int LoudnessParams::getHistoryLength()
{
    const auto rate = getSampleRate();
    float v = 0.0f;

    switch (getInt (PluginParamInt::historyLengthUnitsV2))
    {
        case 1:
            v = getFloat (PluginParamFloat::historyLengthSecs) * rate;
            break;

        case 2:
            v = getFloat (PluginParamFloat::historyLengthMins) * 60.0f * rate;
            break;

        case 3:
            v = (rate / 1000.0f)
                * (getFloat (PluginParamFloat::historyLengthBeatsNum)
                   * (getMsPerBeat (getAppliedBpm()) / getFloat (PluginParamFloat::historyLengthBeatsDen)));
            break;

        default:
            v = getFloat (PluginParamFloat::historyLength);
            break;
    }

    return atLeast (roundUpToSamples (v), 0);
}

int LoudnessParams::getAttackHoldSamples()
{
    const auto samplesPerMs = getSampleRate() / 1000.0f;
    float v = 0.0f;

    switch (getInt (PluginParamInt::attackUnits))
    {
        case 2:
            return 0; // there are no hold beat parameters

        case 3:
            v = std::abs (getFloat (PluginParamFloat::attackHoldLookaheadPercent) * 0.01f * getLookaheadMs()) * samplesPerMs;
            break;

        case 1:
            v = getFloat (PluginParamFloat::attackHoldMs) * samplesPerMs;
            break;

        default:
            v = getFloat (PluginParamFloat::attackHold);
            break;
    }

    return atLeast (roundUpToSamples (v), 0);
}

int LoudnessParams::getLookahead()
{
    const auto ms = getFloat (PluginParamFloat::lookaheadMsV2);

    // A look-ahead that is no number would otherwise become the whole budget
    // with a negative sign; no look-ahead is the safe reading.
    if (! std::isfinite (ms))
        return 0;

    const auto l = static_cast<std::int64_t> (roundUpToSamples (getSampleRate() / 1000.0f * ms));
    const auto budget = static_cast<std::int64_t> (getLookaheadBudget());
    const auto magnitude = std::min (l < 0 ? -l : l, budget);

    return static_cast<int> (l < 0 ? -magnitude : magnitude);
}

int LoudnessParams::windowMsToSamples (float ms)
{
    return roundUpToSamples (getSampleRate() / 1000.0f * ms);
}

int LoudnessParams::getTimingWindowSamples()
{
    float ms = 25.0f;

    switch (getInt (PluginParamInt::timingModeV3))
    {
        case 1: ms = 100.0f; break;
        case 2: ms = 400.0f; break;
        case 3: ms = 3000.0f; break;
        case 4: ms = 300.0f; break;
        default: break;
    }

    return windowMsToSamples (ms);
}

int LoudnessParams::getLimiterLookaheadSamples()
{
    return windowMsToSamples (getFloat (PluginParamFloat::limiterLookaheadMs));
}

int LoudnessParams::getWindowLimiterLookaheadSamples (int w)
{
    return windowMsToSamples (getFloat (getLimiterLookaheadIndex (w)));
}

int LoudnessParams::getWindowLimiterAttackSamples (int w)
{
    return windowMsToSamples (getFloat (getLimiterAttackIndex (w)));
}

int LoudnessParams::getGuardWindowSamples()
{
    return atLeast (roundUpToSamples (getFloat (PluginParamFloat::guardWindowMs) * getSampleRate() / 1000.0f), 0);
}

//==============================================================================
namespace
{
LoudnessParams::BlocksWithRemainder splitIntoBlocks (std::int64_t total, int block) noexcept
{
    if (total <= 0 || block <= 0)
        return {};

    return { toIntClamped ((total - 1) / block + 1), static_cast<int> ((total - 1) % block) };
}
} // namespace

int LoudnessParams::getTotalBudgetBlocks()
{
    return getTotalBudgetBlocksWithRemainder().blocks;
}

int LoudnessParams::getTotalBudgetBlocksPlusOne()
{
    return getTotalBudgetBlocks() + 1;
}

LoudnessParams::BlocksWithRemainder LoudnessParams::getTotalBudgetBlocksWithRemainder()
{
    const auto total = static_cast<std::int64_t> (getLookaheadBudget()) + getAttackBudget();
    return splitIntoBlocks (total, getBlocksize());
}

LoudnessParams::BlocksWithRemainder LoudnessParams::getLookaheadBudgetBlocks()
{
    return splitIntoBlocks (getLookaheadBudget(), getBlocksize());
}

LoudnessParams::BlocksWithFraction LoudnessParams::getLookaheadBlocks (int preparedLookahead)
{
    const auto block = getBlocksize();
    const auto r = static_cast<float> (std::min (preparedLookahead, getLookahead())) / static_cast<float> (block);
    return { static_cast<int> (r), r }; // |r| < 2^31 / 32: the conversion is defined
}

int LoudnessParams::getUnbudgetedLookaheadBlocks()
{
    const auto rate = getSampleRate();
    const auto block = getBlocksize();

    if (getLookaheadBudget() >= 1 || getLookaheadMode() == 0 || ! (rate > 0.0f) || block <= 0)
        return 0;

    const auto ms = getFloat (PluginParamFloat::lookaheadMsV2);
    const auto samples = roundUpToSamples (rate / 1000.0f * (ms > 0.0f ? ms : 0.0f));
    return atLeast (samples / block, 0);
}

int LoudnessParams::getBlockCount (int length)
{
    if (length == -1)
        return 0;

    const auto q = static_cast<float> (length) / static_cast<float> (getBlocksize());
    return static_cast<int> (std::round (q)); // halves away from zero; |q| < 2^26
}

LoudnessParams::BlocksWithFraction LoudnessParams::getBlockCountAtLeastOne (int length)
{
    const auto q = static_cast<float> (length) / static_cast<float> (getBlocksize());
    return { std::max (1, static_cast<int> (q)), q };
}

LoudnessParams::AlignedSamples LoudnessParams::getBlockAlignedSamples (float seconds)
{
    const auto block = getBlocksize();
    const auto f = getSampleRate() * seconds + static_cast<float> (block);

    // Buffers are sized from this: a length that is no number or negative is none.
    if (! (f >= 0.0f))
        return { 0, f };

    const auto truncated = truncateToInt (f);
    const auto n = static_cast<std::int64_t> (truncated == mostNegative ? 0 : truncated); // beyond int: none

    if (n == 0)
        return { 0, f };

    return { toIntClamped (block * ((n - 1) / block + 1)), f };
}

int LoudnessParams::getWindowBufferSamples (int type)
{
    if (type == 13)
        return getBlockAlignedSamples (3.0f).samples;

    return getBlockAlignedSamples (getWindowMs (type, false) / 1000.0f + 0.1f).samples;
}

float LoudnessParams::getWindowMs (int type, bool useParameters)
{
    switch (resolveLoudnessType (type))
    {
        case 0:
        case 5:
            return useParameters ? getMomentaryWindowMs() : 400.0f;

        case 1:
        case 6:
            return useParameters ? getShortTermWindowMs() : 3000.0f;

        case 10:
        case 11:
            return 3000.0f;

        case 2:
        case 7:
            return useParameters ? getRmsWindowMs() : 300.0f;

        default:
            return static_cast<float> (getBlocksize()) * 1000.0f / getSampleRate();
    }
}

LoudnessParams::EffectiveBpm LoudnessParams::getEffectiveBpm (std::optional<float> hostTempo) const noexcept
{
    const auto followHost = getBool (PluginParamBool::hostBPM);

    if (followHost && hostTempo.has_value())
        return { true, *hostTempo };

    return { followHost, getFloat (PluginParamFloat::bpm) };
}
