#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "PluginAudioProcessor/PluginAudioProcessor.h"

// The JUCE plug-in client asks for the processor here; the product id is fixed by the framework.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return createPluginWithProductId (createLoudnessAudioProcessor);
}
