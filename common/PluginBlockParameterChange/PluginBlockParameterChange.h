#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A processor that takes the host's parameter changes inside a block directly, instead of
    through the parameters' listeners.

    JUCE tells a parameter's listeners while it holds a lock of that parameter, and the message
    thread holds it for as long as its own listeners of that parameter run (the processor's undo
    step, the editor's controls): a block that told the listeners itself would wait for that work,
    and would run the editor's listeners on the audio thread. So inside a block the VST3 wrapper
    sets the value and tells only the processor, here (PluginBlockParameterChange::set); the
    editor's controls read the new value when they next poll. */
class PluginBlockParameterReceiver
{
public:
    virtual ~PluginBlockParameterReceiver() = default;

    /** The processor's parameter at that index now holds the normalised value. Inside a block:
        must neither wait, allocate nor post. */
    virtual void parameterChangedInBlock (int parameterIndex, float normalised) = 0;
};

namespace PluginBlockParameterChange
{
/** Sets a parameter to a normalised value the host delivered inside a block. A parameter of a
    receiving processor is set without its listeners' lock and the processor alone is told;
    any other parameter (the wrapper's own, or a processor that does not receive) is set as
    JUCE sets it, telling every listener. */
inline void set (juce::AudioProcessor& processor, juce::AudioProcessorParameter& parameter, float normalised)
{
    auto* receiver = dynamic_cast<PluginBlockParameterReceiver*> (&processor);
    const int index = parameter.getParameterIndex();
    const auto& parameters = processor.getParameters();

    if (receiver == nullptr || index < 0 || index >= parameters.size() || parameters.getUnchecked (index) != &parameter)
    {
        parameter.setValueNotifyingHost (normalised);
        return;
    }

    parameter.setValue (normalised);
    receiver->parameterChangedInBlock (index, normalised);
}
} // namespace PluginBlockParameterChange
