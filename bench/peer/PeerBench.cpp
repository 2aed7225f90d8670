// The engine beside a peer: the stereo loudness compensator of Debian's lsp-plugins-lv2, hosted through
// lilv in the same process, fed the same audio in the same host blocks. Built only where lilv is found;
// the peer's bundle is looked up at run time, and the benchmark is skipped when it is not installed.
//
// Signal: 48 kHz stereo noise whose level moves, in host blocks of 512, in one of two ways: steps
// (signal:0; the level holds for 2.5 s, then steps by 6 or 12 dB, as sections of a programme do) or a
// swing (signal:1; a slow sine of +-8 dB over 5 s, so the level never rests). The engine runs its
// default parameters (ISO 226:2003 contour, the listening level following the programme) in the phase
// mode given, with its redesign tolerance and filters interpolated between designs at fixed levels
// (tolerance:1) or with every change of the smoothed key designed from the tables (tolerance:0, the rule
// before the response was compared). The peer runs its ISO 226:2003 curve at its largest FFT (16384) twice: at a fixed volume,
// and with its volume following the signal's level on every block (what a user would have to do by hand
// to get the engine's adaptive level; the peer then rebuilds its curve whenever the level moves).
//
// Each round renders 20 s through a fresh engine and fresh peers (after 2 s of start-up each) and takes
// the thread's CPU time; the counters are medians over the rounds: engine_ms, peer_ms and
// peer_following_ms (CPU milliseconds per second of audio), and ratio and ratio_following (engine / peer
// per round: both run back to back in a round, so they share the machine's load of the moment).

#include "Loudness/Loudness.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int rounds = 5;
constexpr double renderSeconds = 20.0;
constexpr double startSeconds = 2.0;
const char* const peerUri = "http://lsp-plug.in/plugins/lv2/loud_comp_stereo";

double threadCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1e-9 * static_cast<double> (t.tv_nsec);
}

// The level of the signal in dB at a sample.
double levelDb (int shape, std::int64_t sample) noexcept
{
    const double seconds = static_cast<double> (sample) / rate;
    if (shape == 0)
    {
        static constexpr double steps[] = { -12.0, -6.0, -18.0, -6.0, -12.0, 0.0, -12.0, -18.0, -6.0, -12.0 };
        return steps[static_cast<std::size_t> (seconds / 2.5) % std::size (steps)];
    }
    return -8.0 + 8.0 * std::sin (2.0 * juce::MathConstants<double>::pi * seconds / 5.0);
}

// Noise with the moving level, long enough for start-up and render.
juce::AudioBuffer<float> makeSignal (int shape)
{
    const int samples = static_cast<int> ((startSeconds + renderSeconds) * rate) + block;
    juce::AudioBuffer<float> b (2, samples);
    std::mt19937 generator (29);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int i = 0; i < samples; ++i)
    {
        const auto gain = static_cast<float> (std::pow (10.0, levelDb (shape, i) / 20.0));
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, gain * dist (generator));
    }
    return b;
}

// The host's URID map: one number per URI, for the plug-in's life.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*> (handle)->ids;
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        const auto id = static_cast<LV2_URID> (ids.size() + 1);
        ids.emplace (uri, id);
        return id;
    }
};

class LspPeer
{
public:
    // Null when lilv finds no such plug-in.
    static std::unique_ptr<LspPeer> create()
    {
        auto peer = std::unique_ptr<LspPeer> (new LspPeer());
        return peer->instance != nullptr ? std::move (peer) : nullptr;
    }

    ~LspPeer()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        lilv_world_free (world);
    }

    void setControl (const char* symbol, float value)
    {
        const auto found = controlIndex.find (symbol);
        if (found != controlIndex.end())
            controls[found->second] = value;
    }

    void process (const float* inL, const float* inR, float* outL, float* outR, int frames)
    {
        // Fresh, empty atom sequences each run, as a host provides them.
        resetAtoms();
        lilv_instance_connect_port (instance, audioPorts[0], const_cast<float*> (inL));
        lilv_instance_connect_port (instance, audioPorts[1], const_cast<float*> (inR));
        lilv_instance_connect_port (instance, audioPorts[2], outL);
        lilv_instance_connect_port (instance, audioPorts[3], outR);
        lilv_instance_run (instance, static_cast<std::uint32_t> (frames));
    }

