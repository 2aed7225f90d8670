#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessChannelArrangements/LoudnessChannelArrangements.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessPresetFiles/LoudnessPresetFiles.h"
#include "LoudnessSnapshots/LoudnessSnapshots.h"
#include "PluginNestingLimit/PluginNestingLimit.h"
#include "PluginStateFile/PluginStateFile.h"
#include "support/LogCapture.h"
#include "support/ProcessorState.h"
#include "support/ScratchFolder.h"

#include "BinaryData.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <iostream>

// A state nested deeper than any the product writes is refused before JUCE's XML reader sees it:
// the reader descends one call per element, and a host restores states on threads whose stacks are
// often small. The refusal is logged and changes nothing; the host sees no crash.

namespace
{
class ProcessorNesting : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

constexpr int attackIndex = static_cast<int> (PluginParamFloat::attackMs);
constexpr const char* refusalLine = "QEL Tonlane: cannot restore the state: nested deeper than 256 levels";

juce::MemoryBlock withAttack (LoudnessAudioProcessor& p, float value, const juce::String& inner)
{
    const float before = *p.getHostFloatParameter (attackIndex);
    *p.getHostFloatParameter (attackIndex) = value;
    auto blob = stateContainerOf (withInsideRoot (stateTextOf (stateOf (p)), inner));
    *p.getHostFloatParameter (attackIndex) = before;
    return blob;
}
// A state whose channel-arrangement override (JSON in an attribute) is the given text.
juce::MemoryBlock withOverride (LoudnessAudioProcessor& p, const juce::String& json)
{
    auto xml = xmlOf (stateOf (p));
    xml->setAttribute ("channelArrangementOverride", json);
    xml->setAttribute ("attackMs", 5.0);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    return blob;
}
} // namespace

TEST_F (ProcessorNesting, AStateNestedTooDeepIsRefusedLoggedAndChangesNothing)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.prepareToPlay (48000.0, 256);
    *p.getHostFloatParameter (attackIndex) = 700.0f;
    p.editorWidth = 1111;
    const auto before = stateOf (p);

    const int tooDeep = PluginNestingLimit::maximumDepth; // the root element is the first level
    const struct
    {
        const char* name;
        juce::MemoryBlock blob;
    } cases[] {
        // A crafted session's state: 30,000 elements inside the root (210 kB).
        { "30,000 elements", withAttack (p, 5.0f, juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000)) },
        { "one level too many", withAttack (p, 5.0f, juce::String::repeatedString ("<a>", tooDeep) + juce::String::repeatedString ("</a>", tooDeep)) },
        { "unclosed elements", withAttack (p, 5.0f, juce::String::repeatedString ("<a x=\"1\">", 100000)) },
        // JSON inside an attribute: the channel-arrangement override.
        { "a deep arrangement override", withOverride (p, juce::String::repeatedString ("[", 70000)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_GT (c.blob.getSize(), 0u);
        qel_test::LogCapture log;
        // The host's entry point, then the one that says whether anything was restored.
        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_FALSE (p.loadStateInformation (c.blob.getData(), (int) c.blob.getSize()));
        EXPECT_TRUE (log.contains (refusalLine)) << log.lines.joinIntoString ("\n");
        EXPECT_EQ (stateOf (p), before);
        EXPECT_FLOAT_EQ (p.getLoudness().getFloat (attackIndex), 700.0f);
        EXPECT_EQ (p.editorWidth, 1111);
    }
}

// The framework's own processor (the capture tool's) restores through the same guard.
TEST_F (ProcessorNesting, TheFrameworkProcessorRefusesADeepStateToo)
{
    PluginAudioProcessor p (LoudnessParams::getDefinitions());
    p.editorWidth = 1111;
    const auto before = stateOf (p);
    const auto blob = stateContainerOf (withInsideRoot (stateTextOf (stateOf (p)), juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000)));

    qel_test::LogCapture log;
    EXPECT_FALSE (p.loadStateInformation (blob.getData(), (int) blob.getSize()));
    EXPECT_TRUE (log.contains (refusalLine)) << log.lines.joinIntoString ("\n");
    EXPECT_EQ (stateOf (p), before);
    EXPECT_EQ (p.editorWidth, 1111);
}

// Nesting up to the limit is no fault: such a state restores, and the product's own states are
// far below it.
TEST_F (ProcessorNesting, AStateAtTheLimitStillRestores)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    const int deepest = PluginNestingLimit::maximumDepth - 1; // below the root element
    const auto blob = withAttack (p, 120.0f, juce::String::repeatedString ("<a>", deepest) + juce::String::repeatedString ("</a>", deepest));
    EXPECT_EQ (PluginNestingLimit::scanStateBlob (blob.getData(), (int) blob.getSize()).depth, PluginNestingLimit::maximumDepth);

    qel_test::LogCapture log;
    ASSERT_TRUE (p.loadStateInformation (blob.getData(), (int) blob.getSize()));
    EXPECT_FLOAT_EQ (p.getLoudness().getFloat (attackIndex), 120.0f);
    EXPECT_FALSE (log.contains ("cannot restore"));
}

