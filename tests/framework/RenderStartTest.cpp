#include "PluginRenderStart/PluginRenderStart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where an offline render starts, from the transports a host reports block by block: only where
// the transport starts playing or jumps back as no continuous render does, never for a cycle wrap
// the host reports, never in real time.
namespace
{
constexpr double rate = 48000.0;
constexpr int maximumBlock = 512;

struct Step
{
    std::optional<std::int64_t> time;
    int frames = 512;
    bool playing = true;
    std::optional<double> bpm = 120.0;
    std::optional<double> ppq {};                                     // the host's own quarter notes
    std::optional<juce::AudioPlayHead::LoopPoints> cycle {};          // with the cycle flag
    std::optional<juce::AudioPlayHead::LoopPoints> loopPointsOnly {}; // loop points, no cycle flag
};

// The blocks at which a render starts, as indices into the steps.
std::vector<int> startsOf (const std::vector<Step>& steps, bool offline = true)
{
    PluginRenderStart rule;
    std::vector<int> starts;
    for (int i = 0; i < (int) steps.size(); ++i)
    {
        const auto& s = steps[(size_t) i];
        PluginRenderStart::Transport t;
        if (s.time)
            t.setTimeInSamples (*s.time);
        t.setIsPlaying (s.playing);
        if (s.bpm)
            t.setBpm (*s.bpm);
        if (s.ppq)
            t.setPpqPosition (*s.ppq);
        t.setIsLooping (s.cycle.has_value());
        if (s.cycle)
            t.setLoopPoints (*s.cycle);
        else if (s.loopPointsOnly)
            t.setLoopPoints (*s.loopPointsOnly);
        if (rule.startsRender (t, s.frames, offline, rate, maximumBlock))
            starts.push_back (i);
    }
    return starts;
}

// Blocks of 512 frames at the given times, playing.
std::vector<Step> at (const std::vector<std::int64_t>& times)
{
    std::vector<Step> steps;
    for (const auto t : times)
        steps.push_back ({ t });
    return steps;
}

// Quarter notes 1 to 5 at 120 bpm: samples 24000 to 120000.
constexpr juce::AudioPlayHead::LoopPoints cycle { 1.0, 5.0 };

Step stopped (std::int64_t time)
{
    return { time, 512, false };
}

Step cycling (std::int64_t time, juce::AudioPlayHead::LoopPoints loop = cycle)
{
    Step s { time };
    s.cycle = loop;
    return s;
}

Step loopPointsOnly (std::int64_t time)
{
    Step s { time };
    s.loopPointsOnly = cycle;
    return s;
}

Step withoutTempo (Step s)
{
    s.bpm.reset();
    return s;
}

Step withPpq (Step s, double ppq)
{
    s.ppq = ppq;
    return s;
}
} // namespace

TEST (RenderStart, StartsOnlyWhereAHostStartsARender)
{
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        std::vector<int> starts;
    };
    const std::vector<Case> cases {
        { "a continuous render starts with its first block", at ({ 0, 512, 1024, 1536 }), { 0 } },
        { "playing starts again after a stop", { { 0 }, { 512 }, stopped (1024), stopped (0), { 0 }, { 512 } }, { 0, 4 } },
        { "a jump back by more than a block while playing", at ({ 96000, 96512, 0, 512 }), { 0, 2 } },
        { "back to the block before the last one is a jump", at ({ 1024, 1536, 1024, 1536 }), { 0, 2 } },
        { "back by a block and a sample is", at ({ 1024, 1536, 1023 }), { 0, 2 } },
        { "back to the block before a short last one", { { -2800, 512 }, { -2288, 288 }, { -2800 } }, { 0, 2 } },
        { "back to the block before the last one, blocks shorter than prepared", { { -2800, 500 }, { -2300, 300 }, { -2800 } }, { 0, 2 } },
        { "back to before the block before the last one", { { 0 }, { 512, 100 }, { 612 }, { 400 } }, { 0, 3 } },
        { "back into the last block but one, after its start", { { 0 }, { 512 }, { 1024 }, { 600 } }, { 0 } },
        { "back to the last block's own start", { { 0 }, { 512 }, { 512 }, { 1024 } }, { 0 } },
        { "reverse playback, a block back each block", at ({ 4096, 3584, 3072, 2560 }), { 0 } },
        { "a forward jump", at ({ 0, 512, 480000, 480512 }), { 0 } },
        { "standing still", at ({ 48000, 48000, 48000 }), { 0 } },
        { "jitter of a few samples", at ({ 0, 511, 1024, 1535, 2048 }), { 0 } },
        { "a pre-roll before 0", at ({ -2800, -2288, -1776, -1264, -752, -240, 272 }), { 0 } },
        { "a jump back inside a pre-roll", at ({ -2800, -2288, -1776, -2800 }), { 0, 3 } },
        { "no time in samples, then a time", { { std::nullopt }, { std::nullopt }, { 0 }, { 512 } }, { 0 } },
        { "a time, then none, then an earlier one", { { 96000 }, { std::nullopt }, { 0 } }, { 0 } },
        { "a longer block than prepared sets how far back a jump must go", { { 4096, 2048 }, { 3072 }, { 1000 } }, { 0, 2 } },
        { "a reported cycle wraps at its end to its start",
          { cycling (118976), cycling (119488), cycling (24000), cycling (24512) },
          { 0 } },
        { "a wrap that lands within a block after the cycle's start", { cycling (119488), cycling (24300) }, { 0 } },
        { "a wrap that lands more than a block after the cycle's start", { cycling (119488), cycling (24600) }, { 0, 1 } },
        { "a jump back to 0 with the cycle flag set is no wrap", { cycling (119488), cycling (0) }, { 0, 1 } },
        { "a jump to the cycle's start long before its end is no wrap", { cycling (60000), cycling (24000) }, { 0, 1 } },
        { "loop points without the cycle flag", { loopPointsOnly (119488), loopPointsOnly (24000) }, { 0, 1 } },
        { "a cycle flag without a tempo or quarter notes", { withoutTempo (cycling (119488)), withoutTempo (cycling (24000)) }, { 0, 1 } },
        // After a tempo change the host's quarter notes are not the time at the current tempo: the
        // host's own are the ones compared with the loop points.
        { "a wrap in the host's own quarter notes",
          { withPpq (cycling (199488, { 3.0, 7.0 }), 7.0 - 512.0 / 24000.0), withPpq (cycling (104000, { 3.0, 7.0 }), 3.0) },
          { 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (startsOf (c.steps), c.starts);
    }
}

TEST (RenderStart, NothingStartsInRealTime)
{
    auto steps = at ({ 96000, 96512, 0, 512 });
    steps.insert (steps.begin(), Step { 0, 512, false });
    EXPECT_TRUE (startsOf (steps, false).empty());
}
