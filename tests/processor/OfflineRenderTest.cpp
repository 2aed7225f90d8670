#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Repeated renders of a host that stays in offline mode between them (batch or region renders):
// every render starts afresh when the transport starts playing or jumps back while playing, as the
// switch into offline mode already does; in real time the tails stay.
namespace
{
class OfflineRender : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

struct RenderPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (time);
        info.setIsPlaying (playing);
        return info;
    }
    std::int64_t time = 0;
    bool playing = false;
};

constexpr double renderRate = 48000.0;
constexpr int renderBlock = 512;
constexpr int renderLength = 2 * 48000; // long enough for the tail and the glides the host heard

// One seeded stereo noise programme, the same for every render.
const std::vector<std::vector<float>>& noiseProgramme()
{
    static const auto programme = [] {
        juce::Random random (4711);
        std::vector<std::vector<float>> channels (2, std::vector<float> (renderLength));
        for (auto& channel : channels)
            for (auto& sample : channel)
                sample = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
        return channels;
    }();
    return programme;
}

// A host around one processor: blocks at a transport position it controls.
struct RenderHost
{
    RenderHost()
    {
        processor.setPlayHead (&head);
        processor.prepareToPlay (renderRate, renderBlock);
    }
    ~RenderHost() { processor.setPlayHead (nullptr); }

    // One block of the programme from the play head's position (silence when null), its output kept.
    void processBlock (const std::vector<std::vector<float>>* programme, std::vector<std::vector<float>>* output)
    {
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < renderBlock && programme != nullptr; ++i)
            {
                const auto at = static_cast<std::size_t> (head.time + i);
                buffer.setSample (c, i, at < (*programme)[(std::size_t) c].size() ? (*programme)[(std::size_t) c][at] : 0.0f);
            }
        processor.processBlock (buffer, midi);
        if (output != nullptr)
            for (int c = 0; c < 2; ++c)
                (*output)[(std::size_t) c].insert ((*output)[(std::size_t) c].end(), buffer.getReadPointer (c),
                                                   buffer.getReadPointer (c) + renderBlock);
        if (head.playing)
            head.time += renderBlock;
    }

    // The host's render: locate to 0, play the programme through.
    std::vector<std::vector<float>> render()
    {
        head.time = 0;
        head.playing = true;
        std::vector<std::vector<float>> output (2);
        while (head.time < renderLength)
            processBlock (&noiseProgramme(), &output);
        return output;
    }

    // Blocks of silence for about `seconds`, the transport as it is.
    void processSilence (double seconds)
    {
        for (int n = 0; n < static_cast<int> (seconds * renderRate) / renderBlock; ++n)
            processBlock (nullptr, nullptr);
    }

    LoudnessAudioProcessor processor { PluginAudioProcessor::defaultProductId };
    RenderPlayHead head;
    juce::AudioBuffer<float> buffer { 4, renderBlock };
    juce::MidiBuffer midi;
};

// The largest difference of two renders and where it is (every channel).
struct RenderDifference
{
    double largest = 0.0;
    std::size_t at = 0;
};

RenderDifference differenceOf (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    RenderDifference d;
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t i = 0; i < std::min (a[c].size(), b[c].size()); ++i)
            if (const double e = std::abs ((double) a[c][i] - (double) b[c][i]); e > d.largest)
                d = { e, i };
    return d;
}

double peakOf (const std::vector<std::vector<float>>& render)
{
    double peak = 0.0;
    for (const auto& channel : render)
        for (const float x : channel)
            peak = std::max (peak, (double) std::abs (x));
    return peak;
}

// Values of the controls that glide or crossfade when they change while audio runs.
struct Controls
{
    float inputGainDb, outputGainDb, contourWeight;
    bool bypass;
};

void setControls (LoudnessAudioProcessor& p, const Controls& controls)
{
    auto& engine = p.getLoudness();
    engine.setFloat (static_cast<int> (PluginParamFloat::inputGainV2), false, nullptr, controls.inputGainDb);
    engine.setFloat (static_cast<int> (PluginParamFloat::outputGainV2), false, nullptr, controls.outputGainDb);
    engine.setFloat (static_cast<int> (PluginParamFloat::contourWeight), false, nullptr, controls.contourWeight);
    engine.setBool (static_cast<int> (PluginParamBool::bypass), controls.bypass, false, nullptr);
}
} // namespace

