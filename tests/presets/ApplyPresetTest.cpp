/*
 * Runs presets and themes, mostly parsed from JSON text, through the preset code and compares the
 * outcome with expected values. A load is watched from three places: the store holds the resulting
 * values, the recorder lists the changes in order along with whether the engine was suspended at
 * that moment, and the engine keeps count of suspensions and of the filters given to its resets.
 * The table-driven tests reuse one store for all their cases, so each round must first set or
 * reset whatever it checks. Several checks use fixed positions in the definition tables, such as
 * floats[50] for sourceR, and have to follow if that order changes.
 */
#include "PresetsTestHelpers.h"

using namespace presets;

namespace
{
// Adds two helpers to the shared fixture, which supplies the store, globals, presets, themes,
// engine and recorder used below.
class ApplyPreset : public PresetsFixture
{
protected:
    // Every value equals the value of a store fresh at its defaults.
    void expectAllDefaults()
    {
        // The expected values come from a second store and not from constants, so changed defaults
        // or added parameters need no edit here.
        LoudnessParams fresh;
        fresh.resetToDefaults (true, true, true);

        for (int i = 0; i < PluginParams::numFloats; ++i)
            EXPECT_EQ (store.getFloat (i), fresh.getFloat (i)) << "float " << i;
        for (int i = 0; i < PluginParams::numInts; ++i)
            EXPECT_EQ (store.getInt (i), fresh.getInt (i)) << "int " << i;
        for (int i = 0; i < PluginParams::numBools; ++i)
            EXPECT_EQ (store.getBool (i), fresh.getBool (i)) << "bool " << i;
    }

    // Moves parameters of each kind away from their defaults, so that a reset has something to
    // undo. Bypass is inverted from its current value, so two calls in a row without a reset
    // between them would put it back.
    void scramble()
    {
        store.setFloat (PluginParamFloat::inputGain, false, nullptr, 5.0f);
        store.setFloat (PluginParamFloat::sourceR, false, nullptr, 1.0f);
        store.setInt (PluginParamInt::loudnessContourType, 6, false, nullptr);
        store.setBool (PluginParamBool::bypass, ! store.getBool (PluginParamBool::bypass), false, nullptr);
    }
};
} // namespace

TEST_F (ApplyPreset, FullResetWithoutDefaultResetsEverythingAndClearsTheName)
{
    scramble();
    presets.matchHint = "Something";
    // Drops the changes made by scramble(), leaving only those of the load to be checked.
    recorder.changes.clear();

    presets.applyPreset (presets.findByName ("Full Reset"), true);

    expectAllDefaults();
    EXPECT_EQ (presets.matchHint, "");
    EXPECT_FALSE (presets.forcesPresetRanges);
    ASSERT_EQ (engine.resetFilters.size(), 1u);
    EXPECT_EQ (engine.resetFilters[0], nullptr); // the full reset keeps nothing
    EXPECT_EQ (recorder.reloads, 1);
    // Back at zero means that each suspension was matched by a release. The check on the recorder
    // below adds that the changes themselves came while the engine was still suspended.
    EXPECT_EQ (engine.suspended, 0);
    ASSERT_FALSE (recorder.changes.empty());
    EXPECT_TRUE (std::all_of (recorder.changes.begin(), recorder.changes.end(), [] (auto& c) { return c.suspended; }));
}

TEST_F (ApplyPreset, FullResetThenAppliesACopyOfTheDefaultPreset)
{
    // An old (version 1) default preset: applying it must not upgrade what is stored.
    globals.getData().defaultPreset = parse (R"({"name": "Mine", "parametersFloat": {"inputGain": 3.0}})");
    scramble();

    // Two steps show up in the results: the reset brings sourceR back to its default, then the
    // stored default preset raises inputGain to 3.
    presets.applyPreset (presets.findByName ("Full Reset"), true);

    EXPECT_EQ (store.getFloat (PluginParamFloat::inputGain), 3.0f);
    EXPECT_EQ (store.getFloat (PluginParamFloat::sourceR), LoudnessParams::getDefinitions().floats[50].defaultValue);
    EXPECT_EQ (presets.matchHint, "Mine");
    EXPECT_FALSE (globals.getData().defaultPreset.hasProperty ("options"));

    // A theme named "Full Reset" resets as well and applies the presets' default.
    scramble();
    themes.applyTheme (parse (R"({"name": "Full Reset"})"), false);
    EXPECT_EQ (store.getFloat (PluginParamFloat::inputGain), 3.0f);
    EXPECT_EQ (store.getInt (PluginParamInt::loudnessContourType), LoudnessParams::getDefinitions().ints[37].defaultValue);
    EXPECT_EQ (themes.matchHint, "Full Reset");
}

