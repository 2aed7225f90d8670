#include "PluginParams/PluginParams.h"
#include "PluginElapsedClock/PluginElapsedClock.h"
#include "PluginThemeColours/PluginThemeColours.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

bool isFiniteFloat (float v) noexcept
{
    return std::abs (v) <= std::numeric_limits<float>::max();
}

constexpr int floatFlag (int index) noexcept { return index; }
constexpr int intFlag (int index) noexcept { return PluginParameterState::numFloats + index; }
constexpr int boolFlag (int index) noexcept { return PluginParameterState::numFloats + PluginParameterState::numInts + index; }

constexpr int kindInt = static_cast<int> (PluginParamKind::intParam);
constexpr int kindFloat = static_cast<int> (PluginParamKind::floatParam);
constexpr int kindBool = static_cast<int> (PluginParamKind::boolParam);
} // namespace

PluginParams::PluginParams (const PluginParamDefinitions& defs) : definitions (defs)
{
    clearLatencyFlags();

    // Block size and look-ahead budget (samples, ms, beats numerator and
    // denominator) set the block structure and the reported latency.
    for (int i = 0; i <= 7; ++i)
    {
        latency[floatFlag (i)] = true;
        latencyDeferred[floatFlag (i)] = true;
    }

    for (auto p : { PluginParamInt::blockSizeUnits, PluginParamInt::lookaheadBudgetUnits })
    {
        latency[intFlag (static_cast<int> (p))] = true;
        latencyDeferred[intFlag (static_cast<int> (p))] = true;
    }

    // The phase mode changes the latency at once; it is not collected for an apply.
    latency[intFlag (static_cast<int> (PluginParamInt::phaseMode))] = true;

    latency[boolFlag (static_cast<int> (PluginParamBool::delayCompensation))] = true;
    latencyDeferred[boolFlag (static_cast<int> (PluginParamBool::delayCompensation))] = true;
}

PluginParams::~PluginParams() = default;

//==============================================================================
float PluginParams::getFloat (int index) const noexcept
{
    return (index >= 0 && index < numFloats) ? floats[(size_t) index].load (relaxed) : 0.0f;
}

int PluginParams::getInt (int index) const noexcept
{
    return (index >= 0 && index < numInts) ? ints[(size_t) index].load (relaxed) : 0;
}

bool PluginParams::getBool (int index) const noexcept
{
    return (index >= 0 && index < numBools) ? bools[(size_t) index].load (relaxed) : false;
}

void PluginParams::setFloat (int index, bool changeSource, const PluginParams* previous, float value)
{
    if (index < 0 || index >= numFloats)
        return;

    const auto newValue = clampFloat (index, value);
    const auto oldValue = previous != nullptr ? previous->getFloat (index) : getFloat (index);

    if (newValue == oldValue) // NaN on either side counts as a change
        return;

    floats[(size_t) index].store (newValue, relaxed);
    notifyFloat (index, changeSource, oldValue, newValue);
}

void PluginParams::setInt (int index, int value, bool changeSource, const PluginParams* previous)
{
    if (index < 0 || index >= numInts)
        return;

    const auto newValue = clampInt (index, value);
    const auto oldValue = previous != nullptr ? previous->getInt (index) : getInt (index);

    if (newValue == oldValue)
        return;

    ints[(size_t) index].store (newValue, relaxed);

    PluginReadWriteLock::ScopedRead lock (listenerLock);

    for (auto* l : listeners)
        l->paramIntChanged (index, oldValue, newValue, changeSource);
}

void PluginParams::setBool (int index, bool value, bool changeSource, const PluginParams* previous)
{
    if (index < 0 || index >= numBools)
        return;

    const auto newValue = clampBool (index, value);
    const auto oldValue = previous != nullptr ? previous->getBool (index) : getBool (index);

    if (newValue == oldValue)
        return;

    bools[(size_t) index].store (newValue, relaxed);

    PluginReadWriteLock::ScopedRead lock (listenerLock);

    for (auto* l : listeners)
        l->paramBoolChanged (index, oldValue, newValue, changeSource);
}

void PluginParams::notifyFloat (int index, bool changeSource, float oldValue, float newValue)
{
    PluginReadWriteLock::ScopedRead lock (listenerLock);

    for (auto* l : listeners)
        l->paramFloatChanged (index, changeSource, oldValue, newValue);
}

//==============================================================================
void PluginParams::setFloatRange (int index, float a, float b, float interval) noexcept
{
    if (index < 0 || index >= numFloats)
        return;

    auto& r = floatRanges[(size_t) index];
    // Written so that a NaN operand leaves the order as given.
    r.min.store (b < a ? b : a, relaxed);
    r.max.store (b < a ? a : b, relaxed);
    r.interval.store (interval > 0.0f ? interval : 0.0f, relaxed);
    r.enabled.store (true, relaxed);
}