// What a host does between two renders of the same range while it stays offline; each later
// render must be the first one, bit for bit.
TEST_F (OfflineRender, EveryRenderStartsAfreshWhileTheHostStaysOffline)
{
    struct Between
    {
        const char* what;
        std::function<void (RenderHost&)> act;
    };
    const std::vector<Between> cases {
        { "stop, locate to 0, play (no block while stopped)", [] (RenderHost& h) { h.head.playing = false; } },
        { "stop, 0.5 s of silence processed while stopped, locate to 0, play",
          [] (RenderHost& h) {
              h.head.playing = false;
              h.processSilence (0.5);
          } },
        { "leave offline mode, 0.5 s of real-time silence, enter it again",
          [] (RenderHost& h) {
              h.head.playing = false;
              h.processor.setNonRealtime (false);
              h.processSilence (0.5);
              h.processor.setNonRealtime (true);
          } },
        { "jump back to 0 while playing", [] (RenderHost&) {} },
        { "0.5 s of silence played on, then a jump back to 0",
          [] (RenderHost& h) { h.processSilence (0.5); } },
    };

    for (const auto& between : cases)
    {
        SCOPED_TRACE (between.what);
        RenderHost host;
        host.processor.setNonRealtime (true);
        const auto first = host.render();
        ASSERT_GT (peakOf (first), 0.05) << "the render carries the programme";

        between.act (host);
        const auto again = host.render();
        const auto d = differenceOf (first, again);
        EXPECT_EQ (d.largest, 0.0) << "first difference of " << d.largest << " at sample " << d.at;
    }
}

// Controls set just before a render (a fresh instance set up and exported at once, or one that
// played in real time first) start the render at their values instead of gliding from the values
// earlier blocks left: the render is the one of an instance that never played anything else.
TEST_F (OfflineRender, ControlsSetBeforeARenderStartAtTheirValues)
{
    struct Before
    {
        const char* what;
        bool offlineFirst;
    };
    const Before befores[] { { "real-time playback before the export", false },
                             { "an earlier offline render before this one", true } };
    const Controls settings[] { { 3.0f, -6.0f, 50.0f, false }, { -4.0f, 0.0f, 100.0f, true } };

    for (const auto& controls : settings)
    {
        RenderHost fresh;
        setControls (fresh.processor, controls);
        fresh.processor.setNonRealtime (true);
        const auto reference = fresh.render();

        for (const auto& before : befores)
        {
            SCOPED_TRACE (std::string (before.what) + (controls.bypass ? ", bypassed" : ", gains and weight"));
            RenderHost host;
            host.processor.setNonRealtime (before.offlineFirst);
            host.render();
            host.head.playing = false;
            setControls (host.processor, controls);
            host.processor.setNonRealtime (true);
            const auto d = differenceOf (reference, host.render());
            EXPECT_EQ (d.largest, 0.0) << "first difference of " << d.largest << " at sample " << d.at;
        }
    }
}

// In real time a new start of the transport is not a new render: what was still on its way out
// of the processor plays on, as it does in any effect with latency.
TEST_F (OfflineRender, RealTimePlaybackKeepsItsTail)
{
    RenderHost host;
    const auto first = host.render();
    host.head.playing = false;
    const auto again = host.render();

    const int latency = host.processor.getLoudness().getBus().getLatencySum();
    ASSERT_GT (latency, 0);
    double tail = 0.0;
    for (const auto& channel : again)
        for (int i = 0; i < latency; ++i)
            tail = std::max (tail, (double) std::abs (channel[(std::size_t) i]));
    EXPECT_GT (tail, 0.01) << "the last playback's tail sounds at the start of the next";
    for (const auto& channel : first)
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (channel[(std::size_t) i], 0.0f) << "a first playback starts with the latency's silence";
}