TEST_F (ApplyPreset, DefaultPresetNamedFullResetNeitherRecursesNorCrashes)
{
    // The settings side refuses to store it, but an older settings file may hold one.
    EXPECT_FALSE (globals.setDefaultPreset (parse (R"({"name": "Full Reset"})")).isEmpty());

    // Three stored values that must not be applied: a reset name with parameters, an array instead
    // of an object, and the bare name. Following the name would start another full reset from
    // inside the first one.
    for (const char* stored : { R"({"name": "Full Reset", "parametersFloat": {"inputGain": 3.0}})", R"([1, 2])", R"({"name": "Full Reset"})" })
    {
        SCOPED_TRACE (stored);
        // Written straight into the settings data, because setDefaultPreset() refuses this name.
        globals.getData().defaultPreset = parse (stored);
        scramble();
        LogCapture log;

        presets.applyPreset (presets.findByName ("Full Reset"), true);
        expectAllDefaults();
        EXPECT_EQ (presets.matchHint, "");

        // A leftover name makes it visible that applyDefaultPreset() clears the hint itself when
        // it ignores the stored preset.
        presets.matchHint = "x";
        presets.applyDefaultPreset();
        EXPECT_EQ (presets.matchHint, "");
        // A value of 3 here would mean that the parameters of the first stored preset had been
        // applied in spite of its name.
        EXPECT_EQ (store.getFloat (PluginParamFloat::inputGain), 0.0f);
        EXPECT_EQ (engine.suspended, 0);
        EXPECT_TRUE (log.lines.joinIntoString ("\n").contains ("Default preset ignored")) << log.lines.joinIntoString ("\n");
    }

    // Without any default nothing is logged and the factory default name is kept.
    globals.getData().defaultPreset = juce::var();
    LogCapture log;
    presets.applyDefaultPreset();
    EXPECT_TRUE (log.lines.isEmpty());
    EXPECT_EQ (presets.matchHint, globals.getData().factoryDefaultPreset);
}

TEST_F (ApplyPreset, VersionOnePresetIsUpgradedInPlace)
{
    // Old float index 38 is today's sourceR; old int 11 deltaFieldType; old bool 1 bypass.
    auto preset = parse (R"({"name": "Old", "parametersFloat": {"38": 5.0, "reserved04": 1.0},
                             "parametersInt": {"11": 2.0}, "parametersBool": {"1": 1}})");
    // A juce::var shares its object by reference, so the upgrade made during the load can be
    // checked through this same variable afterwards.
    presets.applyPreset (preset, true);

    EXPECT_EQ (store.getFloat (PluginParamFloat::sourceR), 5.0f);
    EXPECT_EQ (store.getInt (PluginParamInt::deltaFieldType), 2);
    EXPECT_TRUE (store.getBool (PluginParamBool::bypass));
    EXPECT_EQ (presets.matchHint, "Old");

    EXPECT_EQ (preset["options"]["version"], juce::var (2));
    EXPECT_EQ (preset["parametersFloat"]["sourceR"], juce::var (5.0));
    EXPECT_EQ (preset["parametersFloat"]["38"], juce::var (5.0)); // the old key stays
    // The upgrade also corrects types: the stored 2.0 becomes an int, and the 1 given for bypass
    // becomes a real bool.
    EXPECT_TRUE (preset["parametersInt"]["deltaFieldType"].isInt());
    EXPECT_EQ (preset["parametersBool"]["bypass"], juce::var (true));
    // The three properties are "38", "reserved04" and the added "sourceR". The reserved entry
    // stays but gains no new key.
    EXPECT_EQ (preset["parametersFloat"].getDynamicObject()->getProperties().size(), 3);

    // Applying the upgraded object again gives the same result.
    store.setFloat (PluginParamFloat::sourceR, false, nullptr, 9.0f);
    // The object now says version 2, so "sourceR" is read and the old "38" beside it no longer
    // counts. The 9 set just before proves that the 5 comes from this second load.
    presets.applyPreset (preset, true);
    EXPECT_EQ (store.getFloat (PluginParamFloat::sourceR), 5.0f);
}