bool PluginParams::getFloatRange (int index, float& min, float& max, float& interval) const noexcept
{
    if (index < 0 || index >= numFloats || ! floatRanges[(size_t) index].enabled.load (relaxed))
        return false;

    const auto& r = floatRanges[(size_t) index];
    min = r.min.load (relaxed);
    max = r.max.load (relaxed);
    interval = r.interval.load (relaxed);
    return true;
}

float PluginParams::clampFloat (int index, float value) const noexcept
{
    if (index < 0 || index >= numFloats || ! isFiniteFloat (value))
        return value;

    const auto& r = floatRanges[(size_t) index];

    if (! r.enabled.load (relaxed))
        return value;

    const float min = r.min.load (relaxed);
    const float max = r.max.load (relaxed);

    if (min >= max)
        return min;

    if (value < min)
        return min;

    return std::min (max, value);
}

void PluginParams::setIntRange (int index, int a, int b) noexcept
{
    if (index < 0 || index >= numInts)
        return;

    auto& r = intRanges[(size_t) index];
    r.min = std::min (a, b);
    r.max = std::max (a, b);
    r.enabled = true;
}

bool PluginParams::getIntRange (int index, int& min, int& max) const noexcept
{
    if (index < 0 || index >= numInts || ! intRanges[(size_t) index].enabled)
        return false;

    min = intRanges[(size_t) index].min;
    max = intRanges[(size_t) index].max;
    return true;
}

int PluginParams::clampInt (int index, int value) const noexcept
{
    if (index < 0 || index >= numInts)
        return value;

    const auto& r = intRanges[(size_t) index];

    if (! r.enabled)
        return value;

    if (value < r.min)
        return r.min;

    return r.max > r.min ? std::min (value, r.max) : r.min;
}

void PluginParams::setBoolRange (int index, bool a, bool b) noexcept
{
    if (index < 0 || index >= numBools)
        return;

    auto& r = boolRanges[(size_t) index];

    if (b < a)
    {
        r.min = false;
        r.max = true;
    }
    else
    {
        r.min = a;
        r.max = b;
    }

    r.enabled = true;
}

bool PluginParams::getBoolRange (int index, bool& min, bool& max) const noexcept
{
    if (index < 0 || index >= numBools || ! boolRanges[(size_t) index].enabled)
        return false;

    min = boolRanges[(size_t) index].min;
    max = boolRanges[(size_t) index].max;
    return true;
}

bool PluginParams::clampBool (int index, bool value) const noexcept
{
    if (index < 0 || index >= numBools)
        return value;

    const auto& r = boolRanges[(size_t) index];
    return (r.enabled && r.min == r.max) ? r.min : value;
}

//==============================================================================
bool PluginParams::isLatencyParamFloat (int index) const noexcept
{
    return index >= 0 && index < numFloats && latency[(size_t) floatFlag (index)];
}

bool PluginParams::isLatencyParamInt (int index) const noexcept
{
    return index >= 0 && index < numInts && latency[(size_t) intFlag (index)];
}

bool PluginParams::isLatencyParamBool (int index) const noexcept
{
    return index >= 0 && index < numBools && latency[(size_t) boolFlag (index)];
}

bool PluginParams::isLatencyDeferredParamFloat (int index) const noexcept
{
    return index >= 0 && index < numFloats && latencyDeferred[(size_t) floatFlag (index)];
}

bool PluginParams::isLatencyDeferredParamInt (int index) const noexcept
{
    return index >= 0 && index < numInts && latencyDeferred[(size_t) intFlag (index)];
}

bool PluginParams::isLatencyDeferredParamBool (int index) const noexcept
{
    return index >= 0 && index < numBools && latencyDeferred[(size_t) boolFlag (index)];
}

void PluginParams::clearLatencyFlags() noexcept
{
    latency.fill (false);
    latencyDeferred.fill (false);
}

//==============================================================================
void PluginParams::addListener (PluginParamsListener* listener)
{
    PluginReadWriteLock::ScopedWrite lock (listenerLock);
    listeners.push_back (listener);
}

