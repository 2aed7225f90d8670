#include "PresetsTestHelpers.h"

#include <cmath>

using namespace presets;

namespace
{
class MatchAndBuiltIns : public PresetsFixture
{
protected:
    // The ranges the host parameter layout gives the exposed parameters.
    void setHostRanges()
    {
        const auto& defs = LoudnessParams::getDefinitions();

        for (int i = 0; i < PluginParams::numFloats; ++i)
            if (defs.floats[(size_t) i].exposed)
                store.setFloatRange (i, defs.floats[(size_t) i].hostMin, defs.floats[(size_t) i].hostMax, defs.floats[(size_t) i].hostStep);

        for (int i = 0; i < PluginParams::numInts; ++i)
            if (defs.ints[(size_t) i].exposed)
                store.setIntRange (i, defs.ints[(size_t) i].hostMin, defs.ints[(size_t) i].hostMax);
    }

    void expectEveryValueInRange()
    {
        for (int i = 0; i < PluginParams::numFloats; ++i)
        {
            const auto v = store.getFloat (i);
            ASSERT_TRUE (std::isfinite (v)) << "float " << i;
            float min = 0, max = 0, step = 0;

            if (store.getFloatRange (i, min, max, step))
            {
                EXPECT_TRUE (v >= min && v <= max) << "float " << i << " = " << v;
            }
        }

        for (int i = 0; i < PluginParams::numInts; ++i)
        {
            int min = 0, max = 0;

            if (store.getIntRange (i, min, max))
            {
                EXPECT_TRUE (store.getInt (i) >= min && store.getInt (i) <= max) << "int " << i;
            }
        }

        for (int i = 50; i <= 61; ++i)
            EXPECT_TRUE (store.getFloat (i) >= 0.0f && store.getFloat (i) <= 255.0f) << "colour " << i;
    }

    // Every value the item names is in the store as written (none was clamped).
    void expectItemValuesInStore (const juce::var& item, bool coloursOnly)
    {
        const auto name = item["name"].toString();

        if (! coloursOnly)
        {
            for (const auto& p : item["parametersInt"].getDynamicObject()->getProperties())
                EXPECT_EQ (store.getInt (presets.findParameterIndex (2, p.name.toString(), 0)), static_cast<int> (p.value)) << name << " " << p.name.toString();

            for (const auto& p : item["parametersBool"].getDynamicObject()->getProperties())
                EXPECT_EQ (store.getBool (presets.findParameterIndex (2, p.name.toString(), 2)), static_cast<bool> (p.value)) << name << " " << p.name.toString();
        }

        for (const auto& p : item["parametersFloat"].getDynamicObject()->getProperties())
            EXPECT_EQ (store.getFloat (presets.findParameterIndex (2, p.name.toString(), 1)), static_cast<float> (static_cast<double> (p.value)))
                << name << " " << p.name.toString();
    }

    void setFloat (PluginParamFloat p, float v) { store.setFloat (p, false, nullptr, v); }
};
} // namespace