TEST_F (ApplyPreset, OfTwoOldKeysForOneParameterTheLaterWins)
{
    // Position in the object decides, not the style of the key: "38" after "sourceR" overwrites 7
    // with 5. In the last case the same key appears twice and the later value, 6, is what remains.
    const struct
    {
        const char* floats;
        float expected;
    } cases[] {
        { R"({"38": 5, "sourceR": 7})", 7.0f },
        { R"({"sourceR": 7, "38": 5})", 5.0f },
        { R"({"38": 5, "38": 6})", 6.0f },
    };

    for (const auto& c : cases)
    {
        // Without an options section the text counts as an old preset, which is what makes the
        // numeric key meaningful.
        auto preset = parse (juce::String (R"({"name": "Old", "parametersFloat": )") + c.floats + "}");
        presets.applyPreset (preset, false);
        EXPECT_EQ (store.getFloat (PluginParamFloat::sourceR), c.expected) << c.floats;
        // The upgraded object must agree with the store, or loading it again would give another
        // value.
        EXPECT_EQ (preset["parametersFloat"]["sourceR"], juce::var (static_cast<double> (c.expected))) << c.floats;
    }
}

TEST_F (ApplyPreset, CurrentVersionIgnoresOldIndexesAndBrokenValues)
{
    const auto before = store.getFloat (PluginParamFloat::sourceR);
    auto preset = parse (R"({"name": "New", "options": {"version": 2},
                             "parametersFloat": {"38": 5.0, "inputGain": "loud", "outputGain": [1], "deltaT": 1e300, "noSuchId": 1},
                             "parametersInt": {"loudnessContourType": "three", "11": 2},
                             "parametersBool": {"bypass": "yes"}})");
    recorder.changes.clear();
    presets.applyPreset (preset, false);

    // In a version 2 preset "38" is an unknown key like "noSuchId", not an index.
    EXPECT_EQ (store.getFloat (PluginParamFloat::sourceR), before);
    // Text, an array, a number too large for a float and unknown names are all skipped one by one,
    // without a single notification and without giving up on the load.
    EXPECT_TRUE (recorder.changes.empty());
    EXPECT_FALSE (preset["parametersFloat"].hasProperty ("sourceR"));
    // The reload is announced once per load, even when no parameter changed.
    EXPECT_EQ (recorder.reloads, 1);

    // Sections that are no objects are skipped; a preset without options gains them.
    auto bare = parse (R"({"name": "Bare", "parametersFloat": [1, 2], "parametersInt": 3})");
    presets.applyPreset (bare, false);
    EXPECT_TRUE (recorder.changes.empty());
    EXPECT_EQ (bare["options"]["version"], juce::var (2));

    // Anything that is no object is ignored altogether.
    presets.matchHint = "kept";
    for (const auto& notAPreset : { juce::var(), juce::var (3), parse ("[1]") })
        presets.applyPreset (notAPreset, false);
    EXPECT_EQ (presets.matchHint, "kept");
    // The two presets that are objects each suspended the engine once. The three values that are
    // no objects were turned away before that point.
    EXPECT_EQ (engine.suspendCalls, 2);
}

