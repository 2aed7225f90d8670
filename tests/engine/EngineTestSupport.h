#pragma once

#include "Loudness/Loudness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

// The pass-through contour: the identity filter without latency. Its prepare can run a hook, which
// lets a test act while the engine is half-way through a rebuild.
struct HookContour : LoudnessContour
{
    std::function<void()> onPrepare;
    void prepare() override
    {
        LoudnessContour::prepare();
        if (onPrepare)
            onPrepare();
    }
};

// An engine with a controllable clock and, optionally, the identity contour instead of the FIR.
class TestEngine : public Loudness
{
public:
    explicit TestEngine (bool identityContour = false) : useIdentity (identityContour) {}

    double steadyOffsetMs = 10000.0; // time since construction on the steady clock
    double elapsedMs = 0.0;
    std::function<void()> onContourPrepare;

    double getSteadyClockMs() override { return constructionMs + steadyOffsetMs; }
    double getElapsedClockMs() override { return elapsedMs; }

    std::unique_ptr<LoudnessContour> createContour() override
    {
        if (! useIdentity)
            return Loudness::createContour();
        auto c = std::make_unique<HookContour>();
        c->onPrepare = [this] { if (onContourPrepare) onContourPrepare(); };
        return c;
    }

private:
    bool useIdentity;
};

// Holds the engine's processing mutex on a thread of its own for 50 ms, as a running block would.
// The constructor returns once the mutex is held; `ended` turns true just before it is let go.
struct BlockInProgress
{
    explicit BlockInProgress (Loudness& engine)
        : thread ([this, &engine] {
              const std::lock_guard<std::mutex> lock (engine.processingMutex);
              locked.set_value();
              std::this_thread::sleep_for (std::chrono::milliseconds (50));
              ended = true;
          })
    {
        locked.get_future().wait();
    }
    ~BlockInProgress() { thread.join(); }

    std::promise<void> locked;
    std::atomic<bool> ended { false };
    std::thread thread;
};

// Feeds a signal through the engine in blocks of random size and collects the output.
inline std::vector<float> runInRandomBlocks (Loudness& engine, const std::vector<std::vector<float>>& input,
                                             int maxBlock, unsigned seed)
{
    const int channels = static_cast<int> (input.size());
    const int total = static_cast<int> (input[0].size());
    std::vector<float> out0 (static_cast<std::size_t> (total), 0.0f);
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> sizes (1, maxBlock);
    juce::AudioBuffer<float> buffer (channels, maxBlock);

    for (int pos = 0; pos < total;)
    {
        const int n = std::min (sizes (rng), total - pos);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input[static_cast<std::size_t> (c)].data() + pos, n);
        engine.processBlock (channels, channels, buffer, pos, false);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out0.begin() + pos);
        pos += n;
    }
    return out0;
}

inline std::vector<std::vector<float>> makeSine (int channels, int samples, double frequency, double rate, float amplitude)
{
    std::vector<std::vector<float>> s (static_cast<std::size_t> (channels), std::vector<float> (static_cast<std::size_t> (samples)));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            s[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)] = amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate + c));
    return s;
}

// Largest |out[i] - in[i - delay]| over the samples after the delay (silence expected before it).
inline float maxDelayedError (const std::vector<float>& out, const std::vector<float>& in, int delay)
{
    float worst = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const float expected = static_cast<int> (i) >= delay ? in[i - static_cast<std::size_t> (delay)] : 0.0f;
        worst = std::max (worst, std::abs (out[i] - expected));
    }
    return worst;
}
