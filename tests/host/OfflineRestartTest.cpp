// Offline renders through the built VST3 bundle, with the play head that hosts really give: a
// render starts afresh only where a host starts one, and never loses audio to how the host
// reports its position.

#include <gtest/gtest.h>

#include "support/HostedBundle.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace offline_restart
{
constexpr double rate = 48000.0;
constexpr int programmeLength = 6 * 48000;
constexpr double bpm = 120.0;
constexpr double ppqPerSample = bpm / (60.0 * rate);
constexpr std::int64_t silence = -(std::int64_t (1) << 40); // a block's input that is all silence

class OfflineRestart : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        formats = std::make_unique<juce::AudioPluginFormatManager>();
        formats->addFormat (new juce::VST3PluginFormat());
    }
    static void TearDownTestSuite()
    {
        formats.reset();
        initialiser.reset();
    }

public:
    static std::unique_ptr<juce::AudioPluginInstance> instantiate (int maximumBlock)
    {
        return qel_test::instantiateBundle (*formats, rate, maximumBlock);
    }

private:
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    static inline std::unique_ptr<juce::AudioPluginFormatManager> formats;
};

// Six seconds of noise and a sine on both channels, the same for every render.
const juce::AudioBuffer<float>& programme()
{
    static const auto signal = [] {
        juce::AudioBuffer<float> s (2, programmeLength);
        std::minstd_rand random (2024);
        std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < programmeLength; ++i)
                s.setSample (c, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate) + noise (random));
        return s;
    }();
    return signal;
}

// One block as the host delivers it: what its play head says and which audio it carries.
struct Block
{
    std::optional<std::int64_t> time; // none: the play head gives no time in samples
    int frames = 512;
    std::int64_t inputAt = 0; // the programme's sample at the block's start; outside it silence
    bool playing = true;
    std::optional<juce::AudioPlayHead::LoopPoints> loop; // with the cycle flag
    bool givesPpq = false;                               // quarter notes from the time, at `bpm`
};
using Blocks = std::vector<Block>;

struct ScriptedPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

// A host with one instance, offline from the start: every block of a script goes through the
// plug-in's VST3 process call with the play head's values in its process context.
struct Host
{
    explicit Host (int maximumBlock, bool offline = true)
        : instance (OfflineRestart::instantiate (maximumBlock)),
          channels (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels())),
          block (channels, maximumBlock)
    {
        instance->setPlayHead (&head);
        instance->prepareToPlay (rate, maximumBlock);
        instance->setNonRealtime (offline);
    }

    // A parameter by its name, as a host sets it; the next block takes it.
    void set (const juce::String& name, float value)
    {
        for (auto* parameter : instance->getParameters())
            if (parameter->getName (64) == name)
            {
                parameter->setValueNotifyingHost (value);
                return;
            }
        throw std::runtime_error (("no parameter " + name).toStdString());
    }
    ~Host()
    {
        instance->releaseResources();
        instance->setPlayHead (nullptr);
    }

    juce::AudioBuffer<float> play (const Blocks& blocks)
    {
        int total = 0;
        for (const auto& b : blocks)
            total += b.frames;
        juce::AudioBuffer<float> output (2, total);
        int at = 0;
        for (const auto& b : blocks)
        {
            juce::AudioPlayHead::PositionInfo info;
            if (b.time)
                info.setTimeInSamples (*b.time);
            info.setIsPlaying (b.playing);
            info.setBpm (bpm);
            if (b.givesPpq && b.time)
                info.setPpqPosition ((double) *b.time * ppqPerSample);
            info.setIsLooping (b.loop.has_value());
            if (b.loop)
                info.setLoopPoints (*b.loop);
            head.info = info;

            block.setSize (channels, b.frames, false, false, true);
            block.clear();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < b.frames; ++i)
                    if (const auto x = b.inputAt + i; x >= 0 && x < programmeLength)
                        block.setSample (c, i, programme().getSample (c, (int) x));
            instance->processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                output.copyFrom (c, at, block, c, 0, b.frames);
            at += b.frames;
        }
        return output;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    const int channels; // the side chain's too
    ScriptedPlayHead head;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
};

// How a render differs from a reference: the largest difference, how many samples (of both
// channels) differ, and how many of those are silent where the reference is not.
struct Difference
{
    float largest = 0.0f;
    int samples = 0, silenced = 0;
};

