#include "LoudnessStateSerializationBase/LoudnessStateSerializationBase.h"
#include "support/BareProcessor.h"
#include "support/ParamIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

namespace
{
using Serializer = LoudnessStateSerializationBase<false>;
using F = PluginParamFloat;
using I = PluginParamInt;
using B = PluginParamBool;

juce::ValueTree treeWith (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree tree ("QELTonlane");

    for (const auto& [id, value] : properties)
        tree.setProperty (id, value, nullptr);

    return tree;
}

struct Snapshot
{
    std::vector<float> floats;
    std::vector<int> ints;
    std::vector<bool> bools;

    explicit Snapshot (const PluginParams& p)
    {
        for (int i = 0; i < pluginParamFloatCount; ++i)
            floats.push_back (p.getFloat (i));
        for (int i = 0; i < pluginParamIntCount; ++i)
            ints.push_back (p.getInt (i));
        for (int i = 0; i < pluginParamBoolCount; ++i)
            bools.push_back (p.getBool (i));
    }
};

struct OrderListener : PluginParamsListener
{
    struct Change
    {
        int kind;
        int index;
        bool changeSource;
    };
    std::vector<Change> changes;

    void paramFloatChanged (int index, bool source, float, float) override { changes.push_back ({ 1, index, source }); }
    void paramIntChanged (int index, int, int, bool source) override { changes.push_back ({ 0, index, source }); }
    void paramBoolChanged (int index, bool, bool, bool source) override { changes.push_back ({ 2, index, source }); }
};

using qel_test::BareProcessor;
} // namespace

TEST (SavedState, EmptyTreeSetsOnlyTheMigrationDefaults)
{
    LoudnessParams params;
    params.resetToDefaults (true, true, false);

    // Values that differ from every migration default.
    params.setFloat (F::gainReduction, false, nullptr, -6);
    params.setFloat (F::gainChangeWrite, false, nullptr, 0.25f);
    params.setInt (I::ballisticsType, 0, false, nullptr);
    params.setFloat (F::rmsWindowMs, false, nullptr, 50);
    params.setFloat (F::momentaryWindowMs, false, nullptr, 60);
    params.setFloat (F::shortTermWindowMs, false, nullptr, 70);
    params.setFloat (F::limiterCeiling, false, nullptr, -1.5f);
    params.setFloat (F::limiterThreshold, false, nullptr, -9);
    params.setBool (B::showCompanion, true, false, nullptr);

    for (int w = 0; w < LOUDNESS_ALGORITHM_COUNT; ++w)
    {
        params.setFloat (LoudnessParams::getLimiterCeilingIndex (w), false, nullptr, -0.5f - (float) w);
        params.setFloat (LoudnessParams::getLimiterThresholdIndex (w), false, nullptr, -20);
        params.setBool (LoudnessParams::getThresholdLinkIndex (w), false, false, nullptr);
    }

    params.setBool (B::thresholdLink, false, false, nullptr);

    const Snapshot before (params);
    Serializer (&params).readState (juce::ValueTree ("QELTonlane"), true);

    auto expected = before;
    expected.floats[101] = 0;
    expected.floats[196] = 0;
    expected.ints[25] = 3;
    expected.floats[104] = 300;
    expected.floats[105] = 400;
    expected.floats[106] = 3000;
    expected.floats[10] = -1.5f;
    expected.bools[63] = true;
    expected.bools[85] = false;

    for (int w = 0; w < LOUDNESS_ALGORITHM_COUNT; ++w)
    {
        expected.floats[(size_t) (123 + w)] = -0.5f - (float) w;
        expected.bools[(size_t) (48 + w)] = true;
    }

    const Snapshot after (params);

    for (int i = 0; i < pluginParamFloatCount; ++i)
        EXPECT_EQ (after.floats[(size_t) i], expected.floats[(size_t) i]) << "float " << i;

    EXPECT_EQ (after.ints, expected.ints);
    EXPECT_EQ (after.bools, expected.bools);
}

