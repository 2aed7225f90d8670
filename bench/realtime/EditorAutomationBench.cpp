// The audio thread while the editor is open and the host and the user change parameters: a processor
// prepared at 48 kHz for 128-frame blocks plays stereo noise at the pace of real time on an audio
// thread of its own (SCHED_FIFO where the system allows it) while its editor shows in a host window
// and draws its frames (needs a display: run under xvfb-run). The host's changes reach the processor
// inside the block, before its processing, as the VST3 wrapper applies a host's queue
// (PluginBlockParameterChange::set). After 1 s of settling, 8 s are measured:
//
// - snapshotSwitches (case 0): every 300 ms a block switches one of "Enable Source/Target/Output
//   Snapshot" (in turn, on and off), as host automation does, while the editor draws the spectra;
// - automation (case 1): every 20 ms a block brings a new "Output Gain" and flips "Bypass";
// - messageEdits (case 2): the message thread edits "Output Gain" every millisecond, as the editor's
//   slider does, while every block brings the host's change of the same parameter.
//
// The blocks counted are those of the measured seconds. Counters: blocks, waited (blocks in which the audio thread went to sleep: voluntary context
// switches, a lock it waited for), waited_change (of the blocks that carried a change), worst_us
// (wall time of the worst block), worst_cpu_us, budget_us, over_budget, allocations (on the audio
// thread inside the blocks), allocating_blocks and allocations_per_block; lock_attempts, lock_tries
// and contended_locks (every lock the blocks took or tried, and those that found the lock held by
// another thread, whether or not the block then went to sleep), contended_blocks, and other_locks /
// other_contended: those not on the engine's own block locks (its processing mutex, and the history,
// snapshot and state locks it only tries), JUCE's among them. The sites of other locks go to
// standard error.

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "PluginBlockParameterChange/PluginBlockParameterChange.h"
#include "support/CodeSymbols.h"
#include "support/HostEditorWindow.h"
#include "support/LockCounter.h"
#include "support/PacedAudioThread.h"
#include "support/ProcessorState.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

QEL_DEFINE_ALLOCATION_COUNTER()
QEL_DEFINE_LOCK_COUNTER()

