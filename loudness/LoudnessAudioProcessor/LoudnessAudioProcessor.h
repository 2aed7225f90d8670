#pragma once

#include "PluginAudioProcessor/PluginAudioProcessor.h"

/** The host-facing audio processor of QEL Tonlane.

    In its present state it passes audio through unchanged: the measuring and filtering
    engine is attached to it separately. It already has the product's bus layout, its
    state tree (typed by the product id) and a bypass parameter reported to the host. */
class LoudnessAudioProcessor : public PluginAudioProcessor
{
public:
    explicit LoudnessAudioProcessor(const juce::String& productId);
    ~LoudnessAudioProcessor() override;

    const juce::String getName() const override { return "QEL Tonlane"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass; }

    /** The type of the state tree and the root tag of the saved state. */
    const juce::String& getProductId() const noexcept { return productId; }

private:
    template <typename Sample>
    void processAnyBlock(juce::AudioBuffer<Sample>& buffer);

    const juce::String productId;
    juce::AudioParameterBool* bypass = nullptr; // owned by the processor's parameter tree
    int editorWidth = 1024;
    int editorHeight = 576;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LoudnessAudioProcessor)
};

/** The product factory handed to the framework's creation entry. */
juce::AudioProcessor* createLoudnessAudioProcessor(const juce::String& productId);
