// A host loads a preset into a running instance the way a DAW does: on its message thread, between
// two blocks, holding its own non-recursive process lock around the component's setState and the
// controller's setComponentState. The load must return without calling the host back inside it,
// the host must still hear that the values changed, and from then on the instance must play and
// save what the preset holds.

#include <gtest/gtest.h>

#include "vst3host/Vst3TestHost.h"

#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace
{
using vst3host::differenceDb;
using vst3host::Instance;
using vst3host::savedValues;
using vst3host::steadySignal;
using vst3host::waitFor;

constexpr int loadBlockSize = 256;

using Controls = std::vector<std::pair<const char*, double>>; // title, normalised value

// The user sets the host's controls (a program through the host's program control).
void setControls (Instance& instance, const Controls& controls)
{
    for (const auto& [title, value] : controls)
        instance.setParameter (instance.parameterId (title), value);
}

// A preset as a host saves it (an instance whose controls the user set, after it has played), and
// the controls of the track that loads it.
struct PresetCase
{
    const char* name;
    Controls preset;
    Controls track;
    bool changesLatency;
};

std::vector<char> makePreset (const PresetCase& preset)
{
    Instance source;
    setControls (source, preset.preset);
    source.process (steadySignal (0, 24000), loadBlockSize);
    return source.getState();
}

const PresetCase presetCases[] = {
    // Contour weight 80 % (the default is 30 %).
    { "contour weight", { { "Contour weight", 0.9 } }, {}, false },
    // With a new phase mode the engine is rebuilt for the preset as well.
    { "contour weight and phase mode", { { "Contour weight", 0.9 }, { "Phase Mode", 1.0 } }, {}, true },
    // The track plays the last built-in program; the preset names the first as its program.
    { "track on another program", { { "Contour weight", 0.9 } }, { { "Program", 1.0 } }, false },
};
} // namespace

TEST (Vst3PresetLoad, LoadUnderTheHostsProcessLockReturnsAndTheHostHearsOfTheNewValuesAfterwards)
{
    for (const auto& preset : presetCases)
    {
        SCOPED_TRACE (preset.name);
        const auto bytes = makePreset (preset);

        Instance track;
        setControls (track, preset.track);
        track.process (steadySignal (0, 24000), loadBlockSize);
        const int before = track.handler.paramValuesChanged.load();
        const int latencyBefore = track.handler.latencyChanged.load();
        track.loadPreset (bytes);

        // The host would have waited on its own lock for ever.
        EXPECT_EQ (track.handler.restartsInsideLoad.load(), 0);
        EXPECT_TRUE (waitFor (track.handler.paramValuesChanged, before + 1)) << "no parameter-values notification after the load";
        if (preset.changesLatency)
        {
            EXPECT_TRUE (waitFor (track.handler.latencyChanged, latencyBefore + 1)) << "the preset's latency was never reported";
        }
        EXPECT_EQ (track.handler.restartsBlocked.load(), 0);
        EXPECT_NEAR (track.getParameter (track.parameterId ("Contour weight")), 0.9, 1.0e-6);
    }
}

TEST (Vst3PresetLoad, AfterALoadTheAudioAndTheSavedStateFollowThePreset)
{
    const int settle = 4 * 48000, tail = 48000;
    for (const auto& preset : presetCases)
    {
        SCOPED_TRACE (preset.name);
        const auto bytes = makePreset (preset);

        // A track that has played with the defaults loads the preset and plays on.
        Instance track;
        setControls (track, preset.track);
        track.process (steadySignal (0, 48000), loadBlockSize);
        track.loadPreset (bytes);
        const auto afterLoad = track.process (steadySignal (48000, settle), loadBlockSize);

        // A fresh instance set to the preset before it plays, and one left at the defaults.
        Instance fresh;
        fresh.loadPreset (bytes);
        const auto presetRender = fresh.process (steadySignal (48000, settle), loadBlockSize);
        Instance defaults;
        const auto defaultRender = defaults.process (steadySignal (48000, settle), loadBlockSize);

        const double toPreset = differenceDb (afterLoad, presetRender, tail);
        const double defaultToPreset = differenceDb (defaultRender, presetRender, tail);
        std::cout << preset.name << ": after the load the output differs from the preset's render by " << toPreset
                  << " dB (the defaults' render by " << defaultToPreset << " dB)\n";
        // The preset must sound different from the defaults for the comparison to mean anything.
        ASSERT_GT (defaultToPreset, -30.0);
        EXPECT_LT (toPreset, -60.0);

        // What the instance saves now is the preset.
        const auto saved = savedValues (track.getState());
        const auto wanted = savedValues (bytes);
        ASSERT_FALSE (wanted.empty());
        for (const auto& [name, value] : wanted)
        {
            const auto found = saved.find (name);
            ASSERT_NE (found, saved.end()) << name;
            EXPECT_EQ (found->second, value) << name;
        }
    }
}