TEST_F (ProcessorNesting, AStateFileNestedTooDeepIsRefusedWithItsReason)
{
    const auto folder = qel_test::makeScratchFolder ("qel-nesting-state");
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    *p.getHostFloatParameter (attackIndex) = 700.0f;
    const auto before = stateOf (p);
    const auto file = folder.getChildFile ("deep.bin");
    const auto blob = withAttack (p, 5.0f, juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000));
    ASSERT_TRUE (file.replaceWithData (blob.getData(), blob.getSize()));

    const auto loaded = PluginStateFile::loadProcessorState (p, file);
    EXPECT_EQ (loaded.getErrorMessage(), "State file " + file.getFullPathName() + " cannot be read: nested deeper than 256 levels");
    EXPECT_EQ (stateOf (p), before);

    // A state file the product wrote loads as before.
    const auto saved = folder.getChildFile ("saved.bin");
    LoudnessAudioProcessor source (PluginAudioProcessor::defaultProductId);
    *source.getHostFloatParameter (attackIndex) = 321.0f;
    ASSERT_TRUE (PluginStateFile::saveProcessorState (source, saved).wasOk());
    EXPECT_TRUE (PluginStateFile::loadProcessorState (p, saved).wasOk());
    EXPECT_FLOAT_EQ (p.getLoudness().getFloat (attackIndex), 321.0f);
    folder.deleteRecursively();
}

// The deepest the product writes, in every format the limit guards: the limit must stay far above it.
TEST_F (ProcessorNesting, WhatTheProductWritesNestsFarBelowTheLimit)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.prepareToPlay (48000.0, 256);
    // Everything a state can hold: snapshots, A/B slots, a channel-arrangement override.
    const float spectrum[4] { 1.0f, 2.0f, 3.0f, 4.0f };
    {
        const std::lock_guard<std::mutex> lock (p.getLoudness().snapshotMutex);
        for (int type = 0; type < 4; ++type)
            for (int channel = 0; channel < 2; ++channel)
                p.getLoudness().getSnapshots().store (type, channel, 4, spectrum, true, 1.0f);
    }
    p.switchToSlot (1);
    static_cast<LoudnessChannelArrangements&> (p.getLoudness()).setArrangementChannels ({ { 0, true, true, false }, { 0, true, false, false } });
    const auto state = stateOf (p);
    const auto xml = xmlOf (state);
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("Snapshots"), nullptr);
    ASSERT_TRUE (xml->hasAttribute ("channelArrangementOverride"));

    std::vector<std::pair<juce::String, int>> depths {
        { "state", PluginNestingLimit::scanStateBlob (state.getData(), (int) state.getSize()).depth },
        { "channel-arrangement override", PluginNestingLimit::scanJson (xml->getStringAttribute ("channelArrangementOverride")).depth },
    };

    const auto folder = qel_test::makeScratchFolder ("qel-nesting-written");
    const auto snapshotFile = folder.getChildFile ("snapshot.xml");
    ASSERT_EQ (p.getLoudness().getSnapshots().writeSnapshotFile (3, snapshotFile), "");
    depths.emplace_back ("snapshot file", PluginNestingLimit::scanXml (snapshotFile.loadFileAsString()).depth);
    folder.deleteRecursively();

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (! juce::String (BinaryData::originalFilenames[i]).endsWith (".json"))
            continue;
        int size = 0;
        const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        const auto text = juce::String::fromUTF8 (data, size);
        depths.emplace_back (BinaryData::originalFilenames[i], PluginNestingLimit::scanJson (text).depth);
        // Exported as a preset or theme file: the same items in a list.
        if (const auto parsed = juce::JSON::parse (text); parsed.isObject())
            for (const char* list : { "presets", "themes" })
                if (parsed[list].isArray())
                    depths.emplace_back (juce::String (list) + " file",
                                         PluginNestingLimit::scanJson (LoudnessPresetFiles::itemsToFileText (parsed[list])).depth);
    }

    int deepest = 0;
    for (const auto& [what, depth] : depths)
    {
        std::cout << "nesting of " << what << ": " << depth << "\n";
        EXPECT_GT (depth, 0) << what;
        deepest = std::max (deepest, depth);
    }
    EXPECT_LE (deepest, 8);
    EXPECT_GE (PluginNestingLimit::maximumDepth, 32 * deepest);
}