TEST (SavedState, LegacyPropertiesAreMigrated)
{
    struct Check
    {
        int kind;
        int index;
        float value;
    }; // kind 0 int, 1 float, 2 bool

    const struct
    {
        const char* what;
        std::vector<std::pair<const char*, juce::var>> properties;
        std::vector<Check> checks;
    } cases[] = {
        { "loudnessType copied", { { "loudnessType", 4 } }, { { 0, 10, 4 } } },
        { "a present new id wins", { { "loudnessType", 4 }, { "loudnessTypeV2", 2 } }, { { 0, 10, 2 } } },
        { "meterType copied", { { "meterType", 7 } }, { { 0, 15, 7 } } },
        { "lookaheadMode copied", { { "lookaheadMode", 2 } }, { { 0, 8, 2 } } },
        { "timingMode 6: Deep with low latency", { { "timingMode", 6 } }, { { 0, 67, 3 }, { 2, 40, 1 } } },
        { "timingMode 1: Focus without low latency", { { "timingMode", 1 } }, { { 0, 67, 2 }, { 2, 40, 0 } } },
        { "timingMode out of range: Tight", { { "timingMode", 9 } }, { { 0, 67, 1 } } },
        { "timingModeV2 3: Traditional", { { "timingModeV2", 3 } }, { { 0, 67, 4 } } },
        { "timingModeV2 0: Tight", { { "timingModeV2", 0 } }, { { 0, 67, 1 } } },
        { "timingMode is preferred over timingModeV2", { { "timingMode", 5 }, { "timingModeV2", 3 } }, { { 0, 67, 2 }, { 2, 40, 1 } } },
        { "lowLevelTypeV2 1: bypass", { { "lowLevelTypeV2", 1 } }, { { 0, 20, 2 } } },
        { "lowLevelType 2: gate", { { "lowLevelType", 2 } }, { { 0, 20, 3 } } },
        { "lowLevelTypeV2 is preferred", { { "lowLevelTypeV2", 2 }, { "lowLevelType", 1 } }, { { 0, 20, 3 } } },
        { "sidechainMode copied", { { "sidechainMode", 3 } }, { { 0, 49, 3 } } },
        { "historyLengthUnits 2: beats", { { "historyLengthUnits", 2 } }, { { 0, 3, 3 } } },
        { "historyLengthUnits 1: seconds", { { "historyLengthUnits", 1 } }, { { 0, 3, 1 } } },
        { "fftScaleType copied", { { "fftScaleType", 2 } }, { { 0, 33, 2 } } },
        { "applyGain false: Translation Check", { { "applyGain", false } }, { { 0, 45, 2 } } },
        { "applyGain with trueGainMode: the old mode is copied", { { "applyGain", false }, { "trueGainMode", 1 } }, { { 0, 45, 1 } } },
        { "IIRContourType 2 moves up", { { "IIRContourType", 2 } }, { { 0, 39, 3 } } },
        { "bucketCount 144: bucket size 100", { { "bucketCount", 144 } }, { { 1, 90, 100 } } },
        { "targetLoudness copied", { { "targetLoudness", -16.5 } }, { { 1, 149, -16.5f } } },
        { "lookaheadMs copied", { { "lookaheadMs", 12.0 } }, { { 1, 39, 12 } } },
        { "attack look-ahead ratio to percent", { { "attackLookaheadRatio", 0.25 } }, { { 1, 22, 25 } } },
        { "release hold ratio to percent", { { "releaseHoldLookaheadRatio", 0.5 } }, { { 1, 49, 50 } } },
        { "a present percent wins", { { "attackLookaheadRatio", 0.25 }, { "attackLookaheadPercent", 40.0 } }, { { 1, 22, 40 } } },
        { "limiter threshold follows the ceiling", { { "limiterCeiling", -2.0 } }, { { 1, 10, -2 }, { 2, 63, 1 } } },
        { "a stored limiter threshold stays", { { "limiterCeiling", -2.0 }, { "limiterThreshold", -7.0 }, { "thresholdLink", false } }, { { 1, 10, -7 }, { 2, 63, 0 } } },
        { "a window threshold follows its ceiling", { { "limiterCeilingTruePeak", -1.0 } }, { { 1, 126, -1 }, { 2, 51, 1 } } },
    };

    for (const auto& c : cases)
    {
        LoudnessParams params;
        params.setInt (I::trueGainModeV2, 3, false, nullptr); // so that every migrated value is a change

        juce::ValueTree tree ("QELTonlane");

        for (const auto& [id, value] : c.properties)
            tree.setProperty (id, value, nullptr);

        Serializer (&params).readState (tree, true);

        for (const auto& check : c.checks)
        {
            const auto actual = check.kind == 0   ? (float) params.getInt (check.index)
                                : check.kind == 1 ? params.getFloat (check.index)
                                                  : (params.getBool (check.index) ? 1.0f : 0.0f);
            EXPECT_NEAR (actual, check.value, 1.0e-4f) << c.what << " (kind " << check.kind << ", index " << check.index << ")";
        }
    }
}