TEST_F (ApplyPreset, ScaleLookaheadMultipliesByTheMeasurementWindow)
{
    // With scaling on, the stored lookahead is a fraction of the window: 0.5 of 400 ms gives 200
    // ms. In the last case the store says momentary but the preset switches to short term, so 0.5
    // is multiplied by 3000 and gives 1500, not 200. This needs the type to be settled before the
    // lookahead is worked out.
    const struct
    {
        int loudnessType;
        bool scale;
        const char* ints;
        float expected;
    } cases[] {
        { 0, true, "{}", 200.0f },  // momentary: 400 ms
        { 2, true, "{}", 150.0f },  // RMS: 300 ms
        { 1, true, "{}", 1500.0f }, // short term: 3000 ms
        { 0, false, "{}", 0.5f },
        { 0, true, R"({"loudnessTypeV2": 1})", 1500.0f }, // the preset's own type decides
    };

    for (const auto& c : cases)
    {
        // A preset with an empty int section leaves this type in place, so it picks the window for
        // the first four cases.
        store.setInt (PluginParamInt::loudnessTypeV2, c.loudnessType, false, nullptr);
        const auto text = juce::String (R"({"name": "LA", "options": {"version": 2, "scaleLookahead": )") + (c.scale ? "true" : "false")
                          + R"(}, "parametersInt": )" + c.ints + R"(, "parametersFloat": {"lookaheadMs": 0.5, "attackBudgetMs": 0.25}})";
        presets.applyPreset (parse (text), true);
        EXPECT_EQ (store.getFloat (PluginParamFloat::lookaheadMs), c.expected) << text;
        // The attack budget is scaled by the same window. Its 0.25 is half of 0.5, so its result
        // is half the expected lookahead with or without scaling.
        EXPECT_EQ (store.getFloat (PluginParamFloat::attackBudgetMs), c.expected / 2.0f) << text;
    }
}

TEST_F (ApplyPreset, TargetLevelAndTrueGainFollowTheTrueGainMode)
{
    const auto defaultTarget = store.getFloat (PluginParamFloat::targetSPL);
    const auto defaultGain = store.getFloat (PluginParamFloat::trueGainV3);

    // Whichever value the preset names, the mode decides which parameter receives it. Modes 0 and
    // 3 set the gain, turning a target into reference minus target: 83 - 80 = 3, limited to 48
    // either way. Modes 1 and 2 set the target, turning a gain into reference plus gain: 83 + 4 =
    // 87. In mode 5 neither is touched, even though the preset names both.
    const struct
    {
        int mode;
        const char* floats;
        float gain;
        float target;
    } cases[] {
        { 3, R"({"targetSPL": 140})", -48.0f, defaultTarget }, // 83 - 140 = -57, clamped
        { 0, R"({"targetSPL": 20})", 48.0f, defaultTarget },   // 63, clamped
        { 0, R"({"targetSPL": 80})", 3.0f, defaultTarget },
        { 1, R"({"targetSPL": 90})", defaultGain, 90.0f },
        { 2, R"({"trueGainV3": 4})", defaultGain, 87.0f }, // reference 83 + 4
        { 3, R"({"trueGainV3": -6})", -6.0f, defaultTarget },
        { 5, R"({"targetSPL": 90, "trueGainV3": 4})", defaultGain, defaultTarget },
    };

    for (const auto& c : cases)
    {
        store.resetToDefaults (true, true, true);
        // The mode has to be in the store before the load, because these presets do not set it
        // themselves.
        store.setInt (PluginParamInt::trueGainModeV2, c.mode, false, nullptr);
        // The expected numbers in the table are worked out from this reference level; another
        // default would make them wrong.
        ASSERT_EQ (store.getFloat (PluginParamFloat::referenceSPL), 83.0f);

        presets.applyPreset (parse (juce::String (R"({"name": "G", "options": {"version": 2}, "parametersFloat": )") + c.floats + "}"), true);
        EXPECT_EQ (store.getFloat (PluginParamFloat::trueGainV3), c.gain) << c.mode << " " << c.floats;
        EXPECT_EQ (store.getFloat (PluginParamFloat::targetSPL), c.target) << c.mode << " " << c.floats;
    }
}

