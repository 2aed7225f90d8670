// The processor pushes store changes into its host parameters on several threads at once (the message
// thread, host threads, blocks): each change comes back to the store with the source of the thread that
// made it.

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "support/WaitLimit.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Holds the thread that sets a host parameter inside that set, until released.
struct HoldInsideTheSet final : juce::AudioProcessorParameter::Listener
{
    std::atomic<bool> inside { false }, released { false };

    void parameterValueChanged (int, float) override
    {
        inside = true;
        while (! released.load())
            std::this_thread::yield();
    }
    void parameterGestureChanged (int, bool) override {}
};

// The source the store hears with every float change, by index.
struct SourcesHeard final : PluginParamsListener
{
    std::mutex mutex;
    std::vector<std::pair<int, bool>> heard;

    void paramFloatChanged (int index, bool changeSource, float, float) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        heard.emplace_back (index, changeSource);
    }
};
} // namespace

// While one thread pushes a change of its own (source true) into a host parameter, a host's write of
// another parameter on another thread is the host's (source false), in either order of the two sources.
TEST (ChangeSourceThreads, AHostWriteBesideAPushOnAnotherThreadKeepsItsOwnSource)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    constexpr int pushed = static_cast<int> (PluginParamFloat::referenceSPL);
    constexpr int written = static_cast<int> (PluginParamFloat::outputGainV2);

    for (const bool pushedSource : { true, false })
    {
        SCOPED_TRACE (pushedSource ? "pushed as the program's own change" : "pushed as a user edit");
        LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
        PluginParams& store = p.getLoudness();
        juce::AudioProcessorParameter* pushedParameter = p.getHostFloatParameter (pushed);
        juce::AudioProcessorParameter* writtenParameter = p.getHostFloatParameter (written);
        ASSERT_NE (pushedParameter, nullptr);
        ASSERT_NE (writtenParameter, nullptr);

        HoldInsideTheSet hold;
        pushedParameter->addListener (&hold);
        SourcesHeard sources;
        store.addListener (&sources);

        const float pushedValue = store.getFloat (pushed) + 3.0f;
        std::thread pusher ([&] { p.setHostFloat (pushed, pushedValue, pushedSource); });
        ASSERT_TRUE (qel_test::waitUntil ([&] { return hold.inside.load(); }));

        // The host's write, made and heard while the push is still inside its set.
        const float writtenNormalised = writtenParameter->getValue() < 0.5f ? 0.75f : 0.25f;
        std::thread host ([&] { writtenParameter->setValueNotifyingHost (writtenNormalised); });
        host.join();
        hold.released = true;
        pusher.join();

        pushedParameter->removeListener (&hold);
        store.removeListener (&sources);

        int writtenHeard = 0, pushedHeard = 0;
        for (const auto& [index, source] : sources.heard)
        {
            if (index == written)
            {
                ++writtenHeard;
                EXPECT_FALSE (source) << "the host's write took the source of the push on the other thread";
            }
            else if (index == pushed)
            {
                ++pushedHeard;
                EXPECT_EQ (source, pushedSource) << "the push came back with another source";
            }
        }
        EXPECT_EQ (writtenHeard, 1);
        EXPECT_EQ (pushedHeard, 1);
    }
}
