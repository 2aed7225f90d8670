#include "PluginAudioProcessor/PluginAudioProcessor.h"

juce::AudioProcessor* createPluginWithProductId(PluginProcessorFactory factory)
{
    if (factory == nullptr)
        return nullptr;
    return factory("QELTonlane");
}

juce::AudioProcessor::BusesProperties PluginAudioProcessor::makeBusesProperties(bool outputOnly, bool withSidechain)
{
    BusesProperties buses;
    if (outputOnly)
        return buses.withOutput("Output", juce::AudioChannelSet::stereo(), true);

    buses = buses.withInput("Input", juce::AudioChannelSet::stereo(), true)
                 .withOutput("Output", juce::AudioChannelSet::stereo(), true);
    if (withSidechain)
        buses = buses.withInput("Sidechain", juce::AudioChannelSet::stereo(), true);
    return buses;
}
