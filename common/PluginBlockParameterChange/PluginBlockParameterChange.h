#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** A processor that takes the host's parameter changes inside a block directly, instead of
    through the parameters' listeners.

    JUCE tells a parameter's listeners while it holds a lock of that parameter, and the message
    thread holds it for as long as its own listeners of that parameter run (the processor's undo
    step, the editor's controls): a block that told the listeners itself would wait for that work,
    and would run the editor's listeners on the audio thread. So inside a block the VST3 wrapper
    sets the value and tells only the processor, here (PluginBlockParameterChange::set); the
    editor's controls read the new value when they next poll.

    The other way round, a change the processor makes to its own parameter inside a block (an
    output such as a meter value, or a value the store keeps other than the one the parameter held)
    sets the value the same way and goes to the host through the block report the wrapper installs
    (PluginBlockParameterChange::report), as JUCE passes changes made off the message thread: with
    the block, as an output parameter change. */
class PluginBlockParameterReport
{
public:
    virtual ~PluginBlockParameterReport() = default;

    /** The processor set its parameter at that index to the normalised value inside a block: the
        host hears of it with the block. Must neither wait, allocate nor post. */
    virtual void parameterSetInBlock (int parameterIndex, float normalised) noexcept = 0;
};

class PluginBlockParameterReceiver
{
public:
    virtual ~PluginBlockParameterReceiver() = default;

    /** The processor's parameter at that index now holds the normalised value. Inside a block:
        must neither wait, allocate nor post. */
    virtual void parameterChangedInBlock (int parameterIndex, float normalised) = 0;

    /** Where the processor's own changes inside a block go: the wrapper's report, set before the
        first block and cleared before the wrapper goes; none tells nobody but the processor. */
    void setBlockParameterReport (PluginBlockParameterReport* report) noexcept { blockReport.store (report, std::memory_order_release); }
    PluginBlockParameterReport* getBlockParameterReport() const noexcept { return blockReport.load (std::memory_order_acquire); }

private:
    std::atomic<PluginBlockParameterReport*> blockReport { nullptr };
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

/** Passes a change the processor made to its own parameter inside a block, its value already set,
    to the host's block report, if the processor has one. */
inline void report (juce::AudioProcessor& processor, int parameterIndex, float normalised) noexcept
{
    if (auto* receiver = dynamic_cast<PluginBlockParameterReceiver*> (&processor))
        if (auto* blockReport = receiver->getBlockParameterReport())
            blockReport->parameterSetInBlock (parameterIndex, normalised);
}
} // namespace PluginBlockParameterChange