namespace
{
using F = PluginParamFloat;
using B = PluginParamBool;

constexpr double rate = 48000.0;
constexpr int block = 128;
constexpr double settleSeconds = 1.0;
constexpr double measuredSeconds = 8.0;

enum Case
{
    snapshotSwitches = 0,
    automation = 1,
    messageEdits = 2
};

// The host's change of one of the processor's parameters inside a block.
void hostChange (juce::AudioProcessor& processor, juce::AudioProcessorParameter& parameter, float normalised)
{
    PluginBlockParameterChange::set (processor, parameter, normalised);
}

void editorOpenAutomation (benchmark::State& state)
{
    if (! qel_test::readyForWindows())
    {
        state.SkipWithError ("the editor needs a display: run under xvfb-run");
        return;
    }
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto which = static_cast<Case> (state.range (0));
    const double budget = block / rate;
    const auto noise = qel_test::stereoNoise (static_cast<int> (rate));
    const auto blocksPer = [] (double seconds) { return static_cast<std::size_t> (seconds * rate / block + 0.5); };

    for (auto _ : state)
    {
        auto processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId);
        prepareAsHost (*processor, rate, block);
        auto& gain = *processor->getHostFloatParameter ((int) F::outputGain);
        auto& bypass = *processor->getHostBoolParameter ((int) B::bypass);
        juce::AudioParameterBool* snapshots[] = { processor->getHostBoolParameter ((int) B::snapshotEnableSrc),
                                                  processor->getHostBoolParameter ((int) B::snapshotEnableTrg),
                                                  processor->getHostBoolParameter ((int) B::snapshotEnableOut) };
        auto editor = std::make_unique<qel_test::HostEditorWindow> (*processor);

        // Which blocks carry a change: audio thread only, read after it stopped. The changes start
        // with the measured seconds.
        std::vector<char> carries (blocksPer (settleSeconds + measuredSeconds + 2.0), 0);
        std::atomic<bool> measuring { false };
        const auto step = [&, which] (std::size_t n) {
            if (n >= carries.size() || ! measuring.load (std::memory_order_relaxed))
                return;
            switch (which)
            {
                case snapshotSwitches:
                    if (n % blocksPer (0.3) == 0)
                    {
                        auto& target = *snapshots[(n / blocksPer (0.3)) % 3];
                        hostChange (*processor, target, target.get() ? 0.0f : 1.0f);
                        carries[n] = 1;
                    }
                    break;
                case automation:
                    if (n % blocksPer (0.02) == 0)
                    {
                        hostChange (*processor, gain, (n / blocksPer (0.02)) % 2 == 0 ? 0.6f : 0.4f);
                        hostChange (*processor, bypass, bypass.get() ? 0.0f : 1.0f);
                        carries[n] = 1;
                    }
                    break;
                case messageEdits:
                    hostChange (*processor, gain, n % 2 == 0 ? 0.55f : 0.45f);
                    carries[n] = 1;
                    break;
            }
        };

        std::vector<qel_test::StagedBlockRecord> records;
        qel_test::LockTally lockSites;
        {
            qel_test::PacedAudioThread audio (*processor, noise, rate, block, settleSeconds + measuredSeconds + 2.0, step);
            audio.countLocks();
            audio.playFor (settleSeconds);
            audio.enterStage (1);
            measuring.store (true);
            if (which == messageEdits)
            {
                // The editor's slider: a change every millisecond on the message thread, in one gesture.
                const auto end = juce::Time::getMillisecondCounterHiRes() + measuredSeconds * 1000.0;
                gain.beginChangeGesture();
                for (int i = 0; juce::Time::getMillisecondCounterHiRes() < end; ++i)
                {
                    gain.setValueNotifyingHost (0.3f + 0.001f * (float) (i % 200));
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                }
                gain.endChangeGesture();
            }
            else
            {
                audio.playFor (measuredSeconds);
            }
            records = audio.stop();
            lockSites = audio.getLockSites (1);
        }
        editor.reset();

        double blocks = 0.0, waited = 0.0, changeBlocks = 0.0, waitedChange = 0.0, allocations = 0.0, allocating = 0.0;
        double worst = 0.0, worstCpu = 0.0, over = 0.0;
        double lockAttempts = 0.0, lockTries = 0.0, contended = 0.0, contendedBlocks = 0.0;
        for (std::size_t n = 0; n < records.size(); ++n)
        {
            const auto& r = records[n];
            if (r.stage != 1)
                continue;
            blocks += 1.0;
            waited += r.waits > 0 ? 1.0 : 0.0;
            const bool carried = n < carries.size() && carries[n] != 0;
            changeBlocks += carried ? 1.0 : 0.0;
            waitedChange += carried && r.waits > 0 ? 1.0 : 0.0;
            allocations += r.allocations;
            allocating += r.allocations > 0 ? 1.0 : 0.0;
            worst = std::max (worst, r.seconds);
            worstCpu = std::max (worstCpu, r.cpuSeconds);
            over += r.seconds > budget ? 1.0 : 0.0;
            lockAttempts += r.lockAttempts;
            lockTries += r.lockTries;
            contended += r.contendedLocks;
            contendedBlocks += r.contendedLocks > 0 ? 1.0 : 0.0;
        }
        auto& engine = processor->getLoudness();
        const std::set<const void*> engineOwn { &engine.processingMutex, &engine.historyMutex, &engine.snapshotMutex,
                                                &processor->getStateLock() };
        double ownLocks = 0.0, ownContended = 0.0;
        qel_test::LockTally others;
        for (int i = 0; i < lockSites.numSites; ++i)
        {
            const auto& site = lockSites.sites[(std::size_t) i];
            if (engineOwn.count (site.lock) != 0)
            {
                ownLocks += site.count;
                ownContended += site.contended;
            }
            else if (others.numSites < qel_test::LockTally::maximumSites)
                others.sites[(std::size_t) others.numSites++] = site;
        }
        if (others.numSites > 0)
            std::fprintf (stderr, "blocksWithTheEditorOpen case %d, locks inside blocks besides the engine's own:\n%s", (int) which,
                          qel_test::describeLockSites (others, [] (const void* caller) {
                              static qel_test::CodeSymbols symbols;
                              return symbols.describe (caller);
                          }).c_str());
        state.counters["blocks"] = blocks;
        state.counters["change_blocks"] = changeBlocks;
        state.counters["waited"] = waited;
        state.counters["waited_change"] = waitedChange;
        state.counters["allocations"] = allocations;
        state.counters["allocating_blocks"] = allocating;
        state.counters["allocations_per_block"] = blocks > 0.0 ? allocations / blocks : 0.0;
        state.counters["worst_us"] = worst * 1e6;
        state.counters["worst_cpu_us"] = worstCpu * 1e6;
        state.counters["budget_us"] = budget * 1e6;
        state.counters["over_budget"] = over;
        state.counters["lock_attempts"] = lockAttempts;
        state.counters["lock_tries"] = lockTries;
        state.counters["contended_locks"] = contended;
        state.counters["contended_blocks"] = contendedBlocks;
        // Sites beyond the tally's room count as others.
        state.counters["other_locks"] = lockAttempts + lockTries - ownLocks;
        state.counters["other_contended"] = contended - ownContended;
        processor.reset();
    }
}
} // namespace

BENCHMARK (editorOpenAutomation)
    ->Name ("blocksWithTheEditorOpen")
    ->ArgName ("case")
    ->DenseRange (snapshotSwitches, messageEdits)
    ->Iterations (1)
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond);