TEST_F (ApplyPreset, LatencyParametersAreSetFirstUnderTheBarrier)
{
    const auto& defs = LoudnessParams::getDefinitions();
    // These checks make sure the preset asks for values that differ from the current ones. A
    // parameter that is already at its value sends no notification and would be missing from the
    // recorded list.
    ASSERT_NE (defs.ints[0].defaultValue, 2);
    ASSERT_NE (store.getInt (PluginParamInt::phaseMode), 1);
    ASSERT_NE (store.getInt (PluginParamInt::loudnessTypeV2), 2);
    ASSERT_FALSE (store.getBool (PluginParamBool::bypass));
    ASSERT_NE (store.getFloat (PluginParamFloat::lookaheadBudgetMs), 120.0f);
    // The preset below asks for the opposite of this value, so the switch changes whatever its
    // default is.
    const auto delayCompensation = store.getBool (PluginParamBool::delayCompensation);

    // Object order lists the ordinary parameters first.
    const auto text = juce::String (R"({"name": "Passes", "options": {"version": 2},
        "parametersInt": {"loudnessTypeV2": 2, "phaseMode": 1, "blockSizeUnits": 2},
        "parametersFloat": {"inputGain": 2.0, "lookaheadBudgetMs": 120.0},
        "parametersBool": {"bypass": true, "delayCompensation": )")
                      + (delayCompensation ? "false" : "true") + "}}";

    recorder.changes.clear();
    presets.applyPreset (parse (text), true);

    using C = ChangeRecorder::Change;
    // Each entry holds the kind (0 int, 1 float, 2 bool), the index and whether the engine was
    // suspended. The first four entries are the latency pass and the last three the ordinary pass,
    // each going through ints, floats and bools in turn. That is why loudnessTypeV2, first in the
    // text, arrives fifth.
    const std::vector<C> expected {
        { 0, idx (PluginParamInt::phaseMode), true },
        { 0, idx (PluginParamInt::blockSizeUnits), true },
        { 1, idx (PluginParamFloat::lookaheadBudgetMs), true },
        { 2, idx (PluginParamBool::delayCompensation), true },
        { 0, idx (PluginParamInt::loudnessTypeV2), true },
        { 1, idx (PluginParamFloat::inputGain), true },
        { 2, idx (PluginParamBool::bypass), true },
    };
    EXPECT_EQ (recorder.changes, expected);
    EXPECT_EQ (recorder.reloads, 1);
    EXPECT_EQ (engine.suspended, 0);
    // One suspension spans both passes; the engine is not resumed between them.
    EXPECT_EQ (engine.suspendCalls, 1);

    // Themes take no barrier.
    recorder.changes.clear();
    themes.applyTheme (themes.findByName ("QEL Red"), true);
    ASSERT_FALSE (recorder.changes.empty());
    EXPECT_FALSE (recorder.changes.front().suspended);
    // The count still stands at the one suspension made by the preset above.
    EXPECT_EQ (engine.suspendCalls, 1);
}

TEST_F (ApplyPreset, TheBarrierIsReleasedWhenAListenerThrows)
{
    // Throws from inside the notification for inputGain, so the exception leaves through the
    // setter while the load holds the engine suspended.
    recorder.onChange = [] (int kind, int index) {
        if (kind == 1 && index == idx (PluginParamFloat::inputGain))
            throw std::runtime_error ("listener failed");
    };

    EXPECT_THROW (presets.applyPreset (parse (R"({"name": "T", "options": {"version": 2}, "parametersFloat": {"inputGain": 2.0}})"), true),
                  std::runtime_error);
    // The release has to happen during unwinding. A count left above zero would mean an engine
    // that stays suspended after a failed load.
    EXPECT_EQ (engine.suspended, 0);
    EXPECT_EQ (engine.suspendCalls, 1);
}

TEST_F (ApplyPreset, ExclusionFiltersKeepWhatTheyName)
{
    // The parameters fall into three groups: sourceR, deltaT and deltaFieldType are visual,
    // targetLoudnessV2 and dynamicsType belong to the ranges, and inputGain and loudnessTypeV2 are
    // ordinary. %FORCE% is filled in for each case.
    const auto text = R"({"name": "Groups", "options": {"version": 2, "forceLoadPresetRanges": %FORCE%},
        "parametersFloat": {"sourceR": 5.0, "deltaT": 9.0, "targetLoudnessV2": -14.0, "inputGain": 2.0},
        "parametersInt": {"deltaFieldType": 2, "dynamicsType": 3, "loudnessTypeV2": 1},
        "parametersBool": {"showStats": true}})";

    // Which of the values the load sets: visual, range, ordinary (the bool is never filtered).
    const struct
    {
        // The first two flags are the view settings that let a load change the visual or range
        // group. Force opens the range group alone, so the third case sets ranges but still no
        // visuals. With filter off the settings do not matter and both groups are set, as the
        // fifth case shows.
        bool visuals, ranges, force, filter;
        bool setsVisual, setsRange;
    } cases[] {
        { false, false, false, true, false, false },
        { true, false, false, true, true, false },
        { false, true, false, true, false, true },
        { false, false, true, true, false, true },
        { false, false, false, false, true, true },
        { true, true, false, true, true, true },
    };

    // If a default already matched the preset, a value that was filtered out could not be told
    // from one that was set.
    ASSERT_NE (store.getInt (PluginParamInt::deltaFieldType), 2);
    ASSERT_NE (store.getInt (PluginParamInt::dynamicsType), 3);
    ASSERT_NE (store.getInt (PluginParamInt::loudnessTypeV2), 1);
    ASSERT_FALSE (store.getBool (PluginParamBool::showStats));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.visuals << c.ranges << c.force << c.filter);
        store.resetToDefaults (true, true, true);
        setView (c.visuals, c.ranges);
        // The baseline is read after the reset and before the load, so a group that is held back
        // is compared with exactly what it held.
        const auto before = [&] (PluginParamFloat p) { return store.getFloat (p); };
        const auto sourceR = before (PluginParamFloat::sourceR), deltaT = before (PluginParamFloat::deltaT);
        const auto target = before (PluginParamFloat::targetLoudnessV2);
        const auto deltaType = store.getInt (PluginParamInt::deltaFieldType), dynamics = store.getInt (PluginParamInt::dynamicsType);

        presets.applyPreset (parse (juce::String (text).replace ("%FORCE%", c.force ? "true" : "false")), c.filter);

        // The flag follows the option of the preset just loaded, so a later case without force
        // must switch it off again.
        EXPECT_EQ (presets.forcesPresetRanges, c.force);
        EXPECT_EQ (store.getFloat (PluginParamFloat::sourceR), c.setsVisual ? 5.0f : sourceR);
        EXPECT_EQ (store.getFloat (PluginParamFloat::deltaT), c.setsVisual ? 9.0f : deltaT);
        EXPECT_EQ (store.getInt (PluginParamInt::deltaFieldType), c.setsVisual ? 2 : deltaType);
        EXPECT_EQ (store.getFloat (PluginParamFloat::targetLoudnessV2), c.setsRange ? -14.0f : target);
        EXPECT_EQ (store.getInt (PluginParamInt::dynamicsType), c.setsRange ? 3 : dynamics);
        // Ordinary parameters and the bool are set in all six cases, whatever the settings say.
        EXPECT_EQ (store.getFloat (PluginParamFloat::inputGain), 2.0f);
        EXPECT_EQ (store.getInt (PluginParamInt::loudnessTypeV2), 1);
        EXPECT_TRUE (store.getBool (PluginParamBool::showStats));
    }
}

