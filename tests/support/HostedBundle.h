#pragma once

// The plug-in's own built bundle (QEL_VST3_BUNDLE), loaded through JUCE's VST3 hosting as a host loads it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace qel_test
{
/** An instance of the bundle's one plug-in class; throws when there is none. */
inline std::unique_ptr<juce::AudioPluginInstance> instantiateBundle (juce::AudioPluginFormatManager& formats, double rate, int block)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile (found, QEL_VST3_BUNDLE);
    if (found.size() != 1)
        throw std::runtime_error ("expected one plug-in class in " + std::string (QEL_VST3_BUNDLE));
    juce::String error;
    auto instance = formats.createPluginInstance (*found[0], rate, block, error);
    if (instance == nullptr)
        throw std::runtime_error (("cannot instantiate: " + error).toStdString());
    return instance;
}
} // namespace qel_test
