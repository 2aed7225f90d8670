// How the host-facing processor keeps its state: the main bus under the side-chain modes, the A/B
// slots through the state blob and a state file, the transient output parameters and the
// "showCompanion" default of states written before it existed.

#include "LoudnessTest/LoudnessTest.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessParamClasses/LoudnessParamClasses.h"
#include "PluginAudioParameterState/PluginAudioParameterState.h"
#include "PluginStateFile/PluginStateFile.h"
#include "PluginTests/PluginTests.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

namespace
{
/** Deletes the file when the case leaves its scope, whichever way it leaves. */
struct RemovedOnExit
{
    juce::File file;
    ~RemovedOnExit() { file.deleteFile(); }
};

/** A check that cannot run in this process is said so on standard error, never skipped in silence. */
void reportSkipped (const std::string& what)
{
    std::fprintf (stderr, "[LoudnessTest] AudioProcessorState: skipped %s\n", what.c_str());
}
} // namespace

void LoudnessTest::startAudioProcessorStateTests (PluginTests* tests)
{
    tests->queueTest (
        getTestTypeName (audioProcessorStateTestType), "AudioProcessorState",
        [] {
            LoudnessTest fixture (audioProcessorStateTestType);
            fixture.runAudioProcessorStateTest();
        },
        true);
}

void LoudnessTest::runAudioProcessorStateTest()
{
    runAudioProcessorStateTest ([] { return std::make_unique<LoudnessAudioProcessor> ("QELTest"); });
}

