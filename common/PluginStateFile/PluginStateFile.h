#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

class PluginAudioProcessor;

// A processor's complete saved state in a file: exactly the bytes of its
// getStateInformation, nothing before or after them. Every operation returns
// success or a failure whose message names the file (or, for a missing
// folder, the folder). A failed load leaves the processor untouched; a failed
// save leaves the old file untouched, because the new content is written to
// a temporary file beside it and then moved over it.
//
// Threads: the thread the processor's state operations run on (the message
// thread).
namespace PluginStateFile
{
// The whole file. Files larger than a plausible state are refused, and so is
// XML in it that nests deeper than any state (PluginNestingLimit).
juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& block);

// The block as the file's complete new content; an empty block is refused
// and no folder is created.
juce::Result writeStateFile (const juce::File& file, const juce::MemoryBlock& block);

// Reads the file and hands it to the processor. A file the processor
// refuses (not a state of this product) is a failure, and the processor
// keeps its state.
juce::Result loadProcessorState (PluginAudioProcessor& processor, const juce::File& file);

juce::Result saveProcessorState (juce::AudioProcessor& processor, const juce::File& file);
} // namespace PluginStateFile