Difference differenceOf (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& render)
{
    Difference d;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < std::min (reference.getNumSamples(), render.getNumSamples()); ++i)
            if (const float e = std::abs (reference.getSample (c, i) - render.getSample (c, i)); e > 0.0f)
            {
                d.largest = std::max (d.largest, e);
                ++d.samples;
                d.silenced += render.getSample (c, i) == 0.0f ? 1 : 0;
            }
    return d;
}

std::ostream& operator<< (std::ostream& out, const Difference& d)
{
    return out << "largest difference " << d.largest << ", " << d.samples << " samples differ, " << d.silenced << " of them silent";
}

// The frames of silence a render starts with: the plug-in's delay.
int leadingSilence (const juce::AudioBuffer<float>& render)
{
    int n = 0;
    while (n < render.getNumSamples() && render.getSample (0, n) == 0.0f && render.getSample (1, n) == 0.0f)
        ++n;
    return n;
}

// Blocks of `frames` over the programme from its start, the play head's time from `time (k)`.
Blocks steadyBlocks (const std::function<std::optional<std::int64_t> (int k, std::int64_t at)>& time, int frames = 512)
{
    Blocks blocks;
    for (std::int64_t at = 0, k = 0; at < programmeLength; at += frames, ++k)
        blocks.push_back ({ time ((int) k, at), frames, at });
    return blocks;
}

// Consecutive blocks of `frames` from `time` on, carrying the programme from `inputAt` on.
Blocks run (std::int64_t time, std::int64_t inputAt, int total, int frames)
{
    Blocks blocks;
    for (int done = 0; done < total; done += frames)
        blocks.push_back ({ time + done, std::min (frames, total - done), inputAt + done });
    return blocks;
}

// The same blocks and audio, the play head advancing with them from 0 and never looping: a render
// that nothing interrupts.
Blocks uninterrupted (Blocks blocks)
{
    std::int64_t time = 0;
    for (auto& b : blocks)
    {
        b.time = time;
        b.loop.reset();
        b.givesPpq = false;
        time += b.frames;
    }
    return blocks;
}

// A cycle from 0.5 s to 2.5 s (quarter notes 1 to 5 at 120 bpm): the render runs from 0 into it
// and wraps at its end to its start, position and audio alike, for six seconds; a block that
// would cross the end is split there.
Blocks cycleBlocks (bool cycleFlag, bool givesPpq)
{
    constexpr std::int64_t start = 24000, end = 120000;
    Blocks blocks;
    std::int64_t position = 0;
    for (int done = 0; done < programmeLength;)
    {
        const int frames = (int) std::min<std::int64_t> ({ 512, end - position, programmeLength - done });
        Block b { position, frames, position };
        if (cycleFlag)
            b.loop = juce::AudioPlayHead::LoopPoints { start * ppqPerSample, end * ppqPerSample };
        b.givesPpq = givesPpq;
        blocks.push_back (b);
        done += frames;
        position += frames;
        if (position == end)
            position = start;
    }
    return blocks;
}

// A DAW's export as traced: the latency pre-roll reaches the plug-in as these (position, frames)
// blocks, all playing, and the range's audio arrives from -1440; then blocks of 1024 frames.
constexpr int tracedMaximumBlock = 1024;
Blocks tracedPreRoll (int rangeLength)
{
    Blocks blocks;
    for (const auto& [time, frames] : std::vector<std::pair<std::int64_t, int>> { { -2800, 1024 }, { -1776, 336 }, { -1440, 688 }, { -752, 752 }, { 0, 272 } })
        blocks.push_back ({ time, frames, time + 1440 });
    for (std::int64_t time = 272; time < rangeLength; time += 1024)
        blocks.push_back ({ time, 1024, time + 1440 });
    return blocks;
}

Blocks concat (Blocks a, const Blocks& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

juce::AudioBuffer<float> partOf (const juce::AudioBuffer<float>& output, int from, int frames)
{
    juce::AudioBuffer<float> part (2, frames);
    for (int c = 0; c < 2; ++c)
        part.copyFrom (c, 0, output, c, from, frames);
    return part;
}

int framesOf (const Blocks& blocks)
{
    int n = 0;
    for (const auto& b : blocks)
        n += b.frames;
    return n;
}
} // namespace offline_restart

using namespace offline_restart;

