// Hosts create and close plug-in instances on more than one thread at once (a project that opens its
// tracks in parallel, a scan beside the UI). The instances share the plug-in's message thread and
// JUCE's set-up, which the first instance starts and which stay until the module is unloaded:
// whatever order the threads come in, both stay while any instance lives, and a later instance
// finds them running.

#include <gtest/gtest.h>

#include "vst3host/Vst3TestHost.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace instancethreads
{
using namespace Steinberg;
using vst3host::Instance;
using vst3host::steadySignal;

constexpr int blockFrames = 256;

// The host chooses the program through its queue and plays until the processor runs it: the
// processor applies it on the plug-in's message thread. False when it never does.
bool messageThreadAppliesProgram (Instance& instance, int program)
{
    Vst::ParameterInfo programInfo {};
    for (const auto& info : instance.writableParameters())
        if (vst3host::toJuceString (info.title) == "Program")
            programInfo = info;
    if (programInfo.stepCount < program)
        return false;
    instance.handler.queue (programInfo.id, (double) program / programInfo.stepCount);
    instance.process (steadySignal (0, blockFrames), blockFrames);
    return vst3host::eventually ([&] {
        instance.process (steadySignal (0, blockFrames), blockFrames, Instance::ChangeList::empty, true);
        return vst3host::savedValues (instance.getState())["currentProgram"] == juce::String (program);
    });
}

// Runs body on `count` threads released together (each waits for the others to arrive, then all
// go at once).
template <typename Body>
void together (int count, Body&& body)
{
    std::atomic<int> arrived { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back ([&] {
            ++arrived;
            while (arrived.load() < count)
                std::this_thread::yield();
            body();
        });
    for (auto& thread : threads)
        thread.join();
}

// What a host that reads a plug-in's buses and parameters does: creates the component, initialises
// it, terminates and releases it.
void openAndClose (vst3host::Handler& host)
{
    Vst::IComponent* component = nullptr;
    auto& module = vst3host::Module::get();
    ASSERT_EQ (module.getFactory()->createInstance (module.getComponentClass(), Vst::IComponent::iid, (void**) &component), kResultOk);
    ASSERT_NE (component, nullptr);
    EXPECT_EQ (component->initialize (static_cast<Vst::IHostApplication*> (&host)), kResultOk);
    EXPECT_GT (component->getBusCount (Vst::kAudio, Vst::kOutput), 0);
    component->terminate();
    component->release();
}
} // namespace instancethreads

TEST (Vst3InstanceThreads, InstancesMadeAndClosedOnSeveralThreadsAtOnceKeepTheMessageThread)
{
    using namespace instancethreads;
    constexpr int threads = 8, rounds = 16;
    {
        // An instance that lives through every round, as a track the user keeps.
        Instance kept;
        kept.process (steadySignal (0, 4 * blockFrames), blockFrames);

        vst3host::Handler host;
        for (int round = 0; round < rounds; ++round)
        {
            SCOPED_TRACE ("round " + std::to_string (round));
            together (threads, [&] { openAndClose (host); });
            // Whole instances too: component and controller, set up and playing, four at once.
            together (threads / 2, [&] {
                Instance track;
                track.process (steadySignal (0, blockFrames), blockFrames);
            });
        }

        EXPECT_TRUE (messageThreadAppliesProgram (kept, 5)) << "the kept instance's message thread no longer runs";
        EXPECT_EQ (kept.handler.restartsBlocked.load(), 0);
    }

    // Every instance is closed: the next one finds the message thread running.
    Instance next;
    next.process (steadySignal (0, 4 * blockFrames), blockFrames);
    EXPECT_TRUE (messageThreadAppliesProgram (next, 10)) << "a new instance's message thread does not run";
}
