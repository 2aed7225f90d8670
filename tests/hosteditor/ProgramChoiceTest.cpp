// A program chosen again after an edit, through JUCE's VST3 hosting (which writes the program into
// the controller and sends it with the next block), with the plug-in's editor open and closed: the
// editor matches the values against the presets on every change and shows the match, which is no
// choice of the host's.

#include "support/HostEditorWindow.h"
#include "support/HostedBundle.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace programchoice
{
constexpr double hostRate = 48000.0;
constexpr int hostBlock = 480;

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}

// A host that plays a block and lets its message thread run, over and over: until the condition
// holds for a few turns in a row (true), or long after it should have (false).
struct PlayingHost
{
    explicit PlayingHost (juce::AudioPluginInstance& p) : instance (p) {}

    void turn()
    {
        buffer.clear();
        for (int i = 0; i < hostBlock; ++i)
            buffer.setSample (0, i, 0.25f * (float) std::sin (0.13 * (double) (n * hostBlock + i)));
        ++n;
        instance.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    bool settles (const std::function<bool()>& holds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        for (int heldFor = 0; heldFor < 8;)
        {
            turn();
            heldFor = holds() ? heldFor + 1 : 0;
            if (heldFor == 0 && std::chrono::steady_clock::now() > end)
                return false;
        }
        return true;
    }

    void turns (int count)
    {
        for (int i = 0; i < count; ++i)
            turn();
    }

    juce::AudioPluginInstance& instance;
    juce::AudioBuffer<float> buffer { juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), hostBlock };
    juce::MidiBuffer midi;
    int n = 0;
};
} // namespace programchoice

// Program 10, Contour weight edited, program 10 chosen again: the edit stays, the host's program
// control and the saved state name program 10, and a reopened instance shows program 10 with the
// edit, whether the editor is open or not.
TEST (HostedProgramChoice, TheCurrentProgramChosenAgainAfterAnEditChangesNothingWithTheEditorOpenOrClosed)
{
    using namespace programchoice;
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    for (const bool editorOpen : { false, true })
    {
        SCOPED_TRACE (editorOpen ? "the editor open" : "the editor closed");
        auto instance = qel_test::instantiateBundle (formats, hostRate, hostBlock);
        instance->prepareToPlay (hostRate, hostBlock);
        auto* program = parameterNamed (*instance, "Program");
        auto* contour = parameterNamed (*instance, "Contour weight");
        ASSERT_NE (program, nullptr);
        ASSERT_NE (contour, nullptr);
        const int programs = instance->getNumPrograms();
        ASSERT_GT (programs, 10);
        const auto choose = [&] (int k) { program->setValueNotifyingHost ((float) k / (float) (programs - 1)); };

        std::unique_ptr<qel_test::HostEditorWindow> window;
        if (editorOpen)
            window = std::make_unique<qel_test::HostEditorWindow> (*instance);
        PlayingHost host (*instance);
        host.turns (4);

        choose (10);
        ASSERT_TRUE (host.settles ([&] { return instance->getCurrentProgram() == 10; }));
        host.turns (8);
        const float programsWeight = contour->getValue();
        const float edited = programsWeight > 0.5f ? 0.2f : 0.8f;

        contour->setValueNotifyingHost (edited);
        ASSERT_TRUE (host.settles ([&] { return std::abs (contour->getValue() - edited) < 1.0e-3f; }));

        choose (10);
        const bool kept = host.settles ([&] {
            return std::abs (contour->getValue() - edited) < 1.0e-3f && instance->getCurrentProgram() == 10;
        });
        EXPECT_TRUE (kept) << "Contour weight " << contour->getValue() << " (edited " << edited << ", the program's "
                           << programsWeight << "), program " << instance->getCurrentProgram();

        juce::MemoryBlock saved;
        instance->getStateInformation (saved);
        window.reset();
        instance.reset();

        auto reopened = qel_test::instantiateBundle (formats, hostRate, hostBlock);
        reopened->prepareToPlay (hostRate, hostBlock);
        std::unique_ptr<qel_test::HostEditorWindow> reopenedWindow;
        if (editorOpen)
            reopenedWindow = std::make_unique<qel_test::HostEditorWindow> (*reopened);
        reopened->setStateInformation (saved.getData(), (int) saved.getSize());
        auto* reopenedContour = parameterNamed (*reopened, "Contour weight");
        ASSERT_NE (reopenedContour, nullptr);
        PlayingHost again (*reopened);
        EXPECT_TRUE (again.settles ([&] {
            return reopened->getCurrentProgram() == 10 && std::abs (reopenedContour->getValue() - edited) < 1.0e-3f;
        })) << "reopened: program "
            << reopened->getCurrentProgram() << " (" << reopened->getProgramName (reopened->getCurrentProgram())
            << "), Contour weight " << reopenedContour->getValue();
        reopenedWindow.reset();
        reopened.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}