// However a host's play head reports the position of one continuous offline render, the render is
// the one nothing interrupts: the same blocks and audio with the position advancing block by block.
TEST_F (OfflineRestart, APositionThatNoRestartMakesNeverLosesAudio)
{
    struct Row
    {
        const char* what;
        Blocks blocks;
        int maximumBlock = 512;
    };
    const std::vector<Row> rows {
        { "position advances by the block (reference)", steadyBlocks ([] (int, std::int64_t at) { return at; }) },
        { "no time in samples", steadyBlocks ([] (int, std::int64_t) { return std::nullopt; }) },
        { "the same position (48000) every block", steadyBlocks ([] (int, std::int64_t) { return 48000; }) },
        { "position twice the sample count (varispeed)", steadyBlocks ([] (int, std::int64_t at) { return 2 * at; }) },
        { "one sample behind on every other block", steadyBlocks ([] (int k, std::int64_t at) { return at - (k % 2); }) },
        { "positions from -2800 on (a latency pre-roll before 0)", steadyBlocks ([] (int, std::int64_t at) { return at - 2800; }) },
        { "a DAW's pre-roll as traced", tracedPreRoll (programmeLength - 1440), tracedMaximumBlock },
        { "a reported cycle, quarter notes given", cycleBlocks (true, true) },
        { "a reported cycle, only a tempo given", cycleBlocks (true, false) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto reference = Host (row.maximumBlock).play (uninterrupted (row.blocks));
        ASSERT_GT (reference.getRMSLevel (0, 0, reference.getNumSamples()), 0.1f) << "the reference carries the programme";
        const auto d = differenceOf (reference, Host (row.maximumBlock).play (row.blocks));
        std::cout << row.what << ": " << d << " (of " << 2 * reference.getNumSamples() << ")" << std::endl;
        EXPECT_EQ (d.largest, 0.0f);
    }
}

// A render whose host position stands still and jitters by a sample or a few either way, as some
// hosts report it offline: nothing in it starts a render, so it is the render of a steadily advancing
// position, bit for bit, and no block of it falls silent after the latency.
TEST_F (OfflineRestart, AStandingOrJitteringPositionNeverSilencesARender)
{
    struct Row
    {
        const char* what;
        std::vector<std::int64_t> positions; // repeated block after block
    };
    const std::vector<Row> rows {
        { "48000, 48001, 48000, 48001, ...", { 48000, 48001 } },
        { "48000, 48002, 47999, 48001, ...", { 48000, 48002, 47999, 48001 } },
        { "48000, 48000, 48001, 47999, 48000, ...", { 48000, 48000, 48001, 47999, 48000 } },
    };

    // Samples after the latency at which both channels are silent.
    const auto silentAfter = [] (const juce::AudioBuffer<float>& render, int latency) {
        int n = 0;
        for (int i = latency; i < render.getNumSamples(); ++i)
            n += render.getSample (0, i) == 0.0f && render.getSample (1, i) == 0.0f ? 1 : 0;
        return n;
    };

    const auto reference = Host (512).play (steadyBlocks ([] (int, std::int64_t at) { return at; }));
    const int latency = leadingSilence (reference);
    ASSERT_LT (latency, 4096);
    const int referenceSilent = silentAfter (reference, latency);
    const float referenceRms = reference.getRMSLevel (0, latency, reference.getNumSamples() - latency);
    ASSERT_GT (referenceRms, 0.1f) << "the steady render carries the programme";

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto positions = row.positions;
        const auto render = Host (512).play (
            steadyBlocks ([&positions] (int k, std::int64_t) { return positions[(std::size_t) k % positions.size()]; }));
        const int silent = silentAfter (render, latency);
        const float rms = render.getRMSLevel (0, latency, render.getNumSamples() - latency);
        const auto d = differenceOf (reference, render);
        std::cout << row.what << ": rms " << rms << " against " << referenceRms << ", " << silent << " silent samples after the latency against "
                  << referenceSilent << "; " << d << std::endl;
        EXPECT_EQ (silent, referenceSilent);
        EXPECT_GT (rms, 0.1f);
        EXPECT_EQ (d.largest, 0.0f);
    }
}

