#pragma once

#include "PluginParams/PluginParams.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

struct PluginParamCounts
{
    int floats = 0;
    int ints = 0;
    int bools = 0;
};

// Ties the parameter store to the processor's host-visible JUCE parameters.
//
// createHostParameters adds the host parameters in the product's fixed host
// order (which is the host index order) and installs each one's range in the
// store, so the store clamps every later value to what the host can represent.
// The tables below tie a host parameter back to its (kind, store index).
//
// Threads: the tables are filled on the constructing thread before the
// processor is handed to the host and only read afterwards.
class PluginAudioParameterState : public juce::AudioProcessorParameter::Listener
{
public:
    PluginAudioParameterState (juce::AudioProcessor& processorToUse, PluginParamCounts counts);

    // Unregisters from the host parameters it created, so it must go before
    // the processor's parameters do (as a base after juce::AudioProcessor, or
    // a member declared after the processor).
    ~PluginAudioParameterState() override;

    PluginAudioParameterState (const PluginAudioParameterState&) = delete;
    PluginAudioParameterState& operator= (const PluginAudioParameterState&) = delete;

    // Creates every host parameter of the store's definitions, in host order.
    // Parameters marked plug-in-host-only are skipped inside the standalone
    // application. Run once, after the store holds its defaults.
    void createHostParameters (PluginParams& store);

    // A skew centre of +infinity means none.
    void addFloatParameter (PluginParams& store, int index, bool automatable, bool symmetricSkew,
                            float min, float max, float step, float skewCentre);
    void addIntParameter (PluginParams& store, int index, int min, int max, bool automatable);
    void addBoolParameter (PluginParams& store, int index, bool automatable);

    // The store parameter behind a host index; kind -1 and index -1 when there is none.
    struct StoreIndex
    {
        int kind = -1;     // a PluginParamKind code
        int index = -1;
    };

    StoreIndex getStoreIndexOfHost (int hostIndex) const noexcept;

    // JUCE parameter skew that puts skewCentre at mid travel of min..max.
    static float skewForCentre (float min, float max, float skewCentre) noexcept;

    // Host to store: the value of host parameter hostIndex changed.
    void parameterValueChanged (int hostIndex, float newValue) override;
    void parameterGestureChanged (int hostIndex, bool gestureIsStarting) override;

    // Called first for every host change: derived processors copy the value
    // into their store here.
    virtual void applyHostParameter (int hostIndex, float newValue);
    // Called last for every host change.
    virtual void hostParameterChanged (int hostIndex, float newValue);

protected:
    juce::AudioProcessor& processor;

    // Host parameter per store index, null where the host does not see it. The
    // processor owns the parameters.
    std::vector<juce::AudioParameterFloat*> floatParameters;
    std::vector<juce::AudioParameterInt*> intParameters;
    std::vector<juce::AudioParameterBool*> boolParameters;

    // Store index per host index, -1 where the host parameter is of another
    // kind. A map may be shorter than the host parameter list: missing
    // entries count as -1.
    std::vector<int> floatIndexOfHost;
    std::vector<int> intIndexOfHost;
    std::vector<int> boolIndexOfHost;

private:
    int addToProcessor (juce::AudioProcessorParameter* parameter);
    static void recordHostIndex (std::vector<int>& map, int hostIndex, int storeIndex);
};
