/*
 * Checks that the named accessors of LoudnessParams reach the intended parameters, including when
 * a selector lies outside its family. A listener records the indices of changed switches, which
 * shows where a setter wrote without relying on the matching getter. Several expectations are
 * literal indices, so they depend on the order of the parameter lists, and moving an entry there
 * means updating the numbers here.
 */
#include "LoudnessParams/LoudnessParams.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Keeps the indices in call order and with repeats, so a test can detect a double notification as
// well as a wrong index.
struct CountingListener : PluginParamsListener
{
    std::vector<int> boolsChanged;
    void paramBoolChanged (int index, bool, bool, bool) override { boolsChanged.push_back (index); }
};

void setAllBools (LoudnessParams& p, bool on)
{
    for (int i = 0; i < pluginParamBoolCount; ++i)
        p.setBool (i, on, false, nullptr);
}
} // namespace

TEST (TypedAccess, NamedSwitchesServeTheirBoolAsUserEdits)
{
    using Getter = bool (LoudnessParams::*)();
    using Setter = void (LoudnessParams::*) (bool);

    struct Pair
    {
        Getter get;
        Setter set;
        PluginParamBool param;
    };

    const Pair pairs[] = {
        { &LoudnessParams::getSidechain, &LoudnessParams::setSidechain, PluginParamBool::sidechain },
        { &LoudnessParams::getDelayCompensation, &LoudnessParams::setDelayCompensation, PluginParamBool::delayCompensation },
        { &LoudnessParams::getMiniMode, &LoudnessParams::setMiniMode, PluginParamBool::miniMode },
        { &LoudnessParams::getDetectorEQMidBandEnabled, &LoudnessParams::setDetectorEQMidBandEnabled, PluginParamBool::detectorEQMidBandEnabled },
        { &LoudnessParams::getShowDetectorEQ, &LoudnessParams::setShowDetectorEQ, PluginParamBool::showDetectorEQ },
        { &LoudnessParams::getShowCompanion, &LoudnessParams::setShowCompanion, PluginParamBool::showCompanion },
        { &LoudnessParams::getCompensationLearn, &LoudnessParams::setCompensationLearn, PluginParamBool::compensationLearn },
        { &LoudnessParams::getBarMode, &LoudnessParams::setBarMode, PluginParamBool::barMode },
        { &LoudnessParams::getHostBPM, &LoudnessParams::setHostBPM, PluginParamBool::hostBPM },
        { &LoudnessParams::getThresholdLink, &LoudnessParams::setThresholdLink, PluginParamBool::thresholdLink },
        { &LoudnessParams::getApplyGain, &LoudnessParams::setApplyGain, PluginParamBool::applyGain },
    };

    for (const auto& pair : pairs)
    {
        // A new object for each pair keeps one switch from affecting the next, and the list of
        // changes starts empty.
        LoudnessParams params;
        CountingListener listener;
        params.addListener (&listener);

        (params.*pair.set) (true);

        // This has to stop the test on failure, because the next line reads element 0 and the
        // vector might be empty.
        ASSERT_EQ (listener.boolsChanged.size(), 1u) << static_cast<int> (pair.param);
        EXPECT_EQ (listener.boolsChanged[0], static_cast<int> (pair.param));
        EXPECT_TRUE ((params.*pair.get)());

        // Writing through the generic setter and reading through the named getter proves that both
        // use the same stored switch.
        params.setBool (pair.param, false, false, nullptr);
        EXPECT_FALSE ((params.*pair.get)());
        // The listener is declared after params and so is destroyed first; it has to be removed
        // while both still exist.
        params.removeListener (&listener);
    }
}

TEST (TypedAccess, MeasurementTypeSelectsSourceTargetOrOutputOnly)
{
    LoudnessParams params;
    // With every switch on, a false from a getter can only mean that the measurement type has no
    // switch, not that the switch is off.
    setAllBools (params, true);

    EXPECT_FALSE (params.getSnapshotFill (measurementNormal));
    EXPECT_FALSE (params.getSnapshotEnabled (static_cast<MeasurementType> (7)));
    EXPECT_TRUE (params.getSnapshotFill (measurementTarget));

    CountingListener listener;
    params.addListener (&listener);
    params.setSnapshotShow (measurementNormal, false);
    params.setSnapshotShow (static_cast<MeasurementType> (-1), false);
    EXPECT_TRUE (listener.boolsChanged.empty());

    params.setSnapshotShow (measurementOutput, false);
    params.setSnapshotEnabled (measurementSource, false);
    params.setSnapshotFill (measurementTarget, false);
    params.removeListener (&listener);

    // The order follows the three calls above: show for output, enabled for source, fill for
    // target.
    EXPECT_EQ (listener.boolsChanged, (std::vector<int> { 30, 22, 26 }));
}

