// The nesting scan in front of every state restore, beside the XML parse it guards: the scan must
// cost a small part of the parse, also for the largest state a host may hand over (64 MB).

#include "PluginNestingLimit/PluginNestingLimit.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

namespace
{
// A state of about `megabytes` MB shaped as the product writes its largest ones: the root with its
// attributes and many snapshot-like children holding base-64 spectra.
juce::MemoryBlock stateOfSize (int megabytes)
{
    const auto spectrum = juce::String::repeatedString ("AAAgQQAAoEAAAIA/", 256); // 4 kB of base 64
    juce::MemoryOutputStream xml;
    xml << "<QELTonlane attackMs=\"120.0\" dryWet=\"100.0\" editorWidth=\"1300\" editorHeight=\"700\">";
    while (xml.getDataSize() < (size_t) megabytes * 1024 * 1024)
        xml << "<Snapshots channelCount=\"2\"><Source binCount=\"1024\" base64:channel_0_spectrum=\"" << spectrum
            << "\" channel_0_accum=\"3.0\"/></Snapshots>";
    xml << "</QELTonlane>";
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml.toString()), blob);
    return blob;
}

void scanStateBlob (benchmark::State& state)
{
    const auto blob = stateOfSize ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (PluginNestingLimit::scanStateBlob (blob.getData(), (int) blob.getSize()));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) blob.getSize());
}

void parseStateBlob (benchmark::State& state)
{
    const auto blob = stateOfSize ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()));
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) blob.getSize());
}
} // namespace

BENCHMARK (scanStateBlob)->Arg (1)->Arg (64)->Unit (benchmark::kMillisecond);
BENCHMARK (parseStateBlob)->Arg (1)->Arg (64)->Unit (benchmark::kMillisecond);
