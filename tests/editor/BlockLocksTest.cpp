// A block takes no lock of JUCE's, editor open or not: not the message manager's thread check, not a
// parameter's listener lock, not any other. Every lock attempt inside a block is counted, whether or
// not another thread held the lock at that moment, so the check does not depend on the race it guards
// against.

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "PluginBlockParameterChange/PluginBlockParameterChange.h"
#include "PluginBlockScope/PluginBlockScope.h"
#include "support/CodeSymbols.h"
#include "support/HostEditorWindow.h"
#include "support/LockCounter.h"
#include "support/ProcessorState.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>

QEL_DEFINE_LOCK_COUNTER()

namespace block_locks
{
using F = PluginParamFloat;
using B = PluginParamBool;

constexpr double rate = 48000.0;
constexpr int blockSize = 128;
constexpr int blocks = 1000;

// A transport that stands, stopped, at one second.
struct StoppedPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (48000);
        info.setIsPlaying (false);
        info.setBpm (120.0);
        return info;
    }
};

// What the blocks of a run locked: every attempt, and those on locks the engine owns and lets its
// blocks take (its processing mutex for the block, the history, snapshot and state locks only
// tried), told apart.
struct Locks
{
    qel_test::LockTally all;
    int engineOwn = 0; // attempts and tries on the engine's own block locks
    int others = 0;    // every other attempt or try
    std::string sites; // the other sites, described
};

} // namespace block_locks

using namespace block_locks;

// The editor is open in a host window and draws, the transport is stopped, the user drags "Output
// Gain" on the message thread, the host sets "Contour weight" from a thread of its own, and every
// block brings the host's automation (as the VST3 wrapper applies it, inside the block): "Output
// Gain" each block, "Contour weight", "Bypass" and a snapshot switch now and then. No block takes or
// tries any lock but the engine's own block locks.
TEST (BlockLocks, NoBlockTakesALockOfJucesWithTheEditorOpenAndEditsFromOtherThreads)
{
    if (! QEL_LOCK_COUNTER_AVAILABLE)
        GTEST_SKIP() << "lock counting needs glibc's own lock functions";
    if (! qel_test::readyForWindows())
        GTEST_SKIP() << "the editor needs a display";
    const juce::ScopedJuceInitialiser_GUI gui;

    auto processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId);
    StoppedPlayHead head;
    processor->setPlayHead (&head);
    prepareAsHost (*processor, rate, blockSize);
    auto& gain = *processor->getHostFloatParameter ((int) F::outputGain);
    auto& weight = *processor->getHostFloatParameter ((int) F::contourWeight);
    auto& bypass = *processor->getHostBoolParameter ((int) B::bypass);
    auto& snapshot = *processor->getHostBoolParameter ((int) B::snapshotEnableOut);
    auto editor = std::make_unique<qel_test::HostEditorWindow> (*processor);

    auto& engine = processor->getLoudness();
    const std::set<const void*> engineOwn { &engine.processingMutex, &engine.historyMutex, &engine.snapshotMutex,
                                            &processor->getStateLock() };

    std::atomic<int> played { 0 }, messageEdits { 0 };
    std::atomic<bool> done { false };
    Locks locks;

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        juce::Random random (77);
        for (int n = 0; n < blocks; ++n)
        {
            // Each block after an edit of the message thread, so that the two meet all through the run.
            const int edits = messageEdits.load();
            qel_test::waitUntil ([&] { return messageEdits.load() > edits || done.load(); });
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
            {
                const PluginBlockScope block;
                const qel_test::CountLocks counter;
                PluginBlockParameterChange::set (*processor, gain, n % 2 == 0 ? 0.55f : 0.45f);
                if (n % 8 == 0)
                    PluginBlockParameterChange::set (*processor, weight, (n / 8) % 2 == 0 ? 0.7f : 0.3f);
                if (n % 64 == 0)
                    PluginBlockParameterChange::set (*processor, bypass, (n / 64) % 2 == 0 ? 1.0f : 0.0f);
                if (n % 100 == 50)
                    PluginBlockParameterChange::set (*processor, snapshot, (n / 100) % 2 == 0 ? 1.0f : 0.0f);
                processor->processBlock (buffer, midi);
                qel_test::mergeLockTally (locks.all, counter.tally());
            }
            played.store (n + 1);
        }
        done.store (true);
    });

    // The host's own thread, as a host sets a parameter from its user interface.
    std::thread host ([&] {
        for (int i = 0; ! done.load(); ++i)
        {
            weight.setValueNotifyingHost (i % 2 == 0 ? 0.6f : 0.4f);
            std::this_thread::yield();
        }
    });

    // The user drags "Output Gain" in the editor, on the message thread, while its frames draw.
    gain.beginChangeGesture();
    for (int i = 0; ! done.load(); ++i)
    {
        gain.setValueNotifyingHost (0.3f + 0.001f * (float) (i % 200));
        messageEdits.fetch_add (1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    gain.endChangeGesture();
    audio.join();
    host.join();
    editor.reset();
    processor->setPlayHead (nullptr);

    qel_test::LockTally others;
    for (int i = 0; i < locks.all.numSites; ++i)
    {
        const auto& site = locks.all.sites[(std::size_t) i];
        if (engineOwn.count (site.lock) != 0)
            locks.engineOwn += site.count;
        else
            others.sites[(std::size_t) others.numSites++] = site;
    }
    qel_test::CodeSymbols symbols;
    locks.sites = qel_test::describeLockSites (others, [&symbols] (const void* caller) { return symbols.describe (caller); });
    // Sites beyond the tally's room count as others.
    locks.others = locks.all.attempts + locks.all.tries - locks.engineOwn;
    std::cout << played.load() << " blocks: " << locks.all.attempts << " lock attempts, " << locks.all.tries << " tries, "
              << locks.all.contended << " contended; " << locks.engineOwn << " on the engine's own block locks, " << locks.others
              << " on others" << std::endl;
    EXPECT_EQ (played.load(), blocks);
    EXPECT_GT (locks.engineOwn, 0) << "the count sees the locks of the blocks";
    EXPECT_EQ (locks.others, 0) << "locks taken or tried inside blocks:\n"
                                << locks.sites;
}
