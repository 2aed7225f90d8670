#include "PluginRenderStart/PluginRenderStart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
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
    std::optional<bool> offline {};                                   // the sequence's mode unless given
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
        if (rule.startsRender (t, s.frames, s.offline.value_or (offline), rate, maximumBlock))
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

Step inRealTime (Step s)
{
    s.offline = false;
    return s;
}

std::vector<Step> concat (std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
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
        { "standing still, jittering by a sample", at ({ 48000, 48001, 48000, 48001, 48000, 48001, 48000 }), { 0 } },
        { "standing still, jittering by up to three samples either way", at ({ 48000, 48002, 47999, 48001, 48000, 48002, 47999, 48001 }), { 0 } },
        { "on by less than a block, then back by less than a block", at ({ 48000, 48300, 47990, 48200, 47700 }), { 0 } },
        { "standing still, then back to the block before the last one", at ({ 1024, 1024, 1536, 1024 }), { 0, 3 } },
        { "jittering, then back to the block before the last one", at ({ 1024, 1025, 1024, 1536, 1024 }), { 0, 4 } },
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

// Every rule on its own, with the position before and after it standing still, jittering by a few
// samples either way or advancing block by block: only the rule's own block starts a render (and the
// first block, where the transport starts playing).
namespace
{
enum class Motion
{
    standing,
    jittering,
    advancing
};

const char* nameOf (Motion m)
{
    return m == Motion::standing ? "standing still" : m == Motion::jittering ? "jittering"
                                                                             : "advancing";
}

// Positions of a few blocks that end at `at`.
std::vector<std::int64_t> upTo (Motion m, std::int64_t at)
{
    switch (m)
    {
        case Motion::standing: return { at, at, at };
        case Motion::jittering: return { at, at + 1, at, at + 2, at - 1, at };
        case Motion::advancing: return { at - 1536, at - 1024, at - 512, at };
    }
    return {};
}

// Positions of a few blocks after `at`.
std::vector<std::int64_t> after (Motion m, std::int64_t at)
{
    switch (m)
    {
        case Motion::standing: return { at, at, at };
        case Motion::jittering: return { at + 1, at, at + 2, at - 1, at + 1, at };
        case Motion::advancing: return { at + 512, at + 1024, at + 1536 };
    }
    return {};
}

std::vector<Step> stepsAt (const std::vector<std::int64_t>& times, const std::function<Step (std::int64_t)>& make)
{
    std::vector<Step> steps;
    for (const auto t : times)
        steps.push_back (make (t));
    return steps;
}
} // namespace

TEST (RenderStart, EachRuleStartsOnlyItsOwnBlockAmongStandingJitteringAndAdvancingPositions)
{
    const auto playing = [] (std::int64_t t) { return Step { t }; };
    const auto stoppedAt = [] (std::int64_t t) { return stopped (t); };
    const auto cycled = [] (std::int64_t t) { return cycling (t); };
    const auto realTime = [] (std::int64_t t) { return inRealTime (Step { t }); };

    struct Rule
    {
        const char* what;
        // The blocks before the rule's block, the rule's block and the blocks after it.
        std::function<std::vector<Step> (Motion before, Motion then)> steps;
        bool starts;      // whether the rule's block starts a render
        bool firstStarts; // whether the first block does (the transport starts playing there)
        std::function<int (Motion before)> ruleBlock;
    };
    const std::vector<Rule> rules {
        { "the transport starts playing",
          [&] (Motion b, Motion t) { return concat (concat (stepsAt (upTo (b, 48000), stoppedAt), { Step { 48000 } }), stepsAt (after (t, 48000), playing)); },
          true, false, [] (Motion b) { return (int) upTo (b, 48000).size(); } },
        { "a jump back by more than a block while playing",
          [&] (Motion b, Motion t) { return concat (concat (stepsAt (upTo (b, 96000), playing), { Step { 0 } }), stepsAt (after (t, 0), playing)); },
          true, true, [] (Motion b) { return (int) upTo (b, 96000).size(); } },
        { "back to the block before the last one, after the last one moved on by a block",
          [&] (Motion b, Motion t) {
              return concat (concat (stepsAt (upTo (b, 48000), playing), { Step { 48512 }, Step { 48000 } }), stepsAt (after (t, 48000), playing));
          },
          true, true, [] (Motion b) { return (int) upTo (b, 48000).size() + 1; } },
        { "a cycle wrap the host reports",
          [&] (Motion b, Motion t) { return concat (concat (stepsAt (upTo (b, 119488), cycled), { cycling (24000) }), stepsAt (after (t, 24000), cycled)); },
          false, true, [] (Motion b) { return (int) upTo (b, 119488).size(); } },
        { "a pre-roll from before 0 into the range",
          [&] (Motion b, Motion t) { return concat (concat (stepsAt (upTo (b, -240), playing), { Step { 272 } }), stepsAt (after (t, 272), playing)); },
          false, true, [] (Motion b) { return (int) upTo (b, -240).size(); } },
        // Entering offline mode is the caller's own start: the rule starts nothing there.
        { "offline mode entered while playing",
          [&] (Motion b, Motion t) { return concat (concat (stepsAt (upTo (b, 48000), realTime), { Step { 48512 } }), stepsAt (after (t, 48512), playing)); },
          false, false, [] (Motion b) { return (int) upTo (b, 48000).size(); } },
    };

    for (const auto& rule : rules)
        for (const auto before : { Motion::standing, Motion::jittering, Motion::advancing })
            for (const auto then : { Motion::standing, Motion::jittering, Motion::advancing })
            {
                SCOPED_TRACE (testing::Message() << rule.what << ", the position " << nameOf (before) << " before and " << nameOf (then) << " after");
                std::vector<int> expected;
                if (rule.firstStarts)
                    expected.push_back (0);
                if (rule.starts)
                    expected.push_back (rule.ruleBlock (before));
                EXPECT_EQ (startsOf (rule.steps (before, then)), expected);
            }
}

// The rule stated once, over the whole history of an offline render's blocks, and checked against the
// rule as the processor runs it, block by block, on generated sequences of positions: standing,
// jittering, creeping and advancing positions, blocks of any length up to the prepared maximum, jumps
// either way, blocks played again, stops, and blocks without a position.
//
// Block i starts a render when it plays and
//   (1) block i-1 did not play (or there is none), or
//   (2) both have a time and block i lies before block i-1 by more than a block: the prepared
//       maximum, or block i-1's length when that was longer, or
//   (3) block i-1 started nothing and played on from block i-2 (both with a time) by at least
//       block i-2's length, and block i lies at block i-2's time or before it.
// So a block whose position moves by less than the shorter of the last two blocks, either way, and a
// block whose position moves forward, start nothing while the transport plays on.
namespace
{
struct Block
{
    std::optional<std::int64_t> time;
    int frames = 512;
    bool playing = true;
};

std::vector<bool> modelStarts (const std::vector<Block>& blocks)
{
    std::vector<bool> starts;
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        const auto& b = blocks[i];
        bool start = false;
        if (b.playing)
        {
            if (i == 0 || ! blocks[i - 1].playing)
                start = true;
            else if (b.time && blocks[i - 1].time)
            {
                const auto& last = blocks[i - 1];
                const std::int64_t block = std::max (maximumBlock, last.frames);
                if (*b.time < *last.time - block)
                    start = true;
                else if (i >= 2 && ! starts[i - 1] && blocks[i - 2].time && *last.time - *blocks[i - 2].time >= blocks[i - 2].frames
                         && *b.time <= *blocks[i - 2].time)
                    start = true;
            }
        }
        starts.push_back (start);
    }
    return starts;
}

std::vector<bool> ruleStarts (const std::vector<Block>& blocks)
{
    PluginRenderStart rule;
    std::vector<bool> starts;
    for (const auto& b : blocks)
    {
        PluginRenderStart::Transport t;
        if (b.time)
            t.setTimeInSamples (*b.time);
        t.setIsPlaying (b.playing);
        t.setBpm (120.0);
        starts.push_back (rule.startsRender (t, b.frames, true, rate, maximumBlock));
    }
    return starts;
}

std::string describe (const std::vector<Block>& blocks, const std::vector<bool>& rule, const std::vector<bool>& model)
{
    std::string text;
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        const auto& b = blocks[i];
        text += "  " + std::to_string (i) + ": " + (b.time ? std::to_string (*b.time) : std::string ("no time")) + ", "
                + std::to_string (b.frames) + " frames" + (b.playing ? "" : ", stopped") + (rule[i] ? ", rule starts" : "")
                + (model[i] ? ", model starts" : "") + "\n";
    }
    return text;
}