TEST_F (ApplyPreset, ResetBeforeLoadKeepsTheGroupsTheSettingsProtect)
{
    // Without an engine the presets part resets the store itself and clears the manual range.
    Presets standalone (&globals, &store, nullptr);
    // Positions 50 and 149 of the floats and 17 of the ints are used below as the definitions of
    // sourceR, targetLoudnessV2 and dynamicsType.
    const auto& defs = LoudnessParams::getDefinitions();
    const auto rangeAutoDefault = store.getBool (PluginParamBool::rangeAuto);
    ASSERT_NE (defs.ints[17].defaultValue, 3);

    const struct
    {
        // The same view settings decide what a reset may touch, but a forced range works the other
        // way round here. A preset that brings its own ranges leaves the range group out of the
        // reset, as the third case shows, whereas during a load it lets that group through. With
        // resetOnLoad off, nothing is reset at all.
        bool visuals, ranges, resetOnLoad, forced;
        bool resetsVisual, resetsRange, resetsOther;
    } cases[] {
        { false, false, true, false, false, false, true },
        { true, true, true, false, true, true, true },
        { true, true, true, true, true, false, true }, // the preset brings its own ranges
        { false, true, true, true, false, false, true },
        { true, true, false, false, false, false, false }, // no reset at all
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.visuals << c.ranges << c.resetOnLoad << c.forced);
        setView (c.visuals, c.ranges, c.resetOnLoad);
        store.setFloat (PluginParamFloat::sourceR, false, nullptr, 5.0f);
        store.setInt (PluginParamInt::dynamicsType, 3, false, nullptr);
        store.setFloat (PluginParamFloat::targetLoudnessV2, false, nullptr, -14.0f);
        store.setFloat (PluginParamFloat::inputGain, false, nullptr, 2.0f);
        store.setBool (PluginParamBool::rangeAuto, ! rangeAutoDefault, false, nullptr);
        // Set again for every case, since an earlier reset may have cleared it.
        globals.rangeModeState.manualRange = true;

        // Only the reset runs here; no values are loaded from the preset. A parameter therefore
        // ends either at its default or at the value set just above.
        standalone.resetBeforeLoad (parse (juce::String (R"({"name": "P", "options": {"forceLoadPresetRanges": )")
                                           + (c.forced ? "true" : "false") + "}}"));

        EXPECT_EQ (store.getFloat (PluginParamFloat::sourceR), c.resetsVisual ? defs.floats[50].defaultValue : 5.0f);
        EXPECT_EQ (store.getInt (PluginParamInt::dynamicsType), c.resetsRange ? defs.ints[17].defaultValue : 3);
        EXPECT_EQ (store.getFloat (PluginParamFloat::targetLoudnessV2), c.resetsRange ? defs.floats[149].defaultValue : -14.0f);
        EXPECT_EQ (store.getFloat (PluginParamFloat::inputGain), c.resetsOther ? 0.0f : 2.0f);
        // Switches are always reset, so the manual range goes with range-auto.
        EXPECT_EQ (store.getBool (PluginParamBool::rangeAuto) == rangeAutoDefault, c.resetsOther);
        // The manual range survives only in the case without a reset, where range-auto is left
        // alone as well.
        EXPECT_EQ (globals.rangeModeState.manualRange, ! c.resetsOther);
    }

    // The filters take a kind and an index, and false means that the parameter is not held back
    // from the reset. Kind 2 is the switches, which are reset under either filter. Kind 3 does not
    // exist and gives false too, even though index 50 would be sourceR among the floats.
    EXPECT_FALSE (presetResetFilter (2, 5));
    EXPECT_FALSE (presetResetFilterForcedRanges (2, 5));
    EXPECT_FALSE (presetResetFilter (3, 50));

    // "Full Reset" and non-presets never take this reset; with an engine it takes the engine's path.
    setView (true, true, true);
    store.setFloat (PluginParamFloat::inputGain, false, nullptr, 2.0f);
    presets.resetBeforeLoad (presets.findByName ("Full Reset"));
    // The empty braces make a void value, which stands for no preset at all.
    presets.resetBeforeLoad ({});
    EXPECT_TRUE (engine.resetFilters.empty());
    presets.resetBeforeLoad (presets.findByName ("Nuanced Presence (Refined)"));
    ASSERT_EQ (engine.resetFilters.size(), 1u);
    // The reset is handed to the engine together with the filter, instead of being done on the
    // store directly as in the standalone case. A full reset passes nullptr here instead.
    EXPECT_EQ (engine.resetFilters[0], &presetResetFilter);
    // The 2 set before the calls is gone, so the reset made through the engine did reach the
    // store.
    EXPECT_EQ (store.getFloat (PluginParamFloat::inputGain), 0.0f);
}
