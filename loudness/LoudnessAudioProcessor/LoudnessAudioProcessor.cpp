#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include "PluginAudioProcessor/PluginAudioProcessor.h"

namespace
{
bool runningAsStandaloneApplication()
{
    return juce::JUCEApplicationBase::isStandaloneApp();
}

// A saved state is a few kilobytes; anything far larger is not ours and is refused before parsing.
constexpr int maximumStateBytes = 64 * 1024 * 1024;
} // namespace

LoudnessAudioProcessor::LoudnessAudioProcessor(const juce::String& id)
    : PluginAudioProcessor(makeBusesProperties(false, ! runningAsStandaloneApplication())),
      productId(id)
{
    auto parameter = std::make_unique<juce::AudioParameterBool>(juce::ParameterID { "bypass", 1 }, "Bypass", false);
    bypass = parameter.get();
    addParameter(parameter.release());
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

void LoudnessAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ValueTree state(productId);
    state.setProperty("editorWidth", editorWidth, nullptr);
    state.setProperty("editorHeight", editorHeight, nullptr);
    state.setProperty("bypass", bypass->get(), nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void LoudnessAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || sizeInBytes > maximumStateBytes)
        return;

    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr)
        return;
    const auto state = juce::ValueTree::fromXml(*xml);
    if (! state.isValid() || ! state.hasType(productId))
        return;

    editorWidth = juce::jlimit(1, 16384, static_cast<int>(state.getProperty("editorWidth", editorWidth)));
    editorHeight = juce::jlimit(1, 16384, static_cast<int>(state.getProperty("editorHeight", editorHeight)));
    if (state.hasProperty("bypass"))
        *bypass = static_cast<bool>(state.getProperty("bypass"));
}

juce::AudioProcessor* createLoudnessAudioProcessor(const juce::String& productId)
{
    return new LoudnessAudioProcessor(productId);
}