// A sequence of blocks as hosts move their positions: mostly a continuous render, with standing,
// jittering and creeping stretches, runs at twice the speed, jumps either way, a block played
// again, stops and locates, stretches without a time, in blocks of 512 frames or of any length.
std::vector<Block> generate (std::mt19937& random)
{
    const auto pick = [&random] (int from, int to) { return std::uniform_int_distribution<int> (from, to) (random); };
    const bool anyLength = pick (0, 2) == 0;
    const auto frames = [&] { return anyLength ? pick (1, maximumBlock) : maximumBlock; };

    std::vector<Block> blocks;
    std::int64_t position = pick (0, 3) == 0 ? -pick (1, 4000) : pick (0, 200000);
    blocks.push_back ({ position, frames() });
    const int length = pick (2, 40);
    while ((int) blocks.size() < length)
    {
        const auto& last = blocks.back();
        const std::int64_t at = last.time.value_or (position);
        const int shorter = blocks.size() >= 2 ? std::min (last.frames, blocks[blocks.size() - 2].frames) : last.frames;
        Block next { at, frames() };
        switch (pick (0, 13))
        {
            case 0:
            case 1:
            case 2: next.time = at + last.frames; break;                        // advancing
            case 3: next.time = at; break;                                      // standing still
            case 4: next.time = at + pick (-3, 3); break;                       // jittering
            case 5: next.time = at + pick (-(shorter - 1), shorter - 1); break; // creeping either way
            case 6: next.time = at + last.frames + pick (-3, 3); break;         // advancing with jitter
            case 7: next.time = at + 2 * last.frames; break;                    // running fast
            case 8: next.time = at + pick (1, 200000); break;                   // a jump forward
            case 9: next.time = at - pick (1, 200000); break;                   // a jump back
            case 10:                                                            // the block before the last again
                if (blocks.size() >= 2 && blocks[blocks.size() - 2].time)
                    next.time = *blocks[blocks.size() - 2].time - pick (0, 2) * pick (0, 600);
                break;
            case 11: next.time = at - last.frames; break; // back by the last block
            case 12:                                      // a stop, maybe a locate, and playing again
                for (int n = pick (1, 3); n > 0; --n)
                    blocks.push_back ({ at, frames(), false });
                next.time = pick (0, 1) == 0 ? at : at - pick (0, 100000);
                break;
            case 13: next.time.reset(); break; // no time
        }
        position = next.time.value_or (at);
        blocks.push_back (next);
    }
    return blocks;
}
} // namespace

