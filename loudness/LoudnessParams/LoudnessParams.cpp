/*
 * Implements the text lookups, the bool accessors whose index depends on a measurement or window
 * type, and the decoding of the stored FFT size and guard settings. The typed accessors first turn
 * their type into a store index, through measurementBool or windowIndex, and then use the
 * inherited getBool and setBool, so no state is kept here. The two helpers treat a bad type
 * differently: measurementBool gives -1, which the caller must check, whereas windowIndex falls
 * back to the family's first entry. computeGuardWindows stands apart and depends on its argument
 * alone.
 */
#include "LoudnessParams/LoudnessParams.h"

#include <algorithm>

const char* LoudnessParams::getFloatParamId (int index) noexcept { return getDefinitions().getFloatId (index); }
const char* LoudnessParams::getFloatParamName (int index) noexcept { return getDefinitions().getFloatName (index); }
const char* LoudnessParams::getFloatParamLabel (int index) noexcept { return getDefinitions().getFloatLabel (index); }
const char* LoudnessParams::getFloatParamDescription (int index) noexcept { return getDefinitions().getFloatDescription (index); }

const char* LoudnessParams::getIntParamId (int index) noexcept { return getDefinitions().getIntId (index); }
const char* LoudnessParams::getIntParamName (int index) noexcept { return getDefinitions().getIntName (index); }
const char* LoudnessParams::getIntParamDescription (int index) noexcept { return getDefinitions().getIntDescription (index); }

const char* LoudnessParams::getBoolParamId (int index) noexcept { return getDefinitions().getBoolId (index); }
const char* LoudnessParams::getBoolParamName (int index) noexcept { return getDefinitions().getBoolName (index); }
const char* LoudnessParams::getBoolParamLabel (int index) noexcept { return getDefinitions().getBoolLabel (index); }
const char* LoudnessParams::getBoolParamDescription (int index) noexcept { return getDefinitions().getBoolDescription (index); }

//==============================================================================
namespace
{
// Bool of a source/target/output family, or -1 for normal and unknown types.
int measurementBool (MeasurementType type, PluginParamBool source, PluginParamBool target, PluginParamBool output) noexcept
{
    // Switching on the int sends a value that matches no enumerator to default, so the caller gets
    // -1 and not some other family member's index.
    switch (static_cast<int> (type))
    {
        case measurementSource: return static_cast<int> (source);
        case measurementTarget: return static_cast<int> (target);
        case measurementOutput: return static_cast<int> (output);
        default: return -1;
    }
}

int windowIndex (int base, int w) noexcept
{
    // Relies on the six entries of a family being consecutive in the enum with the momentary one
    // first. With base 42, w = 3 gives 45, while w = 0, 6 or -1 gives 42.
    return (w >= 1 && w <= 5) ? base + w : base;
}

constexpr int boolIndex (PluginParamBool p) noexcept { return static_cast<int> (p); }
// Has to stay constexpr, because isThresholdParamFloat calls it in its case labels.
constexpr int floatIndex (PluginParamFloat p) noexcept { return static_cast<int> (p); }
} // namespace

float LoudnessParams::getLookaheadMs()
{
    return getFloat (PluginParamFloat::lookaheadMsV2);
}

bool LoudnessParams::getSnapshotEnabled (MeasurementType type)
{
    // The order must be source, target, output: the three arguments share one enum type, so a swap
    // would compile and address another measurement's switch. The setter has to list the same
    // three.
    const auto i = measurementBool (type, PluginParamBool::snapshotEnableSrc, PluginParamBool::snapshotEnableTrg, PluginParamBool::snapshotEnableOut);
    // The index is tested first, so -1 never reaches getBool and a normal type reads false.
    return i >= 0 && getBool (i);
}

void LoudnessParams::setSnapshotEnabled (MeasurementType type, bool on)
{
    const auto i = measurementBool (type, PluginParamBool::snapshotEnableSrc, PluginParamBool::snapshotEnableTrg, PluginParamBool::snapshotEnableOut);

    // Without this test a normal type would hand -1 to the store as an index.
    if (i >= 0)
        setBool (i, on, false, nullptr);
}

bool LoudnessParams::getSnapshotFill (MeasurementType type)
{
    const auto i = measurementBool (type, PluginParamBool::snapshotFillSrc, PluginParamBool::snapshotFillTrg, PluginParamBool::snapshotFillOut);
    return i >= 0 && getBool (i);
}

void LoudnessParams::setSnapshotFill (MeasurementType type, bool on)
{
    const auto i = measurementBool (type, PluginParamBool::snapshotFillSrc, PluginParamBool::snapshotFillTrg, PluginParamBool::snapshotFillOut);

    if (i >= 0)
        setBool (i, on, false, nullptr);
}

bool LoudnessParams::getSnapshotShow (MeasurementType type)
{
    const auto i = measurementBool (type, PluginParamBool::snapshotShowSrc, PluginParamBool::snapshotShowTrg, PluginParamBool::snapshotShowOut);
    return i >= 0 && getBool (i);
}

void LoudnessParams::setSnapshotShow (MeasurementType type, bool on)
{
    const auto i = measurementBool (type, PluginParamBool::snapshotShowSrc, PluginParamBool::snapshotShowTrg, PluginParamBool::snapshotShowOut);

    if (i >= 0)
        setBool (i, on, false, nullptr);
}