// A host that loops without saying so (no cycle flag) jumps back as a new render does: it starts
// afresh at each wrap, with the latency's silence, where a reported cycle plays on.
TEST_F (OfflineRestart, ALoopWithoutTheCycleFlagRestartsAtEachWrap)
{
    const auto blocks = cycleBlocks (false, false);
    const auto output = Host (512).play (blocks);
    const int latency = leadingSilence (output);
    ASSERT_GT (latency, 0);
    ASSERT_LT (latency, 4096);

    int wraps = 0;
    for (std::size_t k = 1, at = (std::size_t) blocks[0].frames; k < blocks.size(); at += (std::size_t) blocks[k++].frames)
        if (*blocks[k].time < *blocks[k - 1].time)
        {
            ++wraps;
            float silence = 0.0f;
            for (int c = 0; c < 2; ++c)
                silence = std::max (silence, output.getMagnitude (c, (int) at, latency));
            EXPECT_EQ (silence, 0.0f) << "wrap " << wraps;
            EXPECT_GT (output.getMagnitude (0, (int) at + latency, 512), 0.1f) << "wrap " << wraps;
        }
    EXPECT_EQ (wraps, 2);
}

// Repeated exports of a host that stays offline between them: each export is the first one, bit for
// bit, whatever the host did in between, the traced pre-roll included.
TEST_F (OfflineRestart, EveryExportStartsAfreshWhileTheHostStaysOffline)
{
    constexpr int range = 96000;
    const auto exportBlocks = tracedPreRoll (range);
    const int exportFrames = framesOf (exportBlocks);
    const auto after = [&] (std::int64_t time, int frames, bool playing) {
        Blocks blocks;
        for (int done = 0; done < frames; done += 1024, time += playing ? 1024 : 0)
            blocks.push_back ({ time, 1024, silence, playing });
        return blocks;
    };
    const std::int64_t end = *exportBlocks.back().time + 1024;

    struct Case
    {
        const char* what;
        Blocks between;
    };
    const std::vector<Case> cases {
        { "stop, locate, play", {} },
        { "stop, half a second of silence while stopped, locate, play", after (end, 24576, false) },
        { "a jump back to the start while playing", {} },
        { "half a second of silence played on, then a jump back", after (end, 24576, true) },
        { "the export abandoned inside its pre-roll and started again while playing",
          Blocks (exportBlocks.begin(), exportBlocks.begin() + 3) },
        // Back to the start of the block before the last one, which lies exactly a maximum block
        // before the last one: a new render all the same.
        { "the export abandoned after 1,800 samples of its pre-roll in blocks of 1,024", { { -2800, 1024, -1360 }, { -1776, 776, -336 } } },
        { "the export abandoned after 1,800 samples of its pre-roll in blocks of 997", { { -2800, 997, -1360 }, { -1803, 803, -363 } } },
    };

    for (std::size_t n = 0; n < cases.size(); ++n)
    {
        SCOPED_TRACE (cases[n].what);
        Host host (tracedMaximumBlock);
        auto script = exportBlocks;
        // The first two cases stop the transport before the next export: a block that says so.
        if (n < 2)
            script.push_back ({ end, 1024, silence, false });
        script = concat (concat (script, cases[n].between), exportBlocks);
        const auto output = host.play (script);

        const auto first = partOf (output, 0, exportFrames);
        const auto again = partOf (output, output.getNumSamples() - exportFrames, exportFrames);
        ASSERT_GT (first.getRMSLevel (0, 0, exportFrames), 0.1f);
        const auto d = differenceOf (first, again);
        std::cout << cases[n].what << ": " << d << std::endl;
        EXPECT_EQ (d.largest, 0.0f);
    }
}