// The expressions keep the form the failure texts quote.
// clang-format off
void LoudnessTest::runAudioProcessorStateTest (const ProcessorFactory& makeProcessor)
{
    constexpr int probeFloatParam = static_cast<int> (PluginParamFloat::panelParam1);
    constexpr int probeIntParam = static_cast<int> (PluginParamInt::layoutSourceMode);
    constexpr int probeBoolParam = static_cast<int> (PluginParamBool::barMode);
    constexpr int transientMeterFloatParam = static_cast<int> (PluginParamFloat::gainReduction);
    constexpr int transientOutputFloatParam = static_cast<int> (PluginParamFloat::gainChangeWrite);
    constexpr int transientOutputModeIntParam = static_cast<int> (PluginParamInt::gainChangeWriteMode);
    constexpr int SLOT_C = LoudnessAudioProcessor::SLOT_C;
    constexpr int GAIN_CHANGE_WRITE_MODE_COMPATIBILITY = 2;

    struct ProbeValues
    {
        float floatValue;
        int intValue;
        bool boolValue;
    };

    // The expectation is what the store holds afterwards: a clamped value is the expected one.
    const auto setProbeValues = [] (LoudnessAudioProcessor& p, const ProbeValues& values) {
        auto& l = p.getLoudness();
        l.setFloat (probeFloatParam, false, nullptr, values.floatValue);
        l.setInt (probeIntParam, values.intValue, false, nullptr);
        l.setBool (probeBoolParam, values.boolValue, false, nullptr);
        return ProbeValues { l.getFloat (probeFloatParam), l.getInt (probeIntParam), l.getBool (probeBoolParam) };
    };
    const auto expectProbeValues = [] (LoudnessAudioProcessor& p, const ProbeValues& expected) {
        Loudness* currentLoudness = &p.getLoudness();
        LOUDNESS_EXPECT (std::abs(currentLoudness->getFloat(probeFloatParam) - expected.floatValue) < LOUDNESS_INC);
        LOUDNESS_EXPECT (currentLoudness->getInt(probeIntParam) == expected.intValue);
        LOUDNESS_EXPECT (currentLoudness->getBool(probeBoolParam) == expected.boolValue);
    };
    const auto hasProbeParameters = [] (const LoudnessAudioProcessor& p) {
        return p.hasFloatParameter (probeFloatParam) && p.hasIntParameter (probeIntParam) && p.hasBoolParameter (probeBoolParam);
    };
    const auto blobOf = [] (LoudnessAudioProcessor& p) {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    };
    const auto load = [] (LoudnessAudioProcessor& p, const juce::MemoryBlock& block) {
        p.setStateInformation (block.getData(), (int) block.getSize());
    };

    // Step 1: the side-chain mode never changes the main input bus.
    {
        const auto first = makeProcessor();
        const int mainInputChannelCount = first->getMainBusNumInputChannels();
        LOUDNESS_EXPECT (mainInputChannelCount == 2);
        for (int mode = 1; mode <= 5; ++mode)
        {
            first->getLoudness().setInt (PluginParamInt::sidechainModeV2, mode, false, nullptr);
            const int inputChannelCount = first->getMainBusNumInputChannels();
            if (inputChannelCount != mainInputChannelCount)
            {
                std::ostringstream text;
                text << "inputChannelCount == mainInputChannelCount (sidechainMode: " << LoudnessParams::getSidechainModeStr (mode)
                     << ", inputChannelCount: " << inputChannelCount << ", mainInputChannelCount: " << mainInputChannelCount << ")";
                LOUDNESS_EXPECT_TEXT (false, text.str());
            }
        }
    }

    // Step 2: three slots and the active one.
    const auto processorOwner = makeProcessor();
    auto& processor = *processorOwner;
    Loudness* currentLoudness = &processor.getLoudness();
    const bool hasProbeParams = hasProbeParameters (processor);
    LOUDNESS_EXPECT (hasProbeParams);

    const bool hasMeterParameter = processor.hasFloatParameter (transientMeterFloatParam);
    const bool hasOutputParameters = processor.hasFloatParameter (transientOutputFloatParam) && processor.hasIntParameter (transientOutputModeIntParam);

    const auto A = setProbeValues (processor, { 0.15f, 1, false });
    processor.storeABSlot (0);
    const auto B = setProbeValues (processor, { 0.25f, 2, true });
    processor.storeABSlot (1);
    const auto C = setProbeValues (processor, { 0.75f, 3, false });
    processor.storeABSlot (2);
    processor.setActiveSlot (SLOT_C);
    const auto persistedState = blobOf (processor);

    struct Recall
    {
        ProbeValues disturb;
        int slot;
        ProbeValues expected;
    };

    // Step 3: reload in memory; every slot recalls its values over disturbed ones.
    const auto reloadedProcessorOwner = makeProcessor();
    auto& reloadedProcessor = *reloadedProcessorOwner;
    const bool hasReloadedProbeParams = hasProbeParameters (reloadedProcessor);
    LOUDNESS_EXPECT (hasReloadedProbeParams);
    load (reloadedProcessor, persistedState);
    LOUDNESS_EXPECT (reloadedProcessor.getActiveState() == SLOT_C);
    for (const auto& r : { Recall { { 0.91f, 4, true }, 0, A }, Recall { { 0.92f, 0, false }, 1, B }, Recall { { 0.93f, 1, true }, 2, C } })
    {
        setProbeValues (reloadedProcessor, r.disturb);
        reloadedProcessor.setActiveState (r.slot);
        expectProbeValues (reloadedProcessor, r.expected);
    }

    // Step 4: the same through a state file, which holds exactly the blob.
    {
        const RemovedOnExit preset { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                         .getNonexistentChildFile ("qel-audioprocessor-state", ".preset", true) };
        const auto& presetFile = preset.file;
        LOUDNESS_EXPECT (PluginStateFile::saveProcessorState(processor, presetFile).wasOk());
        juce::MemoryBlock filePersistedState;
        const auto readPresetResult = PluginStateFile::readStateFile (presetFile, filePersistedState);
        LOUDNESS_EXPECT (readPresetResult.wasOk());
        LOUDNESS_EXPECT (filePersistedState == persistedState);

        const auto fileReloadedProcessorOwner = makeProcessor();
        auto& fileReloadedProcessor = *fileReloadedProcessorOwner;
        const bool hasFileReloadedProbeParams = hasProbeParameters (fileReloadedProcessor);
        LOUDNESS_EXPECT (hasFileReloadedProbeParams);
        LOUDNESS_EXPECT (PluginStateFile::loadProcessorState(fileReloadedProcessor, presetFile).wasOk());
        LOUDNESS_EXPECT (fileReloadedProcessor.getActiveState() == SLOT_C);
        for (const auto& r : { Recall { { 0.61f, 4, true }, 0, A }, Recall { { 0.62f, 0, false }, 1, B }, Recall { { 0.63f, 1, true }, 2, C } })
        {
            setProbeValues (fileReloadedProcessor, r.disturb);
            fileReloadedProcessor.setActiveState (r.slot);
            expectProbeValues (fileReloadedProcessor, r.expected);
        }
    }

    // Step 5: the meter output "gainReduction" is neither in a slot nor in the blob.
    if (hasMeterParameter)
    {
        auto& transientMeterParameter = *processor.getHostFloatParameter (transientMeterFloatParam);
        LOUDNESS_EXPECT (!transientMeterParameter.isAutomatable());
        LOUDNESS_EXPECT (PluginAudioParameterState::isMeterCategory(transientMeterParameter.getCategory()));
    }
    else
    {
        reportSkipped ("the host attributes of \"gainReduction\": this process has no host parameter for it");
    }
    LOUDNESS_EXPECT (isTransientParamFloat(transientMeterFloatParam));
    currentLoudness->setFloat (transientMeterFloatParam, false, nullptr, 12.0f);
    processor.storeABSlot (0);
    currentLoudness->setFloat (transientMeterFloatParam, false, nullptr, -9.0f);
    processor.setActiveState (0);
    LOUDNESS_EXPECT (std::abs(currentLoudness->getFloat(transientMeterFloatParam) - (-9.0f)) < LOUDNESS_INC);
    {
        const auto blob = blobOf (processor);
        const auto transientReloadedProcessor = makeProcessor();
        load (*transientReloadedProcessor, blob);
        LOUDNESS_EXPECT (std::abs(transientReloadedProcessor->getLoudness().getFloat(transientMeterFloatParam)) < LOUDNESS_INC);
    }

    // Step 6: the written gain "gainChangeWrite" and its mode. The writer writes through its host
    // parameter, and slots and states hold host-visible parameters only: where the two have none
    // (the standalone application), only the transient flag and that no blob carries the written
    // gain are checked.
    if (hasOutputParameters)
    {
        auto& transientOutputParameter = *processor.getHostFloatParameter (transientOutputFloatParam);
        LOUDNESS_EXPECT (transientOutputParameter.isAutomatable());
        LOUDNESS_EXPECT (!PluginAudioParameterState::isMeterCategory(transientOutputParameter.getCategory()));
    }
    LOUDNESS_EXPECT (isTransientParamFloat(transientOutputFloatParam));
    currentLoudness->setInt (transientOutputModeIntParam, GAIN_CHANGE_WRITE_MODE_COMPATIBILITY, false, nullptr);
    currentLoudness->setFloat (transientOutputFloatParam, false, nullptr, 12.0f);
    processor.storeABSlot (0);
    currentLoudness->setFloat (transientOutputFloatParam, false, nullptr, -9.0f);
    currentLoudness->setInt (transientOutputModeIntParam, 0, false, nullptr);
    processor.setActiveState (0);
    if (hasOutputParameters)
    {
        LOUDNESS_EXPECT (std::abs(currentLoudness->getFloat(transientOutputFloatParam)) < LOUDNESS_INC);
        LOUDNESS_EXPECT (currentLoudness->getInt(transientOutputModeIntParam) == GAIN_CHANGE_WRITE_MODE_COMPATIBILITY);
    }
    else
    {
        reportSkipped ("the host attributes, the slot recall and the saved mode of \"gainChangeWrite\" and "
                       "\"gainChangeWriteMode\": this process has no host parameters for them");
    }
    {
        // The blob is taken while the store holds a written gain, so its reload proves that the
        // gain is not carried; the mode is the one the slot recall left.
        currentLoudness->setFloat (transientOutputFloatParam, false, nullptr, -9.0f);
        const auto blob = blobOf (processor);
        const auto transientReloadedProcessor = makeProcessor();
        load (*transientReloadedProcessor, blob);
        LOUDNESS_EXPECT (std::abs(transientReloadedProcessor->getLoudness().getFloat(transientOutputFloatParam)) < LOUDNESS_INC);
        if (hasOutputParameters)
            LOUDNESS_EXPECT (transientReloadedProcessor->getLoudness().getInt(transientOutputModeIntParam) == GAIN_CHANGE_WRITE_MODE_COMPATIBILITY);
    }

    // Step 7: "showCompanion" is on for a new processor. The state carries it only where a host
    // exposes it (the state holds the host-visible parameters); there a blob keeps it, and a state
    // written before it existed loads with it off.
    LOUDNESS_EXPECT (makeProcessor()->getLoudness().getShowCompanion());
    if (! processor.hasBoolParameter (static_cast<int> (PluginParamBool::showCompanion)))
    {
        reportSkipped ("the state checks of \"showCompanion\": this process has no host parameter for it, so no "
                       "state carries it");
        return;
    }
    const auto reloadShowCompanion = [&makeProcessor] (const juce::MemoryBlock& blob) {
        const auto p = makeProcessor();
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        return p->getLoudness().getShowCompanion();
    };
    currentLoudness->setShowCompanion (true);
    LOUDNESS_EXPECT (reloadShowCompanion(blobOf(processor)));
    currentLoudness->setShowCompanion (false);
    LOUDNESS_EXPECT (!reloadShowCompanion(blobOf(processor)));
    currentLoudness->setShowCompanion (true);
    const auto blob = blobOf (processor);
    const auto legacyXml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    LOUDNESS_EXPECT (legacyXml != nullptr);
    std::function<void (juce::XmlElement&)> stripShowCompanion = [&stripShowCompanion] (juce::XmlElement& element) {
        element.removeAttribute ("showCompanion");
        for (auto* child : element.getChildIterator())
            stripShowCompanion (*child);
    };
    stripShowCompanion (*legacyXml);
    juce::MemoryBlock legacyState;
    juce::AudioProcessor::copyXmlToBinary (*legacyXml, legacyState);
    LOUDNESS_EXPECT (!reloadShowCompanion(legacyState));
}
// clang-format on
