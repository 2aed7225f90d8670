// The built VST3 bundle's process call, through the VST3 interfaces, as a host's audio thread makes
// it: it never waits on a lock of JUCE's (the wrapper's, the parameters', the message manager's),
// whatever the host and the user do on other threads, and the processor's own changes of its
// parameters still reach the host with the block. Every lock attempt inside the call is counted,
// contended or not, and named by the function that made it.

#include <gtest/gtest.h>

#include "vst3host/Vst3TestHost.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "support/CodeSymbols.h"
#include "support/LockCounter.h"

#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

QEL_DEFINE_LOCK_COUNTER()

namespace vst3_block_locks
{
using namespace Steinberg;
using vst3host::AudioBuses;
using vst3host::Changes;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int blocks = 1500;
constexpr Vst::ParamID programParameter = 0x70727374; // the wrapper's program parameter ('prst')

// The host's id of a parameter of the bundle, and its index among the hosted parameters.
struct HostedParameter
{
    Vst::ParamID id = 0;
    juce::AudioProcessorParameter* parameter = nullptr;
};

HostedParameter hostedParameterOf (juce::AudioPluginInstance& hosted, const juce::String& paramId)
{
    LoudnessAudioProcessor local (PluginAudioProcessor::defaultProductId);
    for (auto* p : local.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->paramID == paramId)
            if (auto* h = dynamic_cast<juce::HostedAudioProcessorParameter*> (hosted.getParameters()[p->getParameterIndex()]))
                return { (Vst::ParamID) h->getParameterID().getLargeIntValue(), h };
    throw std::runtime_error ("no parameter " + paramId.toStdString());
}

// A demangled function's qualified name: without its parameters and, for a template, without the
// return type in front ("void juce::X::f<float>(int)" is juce::X::f<float>).
std::string qualifiedNameOf (const std::string& function)
{
    int depth = 0;
    std::size_t start = 0, end = function.size();
    for (std::size_t i = 0; i < function.size(); ++i)
    {
        const char c = function[i];
        depth += c == '<' ? 1 : c == '>' ? -1
                                         : 0;
        if (depth == 0 && c == ' ')
            start = i + 1;
        if (depth == 0 && c == '(')
        {
            end = i;
            break;
        }
    }
    return function.substr (start, end - start);
}

// Code of the plug-in's own (not JUCE's, the VST3 SDK's or the standard library's).
bool isProductCode (const std::string& function)
{
    const auto name = qualifiedNameOf (function);
    for (const char* library : { "juce::", "Steinberg::", "std::", "__gnu_cxx::" })
        if (name.rfind (library, 0) == 0)
            return false;
    return ! name.empty();
}

// The transport stands; every block brings the host's automation of "Output Gain", now and then of
// "Contour weight", "Bypass" and the program; the user drags "Output Gain" on the message thread and
// the host sets "Contour weight" from a thread of its own. Inside the bundle no process call takes a
// lock of JUCE's that can wait, and the only one it tries is the processor's callback lock (a block
// that finds it held plays silence, as a suspended processor's block does). The processor's own
// output, "Gain reduction", reaches the host with the blocks, at the value the processor holds.
TEST (Vst3BlockLocks, AProcessCallNeverWaitsOnALockOfJuces)
{
    if (! QEL_LOCK_COUNTER_AVAILABLE)
        GTEST_SKIP() << "lock counting needs glibc's own lock functions";
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile (found, QEL_VST3_BUNDLE);
    ASSERT_EQ (found.size(), 1);
    juce::String error;
    auto hosted = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    ASSERT_NE (hosted, nullptr) << error;
    hosted->prepareToPlay (sampleRate, blockSize);

    auto* component = static_cast<Vst::IComponent*> (hosted->getPlatformSpecificData());
    ASSERT_NE (component, nullptr);
    Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor), kResultOk);

    const auto gain = hostedParameterOf (*hosted, "outputGain");
    const auto weight = hostedParameterOf (*hosted, "contourWeight");
    const auto bypass = hostedParameterOf (*hosted, "bypass");
    const auto reduction = hostedParameterOf (*hosted, "gainReduction");
    const int programs = hosted->getNumPrograms();
    ASSERT_GT (programs, 2);

    AudioBuses audio (*component, blockSize);
    std::atomic<bool> done { false };
    qel_test::LockTally locks;
    int reductionReports = 0;
    Vst::ParamValue lastReduction = -1.0;

    std::thread audioThread ([&] {
        Vst::ProcessContext context {};
        context.sampleRate = sampleRate;
        context.state = 0; // stopped
        context.projectTimeSamples = 48000;
        juce::Random random (5);
        for (int n = 0; n < blocks; ++n)
        {
            for (auto& channel : audio.channelData[0][0])
                for (auto& sample : channel)
                    sample = 0.3f * (random.nextFloat() * 2.0f - 1.0f);

            Changes input, output;
            int32 index = 0, point = 0;
            input.addParameterData (gain.id, index)->addPoint (0, n % 2 == 0 ? 0.55 : 0.45, point);
            if (n % 8 == 0)
                input.addParameterData (weight.id, index)->addPoint (0, (n / 8) % 2 == 0 ? 0.7 : 0.3, point);
            if (n % 64 == 0)
                input.addParameterData (bypass.id, index)->addPoint (0, (n / 64) % 2 == 0 ? 1.0 : 0.0, point);
            if (n % 300 == 150)
                input.addParameterData (programParameter, index)->addPoint (0, (double) (1 + (n / 300) % 2) / (programs - 1), point);

            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = (int32) audio.buses[0].size();
            data.numOutputs = (int32) audio.buses[1].size();
            data.inputs = audio.buses[0].data();
            data.outputs = audio.buses[1].data();
            data.inputParameterChanges = &input;
            data.outputParameterChanges = &output;
            data.processContext = &context;
            {
                const qel_test::CountLocks counter;
                processor->process (data);
            }
            qel_test::mergeLockTally (locks, qel_test::lockTally);

            if (auto* queue = output.find (reduction.id); queue != nullptr && queue->getPointCount() > 0)
            {
                int32 offset = 0;
                queue->getPoint (queue->getPointCount() - 1, offset, lastReduction);
                ++reductionReports;
            }
        }
        done.store (true);
    });

    // The host's own thread, as a host sets a parameter from its user interface.
    std::thread hostThread ([&] {
        for (int i = 0; ! done.load(); ++i)
        {
            weight.parameter->setValueNotifyingHost (i % 2 == 0 ? 0.6f : 0.4f);
            std::this_thread::yield();
        }
    });

    // The user drags "Output Gain" on the message thread, which also runs the plug-in's timers.
    for (int i = 0; ! done.load(); ++i)
    {
        gain.parameter->setValueNotifyingHost (0.3f + 0.001f * (float) (i % 200));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    audioThread.join();
    hostThread.join();

    // Every site inside the bundle, by the function that took or tried the lock.
    qel_test::CodeSymbols symbols;
    const std::string bundle = juce::File (QEL_VST3_BUNDLE).getFileNameWithoutExtension().toStdString() + ".so";
    int othersWaiting = 0, callbackTries = 0, productOwn = 0;
    std::string sites;
    for (int i = 0; i < locks.numSites; ++i)
    {
        const auto& site = locks.sites[(std::size_t) i];
        const auto place = symbols.placeOf (site.caller);
        if (juce::File (place.module).getFileName().toStdString() != bundle)
            continue; // the host's own
        const bool isTry = std::string (site.what).find ("try") != std::string::npos;
        const std::string line = std::string (site.what) + " x" + std::to_string (site.count) + " (" + std::to_string (site.contended)
                                 + " contended) from " + (place.function.empty() ? "?" : place.function);
        sites += "  " + line + "\n";
        if (isProductCode (place.function))
            productOwn += site.count;
        else if (isTry && qualifiedNameOf (place.function) == "juce::CriticalSection::tryEnter")
            callbackTries += site.count;
        else
            othersWaiting += site.count;
    }
    std::cout << blocks << " process calls: " << locks.attempts << " lock attempts, " << locks.tries << " tries, " << locks.contended
              << " contended in all; inside the bundle:\n"
              << sites << "gain reduction reported in " << reductionReports << " blocks" << std::endl;

    EXPECT_LT (locks.numSites, qel_test::LockTally::maximumSites) << "more sites than the tally holds";
    EXPECT_GT (productOwn, 0) << "the count sees the bundle's own locks";
    EXPECT_EQ (othersWaiting, 0) << "locks of JUCE's (or a library's) inside the process call:\n"
                                 << sites;
    EXPECT_LE (callbackTries, blocks) << "the callback lock, tried once a block";

    // The processor's own output reached the host with the blocks.
    EXPECT_GT (reductionReports, 0);
    EXPECT_GE (lastReduction, 0.0);
    EXPECT_LE (lastReduction, 1.0);
    processor->release();
}
} // namespace vst3_block_locks