TEST (SavedState, NegativeOldLowLevelTypeSetsNothing)
{
    LoudnessParams params;
    params.setInt (I::lowLevelTypeV3, 1, false, nullptr);
    Serializer (&params).readState (treeWith ({ { "lowLevelTypeV2", -1 } }), true);
    EXPECT_EQ (params.getInt (I::lowLevelTypeV3), 1);
}

TEST (SavedState, TransientOutputsAreNeitherStoredNorRestored)
{
    LoudnessParams params;
    params.setFloat (F::gainReduction, false, nullptr, -3);

    auto tree = treeWith ({ { "gainReduction", -6.0 }, { "gainChangeWrite", 0.5 } });
    Serializer (&params).writeState (tree, false, nullptr, nullptr);
    EXPECT_FALSE (tree.hasProperty ("gainReduction"));
    EXPECT_FALSE (tree.hasProperty ("gainChangeWrite"));

    tree.setProperty ("gainReduction", -6.0, nullptr);
    Serializer (&params).readState (tree, false);
    EXPECT_EQ (params.getFloat (F::gainReduction), 0.0f);
}

TEST (SavedState, LatencyFlaggedParametersAreSetFirst)
{
    LoudnessParams params;
    OrderListener listener;
    params.addListener (&listener);

    const auto tree = treeWith ({ { "knee", 3.0 }, { "sidechain", true }, { "dynamicsType", 2 }, { "blockSize", 256.0 }, { "lookaheadBudgetUnits", 1 }, { "delayCompensation", true }, { "phaseMode", 1 }, { "lookaheadBudgetMs", 20.0 } });
    Serializer (&params).readState (tree, true);
    params.removeListener (&listener);

    const auto isLatency = [&] (const OrderListener::Change& c) {
        return c.kind == 1   ? params.isLatencyParamFloat (c.index)
               : c.kind == 0 ? params.isLatencyParamInt (c.index)
                             : params.isLatencyParamBool (c.index);
    };

    int latencyChanges = 0;
    bool otherSeen = false;

    for (const auto& c : listener.changes)
    {
        if (isLatency (c))
        {
            EXPECT_FALSE (otherSeen) << "latency parameter " << c.kind << "/" << c.index << " set after another";
            ++latencyChanges;
        }
        else
        {
            otherSeen = true;
        }
    }

    EXPECT_EQ (latencyChanges, 5); // blockSize, lookaheadBudgetMs, lookaheadBudgetUnits, phaseMode, delayCompensation
    EXPECT_TRUE (otherSeen);
    EXPECT_EQ (params.getFloat (F::knee), 3.0f);
    EXPECT_TRUE (params.getBool (B::sidechain));

    for (const auto& c : listener.changes)
    {
        if (! (c.kind == 1 && (c.index == 101 || c.index == 196)))
        {
            EXPECT_TRUE (c.changeSource) << c.kind << "/" << c.index;
        }
    }
}

