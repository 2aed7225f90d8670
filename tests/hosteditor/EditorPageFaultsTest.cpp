// The editor of the built VST3 bundle opened, closed and reopened through JUCE's VST3 hosting while
// the host's audio thread plays in real time, with the analysis settings changed and the plug-in
// prepared again in between: from the block in which the editor opens, the audio thread takes no page
// fault inside the plug-in.
//
// A fork of the process write-protects every page it has: each page the audio thread writes afterwards
// faults once (the kernel makes it writable again), whatever was put in memory while preparing. So
// nothing the plug-in does may fork the host: programs it runs (the desktop's settings, a browser)
// start without copying the process.
//
// The host locks its memory as real-time hosts do, page by page as each first comes into memory
// (mlockall with MCL_ONFAULT): under memory pressure the machine would otherwise take back pages the
// plug-in brought in while preparing and has not used since (code and tables of a path the audio
// thread first takes when the analysis changes), and the audio thread's next use of them faults: the
// machine's doing, not the plug-in's. Locked on fault, a page nothing has brought in still faults on
// its first touch, so a page the plug-in left to the audio thread is still counted.

#include "support/ForkCount.h"
#include "support/HostEditorWindow.h"
#include "support/HostedBundle.h"
#include "support/PacedAudioThread.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Named: the test program is built as one unit with the other editor test's helpers.
namespace editor_page_faults
{
juce::AudioProcessorParameter& parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == name)
            return *parameter;
    throw std::runtime_error (("no parameter " + name).toStdString());
}

struct Stage
{
    const char* name;
    std::function<void()> action; // on the message thread, as the stage begins
    double seconds;               // audio played in the stage
};

// The host's own desktop and a window of its own, made before the plug-in plays: a host has its user
// interface up before it opens a plug-in's.
struct HostDesktop
{
    HostDesktop()
    {
        window.setSize (200, 100);
        window.setVisible (true);
    }
    juce::DocumentWindow window { "host", juce::Colours::grey, 0, true };
};

// The process's memory locked as each page comes in, for the test's lifetime; empty when locking
// is possible, otherwise why not. Only where locking has no limit (root, or a limit of "unlimited"):
// with MCL_FUTURE a mapping beyond the limit would fail.
struct HostMemoryLock
{
    HostMemoryLock()
    {
        rlimit limit {};
        ::getrlimit (RLIMIT_MEMLOCK, &limit);
        if (::geteuid() != 0 && limit.rlim_cur != RLIM_INFINITY)
            why = "the memory lock limit is " + std::to_string (limit.rlim_cur) + " bytes";
        else if (::mlockall (MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) != 0)
            why = std::string ("mlockall: ") + std::strerror (errno);
    }
    ~HostMemoryLock()
    {
        if (why.empty())
            ::munlockall();
    }
    std::string why;
};
} // namespace editor_page_faults

namespace pf = editor_page_faults;

