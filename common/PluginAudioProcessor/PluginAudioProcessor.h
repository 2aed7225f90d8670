#pragma once

#include "PluginAudioParameterState/PluginAudioParameterState.h"
#include "PluginBlockParameterChange/PluginBlockParameterChange.h"
#include "PluginEditorState/PluginEditorState.h"
#include "PluginParams/PluginParams.h"
#include "PluginParams/PluginParamsListener.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The framework's audio processor: the JUCE processor that every product processor derives from.

    It owns the parameter store (built from the definitions the product passes in), bridges it to
    the host parameters and the state tree, remembers the editor size, and listens to its own store
    so that every store change reaches the host. It has no signal processing and no editor: the
    product overrides the audio and editor operations.

    Construction sets the store's defaults before the host parameters exist and before the
    processor listens to the store, so it sends no notifications.

    Threads: applyHostParameter runs on whatever thread reports a host change and only calls the
    store setters, under the state lock it tries (never waits for); the store listener overrides
    run on the thread that changed the store; state save and restore run on the message thread. */
class PluginAudioProcessor : public juce::AudioProcessor,
                             public PluginEditorState,
                             public PluginAudioParameterState,
                             public PluginParamsListener,
                             public PluginBlockParameterReceiver
{
public:
    /** The type of the state tree and the product id handed to the factory. */
    static constexpr const char* defaultProductId = "QELTonlane";

    /** A saved state is a few kilobytes; sizes beyond this are refused before parsing. */
    static constexpr int maximumStateBytes = 64 * 1024 * 1024;

    explicit PluginAudioProcessor (const PluginParamDefinitions& definitions,
                                   const BusesProperties& buses = makeBusesProperties (false, false),
                                   const juce::String& productId = defaultProductId);
    ~PluginAudioProcessor() override;

protected:
    /** For products whose parameter store lives outside this base (returned by their getParams
        overrides): the base's own store gets its defaults, but no host parameter is created and
        the base listens to nothing. The product creates the host parameters from its own store
        once that store exists. */
    struct DeferHostParameters
    {};
    PluginAudioProcessor (const PluginParamDefinitions& definitions, const BusesProperties& buses,
                          const juce::String& productId, DeferHostParameters);

public:
    /** The bus layout of the product line. With outputOnly: one stereo "Output" bus. Otherwise
        stereo "Input" and "Output" and, with withSidechain, a stereo "Sidechain" input.
        Every bus is enabled by default. */
    static BusesProperties makeBusesProperties (bool outputOnly, bool withSidechain);

    /** The store that host changes are copied into. */
    virtual PluginParams& getParams() { return params; }
    virtual const PluginParams& getParams() const { return params; }

    // Store to host. The old value is not used.
    void paramFloatChanged (int index, bool changeSource, float oldValue, float newValue) override;
    void paramIntChanged (int index, int oldValue, int newValue, bool changeSource) override;
    void paramBoolChanged (int index, bool oldValue, bool newValue, bool changeSource) override;

    /** Host to store: copies the host parameter's current value (not the reported one) into the
        store with the bridge's change source, under the state lock. A thread that finds the lock
        taken (a restore or a program on another thread) leaves the copy for
        applyLeftHostChanges. */
    void applyHostParameter (int hostIndex, float newValue) override;

    /** A host change inside a block (the VST3 wrapper sets the value without telling the
        parameter's listeners, whose lock the message thread may hold across its own work): the
        same as the listener call, which on a thread other than the message thread only copies the
        value into the store (or leaves it) and runs hostParameterChanged. */
    void parameterChangedInBlock (int parameterIndex, float normalised) override { parameterValueChanged (parameterIndex, normalised); }

    /** Copies the host changes left while the state lock was taken, from the host parameters'
        values now; does nothing while the lock is taken elsewhere. Any thread: the product calls
        it before each block and from the message thread. */
    void applyLeftHostChanges();

    /** Applies a saved state: the parameters, then the editor size. Returns false, changing
        nothing, when the bytes are not a state of this product (null, an implausible size, not
        JUCE's binary XML, or a tree of another type). */
    virtual bool loadStateInformation (const void* data, int sizeInBytes);

    //==============================================================================
    const juce::String getName() const override { return defaultProductId; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    /** The editor size and every host parameter, as JUCE's binary XML of the state tree. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** loadStateInformation; refused bytes change nothing. */
    void setStateInformation (const void* data, int sizeInBytes) override;

private:
    /** Whether the store already holds the host parameter's value (a float the store holds
        exactly and the host only in its 0..1 form counts as held). */
    bool storeHoldsHostValue (int hostIndex) const noexcept;
    /** Copies the host parameter's value into the store; the caller holds the state lock and has
        found that the store does not hold it yet. */
    void copyHostValueToStore (int hostIndex);

    PluginParams params;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginAudioProcessor)
};

/** Creates a product processor for a product id. */
using PluginProcessorFactory = juce::AudioProcessor* (*) (const juce::String& productId);

/** The module's creation entry: calls the product factory with the product id "QELTonlane".
    A null factory gives null. */
juce::AudioProcessor* createPluginWithProductId (PluginProcessorFactory factory);