bool LoudnessParams::getChannelLink (LoudnessWindowType w) { return getBool (getChannelLinkIndex (w)); }
// Unlike the snapshot setters, the window setters do not ignore an unknown type: a value outside
// 1..5 writes the momentary switch.
void LoudnessParams::setChannelLink (LoudnessWindowType w, bool on) { setBool (getChannelLinkIndex (w), on, false, nullptr); }
bool LoudnessParams::getWindowThresholdLink (LoudnessWindowType w) { return getBool (getThresholdLinkIndex (w)); }
void LoudnessParams::setWindowThresholdLink (LoudnessWindowType w, bool on) { setBool (getThresholdLinkIndex (w), on, false, nullptr); }
bool LoudnessParams::getEnable (LoudnessWindowType w) { return getBool (getEnableIndex (w)); }
void LoudnessParams::setEnable (LoudnessWindowType w, bool on) { setBool (getEnableIndex (w), on, false, nullptr); }

//==============================================================================
int LoudnessParams::getLimiterLookaheadIndex (int w) noexcept { return windowIndex (floatIndex (PluginParamFloat::limiterLookaheadMomentary), w); }
int LoudnessParams::getLimiterAttackIndex (int w) noexcept { return windowIndex (floatIndex (PluginParamFloat::limiterAttackMomentary), w); }
int LoudnessParams::getLimiterThresholdIndex (int w) noexcept { return windowIndex (floatIndex (PluginParamFloat::limiterThresholdMomentary), w); }
int LoudnessParams::getLimiterCeilingIndex (int w) noexcept { return windowIndex (floatIndex (PluginParamFloat::limiterCeilingMomentary), w); }
int LoudnessParams::getChannelLinkIndex (int w) noexcept { return windowIndex (boolIndex (PluginParamBool::channelLinkMomentary), w); }
int LoudnessParams::getThresholdLinkIndex (int w) noexcept { return windowIndex (boolIndex (PluginParamBool::thresholdLinkMomentary), w); }
int LoudnessParams::getEnableIndex (int w) noexcept { return windowIndex (boolIndex (PluginParamBool::enableMomentary), w); }

int LoudnessParams::getEqBandParamIndex (int band, int firstIndex) noexcept
{
    // Bands lie consecutively from firstIndex: from 100, band 3 gives 103. Band 8 or -1 gives 100,
    // the same index as band 0, so a caller can't detect a bad band from the result.
    return (band >= 0 && band <= 7) ? firstIndex + band : firstIndex;
}

bool LoudnessParams::isThresholdParamFloat (int index) noexcept
{
    // The per-window limiterThreshold family is not listed, so its indices give false.
    switch (index)
    {
        case floatIndex (PluginParamFloat::thresholdLUFS):
        case floatIndex (PluginParamFloat::thresholdDBFS):
        case floatIndex (PluginParamFloat::adaptiveThreshold):
        case floatIndex (PluginParamFloat::lowLevelThreshold):
        case floatIndex (PluginParamFloat::sidechainThreshold):
            return true;
        default:
            return false;
    }
}

int LoudnessParams::getFftWindowSize() const noexcept
{
    const auto v = getInt (PluginParamInt::fftWindowSize);
    // The stored value is a shift count: 0 gives 128, 4 gives 2048 and 9 gives 65536. The range
    // test guards the shift, since a negative or too large count is undefined behaviour; such a
    // value ends up with the same size as 4.
    return (v >= 0 && v <= 9) ? (128 << v) : 2048;
}

//==============================================================================
LoudnessParams::GuardSettings LoudnessParams::readGuardSettings() const
{
    GuardSettings g;
    const int mode = getInt (PluginParamInt::guardMode);
    // Returns the untouched defaults of GuardSettings for modes such as 0 or 4, so the bit tests
    // below see just 1 to 3.
    if (mode < 1 || mode > 3)
        return g;

    // The mode is read as two bits, which is why 3 switches on both guards and 2 leaves the tail
    // guard off.
    g.tailGuard = (mode & 1) != 0;
    g.transientGuard = (mode & 2) != 0;
    // Written so that a setting that is no number becomes the lower bound and never passes through.
    const auto atLeast = [] (float v, float lo) { return v >= lo ? v : lo; };
    // With bounds 0 and 100, -5 becomes 0, 130 becomes 100, and NaN becomes 0 because NaN >= 0 is
    // false.
    const auto within = [&] (float v, float lo, float hi) { return std::min (atLeast (v, lo), hi); };
    // Window and suppression have no upper bound here, so a large stored value is passed on
    // unchanged.
    g.windowMs = atLeast (getFloat (PluginParamFloat::guardWindowMs), 0.0f);
    g.tailPercentile = within (getFloat (PluginParamFloat::tailPercentile), 0.0f, 100.0f);
    g.transientPercentile = within (getFloat (PluginParamFloat::transientPercentile), 0.0f, 100.0f);
    g.suppressionDb = atLeast (getFloat (PluginParamFloat::tailSuppressionDb), 0.0f);
    return g;
}

std::pair<float, float> computeGuardWindows (float x) noexcept
{
    // The negated comparison also catches NaN; testing x <= 0 would let it through to the clamps.
    if (! (x > 0.0f))
        return { 20.0f, 200.0f };
    const float first = std::clamp (0.12f * x, 15.0f, 100.0f);
    // Uses the already clamped first window. For x = 500, first is 60 and second is max(360, 375)
    // = 375; for x = 100, first rises from 12 to 15 and second from 90 to 120.
    const float second = std::clamp (std::max (6.0f * first, 0.75f * x), 120.0f, 1800.0f);
    return { first, second };
}
