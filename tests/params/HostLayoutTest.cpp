#include "LoudnessParams/LoudnessParams.h"
#include "PluginAudioParameterState/PluginAudioParameterState.h"
#include "support/BareProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using qel_test::BareProcessor;

struct Bridge : PluginAudioParameterState
{
    using PluginAudioParameterState::boolParameters;
    using PluginAudioParameterState::floatParameters;
    using PluginAudioParameterState::intParameters;
    using PluginAudioParameterState::PluginAudioParameterState;

    std::vector<int> appliedHostIndices;
    void applyHostParameter (int hostIndex, float) override { appliedHostIndices.push_back (hostIndex); }
};

struct ScopedStandalone
{
    static juce::JUCEApplicationBase* noApplication() { return nullptr; }
    ScopedStandalone() : saved (juce::JUCEApplicationBase::createInstance) { juce::JUCEApplicationBase::createInstance = &noApplication; }
    ~ScopedStandalone() { juce::JUCEApplicationBase::createInstance = saved; }
    juce::JUCEApplicationBase::CreateInstanceFunction saved;
};

// Processor, store and bridge in construction order: the bridge goes first on destruction.
struct Layout
{
    BareProcessor processor;
    LoudnessParams store;
    Bridge bridge { processor, { 207, 74, 87 } };

    Layout()
    {
        store.resetToDefaults (true, true, true);
        bridge.createHostParameters (store);
    }

    juce::String idAt (int hostIndex) const
    {
        auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[hostIndex]);
        return p != nullptr ? p->paramID : juce::String();
    }
};
} // namespace

TEST (HostLayout, PluginHostSees117ParametersInFixedOrder)
{
    Layout layout;
    const auto& params = layout.processor.getParameters();
    ASSERT_EQ (params.size(), 117);

    struct Spot
    {
        int hostIndex;
        const char* id;
    };
    for (auto s : { Spot { 0, "blockSizeUnits" }, Spot { 25, "outputType" }, Spot { 26, "historyLength" }, Spot { 67, "attackMs" },
                    Spot { 85, "gainChangeWrite" }, Spot { 86, "deltaField" }, Spot { 94, "showSpectrumPeak" }, Spot { 95, "delayCompensation" }, Spot { 96, "showPeakMeter" },
                    Spot { 115, "playCalibrationSignal" }, Spot { 116, "gainChangeWriteMode" } })
        EXPECT_EQ (layout.idAt (s.hostIndex), juce::String (s.id)) << s.hostIndex;

    int floats = 0, ints = 0, bools = 0;
    for (auto* p : params)
    {
        floats += dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr;
        ints += dynamic_cast<juce::AudioParameterInt*> (p) != nullptr;
        bools += dynamic_cast<juce::AudioParameterBool*> (p) != nullptr;
    }
    EXPECT_EQ (floats, 60);
    EXPECT_EQ (ints, 27);
    EXPECT_EQ (bools, 30);
}

TEST (HostLayout, StandaloneApplicationSees114)
{
    ScopedStandalone standalone;
    Layout layout;

    ASSERT_EQ (layout.processor.getParameters().size(), 114);
    EXPECT_EQ (layout.idAt (84), juce::String ("lookaheadMsV2"));
    EXPECT_EQ (layout.idAt (85), juce::String ("deltaField"));
    EXPECT_EQ (layout.idAt (94), juce::String ("showPeakMeter"));
    EXPECT_EQ (layout.idAt (113), juce::String ("playCalibrationSignal"));

    for (auto* p : layout.processor.getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID;
        EXPECT_NE (id, "gainChangeWrite");
        EXPECT_NE (id, "gainChangeWriteMode");
        EXPECT_NE (id, "delayCompensation");
    }

    EXPECT_EQ (layout.bridge.floatParameters[196], nullptr);
    EXPECT_EQ (layout.bridge.intParameters[46], nullptr);
    EXPECT_EQ (layout.bridge.boolParameters[2], nullptr);
}

TEST (HostLayout, HostIndicesMapBackToStoreIndices)
{
    Layout layout;
    const auto& params = layout.processor.getParameters();

    for (int h = 0; h < params.size(); ++h)
    {
        const auto where = layout.bridge.getStoreIndexOfHost (h);
        const auto id = layout.idAt (h);

        switch (where.kind)
        {
            case 1:
                EXPECT_EQ (id, juce::String (LoudnessParams::getFloatParamId (where.index)));
                EXPECT_EQ (layout.bridge.floatParameters[(size_t) where.index], params[h]);
                break;
            case 0:
                EXPECT_EQ (id, juce::String (LoudnessParams::getIntParamId (where.index)));
                EXPECT_EQ (layout.bridge.intParameters[(size_t) where.index], params[h]);
                break;
            case 2:
                EXPECT_EQ (id, juce::String (LoudnessParams::getBoolParamId (where.index)));
                EXPECT_EQ (layout.bridge.boolParameters[(size_t) where.index], params[h]);
                break;
            default: ADD_FAILURE() << "host index " << h << " maps to nothing";
        }
    }

    for (int bad : { -1, 117, 5000 })
    {
        EXPECT_EQ (layout.bridge.getStoreIndexOfHost (bad).kind, -1);
        EXPECT_EQ (layout.bridge.getStoreIndexOfHost (bad).index, -1);
    }

    EXPECT_EQ (layout.bridge.floatParameters[17], nullptr); // attack in samples is not host-visible
}

