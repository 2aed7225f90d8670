#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The framework's audio processor: the JUCE processor that every product processor derives from. */
class PluginAudioProcessor : public juce::AudioProcessor
{
public:
    using juce::AudioProcessor::AudioProcessor;

    /** The bus layout of the product line. With outputOnly: one stereo "Output" bus. Otherwise
        stereo "Input" and "Output" and, with withSidechain, a stereo "Sidechain" input.
        Every bus is enabled by default. */
    static BusesProperties makeBusesProperties(bool outputOnly, bool withSidechain);
};

/** Creates a product processor for a product id. */
using PluginProcessorFactory = juce::AudioProcessor* (*)(const juce::String& productId);

/** The module's creation entry: calls the product factory with the product id "QELTonlane".
    A null factory gives null. */
juce::AudioProcessor* createPluginWithProductId(PluginProcessorFactory factory);
