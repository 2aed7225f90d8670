// A saved state read back and saved again gives the same bytes: numbers that the store holds
// exactly (a preset's 4.0, 0.4, 0.75) survive a load and a save unchanged, in the plug-in's state
// and in the standalone's state files.

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessStateSerializationBase/LoudnessStateSerializationBase.h"
#include "PluginStateFile/PluginStateFile.h"
#include "support/ProcessorState.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class ExactState : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

// The first attribute whose text differs between two saved states, or an empty string.
juce::String firstDifference (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto xa = xmlOf (a), xb = xmlOf (b);
    if (xa == nullptr || xb == nullptr)
        return "unreadable state";
    for (int i = 0; i < xa->getNumAttributes(); ++i)
    {
        const auto name = xa->getAttributeName (i);
        if (xa->getAttributeValue (i) != xb->getStringAttribute (name))
            return name + ": " + xa->getAttributeValue (i) + " -> " + xb->getStringAttribute (name);
    }
    return a == b ? juce::String() : "the bytes differ outside the top-level attributes";
}

struct Value
{
    PluginParamFloat index;
    const char* id;
    float value;
};

// Values a preset or the standalone's state file holds, which the host parameters' skewed and
// stepped ranges do not map back to themselves through their 0..1 form.
const Value presetValues[] = {
    { PluginParamFloat::deltaX, "deltaX", 4.0f },
    { PluginParamFloat::deltaY, "deltaY", 4.0f },
    { PluginParamFloat::deltaT, "deltaT", 4.0f },
    { PluginParamFloat::historyLengthMins, "historyLengthMins", 1.0f },
    { PluginParamFloat::historyLengthSecs, "historyLengthSecs", 0.4f },
    { PluginParamFloat::shaderParam2, "shaderParam2", 0.75f },
};
} // namespace

TEST_F (ExactState, ValuesSetInTheStoreAreSavedAsTheyAreAndALoadAndSaveGivesTheSameBytes)
{
    LoudnessAudioProcessor source (PluginAudioProcessor::defaultProductId);
    for (const auto& v : presetValues)
        source.getLoudness().setFloat (static_cast<int> (v.index), true, nullptr, v.value);
    LoudnessStateSerializationBase<false>::pushParamsToHost (source.getLoudness(), source, true);

    const auto saved = stateOf (source);
    const auto xml = xmlOf (saved);
    ASSERT_NE (xml, nullptr);
    for (const auto& v : presetValues)
        EXPECT_EQ (xml->getDoubleAttribute (v.id), (double) v.value) << v.id << " saved as " << xml->getStringAttribute (v.id);

    LoudnessAudioProcessor loaded (PluginAudioProcessor::defaultProductId);
    ASSERT_TRUE (loaded.loadStateInformation (saved.getData(), (int) saved.getSize()));
    const auto again = stateOf (loaded);
    EXPECT_EQ (firstDifference (saved, again), juce::String());
    EXPECT_TRUE (again == saved) << "load and save changed " << (int) saved.getSize() << " bytes";

    // Loading into the instance that saved it changes nothing either.
    ASSERT_TRUE (source.loadStateInformation (saved.getData(), (int) saved.getSize()));
    EXPECT_TRUE (stateOf (source) == saved);
}

TEST_F (ExactState, AStateFileLoadedAndSavedAgainHoldsTheSameBytes)
{
    const juce::TemporaryFile first (".state"), second (".state"), third (".state");

    // The file a user loads: a state of this product whose numbers are the preset's exact ones
    // (as an earlier version or another machine wrote them).
    {
        LoudnessAudioProcessor writer (PluginAudioProcessor::defaultProductId);
        auto xml = xmlOf (stateOf (writer));
        ASSERT_NE (xml, nullptr);
        for (const auto& v : presetValues)
            xml->setAttribute (v.id, (double) v.value);
        juce::MemoryBlock exact;
        juce::AudioProcessor::copyXmlToBinary (*xml, exact);
        ASSERT_TRUE (PluginStateFile::writeStateFile (first.getFile(), exact).wasOk());
    }

    // Each step is a new instance, as each run of the standalone application is.
    for (const auto* pair : { &first, &second })
    {
        LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
        ASSERT_TRUE (PluginStateFile::loadProcessorState (p, pair->getFile()).wasOk());
        ASSERT_TRUE (PluginStateFile::saveProcessorState (p, (pair == &first ? second : third).getFile()).wasOk());
    }

    juce::MemoryBlock a, b, c;
    ASSERT_TRUE (first.getFile().loadFileAsData (a));
    ASSERT_TRUE (second.getFile().loadFileAsData (b));
    ASSERT_TRUE (third.getFile().loadFileAsData (c));
    EXPECT_EQ (firstDifference (a, b), juce::String());
    EXPECT_TRUE (a == b) << a.getSize() << " bytes loaded, " << b.getSize() << " saved";
    EXPECT_TRUE (b == c);
}