TEST (RenderStart, TheRuleAgreesWithItsModelOnGeneratedPositions)
{
    std::mt19937 random (20240611);
    int checked = 0, started = 0, smallMoves = 0;
    for (int sequence = 0; sequence < 20000; ++sequence)
    {
        const auto blocks = generate (random);
        const auto rule = ruleStarts (blocks);
        const auto model = modelStarts (blocks);
        ASSERT_EQ (rule, model) << "sequence " << sequence << ":\n"
                                << describe (blocks, rule, model);

        // Independently of either: moves of less than a block either way, and moves forward, start
        // nothing while the transport plays on.
        for (std::size_t i = 1; i < blocks.size(); ++i)
        {
            const auto& b = blocks[i];
            const auto& last = blocks[i - 1];
            if (! b.playing || ! last.playing || ! b.time || ! last.time)
                continue;
            const int shorter = i >= 2 ? std::min (last.frames, blocks[i - 2].frames) : last.frames;
            const bool small = std::abs (*b.time - *last.time) < shorter;
            smallMoves += small ? 1 : 0;
            if (small || *b.time >= *last.time)
                ASSERT_FALSE (rule[i]) << "block " << i << " of sequence " << sequence << ":\n"
                                       << describe (blocks, rule, model);
        }
        checked += (int) blocks.size();
        started += (int) std::count (rule.begin(), rule.end(), true);
    }
    // The sequences reach every part of the rule.
    EXPECT_GT (started, 20000);
    EXPECT_GT (smallMoves, 20000);
    std::cout << checked << " blocks, " << started << " starts, " << smallMoves << " moves of less than a block" << std::endl;
}