TEST (SavedState, WrittenStateReadsBackIntoAnotherStore)
{
    LoudnessParams source;
    source.resetToDefaults (true, true, false);
    source.setFloat (F::knee, false, nullptr, 4.5f);
    source.setInt (I::dynamicsType, 5, false, nullptr);
    source.setBool (B::vibeCheck, true, false, nullptr);

    const auto tree = Serializer (&source).createParameterStateTree (true); // no processor: store values
    EXPECT_EQ (tree.getType().toString(), "LoudnessParameterState");
    EXPECT_EQ (tree.getNumProperties(), pluginParamFloatCount - 2 + pluginParamIntCount + pluginParamBoolCount);
    EXPECT_TRUE (tree.getProperty ("knee").isDouble());
    EXPECT_TRUE (tree.getProperty ("dynamicsType").isInt());
    EXPECT_TRUE (tree.getProperty ("vibeCheck").isBool());

    LoudnessParams target;
    Serializer (&target).readState (tree, false);

    for (int i = 0; i < pluginParamFloatCount; ++i)
    {
        if (i != 101 && i != 196)
        {
            EXPECT_EQ (target.getFloat (i), source.getFloat (i)) << "float " << i;
        }
    }

    for (int i = 0; i < pluginParamIntCount; ++i)
        EXPECT_EQ (target.getInt (i), source.getInt (i)) << "int " << i;

    for (int i = 0; i < pluginParamBoolCount; ++i)
        EXPECT_EQ (target.getBool (i), source.getBool (i)) << "bool " << i;
}

TEST (SavedState, CorruptValuesKeepTheCurrentValue)
{
    LoudnessParams params;
    params.setInt (I::blockSizeUnits, 1, false, nullptr);
    params.setInt (I::meterTypeV2, 4, false, nullptr);
    params.setFloat (F::knee, false, nullptr, 2);

    const auto tree = treeWith ({ { "blockSizeUnits", 1.0e20 }, { "meterTypeV2", "not a number" }, { "knee", std::nan ("") }, { "dynamicsType", 2.9 }, { "sidechain", 0.6 } });
    Serializer (&params).readState (tree, true);

    EXPECT_EQ (params.getInt (I::blockSizeUnits), 1); // beyond int: kept
    EXPECT_EQ (params.getInt (I::meterTypeV2), 0);    // text that is no number reads as 0
    EXPECT_EQ (params.getFloat (F::knee), 2.0f);      // NaN: kept
    EXPECT_EQ (params.getInt (I::dynamicsType), 2);   // truncated toward zero
    EXPECT_TRUE (params.getBool (B::sidechain));      // above 0.5

    Serializer (nullptr).readState (tree, true); // no store: nothing happens
}