private:
    LspPeer()
    {
        world = lilv_world_new();
        lilv_world_load_all (world);
        LilvNode* uri = lilv_new_uri (world, peerUri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
            return;

        mapFeature = { &urids, &UridMap::map };
        sequenceType = UridMap::map (&urids, LV2_ATOM__Sequence);
        chunkType = UridMap::map (&urids, LV2_ATOM__Chunk);
        const LV2_URID intType = UridMap::map (&urids, LV2_ATOM__Int);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__minBlockLength), sizeof (int), intType, &minBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof (int), intType, &maxBlock };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__nominalBlockLength), sizeof (int), intType, &maxBlock };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        features[0] = { LV2_URID__map, &mapFeature };
        features[1] = { LV2_OPTIONS__options, options };
        const LV2_Feature* featureList[] = { &features[0], &features[1], nullptr };

        instance = lilv_plugin_instantiate (plugin, rate, featureList);
        if (instance == nullptr)
            return;

        LilvNode* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
        LilvNode* controlClass = lilv_new_uri (world, LILV_URI_CONTROL_PORT);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
        const std::uint32_t ports = lilv_plugin_get_num_ports (plugin);
        controls.assign (ports, 0.0f);
        for (std::uint32_t i = 0; i < ports; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                audioPorts.push_back (i);
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                LilvNode* value = nullptr;
                lilv_port_get_range (plugin, port, &value, nullptr, nullptr);
                controls[i] = value != nullptr ? lilv_node_as_float (value) : 0.0f;
                lilv_node_free (value);
                controlIndex[lilv_node_as_string (lilv_port_get_symbol (plugin, port))] = i;
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                atoms.push_back ({ i, lilv_port_is_a (plugin, port, inputClass), std::vector<std::uint64_t> (atomCapacity / 8) });
                lilv_instance_connect_port (instance, i, atoms.back().buffer.data());
            }
        }
        lilv_node_free (audioClass);
        lilv_node_free (controlClass);
        lilv_node_free (atomClass);
        lilv_node_free (inputClass);

        if (audioPorts.size() != 4)
        {
            lilv_instance_free (instance);
            instance = nullptr;
            return;
        }
        // The connections above hold pointers into these vectors: they are not resized from here on.
        for (auto& atom : atoms)
            lilv_instance_connect_port (instance, atom.index, atom.buffer.data());
        lilv_instance_activate (instance);
    }

    void resetAtoms() noexcept
    {
        for (auto& atom : atoms)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atom.buffer.data());
            if (atom.input)
            {
                sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
                sequence->atom.type = sequenceType;
            }
            else
            {
                sequence->atom.size = atomCapacity - sizeof (LV2_Atom);
                sequence->atom.type = chunkType;
            }
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }
    }

    struct AtomPort
    {
        std::uint32_t index;
        bool input;
        std::vector<std::uint64_t> buffer;
    };

    static constexpr std::uint32_t atomCapacity = 1 << 16;
    LilvWorld* world = nullptr;
    LilvInstance* instance = nullptr;
    UridMap urids;
    LV2_URID_Map mapFeature {};
    LV2_URID sequenceType = 0, chunkType = 0;
    int minBlock = 1, maxBlock = block;
    LV2_Options_Option options[4] {};
    LV2_Feature features[2] {};
    std::vector<std::uint32_t> audioPorts;
    std::vector<float> controls;
    std::map<std::string, std::uint32_t> controlIndex;
    std::vector<AtomPort> atoms;
};

// CPU seconds of the calling thread to render the signal from startSeconds on, after the start-up.
template <typename Render>
double renderCost (Render&& render)
{
    const int start = static_cast<int> (startSeconds * rate) / block;
    const int blocks = static_cast<int> (renderSeconds * rate) / block;
    for (int i = 0; i < start; ++i)
        render (i);
    const double t0 = threadCpuSeconds();
    for (int i = start; i < start + blocks; ++i)
        render (i);
    return threadCpuSeconds() - t0;
}

double engineCost (const juce::AudioBuffer<float>& source, int phaseMode, bool exactRule)
{
    Loudness engine;
    engine.setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
    engine.prepareToPlay (block, 2, 2, rate);
    if (auto* fir = dynamic_cast<LoudnessContourFIR*> (engine.getBus().contour.get()); fir != nullptr && exactRule)
        fir->setResponseTolerance (0.0);
    juce::AudioBuffer<float> buffer (2, block);
    return renderCost ([&] (int i) {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, i * block, block);
        engine.processBlock (2, 2, buffer, static_cast<std::int64_t> (i) * block, false);
    });
}

double peerCost (const juce::AudioBuffer<float>& source, int shape, bool followLevel)
{
    auto peer = LspPeer::create();
    peer->setControl ("enabled", 1.0f);
    peer->setControl ("std", 1.0f); // ISO 226:2003
    peer->setControl ("fft", 6.0f); // 16384
    peer->setControl ("volume", 0.0f);
    std::vector<float> left (block), right (block);
    return renderCost ([&] (int i) {
        if (followLevel)
            peer->setControl ("volume", static_cast<float> (levelDb (shape, static_cast<std::int64_t> (i) * block)));
        peer->process (source.getReadPointer (0, i * block), source.getReadPointer (1, i * block), left.data(), right.data(), block);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    });
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void engineAgainstPeer (benchmark::State& state)
{
    const int phaseMode = static_cast<int> (state.range (0));
    const int shape = static_cast<int> (state.range (1));
    const bool exactRule = state.range (2) == 0;
    if (LspPeer::create() == nullptr)
    {
        state.SkipWithError ("the peer (lsp-plugins-lv2, loud_comp_stereo) is not installed");
        return;
    }

    const auto source = makeSignal (shape);
    std::vector<double> engineMs, peerMs, followingMs, ratios, followingRatios;
    for (auto _ : state)
    {
        for (int round = 0; round < rounds; ++round)
        {
            const double ours = engineCost (source, phaseMode, exactRule);
            const double fixed = peerCost (source, shape, false);
            const double following = peerCost (source, shape, true);
            engineMs.push_back (1000.0 * ours / renderSeconds);
            peerMs.push_back (1000.0 * fixed / renderSeconds);
            followingMs.push_back (1000.0 * following / renderSeconds);
            ratios.push_back (ours / fixed);
            followingRatios.push_back (ours / following);
        }
    }

    state.counters["engine_ms"] = median (engineMs);
    state.counters["peer_ms"] = median (peerMs);
    state.counters["peer_following_ms"] = median (followingMs);
    state.counters["ratio"] = median (ratios);
    state.counters["ratio_following"] = median (followingRatios);
    state.SetLabel (std::string (phaseMode == LoudnessContourFIR::phaseMinimum ? "minimum phase" : "linear phase")
                    + (shape == 0 ? ", level steps" : ", level swing") + (exactRule ? ", every key change designed" : ""));
}
} // namespace

BENCHMARK (engineAgainstPeer)
    ->ArgsProduct ({ { LoudnessContourFIR::phaseMinimum, LoudnessContourFIR::phaseLinear }, { 0, 1 }, { 1, 0 } })
    ->ArgNames ({ "phaseMode", "signal", "tolerance" })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