void PluginParams::removeListener (PluginParamsListener* listener)
{
    PluginReadWriteLock::ScopedWrite lock (listenerLock);
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

void PluginParams::notifyParamsReloaded()
{
    PluginReadWriteLock::ScopedRead lock (listenerLock);

    for (auto* l : listeners)
        l->paramsReloaded();
}

//==============================================================================
void PluginParams::resetOne (int kind, int index, bool changeSource, Filter filter)
{
    if (filter != nullptr && filter (kind, index))
        return;

    switch (kind)
    {
        case kindFloat:
            if (index >= 0 && index < (int) definitions.floats.size())
                setFloat (index, changeSource, nullptr, definitions.floats[(size_t) index].defaultValue);
            break;

        case kindInt:
            if (index >= 0 && index < (int) definitions.ints.size())
                setInt (index, definitions.ints[(size_t) index].defaultValue, changeSource, nullptr);
            break;

        case kindBool:
            if (index >= 0 && index < (int) definitions.bools.size())
            {
                const auto& def = definitions.bools[(size_t) index];
                const auto value = def.defaultValue == PluginBoolDefault::on
                                   || (def.defaultValue == PluginBoolDefault::onOutsideStandalone
                                       && ! juce::JUCEApplicationBase::isStandaloneApp());
                setBool (index, value, def.resetAsUserEdit ? false : changeSource, nullptr);
            }
            break;

        default:
            break;
    }
}

void PluginParams::runResetSteps (std::span<const PluginParamResetRun> runs, bool timing, bool changeSource, Filter filter)
{
    for (const auto& run : runs)
    {
        if (run.kind == PluginParamResetRun::resetTimingGroup)
        {
            if (timing)
                runResetSteps (definitions.timingGroup, timing, changeSource, filter);

            continue;
        }

        for (int i = run.first; i <= run.last; ++i)
            resetOne (run.kind, i, changeSource, filter);
    }
}

void PluginParams::setDefaults (bool all, bool timing, bool changeSource, Filter filter)
{
    if (all)
        runResetSteps (definitions.resetOrder, timing, changeSource, filter);
    else if (timing)
        runResetSteps (definitions.timingGroup, timing, changeSource, filter);
}

void PluginParams::resetToDefaults (bool all, bool timing, bool changeSource)
{
    setDefaults (all, timing, changeSource, nullptr);
}

//==============================================================================
void PluginParams::applyFloatRange (int index, const PluginParams* previous, bool changeSource)
{
    const auto current = getFloat (index);
    const auto newValue = clampFloat (index, current);
    const auto oldValue = previous != nullptr ? previous->getFloat (index) : current;

    if (newValue == oldValue)
        return;

    floats[(size_t) index].store (newValue, relaxed);
    notifyFloat (index, changeSource, oldValue, newValue);
}

void PluginParams::applyRangesAndNotify (const PluginParams* previous, bool changeSource)
{
    for (const bool latencyPass : { true, false })
    {
        for (int i = 0; i < numFloats; ++i)
            if (isLatencyParamFloat (i) == latencyPass)
                applyFloatRange (i, previous, changeSource);

        for (int i = 0; i < numInts; ++i)
            if (isLatencyParamInt (i) == latencyPass)
                setInt (i, getInt (i), changeSource, previous);

        for (int i = 0; i < numBools; ++i)
            if (isLatencyParamBool (i) == latencyPass)
                setBool (i, getBool (i), changeSource, previous);
    }
}

//==============================================================================
int PluginParams::getBlocksize()
{
    const auto bpm = getAppliedBpm();
    const auto rate = getSampleRate();
    const auto samplesPerMs = rate / 1000.0f;

    float size = 0.0f;

    switch (getInt (PluginParamInt::blockSizeUnits))
    {
        case 1:
            size = samplesPerMs * getFloat (PluginParamFloat::blockSizeMs);
            break;

        case 2:
        {
            // An unknown tempo counts as 128 BPM.
            const auto msPerBeat = std::isfinite (bpm) ? 60000.0f / bpm : 468.75f;
            size = getFloat (PluginParamFloat::blockSizeBeatsNum)
                   * (msPerBeat / getFloat (PluginParamFloat::blockSizeBeatsDen))
                   * samplesPerMs;
            break;
        }

        case 3:
            // A percentage of the look-ahead time.
            size = std::abs (getFloat (PluginParamFloat::blockSize) * 0.01f * getFloat (PluginParamFloat::lookaheadMsV2))
                   * samplesPerMs;
            break;

        default:
            size = getFloat (PluginParamFloat::blockSize);
            break;
    }

    constexpr float minimumBlock = 32.0f;

    if (std::abs (size) < 8388608.0f) // below 2^23 a float can still hold a fraction
        size = std::ceil (size);

    // NaN, infinities and sizes beyond int fall back to the minimum.
    if (! (size >= minimumBlock))
        return (int) minimumBlock;

    if (size >= 2147483648.0f)
        return (int) minimumBlock;

    return (int) size;
}

bool PluginParams::getPreferDark()
{
    return getBool (PluginParamBool::preferDark);
}

void PluginParams::setPreferDark (bool on)
{
    setBool (PluginParamBool::preferDark, on, false, nullptr);
}

void PluginParams::setThemeColours (const std::array<std::uint32_t, 4>& argb, bool changeSource)
{
    const int first = static_cast<int> (PluginParamFloat::sourceR);

    for (int c = 0; c < 4; ++c)
    {
        const auto colour = argb[static_cast<std::size_t> (c)];
        setFloat (first + 3 * c, changeSource, nullptr, static_cast<float> ((colour >> 16) & 0xffu));
        setFloat (first + 3 * c + 1, changeSource, nullptr, static_cast<float> ((colour >> 8) & 0xffu));
        setFloat (first + 3 * c + 2, changeSource, nullptr, static_cast<float> (colour & 0xffu));
    }
}

std::array<std::uint32_t, 4> PluginParams::getThemeColours() const noexcept
{
    const int first = static_cast<int> (PluginParamFloat::sourceR);
    std::array<std::uint32_t, 4> argb {};

    for (int c = 0; c < 4; ++c)
    {
        std::uint32_t colour = 0xff000000u;
        for (int component = 0; component < 3; ++component)
            colour |= std::uint32_t { PluginThemeColours::componentToChannel (getFloat (first + 3 * c + component)) }
                      << (16 - 8 * component);
        argb[static_cast<std::size_t> (c)] = colour;
    }
    return argb;
}

double PluginParams::getElapsedMs()
{
    return PluginElapsedClock::getElapsedMs (static_cast<std::uint64_t> (processedSamples.load (relaxed)), getSampleRate());
}

double PluginParams::getElapsedSamples()
{
    return PluginElapsedClock::getElapsedSamples (static_cast<std::uint64_t> (processedSamples.load (relaxed)), getSampleRate());
}

float PluginParams::getSampleRate()
{
    return sampleRate.load (relaxed);
}

void PluginParams::setSampleRate (float rate)
{
    sampleRate.store (rate >= 1.0f ? rate : 1.0f, relaxed); // NaN stores 1
}

float PluginParams::getCurrentBpm()
{
    return currentBpm.load (relaxed);
}

void PluginParams::setCurrentBpm (float bpm)
{
    currentBpm.store (bpm, relaxed);
}

float PluginParams::getAppliedBpm()
{
    return appliedBpm.load (relaxed);
}

void PluginParams::applyBpm (float bpm)
{
    currentBpm.store (bpm, relaxed);
    appliedBpm.store (bpm, relaxed);
}

float PluginParams::getLookaheadMs()
{
    return getFloat (PluginParamFloat::lookaheadMsV2);
}

//==============================================================================
bool PluginParams::isLufsType (int type) noexcept
{
    return type == 0 || type == 1 || type == 5 || type == 6 || type == 10 || type == 11;
}

bool PluginParams::isIntegratedType (int type) noexcept
{
    return type == 10 || type == 11;
}

bool PluginParams::isPeakType (int type) noexcept
{
    return type == 3 || type == 4 || type == 8 || type == 9;
}

bool PluginParams::isChannelLinked (int type) noexcept
{
    return (type >= 5 && type <= 9) || type == 11;
}

bool PluginParams::isPerChannelType (int type) noexcept
{
    return (type >= 0 && type <= 4) || type == 10 || type == 13;
}

int PluginParams::toLoudnessType (int window, bool linked) noexcept
{
    if (window >= 1 && window <= 4)
        return linked ? window + 5 : window;

    if (window == 5)
        return linked ? 11 : 10;

    return linked ? 5 : 0;
}

int PluginParams::getWindowType (int type) noexcept
{
    static constexpr int windows[] = { 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 5, 5 };
    return (type >= 1 && type <= 11) ? windows[type] : 0;
}

int PluginParams::toUnlinkedType (int type) noexcept
{
    static constexpr int unlinked[] = { 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 10, 10 };
    return (type >= 1 && type <= 11) ? unlinked[type] : 0;
}

int PluginParams::iirContourToContourType (int value) noexcept
{
    switch (value)
    {
        case 1: return 2;
        case 2: return 6;
        case 3: return 7;
        case 4: return 8;
        default: return 1;
    }
}

int PluginParams::splContourToContourType (int value) noexcept
{
    switch (value)
    {
        case 1: return 4;
        case 2: return 5;
        default: return 3;
    }
}

int PluginParams::upgradeIIRContourType (int value) noexcept
{
    return (value >= 1 && value <= 3) ? value + 1 : 0;
}