TEST_F (MatchAndBuiltIns, EveryBuiltInPresetLoadsWithinRangeAndIsFoundAgain)
{
    setHostRanges();
    const auto items = presets.getItems();
    ASSERT_EQ (items.size(), 18);

    for (int i = 1; i < items.size(); ++i)
    {
        const auto preset = items[i];
        const auto name = preset["name"].toString();
        SCOPED_TRACE (name);
        store.resetToDefaults (true, true, true);

        // The load sequence of a program change.
        presets.resetBeforeLoad (preset);
        const auto theme = themes.findByName (preset["themeNameHint"].toString());
        ASSERT_TRUE (theme.isObject());
        themes.applyTheme (theme, true);
        presets.applyPreset (preset, true);

        EXPECT_EQ (presets.matchHint, name);
        expectItemValuesInStore (preset, false);
        expectItemValuesInStore (theme, true);
        EXPECT_TRUE (store.getBool (PluginParamBool::enableMakeupGain));
        expectEveryValueInRange();
        EXPECT_EQ (presets.findMatchingPreset(), i + 1);
        EXPECT_EQ (presets.currentIndex.load(), i);
        EXPECT_EQ (themes.findMatchingTheme(), themes.getItems().indexOf (theme) + 1);
    }

    // A few rows of the built-in table, as the user sees them.
    const struct
    {
        const char* name;
        int contourType;
        float weight;
        float referenceSPL;
        std::array<float, 3> sourceColour;
    } rows[] {
        { "Contemporary Presence (Modern)", 3, 30.0f, 83.0f, { 61, 104, 130 } },
        { "Vintage Mids EQ (Classic)", 5, 30.0f, 83.0f, { 130, 61, 61 } },
        { "Creative Scoop EQ (Broadcast)", 6, -30.0f, 83.0f, { 94, 61, 130 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        store.resetToDefaults (true, true, true);
        const auto preset = presets.findByName (row.name);
        themes.applyTheme (themes.findByName (preset["themeNameHint"].toString()), true);
        presets.applyPreset (preset, true);
        EXPECT_EQ (store.getInt (PluginParamInt::loudnessContourType), row.contourType);
        EXPECT_EQ (store.getFloat (PluginParamFloat::contourWeight), row.weight);
        EXPECT_EQ (store.getFloat (PluginParamFloat::referenceSPL), row.referenceSPL);
        EXPECT_EQ ((std::array<float, 3> { store.getFloat (PluginParamFloat::sourceR), store.getFloat (PluginParamFloat::sourceG), store.getFloat (PluginParamFloat::sourceB) }), row.sourceColour);
    }
}

TEST_F (MatchAndBuiltIns, EveryBuiltInThemeAppliesAndIsFoundAgain)
{
    setHostRanges();
    const auto items = themes.getItems();
    ASSERT_EQ (items.size(), 25);

    for (int i = 0; i < items.size(); ++i)
    {
        const auto theme = items[i];
        SCOPED_TRACE (theme["name"].toString());
        themes.applyTheme (theme, false);

        EXPECT_EQ (themes.matchHint, theme["name"].toString());
        expectItemValuesInStore (theme, true);
        expectEveryValueInRange();
        EXPECT_EQ (themes.findMatchingTheme(), i + 1);
    }
}

TEST_F (MatchAndBuiltIns, ThemeColourOffByHalfAHundredthStillMatches)
{
    const auto crimson = themes.findByName ("QEL Crimson");
    themes.applyTheme (crimson, true);
    ASSERT_EQ (themes.findMatchingTheme(), 25);

    setFloat (PluginParamFloat::sourceR, store.getFloat (PluginParamFloat::sourceR) + 0.005f);
    EXPECT_EQ (themes.findMatchingTheme(), 25);

    setFloat (PluginParamFloat::sourceR, store.getFloat (PluginParamFloat::sourceR) + 0.01f);
    EXPECT_EQ (themes.findMatchingTheme(), 0);
    EXPECT_EQ (themes.currentIndex.load(), 0);
}

TEST_F (MatchAndBuiltIns, ThemesSetOnlyColoursUnlessAskedForEverything)
{
    setView (false, false); // a theme is never filtered by the preset settings
    const auto theme = parse (R"({"name": "Wide", "options": {"version": 2},
        "parametersFloat": {"sourceR": 10, "inputGain": 2.0, "deltaT": 9.0, "gainReduction": -3.0},
        "parametersInt": {"loudnessTypeV2": 1}, "parametersBool": {"showStats": true}})");
    const auto gainReduction = store.getFloat (PluginParamFloat::gainReduction);

    themes.applyTheme (theme, true);
    EXPECT_EQ (store.getFloat (PluginParamFloat::sourceR), 10.0f);
    EXPECT_EQ (store.getFloat (PluginParamFloat::inputGain), 0.0f);
    EXPECT_NE (store.getFloat (PluginParamFloat::deltaT), 9.0f);
    EXPECT_NE (store.getInt (PluginParamInt::loudnessTypeV2), 1);
    EXPECT_FALSE (store.getBool (PluginParamBool::showStats));
    EXPECT_EQ (recorder.reloads, 1);

    themes.applyTheme (theme, false);
    EXPECT_EQ (store.getFloat (PluginParamFloat::inputGain), 2.0f);
    EXPECT_EQ (store.getFloat (PluginParamFloat::deltaT), 9.0f);
    EXPECT_EQ (store.getInt (PluginParamInt::loudnessTypeV2), 1);
    EXPECT_TRUE (store.getBool (PluginParamBool::showStats));
    EXPECT_EQ (store.getFloat (PluginParamFloat::gainReduction), gainReduction); // a meter output, never loaded

    // A theme never touches the preset's remembered state.
    presets.forcesPresetRanges = true;
    themes.applyTheme (theme, false);
    EXPECT_TRUE (presets.forcesPresetRanges);
    EXPECT_EQ (engine.suspendCalls, 0);
}

TEST_F (MatchAndBuiltIns, OfTwoMatchingPresetsTheLastAppliedOneWins)
{
    // The defaults are the first contour preset; move off every built-in preset.
    EXPECT_EQ (presets.findMatchingPreset(), 2);
    setFloat (PluginParamFloat::contourWeight, 12.0f);
    ASSERT_EQ (presets.findMatchingPreset(), 0);

    addUserPreset (parse (R"({"name": "A", "user": true, "options": {"version": 2}, "parametersFloat": {"inputGain": 2.0}})"));
    addUserPreset (parse (R"({"name": "B", "user": true, "options": {"version": 2}, "parametersFloat": {"inputGain": 2.0}})"));
    addUserPreset (parse (R"({"name": "C", "user": true, "options": {"version": 2}, "parametersFloat": {"inputGain": 4.0}})"));

    presets.applyPreset (presets.findByName ("B"), true);
    EXPECT_EQ (presets.findMatchingPreset(), 20);
    EXPECT_EQ (presets.currentIndex.load(), 19);

    presets.matchHint = "A";
    EXPECT_EQ (presets.findMatchingPreset(), 19);

    presets.matchHint = "C";
    EXPECT_EQ (presets.findMatchingPreset(), 0);
    EXPECT_EQ (presets.currentIndex.load(), 0);

    // A single match counts whatever the last applied name.
    setFloat (PluginParamFloat::inputGain, 4.0f);
    presets.matchHint = "nothing";
    EXPECT_EQ (presets.findMatchingPreset(), 21);

    // Near means closer than a hundredth.
    setFloat (PluginParamFloat::inputGain, 4.005f);
    EXPECT_EQ (presets.findMatchingPreset(), 21);
    setFloat (PluginParamFloat::inputGain, 4.02f);
    EXPECT_EQ (presets.findMatchingPreset(), 0);
}

TEST_F (MatchAndBuiltIns, MatchingReadsPresetsAsTheyWouldBeApplied)
{
    // Old index 101 is inputGain; matching resolves it without changing the preset.
    setFloat (PluginParamFloat::contourWeight, 12.0f); // off every built-in preset
    addUserPreset (parse (R"({"name": "Old", "user": true, "parametersFloat": {"101": 3.0}})"));
    setFloat (PluginParamFloat::inputGain, 3.0f);
    EXPECT_EQ (presets.findMatchingPreset(), 19);
    EXPECT_FALSE (presets.getItems()[18].hasProperty ("options"));

    // Scaled look-ahead: 0.5 of the 400 ms momentary window.
    setFloat (PluginParamFloat::inputGain, 0.0f);
    addUserPreset (parse (R"({"name": "LA", "user": true, "options": {"version": 2, "scaleLookahead": true},
                              "parametersFloat": {"lookaheadMs": 0.5}})"));
    store.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr);
    presets.applyPreset (presets.findByName ("LA"), true);
    EXPECT_EQ (store.getFloat (PluginParamFloat::lookaheadMs), 200.0f);
    EXPECT_EQ (presets.findMatchingPreset(), 20);

    // Target level and true gain are compared as the mode turns them into each other.
    setFloat (PluginParamFloat::trueGainMin, -48.0f);
    setFloat (PluginParamFloat::trueGainMax, 48.0f);
    addUserPreset (parse (R"({"name": "Level", "user": true, "options": {"version": 2}, "parametersFloat": {"targetSPL": 80.0}})"));
    addUserPreset (parse (R"({"name": "Gain", "user": true, "options": {"version": 2}, "parametersFloat": {"trueGainV3": 4.0}})"));

    for (const int mode : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (mode);
        store.setInt (PluginParamInt::trueGainModeV2, mode, false, nullptr);

        for (const char* name : { "Level", "Gain" })
        {
            presets.applyPreset (presets.findByName (name), true);
            EXPECT_EQ (presets.findMatchingPreset(), presets.getItems().indexOf (presets.findByName (name)) + 1) << name;
        }
    }

    // Parameters a load would leave alone do not decide the match either.
    setView (false, false);
    addUserPreset (parse (R"({"name": "Visual", "user": true, "options": {"version": 2},
                              "parametersFloat": {"sourceR": 5.0, "contourWeight": 12.0}})"));
    setFloat (PluginParamFloat::contourWeight, 12.0f);
    setFloat (PluginParamFloat::sourceR, 200.0f);
    presets.matchHint = "Visual";
    EXPECT_EQ (presets.findMatchingPreset(), 23);
}
