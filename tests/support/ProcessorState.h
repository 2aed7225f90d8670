// A processor's saved state, that state read back as XML, and a prepare as a host makes it, for tests
// and benchmarks that compare states.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

inline juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// As a host prepares: the rate and block size first, which the processor then reads back.
inline void prepareAsHost (juce::AudioProcessor& p, double rate, int block)
{
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}

inline std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}
