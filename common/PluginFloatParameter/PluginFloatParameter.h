#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** A host's float parameter whose range may change while the instance runs (a range that ends at
    a budget the host or a state sets).

    Hosts read a parameter through its range on any thread at any time (its normalised value, a
    value's text, a text's value, on their GUI threads; the audio thread sets values through it),
    while the range changes on the thread that loads a state or prepares the processor. A range is
    floats and functions: rewritten in place, a reader could meet half of the old range and half of
    the new, or a function being replaced. So the range a reader sees is one published object that
    never changes: a change publishes a new one whole (an atomic pointer swap), and every range
    published is kept until the parameter goes, so that a reader still holding an older one never
    meets freed memory. Reading takes no lock and allocates nothing (the audio thread reads it).

    The base class's public `range` is the range the parameter was made with, and stays so: read
    the range through getNormalisableRange(), and change it through publishRange() only.

    Threads: getNormalisableRange on any thread; publishRange on any thread, one at a time or not
    (publishers take a lock of their own that no reader takes). */
class PluginFloatParameter : public juce::AudioParameterFloat
{
public:
    PluginFloatParameter (const juce::ParameterID& id, const juce::String& name, const juce::NormalisableRange<float>& initialRange,
                          float defaultValue, const juce::AudioParameterFloatAttributes& attributes = {})
        : juce::AudioParameterFloat (id, name, initialRange, defaultValue, attributes)
    {
        published.push_back (std::make_unique<const juce::NormalisableRange<float>> (initialRange));
        current.store (published.back().get(), std::memory_order_release);
    }

    /** Sets the value and tells the host, as juce::AudioParameterFloat's assignment does. */
    PluginFloatParameter& operator= (float newValue)
    {
        juce::AudioParameterFloat::operator= (newValue);
        return *this;
    }

    /** The range published last; the object stays as it is for as long as the parameter lives. */
    const juce::NormalisableRange<float>& getNormalisableRange() const override
    {
        return *current.load (std::memory_order_acquire);
    }

    /** Publishes a new range, whole: readers from here on see it, readers under way keep the one
        they took. */
    void publishRange (const juce::NormalisableRange<float>& range)
    {
        auto next = std::make_unique<const juce::NormalisableRange<float>> (range);
        const std::lock_guard<std::mutex> lock (publishing);
        current.store (next.get(), std::memory_order_release);
        published.push_back (std::move (next));
    }

    /** How many ranges the parameter keeps (the first and each one published since). */
    size_t rangesKept() const
    {
        const std::lock_guard<std::mutex> lock (publishing);
        return published.size();
    }

private:
    mutable std::mutex publishing;
    std::vector<std::unique_ptr<const juce::NormalisableRange<float>>> published;
    std::atomic<const juce::NormalisableRange<float>*> current { nullptr };
};
