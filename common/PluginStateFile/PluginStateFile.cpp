#include "PluginStateFile/PluginStateFile.h"

#include "PluginAudioProcessor/PluginAudioProcessor.h"
#include "PluginInputFile/PluginInputFile.h"
#include "PluginNestingLimit/PluginNestingLimit.h"
#include "PluginOutputFile/PluginOutputFile.h"

namespace PluginStateFile
{
namespace
{
juce::Result failure (const char* message, const juce::File& file)
{
    return juce::Result::fail (juce::String (message) + file.getFullPathName());
}
} // namespace

juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& block)
{
    const auto kind = PluginInputFile::examine (file);
    if (kind == PluginInputFile::Kind::missing || kind == PluginInputFile::Kind::folder)
        return failure ("State file does not exist: ", file);

    // Reading a FIFO or a device would wait for data that may never come.
    if (kind != PluginInputFile::Kind::regularFile)
        return juce::Result::fail ("State file " + file.getFullPathName() + " cannot be read: " + PluginInputFile::describe (kind));

    // Checked before anything is allocated: the size comes from outside.
    if (file.getSize() > PluginAudioProcessor::maximumStateBytes)
        return failure ("State file is too large: ", file);

    juce::MemoryBlock read;

    if (! file.loadFileAsData (read))
        return failure ("Failed to read state file: ", file);

    if (read.isEmpty())
        return failure ("State file is empty: ", file);

    // Refused before any XML reader sees it; a host's thread would not survive the recursion.
    if (const auto scan = PluginNestingLimit::scanStateBlob (read.getData(), static_cast<int> (read.getSize())); scan.refused())
        return juce::Result::fail ("State file " + file.getFullPathName() + " cannot be read: " + scan.refusal);

    block = std::move (read);
    return juce::Result::ok();
}

juce::Result writeStateFile (const juce::File& file, const juce::MemoryBlock& block)
{
    if (block.isEmpty())
        return failure ("Refusing to write an empty state file: ", file);

    // The writer names what stands in the way: a folder that does not exist, a file or a link loop
    // on the path, a file that may not be written.
    if (const auto written = PluginOutputFile::write (file, block.getData(), block.getSize()); written.failed())
        return juce::Result::fail (file.getFullPathName() + ": " + written.getErrorMessage());

    return juce::Result::ok();
}

juce::Result loadProcessorState (PluginAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;

    if (auto read = readStateFile (file, block); read.failed())
        return read;

    // A file the processor ignores has loaded nothing and must not look like a success.
    if (! processor.loadStateInformation (block.getData(), static_cast<int> (block.getSize())))
        return failure ("State file does not hold a state of this product: ", file);

    return juce::Result::ok();
}

juce::Result saveProcessorState (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return writeStateFile (file, block);
}
} // namespace PluginStateFile
