// The editor's OpenGL frame under the display it is given (run it under
// scripts/test-display.sh: Mesa's llvmpipe on Xvfb): the time one frame takes
// at 1024 x 576, the visualisation timer's tick on the message thread, and the
// engine's block cost with and without an editor drawing beside it.

#include "glframe/GlHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <time.h>
#include <vector>

namespace
{
using gl_test::FrameHarness;
using gl_test::pumpUntil;

bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != '\0';
}

// A harness at 1024 x 576 with the visualisation, once its first frames are
// drawn; null (the benchmark skipped) without a display or without frames.
std::unique_ptr<FrameHarness> openHarness (benchmark::State& state, Loudness& engine);

// JUCE installs its X error handlers only in applications: without them the
// first window on a server without a window manager dies on a harmless error.
struct Gui
{
    Gui()
    {
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// Kept for the whole process: JUCE's shutdown does not belong in static destruction.
Gui& gui()
{
    static auto* instance = new Gui();
    return *instance;
}

// CPU time of the calling thread: what the audio thread itself spends, not
// the time other threads (a software renderer among them) take from it.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::lround (p * (double) (values.size() - 1));
    return values[std::min (index, values.size() - 1)];
}

// One frame at 1024 x 576 with the visualisation laid out, as the context's
// renderer call takes it (glFinish included, so the GPU work counts). The
// timer keeps asking for frames; each iteration waits for the next one.
void BM_Frame1024x576 (benchmark::State& state)
{
    Loudness engine;
    const auto opened = openHarness (state, engine);
    if (opened == nullptr)
        return;

    auto& harness = *opened;
    std::vector<double> frameMs;

    for (auto _ : state)
    {
        const auto before = harness.frame.getFrameCount();
        pumpUntil ([&] { return harness.frame.getFrameCount() > before; });
        const double ms = harness.lastFrameMs.load();
        frameMs.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }

    state.counters["median_ms"] = percentile (frameMs, 0.5);
    state.counters["p95_ms"] = percentile (frameMs, 0.95);
}
BENCHMARK (BM_Frame1024x576)->UseManualTime()->Iterations (120)->Unit (benchmark::kMillisecond);

// The visualisation timer's work on the message thread: the engine's display
// values to the meter and a frame request, with the context attached and
// drawing on its own thread.
void BM_TimerTick (benchmark::State& state)
{
    Loudness engine;
    const auto opened = openHarness (state, engine);
    if (opened == nullptr)
        return;

    auto& visualisation = *opened->visualisation;
    std::vector<double> tickMs;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        visualisation.tick();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        tickMs.push_back (elapsed.count());
        state.SetIterationTime (elapsed.count() / 1000.0);

        // Let the message loop run as it does between timer callbacks.
        state.PauseTiming();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        state.ResumeTiming();
    }

    state.counters["median_ms"] = percentile (tickMs, 0.5);
    state.counters["p95_ms"] = percentile (tickMs, 0.95);
}
BENCHMARK (BM_TimerTick)->UseManualTime()->Iterations (600)->Unit (benchmark::kMicrosecond);

// The engine's 512-sample stereo block at 48 kHz on an audio thread, with
// (editor = 1) or without (0) an editor drawing at 60 Hz on the same machine:
// the audio thread's own CPU time per block. The message thread runs its loop
// meanwhile, as in a host.
void BM_EngineBlockBesideEditor (benchmark::State& state)
{
    const bool withEditor = state.range (0) != 0;
    gui();
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int blocksPerIteration = 2000;
    Loudness engine;
    engine.prepareToPlay (block, 2, 2, rate);
    std::unique_ptr<FrameHarness> harness;

    if (withEditor && (harness = openHarness (state, engine)) == nullptr)
        return;

    juce::AudioBuffer<float> source (2, 48000), buffer (2, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            source.setSample (c, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));

    std::int64_t position = 0;
    const auto feed = [&] {
        const int offset = (int) (position % (48000 - block));
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, offset, block);
        engine.processBlock (2, 2, buffer, position, false);
        position += block;
    };

    for (int i = 0; i < 200; ++i)
        feed();

    for (auto _ : state)
    {
        std::atomic<bool> done { false };
        double seconds = 0.0;
        std::thread audio ([&] {
            const double start = threadCpuSeconds();
            for (int i = 0; i < blocksPerIteration; ++i)
                feed();
            seconds = threadCpuSeconds() - start;
            done = true;
        });

        pumpUntil ([&] { return done.load(); }, 600000);
        audio.join();
        state.SetIterationTime (seconds / blocksPerIteration);
    }

    if (harness != nullptr)
        state.counters["frames"] = (double) harness->frame.getFrameCount();
}
BENCHMARK (BM_EngineBlockBesideEditor)
    ->Arg (0)
    ->Arg (1)
    ->ArgName ("editor")
    ->UseManualTime()
    ->Iterations (5)
    ->Unit (benchmark::kMicrosecond);

std::unique_ptr<FrameHarness> openHarness (benchmark::State& state, Loudness& engine)
{
    if (! hasDisplay())
    {
        state.SkipWithError ("no display: run under scripts/test-display.sh");
        return nullptr;
    }

    gui();
    auto harness = std::make_unique<FrameHarness> (engine, 1024, 576, true);

    if (! harness->waitForFrames (10))
    {
        state.SkipWithError ("no frames");
        return nullptr;
    }

    return harness;
}
} // namespace
