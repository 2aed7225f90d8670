// A host plays blocks on its audio thread while the programs its queue chooses are applied by the
// plug-in's message thread (a program resets the parameters and may bring a new configuration, built
// aside and swapped in while blocks run) and while it loads states on a thread of its own. Run under
// ThreadSanitizer (scripts/test-tsan.sh), where a data race between these threads fails it.

#include <gtest/gtest.h>

#include "vst3host/Vst3TestHost.h"

#include <cmath>
#include <vector>

TEST (Vst3ProgramsWhilePlaying, ProgramsTheMessageThreadAppliesWhileBlocksPlayKeepTheAudioWhole)
{
    using namespace Steinberg;
    using vst3host::Instance;
    constexpr int blockFrames = 128;

    Instance instance;
    Vst::ParameterInfo programInfo {};
    for (const auto& info : instance.writableParameters())
        if (vst3host::toJuceString (info.title) == "Program")
            programInfo = info;
    ASSERT_GT (programInfo.stepCount, 1);
    const auto startState = instance.getState();

    // Each program comes with a block; real-time blocks go on (on the host's audio thread) while the
    // message thread applies it. Every few programs the host loads the state it started from on its
    // own thread, which the plug-in's message thread follows meanwhile.
    for (int program = 1; program <= programInfo.stepCount; ++program)
    {
        SCOPED_TRACE (program);
        instance.handler.queue (programInfo.id, (double) program / programInfo.stepCount);
        instance.process (vst3host::steadySignal (0, blockFrames), blockFrames);
        EXPECT_TRUE (vst3host::eventually ([&] {
            instance.process (vst3host::steadySignal (0, blockFrames), blockFrames, Instance::ChangeList::empty, true);
            return vst3host::savedValues (instance.getState())["currentProgram"] == juce::String (program);
        })) << "the message thread applies the program";
        if (program % 4 == 0)
            instance.loadPreset (startState);
    }
    EXPECT_EQ (instance.lastProcessResult, kResultOk);

    // The configuration swapped in last plays: finite, not silent.
    const auto output = instance.process (vst3host::steadySignal (0, 48000), blockFrames);
    double energy = 0.0;
    bool finite = true;
    for (const auto& channel : output)
        for (const float sample : channel)
        {
            finite = finite && std::isfinite (sample);
            energy += (double) sample * sample;
        }
    EXPECT_TRUE (finite);
    EXPECT_GT (energy, 0.0);
}
