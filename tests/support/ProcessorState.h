// A processor's saved state, that state read back as XML, and a prepare as a host makes it, for tests
// and benchmarks that compare states; state containers built from edited XML text, for tests that
// feed a processor a state it did not write.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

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

// A saved state's XML as one line of text without declaration, for tests to edit.
inline juce::String stateTextOf (const juce::MemoryBlock& state)
{
    return xmlOf (state)->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// The XML text with `inner` placed first inside its root element, after any XML declaration; a
// root that closes itself is opened to hold it.
inline juce::String withInsideRoot (const juce::String& xmlText, const juce::String& inner)
{
    const int rootStart = xmlText.startsWith ("<?") ? xmlText.indexOf ("?>") + 2 : 0;
    const int rootEnd = xmlText.indexOfChar (rootStart, '>') + 1;
    if (xmlText[rootEnd - 2] != '/')
        return xmlText.substring (0, rootEnd) + inner + xmlText.substring (rootEnd);
    const auto tagName = xmlText.substring (xmlText.indexOfChar (rootStart, '<') + 1).initialSectionNotContaining (" \t\r\n/>");
    return xmlText.substring (0, rootEnd - 2) + ">" + inner + "</" + tagName + ">";
}

// JUCE's binary XML container of the text: "VC2!", the length as a 32-bit little-endian number,
// the text in UTF-8 and a zero byte. A declared length other than the text's damages the container.
inline juce::MemoryBlock stateContainerOf (const juce::String& xmlText, std::optional<juce::uint32> declaredLength = {})
{
    const auto bytes = xmlText.getNumBytesAsUTF8();
    juce::MemoryBlock block ("VC2!", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian (declaredLength.value_or ((juce::uint32) bytes));
    block.append (&length, 4);
    block.append (xmlText.toRawUTF8(), bytes + 1);
    return block;
}
