#include "PluginAudioProcessor/PluginAudioProcessor.h"

#include <cmath>

juce::AudioProcessor* createPluginWithProductId (PluginProcessorFactory factory)
{
    if (factory == nullptr)
        return nullptr;
    return factory (PluginAudioProcessor::defaultProductId);
}

juce::AudioProcessor::BusesProperties PluginAudioProcessor::makeBusesProperties (bool outputOnly, bool withSidechain)
{
    BusesProperties buses;
    if (outputOnly)
        return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    buses = buses.withInput ("Input", juce::AudioChannelSet::stereo(), true)
                .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
    if (withSidechain)
        buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), true);
    return buses;
}

PluginAudioProcessor::PluginAudioProcessor (const PluginParamDefinitions& definitions,
                                            const BusesProperties& buses,
                                            const juce::String& productId)
    : juce::AudioProcessor (buses),
      PluginAudioParameterState (*this, { PluginParams::numFloats, PluginParams::numInts, PluginParams::numBools }),
      params (definitions)
{
    replaceStateTree (productId);

    params.setDefaults (true, true, true, nullptr);
    createHostParameters (params);

    // The tree holds every parameter from the start, so that undoing the first edit of a
    // parameter has a value to go back to.
    writeParamsToTree();

    params.addListener (this);
}

PluginAudioProcessor::PluginAudioProcessor (const PluginParamDefinitions& definitions,
                                            const BusesProperties& buses,
                                            const juce::String& productId,
                                            DeferHostParameters)
    : juce::AudioProcessor (buses),
      PluginAudioParameterState (*this, { PluginParams::numFloats, PluginParams::numInts, PluginParams::numBools }),
      params (definitions)
{
    replaceStateTree (productId);
    params.setDefaults (true, true, true, nullptr);
}

PluginAudioProcessor::~PluginAudioProcessor()
{
    params.removeListener (this);
}

//==============================================================================
void PluginAudioProcessor::paramFloatChanged (int index, bool changeSource, float, float newValue)
{
    setHostFloat (index, newValue, changeSource);
}

void PluginAudioProcessor::paramIntChanged (int index, int, int newValue, bool changeSource)
{
    setHostInt (index, newValue, changeSource);
}

void PluginAudioProcessor::paramBoolChanged (int index, bool, bool newValue, bool changeSource)
{
    setHostBool (index, newValue, changeSource);
}

void PluginAudioProcessor::applyHostParameter (int hostIndex, float)
{
    if (hostIndex < 0)
        return;

    // Under the state lock, so that a host change never lands in the middle of a restore or a
    // program running on another thread (the store would keep one value and the host parameter,
    // which the saved state and the host read, another). The lock is only tried: the audio thread
    // never waits, and a change that finds it taken is copied later, from the host parameter's
    // value then (applyLeftHostChanges). A value the store already holds (also the host's echo of
    // the store's own number, which must stay exact) changes nothing.
    const std::unique_lock<std::recursive_mutex> lock (getStateLock(), std::try_to_lock);
    if (storeHoldsHostValue (hostIndex))
        return;

    if (! lock.owns_lock())
    {
        leaveHostChange (hostIndex);
        return;
    }

    copyHostValueToStore (hostIndex);
}

bool PluginAudioProcessor::storeHoldsHostValue (int hostIndex) const noexcept
{
    const auto where = getStoreIndexOfHost (hostIndex);
    const auto& store = getParams();

    switch (static_cast<PluginParamKind> (where.kind))
    {
        case PluginParamKind::floatParam:
        {
            auto* p = getHostFloatParameter (where.index);
            return p == nullptr || where.index >= PluginParams::numFloats || holdsStoredValue (*p, store.getFloat (where.index));
        }
        case PluginParamKind::intParam:
        {
            auto* p = getHostIntParameter (where.index);
            return p == nullptr || where.index >= PluginParams::numInts || p->get() == store.getInt (where.index);
        }
        case PluginParamKind::boolParam:
        {
            auto* p = getHostBoolParameter (where.index);
            return p == nullptr || where.index >= PluginParams::numBools || p->get() == store.getBool (where.index);
        }
        default:
            return true;
    }
}

void PluginAudioProcessor::copyHostValueToStore (int hostIndex)
{
    const auto where = getStoreIndexOfHost (hostIndex);
    auto& store = getParams();

    switch (static_cast<PluginParamKind> (where.kind))
    {
        case PluginParamKind::floatParam:
            if (auto* p = getHostFloatParameter (where.index); p != nullptr && where.index < PluginParams::numFloats)
                store.setFloat (where.index, isChangeSource(), nullptr, p->get());
            break;

        case PluginParamKind::intParam:
            if (auto* p = getHostIntParameter (where.index); p != nullptr && where.index < PluginParams::numInts)
                store.setInt (where.index, p->get(), isChangeSource(), nullptr);
            break;

        case PluginParamKind::boolParam:
            if (auto* p = getHostBoolParameter (where.index); p != nullptr && where.index < PluginParams::numBools)
                store.setBool (where.index, p->get(), isChangeSource(), nullptr);
            break;

        default:
            break;
    }
}

void PluginAudioProcessor::applyLeftHostChanges()
{
    if (! hasLeftHostChanges())
        return;

    const std::unique_lock<std::recursive_mutex> lock (getStateLock(), std::try_to_lock);
    if (! lock.owns_lock())
        return;

    const auto& parameters = getParameters();
    takeLeftHostChanges ([this, &parameters] (int hostIndex) {
        if (hostIndex < parameters.size())
            applyHostParameter (hostIndex, parameters[hostIndex]->getValue());
    });
}

//==============================================================================
void PluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const std::lock_guard<std::recursive_mutex> lock (getStateLock());
    saveToTree (stateTree, this);
    writeState (destData);
}

void PluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    loadStateInformation (data, sizeInBytes);
}

bool PluginAudioProcessor::loadStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || sizeInBytes > maximumStateBytes)
        return false;

    const std::lock_guard<std::recursive_mutex> lock (getStateLock());
    if (! restoreState (data, sizeInBytes))
        return false;

    loadFromTree (stateTree);

    // Values the parameters could not take (out of range, off the grid, missing) are written back
    // as the parameters hold them, so the tree and the next save show what is in effect.
    writeParamsToTree();
    return true;
}
