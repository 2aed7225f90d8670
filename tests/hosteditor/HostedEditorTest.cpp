// The editor of the built VST3 bundle, opened through JUCE's VST3 hosting in a window the way a
// host opens it, resized and closed again fifty times while audio runs on another thread.

#include "support/HostEditorWindow.h"
#include "support/HostedBundle.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
[[maybe_unused]] auto* const display = ::testing::AddGlobalTestEnvironment (new qel_test::XvfbEnvironment);

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;

void settle (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormatManager& formats)
{
    auto instance = qel_test::instantiateBundle (formats, sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

// Block n of a fixed stereo test signal: a tone and seeded noise, the same on every call.
void fillBlock (juce::AudioBuffer<float>& buffer, int n)
{
    std::minstd_rand random ((unsigned) n + 7u);
    std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
    buffer.clear();
    for (int i = 0; i < blockSize; ++i)
    {
        const double t = (double) (n * blockSize + i) / sampleRate;
        buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * t));
        buffer.setSample (1, i, noise (random));
    }
}

// Renders blocks 0, 1, ... : while keepGoing holds (a few times faster than real time, like a busy
// host), else the given count as fast as possible. The two main output channels, appended.
std::vector<float> render (juce::AudioPluginInstance& instance, const std::atomic<bool>* keepGoing, int& blocks)
{
    const int channels = juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;
    int n = 0;
    for (; keepGoing != nullptr ? keepGoing->load() : n < blocks; ++n)
    {
        fillBlock (buffer, n);
        instance.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
        if (keepGoing != nullptr)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    blocks = n;
    return out;
}
} // namespace

TEST (HostedEditor, OpensAtItsSizeResizesAndClosesFiftyTimesWhileAudioRunsWithoutChangingTheAudio)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    auto instance = instantiate (formats);
    ASSERT_TRUE (instance->hasEditor());

    std::atomic<bool> running { true };
    int rendered = 0;
    std::vector<float> live;
    std::thread audio ([&] { live = render (*instance, &running, rendered); });

    // Each cycle makes a new OpenGL context, which takes most of a second under a software
    // renderer; QEL_HOSTED_EDITOR_CYCLES sets another count for a quick run.
    const int cycles = juce::SystemStats::getEnvironmentVariable ("QEL_HOSTED_EDITOR_CYCLES", "50").getIntValue();
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        auto window = std::make_unique<qel_test::HostEditorWindow> (*instance);
        auto* view = &window->getView();
        settle (2);
        EXPECT_EQ (view->getWidth(), 1024) << cycle;
        EXPECT_EQ (view->getHeight(), 576) << cycle;

        // The host asks for a larger size, then for one below the minimum, which the plug-in's size
        // limits turn back into the minimum.
        view->setSize (1100 + cycle, 640);
        settle (2);
        EXPECT_EQ (view->getWidth(), 1100 + cycle);
        view->setSize (300, 200);
        settle (2);
        EXPECT_GE (view->getWidth(), 1024);
        EXPECT_GE (view->getHeight(), 576);

        // JUCE's host side (XEmbedComponent) answers a resize of the plug-in's window with an
        // asynchronous call on its own raw pointer: a host window closed while that call is queued
        // would crash the test host, not the plug-in. The queue runs dry first.
        settle (15);
        window.reset();
        settle (2);
    }

    running = false;
    audio.join();
    settle (20);
    ASSERT_GT (rendered, cycles);
    for (const float sample : live)
        ASSERT_TRUE (std::isfinite (sample));

    // Another instance that never opened its editor renders the same blocks to the same audio.
    auto reference = instantiate (formats);
    const auto expected = render (*reference, nullptr, rendered);
    ASSERT_EQ (live.size(), expected.size());
    EXPECT_TRUE (live == expected) << "opening the editor changed the audio";

    reference.reset();
    instance.reset();
}
