#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessParamClasses/LoudnessParamClasses.h"

#include "LoudnessParams/LoudnessParams.h"
#include "PluginAudioProcessor/PluginAudioProcessor.h"

namespace
{
bool runningAsStandaloneApplication()
{
    return juce::JUCEApplicationBase::isStandaloneApp();
}
} // namespace

LoudnessAudioProcessor::LoudnessAudioProcessor(const juce::String& id)
    : PluginAudioProcessor(LoudnessParams::getDefinitions(),
                           makeBusesProperties(false, ! runningAsStandaloneApplication()),
                           id),
      productId(id)
{
}

LoudnessAudioProcessor::~LoudnessAudioProcessor() = default;

void LoudnessAudioProcessor::prepareToPlay(double, int) {}

void LoudnessAudioProcessor::releaseResources() {}

bool LoudnessAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.getMainInputChannelSet() != juce::AudioChannelSet::stereo()
        || layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    // The side-chain is optional; when present it must be stereo.
    for (int bus = 1; bus < layouts.inputBuses.size(); ++bus)
    {
        const auto& set = layouts.inputBuses.getReference(bus);
        if (! set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return layouts.outputBuses.size() == 1;
}

template <typename Sample>
void LoudnessAudioProcessor::processAnyBlock(juce::AudioBuffer<Sample>& buffer)
{
    juce::ScopedNoDenormals noDenormals;
    // The main input shares its channels with the output; clear whatever the output has beyond it.
    const int mainInputs = getMainBusNumInputChannels();
    for (int channel = mainInputs; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());
}

void LoudnessAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAnyBlock(buffer);
}

void LoudnessAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processAnyBlock(buffer);
}

juce::AudioProcessorEditor* LoudnessAudioProcessor::createEditor()
{
    auto* editor = new juce::GenericAudioProcessorEditor(*this);
    editor->setSize(editorWidth, editorHeight);
    return editor;
}

juce::AudioProcessorParameter* LoudnessAudioProcessor::getBypassParameter() const
{
    return getHostBoolParameter(static_cast<int>(PluginParamBool::bypass));
}

bool LoudnessAudioProcessor::isTransientParameter(int kind, int index) const
{
    return kind == static_cast<int>(PluginParamKind::floatParam) && isTransientParamFloat(index);
}

juce::AudioProcessor* createLoudnessAudioProcessor(const juce::String& productId)
{
    return new LoudnessAudioProcessor(productId);
}
