#include "PluginAudioParameterState/PluginAudioParameterState.h"

#include <cmath>

namespace
{
    int entryOf (const std::vector<int>& map, int hostIndex) noexcept
    {
        return (hostIndex >= 0 && (size_t) hostIndex < map.size()) ? map[(size_t) hostIndex] : -1;
    }

    juce::String textOf (const char* utf8)
    {
        return juce::String::fromUTF8 (utf8);
    }

    template <typename Pointer>
    void removeListenerFromAll (const std::vector<Pointer>& parameters, juce::AudioProcessorParameter::Listener* listener)
    {
        for (auto* p : parameters)
            if (p != nullptr)
                p->removeListener (listener);
    }
}

PluginAudioParameterState::PluginAudioParameterState (juce::AudioProcessor& processorToUse, PluginParamCounts counts)
    : processor (processorToUse),
      floatParameters ((size_t) juce::jmax (0, counts.floats), nullptr),
      intParameters ((size_t) juce::jmax (0, counts.ints), nullptr),
      boolParameters ((size_t) juce::jmax (0, counts.bools), nullptr)
{
}

PluginAudioParameterState::~PluginAudioParameterState()
{
    removeListenerFromAll (floatParameters, this);
    removeListenerFromAll (intParameters, this);
    removeListenerFromAll (boolParameters, this);
}

//==============================================================================
void PluginAudioParameterState::createHostParameters (PluginParams& store)
{
    const auto& defs = store.getDefinitions();
    const bool standalone = juce::JUCEApplicationBase::isStandaloneApp();

    for (const auto& ref : defs.hostOrder)
    {
        switch (ref.kind)
        {
            case PluginParamKind::floatParam:
            {
                if (! defs.isFloat (ref.index))
                    break;

                const auto& d = defs.floats[(size_t) ref.index];

                if (! (d.pluginHostOnly && standalone))
                    addFloatParameter (store, ref.index, d.automatable, d.symmetricSkew,
                                       d.hostMin, d.hostMax, d.hostStep, d.skewCentre);
                break;
            }

            case PluginParamKind::intParam:
            {
                if (! defs.isInt (ref.index))
                    break;

                const auto& d = defs.ints[(size_t) ref.index];

                if (! (d.pluginHostOnly && standalone))
                    addIntParameter (store, ref.index, d.hostMin, d.hostMax, d.automatable);
                break;
            }

            case PluginParamKind::boolParam:
            {
                if (! defs.isBool (ref.index))
                    break;

                const auto& d = defs.bools[(size_t) ref.index];

                if (! (d.pluginHostOnly && standalone))
                    addBoolParameter (store, ref.index, d.automatable);
                break;
            }
        }
    }
}

float PluginAudioParameterState::skewForCentre (float min, float max, float skewCentre) noexcept
{
    return std::log (0.5f) / std::log ((skewCentre - min) / (max - min));
}

void PluginAudioParameterState::addFloatParameter (PluginParams& store, int index, bool automatable, bool symmetricSkew,
                                                   float min, float max, float step, float skewCentre)
{
    const auto& defs = store.getDefinitions();
    const bool known = defs.isFloat (index) && index < PluginParams::numFloats;

    if (known)
        store.setFloatRange (index, min, max, step);

    juce::NormalisableRange<float> range (min, max, step);
    range.skew = symmetricSkew ? 0.5f : 1.0f;
    range.symmetricSkew = symmetricSkew;

    if (std::isfinite (skewCentre))
    {
        range.skew = skewForCentre (min, max, skewCentre);
        range.symmetricSkew = false;
    }

    auto attributes = juce::AudioParameterFloatAttributes().withAutomatable (automatable);

    if (known)
    {
        const auto& d = defs.floats[(size_t) index];
        attributes = attributes.withMeta (d.meta)
                               .withCategory (static_cast<juce::AudioProcessorParameter::Category> (d.category));
    }

    auto* parameter = new juce::AudioParameterFloat (juce::ParameterID { textOf (defs.getFloatId (index)), 1 },
                                                     textOf (defs.getFloatName (index)),
                                                     range,
                                                     store.getFloat (index),
                                                     attributes);

    if (index >= 0 && (size_t) index < floatParameters.size())
        floatParameters[(size_t) index] = parameter;

    recordHostIndex (floatIndexOfHost, addToProcessor (parameter), known ? index : -1);
}