// A host's export after a latency pre-roll whose length changes from one session load to the next:
// the plug-in hears 0, 16, 1360 or 1376 silent samples before the range's audio, which always
// reaches it at the same place on the host's timeline. What follows the silence is the same file,
// bit for bit, in both phase modes, with the listening level following the programme and without.
TEST_F (OfflineRestart, AnExportDoesNotDependOnHowMuchSilenceComesBeforeTheAudio)
{
    constexpr int audio = 3 * 48000;
    constexpr std::int64_t audioAt = -1440; // where the range's audio starts on the host's timeline
    const std::vector<int> silentSamples { 0, 16, 1360, 1376 };

    std::vector<juce::AudioBuffer<float>> firstOfEach;
    for (const float phase : { 0.0f, 1.0f })
        for (const float adaptive : { 1.0f, 0.0f })
        {
            const auto what = juce::String ("phase mode ") + juce::String (phase) + ", Adaptive SPL " + (adaptive > 0.5f ? "on" : "off");
            SCOPED_TRACE (what);
            std::vector<juce::AudioBuffer<float>> renders;
            for (const int zeros : silentSamples)
            {
                Host host (tracedMaximumBlock);
                host.set ("Phase Mode", phase);
                host.set ("Adaptive SPL", adaptive);
                // The settings reach the plug-in with a block while the transport stands still.
                host.play ({ { audioAt - zeros, 1024, silence, false } });
                const auto output = host.play (run (audioAt - zeros, -zeros, zeros + audio, 1024));
                renders.push_back (partOf (output, zeros, audio));
            }
            ASSERT_GT (renders[0].getRMSLevel (0, 0, audio), 0.1f);
            for (std::size_t k = 1; k < renders.size(); ++k)
            {
                const auto d = differenceOf (renders[0], renders[k]);
                std::cout << what << ", " << silentSamples[k] << " silent samples against none: " << d << std::endl;
                EXPECT_EQ (d.largest, 0.0f) << silentSamples[k] << " silent samples";
            }
            firstOfEach.push_back (renders[0]);
        }

    // The four settings sound different: each of them took effect.
    for (std::size_t k = 1; k < firstOfEach.size(); ++k)
        EXPECT_GT (differenceOf (firstOfEach[k - 1], firstOfEach[k]).largest, 0.0f) << k;
}

// A process call of no frames with buses (VST3 allows it; hosts flush parameter changes so) plays
// nothing and takes nothing: the render with such calls between its blocks, wherever they fall in
// the engine's hop, is the plain render, offline in both phase modes and in real time.
TEST_F (OfflineRestart, ACallOfNoFramesChangesNothing)
{
    constexpr int length = 2 * 48000;
    const auto plain = run (0, 0, length, 512);
    const auto withEmptyCalls = [&] (int period, int at) {
        Blocks blocks;
        for (std::size_t k = 0; k < plain.size(); ++k)
        {
            if ((int) k % period == at)
                blocks.push_back ({ plain[k].time, 0, plain[k].inputAt });
            blocks.push_back (plain[k]);
        }
        return blocks;
    };
    struct Row
    {
        int period, at; // a call of no frames before every block k with k % period == at
    };
    std::vector<Row> rows { { 1, 0 }, { 7, 0 } };
    for (int at = 0; at < 8; ++at)
        rows.push_back ({ 8, at });

    struct Mode
    {
        const char* what;
        bool offline;
        std::optional<float> phase;
    };
    for (const auto& mode : { Mode { "offline, minimum phase", true, 0.0f }, Mode { "offline, linear phase", true, 1.0f },
                              Mode { "real time", false, std::nullopt } })
    {
        const auto render = [&] (const Blocks& blocks) {
            Host host (512, mode.offline);
            if (mode.phase)
                host.set ("Phase Mode", *mode.phase);
            host.play ({ { 0, 512, silence, false } });
            return host.play (blocks);
        };
        const auto reference = render (plain);
        ASSERT_GT (reference.getRMSLevel (0, 0, length), 0.1f);
        for (const auto& row : rows)
        {
            const auto d = differenceOf (reference, render (withEmptyCalls (row.period, row.at)));
            std::cout << mode.what << ", no frames before every block k with k % " << row.period << " == " << row.at << ": " << d
                      << std::endl;
            EXPECT_EQ (d.largest, 0.0f) << mode.what << ", period " << row.period << ", at " << row.at;
        }
    }
}

// A host that sends a longer block than it prepared the plug-in for (513, 1,024 or 8,192 frames
// after a prepare for 512) hears every frame of it, processed as the plain render processes it, and
// nothing is read or written out of bounds.
TEST_F (OfflineRestart, ABlockLongerThanPreparedIsPlayedWhole)
{
    constexpr int length = 2 * 48000;
    for (const bool offline : { true, false })
    {
        const auto reference = Host (512, offline).play (run (0, 0, length, 512));
        ASSERT_GT (reference.getRMSLevel (0, 0, length), 0.1f);
        for (const int frames : { 513, 1024, 8192 })
        {
            const auto d = differenceOf (reference, Host (512, offline).play (run (0, 0, length, frames)));
            std::cout << (offline ? "offline" : "real time") << ", blocks of " << frames << " after a prepare for 512: " << d << std::endl;
            EXPECT_EQ (d.largest, 0.0f) << frames << (offline ? " offline" : " in real time");
        }
    }
}