TEST (SavedState, WithAProcessorOnlyHostParametersAreSaved)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BareProcessor processor;
    auto* knee = new juce::AudioParameterFloat ("knee", "Knee", 0.0f, 12.0f, 1.0f);
    auto* dynamics = new juce::AudioParameterInt ("dynamicsType", "Dynamics", 0, 5, 0);
    auto* sidechain = new juce::AudioParameterBool ("sidechain", "Sidechain", false);
    processor.addParameter (knee);
    processor.addParameter (dynamics);
    processor.addParameter (sidechain);

    LoudnessParams params;
    params.setFloat (F::knee, false, nullptr, 6);
    params.setFloat (F::ratioCompress, false, nullptr, 3);
    *knee = 9.0f;
    *dynamics = 4;
    *sidechain = true;

    Serializer serializer (&params, &processor);
    EXPECT_TRUE (serializer.isFloatSaved (paramIndex (PluginParamFloat::knee)));
    EXPECT_FALSE (serializer.isFloatSaved (paramIndex (PluginParamFloat::ratioCompress)));
    EXPECT_TRUE (serializer.isIntSaved (paramIndex (PluginParamInt::dynamicsType)));
    EXPECT_TRUE (serializer.isBoolSaved (paramIndex (PluginParamBool::sidechain)));
    EXPECT_FALSE (serializer.isBoolSaved (87));
    EXPECT_FALSE (serializer.isFloatSaved (-1));

    juce::ValueTree fromStore ("s");
    serializer.writeState (fromStore, false, nullptr, nullptr);
    EXPECT_EQ (fromStore.getNumProperties(), 3);
    EXPECT_EQ ((double) fromStore.getProperty ("knee"), 6.0);
    EXPECT_EQ ((int) fromStore.getProperty ("dynamicsType"), 0);

    juce::ValueTree fromHost ("s");
    serializer.writeState (fromHost, true, nullptr, nullptr);
    EXPECT_EQ ((double) fromHost.getProperty ("knee"), 9.0);
    EXPECT_EQ ((int) fromHost.getProperty ("dynamicsType"), 4);
    EXPECT_TRUE ((bool) fromHost.getProperty ("sidechain"));

    // Reading touches only the saved set: ratioCompress and the migration defaults of unsaved parameters stay.
    serializer.readState (treeWith ({ { "knee", 1.5 }, { "ratioCompress", 8.0 } }), true);
    EXPECT_EQ (params.getFloat (F::knee), 1.5f);
    EXPECT_EQ (params.getFloat (F::ratioCompress), 3.0f);
    EXPECT_EQ (params.getInt (I::ballisticsType), 0);
}

TEST (SavedState, PushToHostSetsLatencyParametersFirst)
{
    struct FakeBridge
    {
        struct Call
        {
            int kind;
            int index;
            float value;
            bool source;
        };
        std::vector<Call> calls;
        bool setHostFloat (int i, float v, bool s)
        {
            calls.push_back ({ 1, i, v, s });
            return true;
        }
        bool setHostInt (int i, int v, bool s)
        {
            calls.push_back ({ 0, i, (float) v, s });
            return true;
        }
        bool setHostBool (int i, bool v, bool s)
        {
            calls.push_back ({ 2, i, v ? 1.0f : 0.0f, s });
            return true;
        }
    };

    LoudnessParams params;
    params.setFloat (F::knee, false, nullptr, 2.5f);
    params.setInt (I::phaseMode, 1, false, nullptr);
    params.setBool (B::delayCompensation, true, false, nullptr);

    FakeBridge bridge;
    Serializer::pushParamsToHost (params, bridge);

    ASSERT_EQ (bridge.calls.size(), (size_t) (pluginParamFloatCount + pluginParamIntCount + pluginParamBoolCount));

    // Latency pass: floats 0..7, ints 0, 1 and 41, bool 2; then everything else in index order.
    const std::vector<std::pair<int, int>> firstCalls { { 1, 0 }, { 1, 1 }, { 1, 2 }, { 1, 3 }, { 1, 4 }, { 1, 5 }, { 1, 6 }, { 1, 7 }, { 0, 0 }, { 0, 1 }, { 0, 41 }, { 2, 2 }, { 1, 8 } };

    for (size_t k = 0; k < firstCalls.size(); ++k)
    {
        EXPECT_EQ (bridge.calls[k].kind, firstCalls[k].first) << k;
        EXPECT_EQ (bridge.calls[k].index, firstCalls[k].second) << k;
    }

    EXPECT_EQ (bridge.calls[10].value, 1.0f);          // phaseMode
    EXPECT_EQ (bridge.calls[11].value, 1.0f);          // delayCompensation
    EXPECT_EQ (bridge.calls[12 + 37 - 8].value, 2.5f); // knee, among the other floats
    EXPECT_TRUE (bridge.calls.back().source);
}