void PluginAudioParameterState::addIntParameter (PluginParams& store, int index, int min, int max, bool automatable)
{
    const auto& defs = store.getDefinitions();
    const bool known = defs.isInt (index) && index < PluginParams::numInts;

    if (known)
        store.setIntRange (index, min, max);

    auto attributes = juce::AudioParameterIntAttributes().withAutomatable (automatable);

    if (known)
        attributes = attributes.withMeta (defs.ints[(size_t) index].meta);

    auto* parameter = new juce::AudioParameterInt (juce::ParameterID { textOf (defs.getIntId (index)), 1 },
                                                   textOf (defs.getIntName (index)),
                                                   min, max,
                                                   store.getInt (index),
                                                   attributes);

    if (index >= 0 && (size_t) index < intParameters.size())
        intParameters[(size_t) index] = parameter;

    recordHostIndex (intIndexOfHost, addToProcessor (parameter), known ? index : -1);
}

void PluginAudioParameterState::addBoolParameter (PluginParams& store, int index, bool automatable)
{
    const auto& defs = store.getDefinitions();
    const bool known = defs.isBool (index) && index < PluginParams::numBools;

    // The free range: installed so the store knows the parameter is host-visible,
    // but nothing is forced.
    if (known)
        store.setBoolRange (index, false, true);

    auto attributes = juce::AudioParameterBoolAttributes().withAutomatable (automatable);

    if (known)
        attributes = attributes.withMeta (defs.bools[(size_t) index].meta);

    auto* parameter = new juce::AudioParameterBool (juce::ParameterID { textOf (defs.getBoolId (index)), 1 },
                                                    textOf (defs.getBoolName (index)),
                                                    store.getBool (index),
                                                    attributes);

    if (index >= 0 && (size_t) index < boolParameters.size())
        boolParameters[(size_t) index] = parameter;

    recordHostIndex (boolIndexOfHost, addToProcessor (parameter), known ? index : -1);
}

int PluginAudioParameterState::addToProcessor (juce::AudioProcessorParameter* parameter)
{
    const auto hostIndex = processor.getParameters().size();
    processor.addParameter (parameter);   // the processor owns it from here
    parameter->addListener (this);
    return hostIndex;
}

void PluginAudioParameterState::recordHostIndex (std::vector<int>& map, int hostIndex, int storeIndex)
{
    if ((size_t) hostIndex >= map.size())
        map.resize ((size_t) hostIndex + 1, -1);

    map[(size_t) hostIndex] = storeIndex;
}

PluginAudioParameterState::StoreIndex PluginAudioParameterState::getStoreIndexOfHost (int hostIndex) const noexcept
{
    if (const auto i = entryOf (floatIndexOfHost, hostIndex); i >= 0)
        return { static_cast<int> (PluginParamKind::floatParam), i };

    if (const auto i = entryOf (intIndexOfHost, hostIndex); i >= 0)
        return { static_cast<int> (PluginParamKind::intParam), i };

    if (const auto i = entryOf (boolIndexOfHost, hostIndex); i >= 0)
        return { static_cast<int> (PluginParamKind::boolParam), i };

    return {};
}

//==============================================================================
void PluginAudioParameterState::parameterValueChanged (int hostIndex, float newValue)
{
    applyHostParameter (hostIndex, newValue);
    hostParameterChanged (hostIndex, newValue);
}

void PluginAudioParameterState::parameterGestureChanged (int, bool) {}

void PluginAudioParameterState::applyHostParameter (int, float) {}

void PluginAudioParameterState::hostParameterChanged (int, float) {}
