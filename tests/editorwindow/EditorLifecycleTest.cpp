// The editor opened in a real window and closed again while audio runs on another thread, as a
// host does: nothing crashes, each window gets its OpenGL frames, and the audio is the same as with
// no editor at all. A program of its own: opening windows marks the process as an application,
// which the keyboard shortcuts of the plug-in's editor must not see.

#include "../editor/EditorFixture.h"

#include "../support/XvfbDisplay.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
[[maybe_unused]] auto* const display = ::testing::AddGlobalTestEnvironment (new qel_test::XvfbEnvironment);

constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

// Block n of a fixed test signal: a tone with a little noise, the same on every call.
void fillBlock (juce::AudioBuffer<float>& buffer, int n)
{
    std::minstd_rand noise ((unsigned) n + 1u);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = (double) (n * blockSize + i) / sampleRate;
            const float tone = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * ch) * t);
            buffer.setSample (ch, i, tone + 0.01f * ((float) noise() / (float) noise.max() - 0.5f));
        }
}

// Renders blocks 0, 1, ... until keepGoing goes false, a few times faster than real time like a
// busy host; without keepGoing, the given number of blocks as fast as possible.
std::vector<float> render (LoudnessAudioProcessor& p, int blocks, std::atomic<bool>* keepGoing, int* rendered)
{
    juce::AudioBuffer<float> buffer (juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;
    int n = 0;
    for (; keepGoing != nullptr ? keepGoing->load() : n < blocks; ++n)
    {
        fillBlock (buffer, n);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
        if (keepGoing != nullptr)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    if (rendered != nullptr)
        *rendered = n;
    return out;
}
} // namespace

TEST_F (EditorFixture, OpenedAndClosedTwentyTimesInAWindowWhileAudioRunsWithoutChangingTheAudio)
{
    editor.reset();
    processor->prepareToPlay (sampleRate, blockSize);

    std::atomic<bool> running { true };
    int rendered = 0;
    std::vector<float> live;
    std::thread audio ([&] { live = render (*processor, 0, &running, &rendered); });

    std::int64_t frames = 0;
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        openEditor();
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        EXPECT_EQ (editor->getWidth(), LoudnessAudioProcessorEditor::minimumWidth);
        EXPECT_EQ (editor->getHeight(), LoudnessAudioProcessorEditor::minimumHeight);
        settle (40);
        // The first context of the run can take seconds to come up on a busy machine (software
        // OpenGL): wait for its first frame once, so that the count below is not a race.
        for (int wait = 0; cycle == 0 && wait < 500 && editor->getFrameCount() == 0; ++wait)
            settle (20);

        // Odd sizes, as validators try; a resize through the size limits (host wrappers and the
        // corner resizer) never goes below the minimum.
        editor->setSize (1111 + cycle, 640 + cycle);
        settle (10);
        EXPECT_EQ (editor->getWidth(), 1111 + cycle);
        editor->setBoundsConstrained ({ 0, 0, 300, 200 });
        EXPECT_EQ (editor->getWidth(), LoudnessAudioProcessorEditor::minimumWidth);
        editor->setSize (LoudnessAudioProcessorEditor::minimumWidth, LoudnessAudioProcessorEditor::minimumHeight);
        settle (10);

        frames += editor->getFrameCount();
        editor.reset();
        EXPECT_EQ (processor->getNumOpenEditors(), 0);
    }
    running = false;
    audio.join();
    settle (20);

    EXPECT_GT (frames, 0) << "the OpenGL context never drew a frame";
    ASSERT_GT (rendered, 20);

    for (const float sample : live)
        ASSERT_TRUE (std::isfinite (sample));

    // A second instance that never had an editor renders the same blocks to the same audio.
    LoudnessAudioProcessor reference (PluginAudioProcessor::defaultProductId);
    reference.prepareToPlay (sampleRate, blockSize);
    const auto expected = render (reference, rendered, nullptr, nullptr);
    ASSERT_EQ (live.size(), expected.size());
    EXPECT_TRUE (live == expected) << "the editor changed the audio";
}

TEST_F (EditorFixture, TheColourButtonsOpenPickersThatWriteTheirColourAndCloseWithTheEditor)
{
    engine().setPreferDark (false);
    settle (30);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    settle (30);

    auto& pickers = standard().getColourPickers();
    auto* normal = standard().getColourButton (1);
    ASSERT_NE (normal, nullptr);
    normal->triggerClick();
    settle (30);
    ASSERT_EQ (pickers.getNumOpenPickers(), 1);

    // The selector of the normal colour writes the normal colour's three parameters only.
    juce::ColourSelector* selector = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && selector == nullptr; ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)))
            for (auto* child : box->getChildren())
                if (auto* s = dynamic_cast<juce::ColourSelector*> (child))
                    selector = s;
    ASSERT_NE (selector, nullptr);
    const float sourceRed = engine().getFloat (PluginParamFloat::sourceR);
    selector->setCurrentColour (juce::Colour (10, 20, 30));
    settle (30);
    EXPECT_FLOAT_EQ (engine().getFloat (PluginParamFloat::normalR), 10.0f);
    EXPECT_FLOAT_EQ (engine().getFloat (PluginParamFloat::normalG), 20.0f);
    EXPECT_FLOAT_EQ (engine().getFloat (PluginParamFloat::normalB), 30.0f);
    EXPECT_FLOAT_EQ (engine().getFloat (PluginParamFloat::sourceR), sourceRed);

    // Closing the editor with the picker open closes the picker; a later change reaches nothing.
    editor.reset();
    settle (30);
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        EXPECT_EQ (dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)), nullptr);
}