TEST (HostedEditorPageFaults, NoPageFaultOnTheAudioThreadFromTheBlockInWhichTheEditorOpensThroughCloseReopenAndAnalysisChanges)
{
    const pf::HostMemoryLock locked;
    if (! locked.why.empty())
        std::cout << "the host's memory is not locked (" << locked.why
                  << "): under memory pressure, pages the machine takes back fault here too" << std::endl;
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    const pf::HostDesktop host;

    for (const auto& setting : { std::pair { 96000.0, 64 }, std::pair { 48000.0, 128 } })
    {
        const double rate = setting.first;
        const int block = setting.second;
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz, " + std::to_string (block) + "-frame blocks");

        auto instance = qel_test::instantiateBundle (formats, rate, block);
        instance->setRateAndBufferSizeDetails (rate, block);
        instance->prepareToPlay (rate, block);

        // Loud, then 20 dB quieter: the contour's level moves into other designs while the editor is open.
        auto signal = qel_test::stereoNoise (static_cast<int> (rate * 6.0));
        signal.applyGain (signal.getNumSamples() / 2, signal.getNumSamples() / 2, 0.1f);

        // The audio thread plays from the first block after the prepare; it may play a minute at most.
        qel_test::PacedAudioThread audio (*instance, signal, rate, block, 60.0);
        std::unique_ptr<qel_test::HostEditorWindow> editor;
        const auto set = [&] (const char* name, float value) { pf::parameterNamed (*instance, name).setValueNotifyingHost (value); };
        const auto close = [&] {
            // JUCE's host side answers the view's resizes with calls queued on its own pointer: the
            // queue runs dry before the window goes.
            audio.playFor (0.1);
            editor.reset();
        };
        const int forksBefore = qel_test::forksSoFar();
        const std::vector<pf::Stage> stages {
            { "after the prepare, no editor", [] {}, 1.0 },
            { "editor opened", [&] { editor = std::make_unique<qel_test::HostEditorWindow> (*instance); }, 5.0 },
            { "largest FFT window", [&] { set ("FFT Window Size", 1.0f); }, 2.0 },
            { "smallest FFT window", [&] { set ("FFT Window Size", 0.0f); }, 1.0 },
            { "histogram hold on", [&] { set ("Histogram Hold", 1.0f); }, 1.5 },
            { "spectrum peak and source snapshot on",
              [&] {
                  set ("Show Spectrum Peak", 1.0f);
                  set ("Enable Source Snapshot", 1.0f);
              },
              1.5 },
            { "a per-channel loudness type", [&] { set ("Loudness Type", 0.0f); }, 1.5 },
            { "prepared again with the editor open",
              [&] {
                  audio.pause();
                  instance->prepareToPlay (rate, block);
                  audio.resume();
              },
              3.0 },
            { "editor closed", close, 1.0 },
            { "editor reopened", [&] { editor = std::make_unique<qel_test::HostEditorWindow> (*instance); }, 3.0 },
            { "editor closed again", close, 1.0 },
        };
        for (std::size_t s = 0; s < stages.size(); ++s)
        {
            audio.enterStage (static_cast<int> (s));
            stages[s].action();
            audio.playFor (stages[s].seconds);
        }
        const auto& records = audio.stop();

        // Per stage: faults, the blocks that took them, and the blocks over their budget (wall time).
        std::vector<std::int64_t> faults (stages.size()), faulting (stages.size()), over (stages.size());
        std::vector<double> worst (stages.size());
        std::ostringstream where;
        for (std::size_t i = 0; i < records.size(); ++i)
        {
            const auto s = static_cast<std::size_t> (records[i].stage);
            faults[s] += records[i].faults;
            faulting[s] += records[i].faults > 0 ? 1 : 0;
            worst[s] = std::max (worst[s], records[i].seconds);
            over[s] += records[i].seconds > audio.getBlockSeconds() ? 1 : 0;
            if (s > 0 && records[i].faults > 0 && where.tellp() < 300)
                where << " block " << i << " (" << stages[s].name << "): " << records[i].faults << ";";
        }
        std::int64_t fromTheEditor = 0;
        for (std::size_t s = 0; s < stages.size(); ++s)
        {
            std::cout << (int) rate << " Hz / " << block << ": " << stages[s].name << ": " << faults[s] << " page faults in "
                      << faulting[s] << " blocks; " << over[s] << " blocks over budget, the worst " << worst[s] * 1e3 << " ms of "
                      << audio.getBlockSeconds() * 1e3 << " ms" << std::endl;
            if (s > 0)
                fromTheEditor += faults[s];
        }
        EXPECT_EQ (fromTheEditor, 0) << "page faults on the audio thread from the block in which the editor opened:" << where.str();
        EXPECT_EQ (qel_test::forksSoFar() - forksBefore, 0) << "the plug-in forked the host's process";

        instance->releaseResources();
    }
}