TEST (HostLayout, InstalledRangesClampTheStore)
{
    Layout layout;
    auto& store = layout.store;

    store.setFloat (PluginParamFloat::attackMs, false, nullptr, 5000.0f);
    EXPECT_EQ (store.getFloat (PluginParamFloat::attackMs), 3000.0f);

    store.setFloat (PluginParamFloat::blockSizeMs, false, nullptr, 0.05f);
    EXPECT_EQ (store.getFloat (PluginParamFloat::blockSizeMs), 0.1f);

    store.setInt (PluginParamInt::phaseMode, 7, false, nullptr);
    EXPECT_EQ (store.getInt (PluginParamInt::phaseMode), 1);

    store.setBool (PluginParamBool::bypass, true, false, nullptr);
    EXPECT_TRUE (store.getBool (PluginParamBool::bypass));
    store.setBool (PluginParamBool::bypass, false, false, nullptr);
    EXPECT_FALSE (store.getBool (PluginParamBool::bypass));

    // A float the host does not see has no range and takes anything.
    store.setFloat (PluginParamFloat::attack, false, nullptr, 1.0e7f);
    EXPECT_EQ (store.getFloat (PluginParamFloat::attack), 1.0e7f);

    float mn, mx, step;
    ASSERT_TRUE (store.getFloatRange (static_cast<int> (PluginParamFloat::historyLength), mn, mx, step));
    EXPECT_EQ (mn, 128.0f);
    EXPECT_EQ (mx, 441000.0f);
    EXPECT_EQ (step, 1.0f);

    // Every default survives the installed ranges unchanged.
    LoudnessParams fresh;
    fresh.resetToDefaults (true, true, false);
    store.resetToDefaults (true, true, false);
    for (int i = 0; i < PluginParams::numFloats; ++i)
        EXPECT_EQ (store.getFloat (i), fresh.getFloat (i)) << i;
}

TEST (HostLayout, SkewPutsTheCentreAtMidTravel)
{
    EXPECT_NEAR (PluginAudioParameterState::skewForCentre (0.0f, 3000.0f, 400.0f), 0.34401f, 0.00001f);

    Layout layout;
    auto* attack = layout.bridge.floatParameters[(size_t) PluginParamFloat::attackMs];
    ASSERT_NE (attack, nullptr);
    EXPECT_NEAR (attack->getNormalisableRange().skew, 0.34401f, 0.00001f);
    EXPECT_NEAR (attack->getNormalisableRange().convertTo0to1 (400.0f), 0.5f, 1.0e-5f);

    for (auto p : { PluginParamFloat::inputGainV2, PluginParamFloat::outputGainV2 })
    {
        auto* gain = layout.bridge.floatParameters[(size_t) p];
        ASSERT_NE (gain, nullptr);
        EXPECT_TRUE (gain->getNormalisableRange().symmetricSkew);
        EXPECT_NEAR (gain->getNormalisableRange().convertTo0to1 (0.0f), 0.5f, 1.0e-6f);
    }

    auto* input = layout.bridge.floatParameters[(size_t) PluginParamFloat::inputGain];
    EXPECT_FALSE (input->getNormalisableRange().symmetricSkew);
    EXPECT_EQ (input->getNormalisableRange().skew, 1.0f);
}

TEST (HostLayout, AttributesFollowTheDefinitions)
{
    Layout layout;
    auto& b = layout.bridge;

    auto* gainReduction = b.floatParameters[(size_t) PluginParamFloat::gainReduction];
    ASSERT_NE (gainReduction, nullptr);
    EXPECT_FALSE (gainReduction->isAutomatable());
    EXPECT_EQ (gainReduction->getCategory(), juce::AudioProcessorParameter::compressorLimiterGainReductionMeter);

    EXPECT_EQ (b.floatParameters[(size_t) PluginParamFloat::inputGainV2]->getCategory(), juce::AudioProcessorParameter::inputGain);
    EXPECT_EQ (b.floatParameters[(size_t) PluginParamFloat::outputGainV2]->getCategory(), juce::AudioProcessorParameter::outputGain);
    EXPECT_EQ (b.floatParameters[(size_t) PluginParamFloat::dryWet]->getCategory(), juce::AudioProcessorParameter::genericParameter);

    EXPECT_TRUE (b.floatParameters[(size_t) PluginParamFloat::calibrationOffset]->isMetaParameter());
    EXPECT_FALSE (b.floatParameters[(size_t) PluginParamFloat::referenceSPL]->isMetaParameter());
    EXPECT_TRUE (b.intParameters[(size_t) PluginParamInt::fftScaleType]->isMetaParameter());
    EXPECT_FALSE (b.intParameters[(size_t) PluginParamInt::blockSizeUnits]->isAutomatable());
    EXPECT_FALSE (b.boolParameters[(size_t) PluginParamBool::delayCompensation]->isAutomatable());
    EXPECT_TRUE (b.boolParameters[(size_t) PluginParamBool::bypass]->isAutomatable());

    // Defaults come from the store at creation, names from the definitions.
    EXPECT_EQ (b.floatParameters[(size_t) PluginParamFloat::referenceSPL]->get(), 83.0f);
    EXPECT_EQ (b.intParameters[(size_t) PluginParamInt::loudnessTypeV2]->get(), 5);
    EXPECT_TRUE (b.boolParameters[(size_t) PluginParamBool::delayCompensation]->get());
    EXPECT_EQ (b.floatParameters[(size_t) PluginParamFloat::attackMs]->getName (100), "Attack (ms)");
    EXPECT_EQ (b.floatParameters[(size_t) PluginParamFloat::attackMs]->getParameterID(), "attackMs");
}

TEST (HostLayout, HostChangesReachTheHook)
{
    Layout layout;
    auto* dryWet = layout.bridge.floatParameters[(size_t) PluginParamFloat::dryWet];
    dryWet->setValueNotifyingHost (0.25f);

    ASSERT_EQ (layout.bridge.appliedHostIndices.size(), 1u);
    EXPECT_EQ (layout.bridge.appliedHostIndices[0], dryWet->getParameterIndex());
}
