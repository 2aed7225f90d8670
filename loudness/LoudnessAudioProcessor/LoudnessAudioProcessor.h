#pragma once

#include "PluginAudioProcessor/PluginAudioProcessor.h"

/** The host-facing audio processor of QEL Tonlane.

    In its present state it passes audio through unchanged: the measuring and filtering
    engine is attached to it separately. It has the product's bus layout, the product's
    parameters as host parameters (through the framework base), its state tree typed by the
    product id, and reports the "bypass" parameter to the host as its bypass. */
class LoudnessAudioProcessor : public PluginAudioProcessor
{
public:
    explicit LoudnessAudioProcessor(const juce::String& productId);
    ~LoudnessAudioProcessor() override;

    const juce::String getName() const override { return "QEL Tonlane"; }

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    /** The host parameter of the store's "bypass" switch. Returning it keeps the VST3 wrapper
        from adding a bypass parameter of its own and from parsing a private state tree. */
    juce::AudioProcessorParameter* getBypassParameter() const override;

    /** The gain-reduction and gain-change outputs are written by the processing side; they never
        enter the state tree or the undo history. */
    bool isTransientParameter(int kind, int index) const override;

    /** The type of the state tree and the root tag of the saved state. */
    const juce::String& getProductId() const noexcept { return productId; }

private:
    template <typename Sample>
    void processAnyBlock(juce::AudioBuffer<Sample>& buffer);

    const juce::String productId;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LoudnessAudioProcessor)
};

/** The product factory handed to the framework's creation entry. */
juce::AudioProcessor* createLoudnessAudioProcessor(const juce::String& productId);
