#pragma once

#include "LoudnessParams/LoudnessParams.h"
#include "PluginAudioProcessor/PluginAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdint>

// The test thread becomes the JUCE message thread for the fixture's lifetime.
class MessageThreadTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

// The framework processor with the product's parameter definitions and a
// clock the test moves by hand.
struct ClockedProcessor : PluginAudioProcessor
{
    ClockedProcessor() : PluginAudioProcessor (LoudnessParams::getDefinitions())
    {
        setMillisecondCounter ([this] { return nowMs; });
    }

    std::uint32_t nowMs = 1000;
};

inline juce::var treeValue (const PluginAudioParameterState& bridge, const char* id)
{
    return bridge.getStateTree().getProperty (id);
}

inline std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}