TEST (TypedAccess, WindowTypeOutsideTheFamilyFallsBackToMomentary)
{
    LoudnessParams params;

    params.setBool (PluginParamBool::enableMomentary, true, false, nullptr);
    EXPECT_TRUE (params.getEnable (windowMomentary));
    // Types 6 and -3 read the momentary switch, the only one this test has turned on. The peak
    // check below shows that a valid type does not fall back in the same way.
    EXPECT_TRUE (params.getEnable (static_cast<LoudnessWindowType> (6)));
    EXPECT_TRUE (params.getEnable (static_cast<LoudnessWindowType> (-3)));
    EXPECT_FALSE (params.getEnable (windowPeak));

    params.setChannelLink (windowIntegrated, true);
    EXPECT_TRUE (params.getBool (PluginParamBool::channelLinkIntegrated));
    EXPECT_FALSE (params.getBool (PluginParamBool::channelLinkMomentary));

    // The global threshold link and the per-window links are separate switches.
    params.setThresholdLink (true);
    EXPECT_FALSE (params.getWindowThresholdLink (windowMomentary));
    params.setWindowThresholdLink (windowRms, true);
    EXPECT_TRUE (params.getBool (PluginParamBool::thresholdLinkRMS));
    // Turning the global link off must leave the RMS link on, which completes the check that
    // neither writes to the other.
    params.setThresholdLink (false);
    EXPECT_TRUE (params.getWindowThresholdLink (windowRms));
}

TEST (TypedAccess, IndexHelpersAndFftSize)
{
    EXPECT_EQ (LoudnessParams::getLimiterLookaheadIndex (0), 111);
    EXPECT_EQ (LoudnessParams::getLimiterAttackIndex (5), 122);
    EXPECT_EQ (LoudnessParams::getLimiterThresholdIndex (3), 126);
    EXPECT_EQ (LoudnessParams::getLimiterCeilingIndex (9), 129);
    EXPECT_EQ (LoudnessParams::getChannelLinkIndex (-1), 42);
    EXPECT_EQ (LoudnessParams::getThresholdLinkIndex (5), 53);
    EXPECT_EQ (LoudnessParams::getEnableIndex (2), 56);
    // A valid band is added to the base, 167 + 7 = 174. Band 8 is past the end and yields the base
    // itself, the same index as band 0.
    EXPECT_EQ (LoudnessParams::getEqBandParamIndex (7, 167), 174);
    EXPECT_EQ (LoudnessParams::getEqBandParamIndex (8, 167), 167);

    for (int i = 0; i < pluginParamFloatCount; ++i)
    {
        // The loop covers the whole float list, so a parameter newly treated as a threshold fails
        // here until its index is added.
        const bool threshold = i == 85 || i == 86 || i == 97 || i == 151 || i == 153;
        EXPECT_EQ (LoudnessParams::isThresholdParamFloat (i), threshold) << i;
    }

    LoudnessParams params;
    const struct
    {
        // Values 0 to 9 double the size from 128, so 4 gives 128 * 2^4 = 2048. Values outside that
        // span give 2048 rather than the nearest end: -1 does not become 128.
        int value, size;
    } sizes[] = { { 0, 128 }, { 4, 2048 }, { 9, 65536 }, { 10, 2048 }, { -1, 2048 } };

    for (const auto& s : sizes)
    {
        params.setInt (PluginParamInt::fftWindowSize, s.value, false, nullptr);
        EXPECT_EQ (params.getFftWindowSize(), s.size) << s.value;
    }

    params.setFloat (PluginParamFloat::lookaheadMsV2, false, nullptr, -12.5f);
    EXPECT_EQ (params.getLookaheadMs(), -12.5f);
    // A caller holding only a base class reference must get the same lookahead, with its negative
    // sign kept.
    EXPECT_EQ (static_cast<PluginParams&> (params).getLookaheadMs(), -12.5f);
}
