/*
 * Tests how presets and themes are found by name, how parameter ids in their JSON become parameter
 * indexes, and which theme matches the colours now in the parameter store. The fixture loads the
 * built-in data sets; a test then writes twelve colour values with setColours, may append themes
 * of its own with addTheme, and calls findMatchingTheme. Where several themes match, matchHint has
 * to be set before that call, since it decides between them.
 */
#include <gtest/gtest.h>

#include "LoudnessGlobals/LoudnessGlobals.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessPresets/LoudnessPresets.h"
#include "PresetsDataTestHelpers.h"

using namespace presetsdata;

namespace
{
using Presets = LoudnessPresets<PresetType::presets>;
using Themes = LoudnessPresets<PresetType::themes>;

// Source, normal, target and output colour, as the theme table lists them.
void setColours (PluginParams& store, std::array<float, 12> colours)
{
    // The twelve colours sit in consecutive float parameters: element 0 goes to index 50
    // (sourceR), element 11 to index 61 (outputB).
    for (int i = 0; i < 12; ++i)
        store.setFloat (50 + i, false, nullptr, colours[static_cast<size_t> (i)]);
}

const std::array<float, 12> defaultTheme { 61, 104, 130, 241, 241, 241, 114, 137, 151, 74, 79, 84 };
const std::array<float, 12> crimsonTheme { 130, 61, 77, 241, 241, 241, 151, 114, 123, 84, 74, 75 };

class PresetLookup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The data sets of a fresh install, without touching any settings file.
        globals.loadDataSets (emptyFile);
    }

    void addTheme (const juce::String& json)
    {
        // Works on a copy of the array and puts the longer list back. New themes go to the end, so
        // the first one added after the 25 built-ins is number 26.
        auto list = *globals.getData().themes["themes"].getArray();
        list.add (parse (json));
        LoudnessGlobals::setJsonProperty (globals.getData().themes, "themes", list);
    }

    juce::PropertiesFile emptyFile { juce::File(), juce::PropertiesFile::Options() };
    LoudnessGlobals globals;
    LoudnessParams store;
};
} // namespace

TEST_F (PresetLookup, FindByNameIsExactAndForceRangesDefaultsToOff)
{
    const Presets presets (&globals);
    EXPECT_EQ (presets.findByName ("Spectral Histogram (Flat)")["options"]["version"], juce::var (2));
    EXPECT_TRUE (presets.findByName ("spectral histogram (flat)").isVoid());
    EXPECT_TRUE (presets.findByName ("").isVoid());
    EXPECT_EQ (Themes (&globals).findByName ("QEL Crimson")["parametersFloat"]["outputB"], juce::var (75));
    // Without a LoudnessGlobals there is no data to search, and the lookup returns void.
    EXPECT_TRUE (Presets().findByName ("Full Reset").isVoid());

    EXPECT_FALSE (Presets::getForceLoadPresetRanges (presets.findByName ("Full Reset")));
    EXPECT_TRUE (Presets::getForceLoadPresetRanges (parse (R"({"options": {"forceLoadPresetRanges": true}})")));
    // "options" is a number here instead of an object; that counts as the flag being off.
    EXPECT_FALSE (Presets::getForceLoadPresetRanges (parse (R"({"options": 3})")));
}

TEST_F (PresetLookup, ParameterIdsResolveByNameAndOldIndexesOnlyInVersionOne)
{
    const Themes themes (&globals);
    EXPECT_EQ (themes.findParameterIndex (2, "sourceR", 1), 50);
    EXPECT_EQ (themes.findParameterIndex (2, "outputB", 1), 61);
    EXPECT_EQ (themes.findParameterIndex (1, "38", 1), 50); // old float index 38 is sourceR
    EXPECT_EQ (themes.findParameterIndex (2, "38", 1), -1);
    // The same id gives 50 with 1 as the last argument, but -1 with 0 or 3.
    EXPECT_EQ (themes.findParameterIndex (2, "sourceR", 0), -1);
    EXPECT_EQ (themes.findParameterIndex (2, "sourceR", 3), -1);
    // An old index far beyond the table gives -1, even in version 1 where numeric ids are
    // accepted.
    EXPECT_EQ (themes.findParameterIndex (1, "100000", 1), -1);
}

TEST_F (PresetLookup, TheCurrentColoursPickTheirTheme)
{
    Themes themes (&globals);

    setColours (store, defaultTheme);
    // The return value counts from 1 and keeps 0 for "no match", while currentIndex counts from 0:
    // the first theme gives 1 and 0, the last built-in gives 25 and 24.
    EXPECT_EQ (themes.findMatchingTheme (store), 1);
    EXPECT_EQ (themes.currentIndex.load(), 0);

    setColours (store, crimsonTheme);
    EXPECT_EQ (themes.findMatchingTheme (store), 25);
    EXPECT_EQ (themes.currentIndex.load(), 24);

    // Off by 0.005 still matches; off by 0.02 does not.
    auto nearly = crimsonTheme;
    // Element 4 is the green part of the normal colour, so 241 becomes 241.005.
    nearly[4] += 0.005f;
    setColours (store, nearly);
    EXPECT_EQ (themes.findMatchingTheme (store), 25);

    // Adds to the earlier step: 0.005 + 0.015 makes 241.02 in total.
    nearly[4] += 0.015f;
    setColours (store, nearly);
    EXPECT_EQ (themes.findMatchingTheme (store), 0);
    // Back from 24 to 0, the same value as for the first theme; only the return value tells the
    // two cases apart.
    EXPECT_EQ (themes.currentIndex.load(), 0);
}

TEST_F (PresetLookup, OfTwoMatchingThemesTheLastAppliedOneWins)
{
    Themes themes (&globals);
    // Has the same twelve colours as "QEL Default", so themes 1 and 26 both match.
    addTheme (R"({"name": "Mine", "user": true, "options": {"version": 2},
                  "parametersFloat": {"sourceR": 61, "sourceG": 104, "sourceB": 130, "normalR": 241, "normalG": 241, "normalB": 241,
                                      "targetR": 114, "targetG": 137, "targetB": 151, "outputR": 74, "outputG": 79, "outputB": 84}})");
    setColours (store, defaultTheme);

    themes.matchHint = "Mine";
    EXPECT_EQ (themes.findMatchingTheme (store), 26);

    themes.matchHint = "QEL Default";
    EXPECT_EQ (themes.findMatchingTheme (store), 1);

    // The hint names a theme with other colours. Neither of the two matching themes is picked in
    // its place.
    themes.matchHint = "QEL Red";
    EXPECT_EQ (themes.findMatchingTheme (store), 0);
}

TEST_F (PresetLookup, OldAndBrokenThemesAreReadSafely)
{
    Themes themes (&globals);
    setColours (store, crimsonTheme);
    // Moves red from 130 to 5, so the built-in crimson theme itself no longer fits.
    store.set (PluginParamFloat::sourceR, 5.0f);

    // Version 1 (no options) with the old index of sourceR: only the crimson
    // theme's other colours and this red decide.
    addTheme (R"({"name": "Old", "user": true, "parametersFloat": {"38": 5, "sourceG": 61, "sourceB": 77}})");
    // A string stands where a number belongs. This entry takes number 27 and must not keep its
    // neighbours 26 and 28 from being found.
    addTheme (R"({"name": "Broken", "user": true, "options": {"version": 2}, "parametersFloat": {"sourceR": "red"}})");
    // In version 2 the id "38" is not resolved, so its 130 is never held against the stored red of
    // 5; "noSuchId" names no parameter either.
    addTheme (R"({"name": "Odd", "user": true, "options": {"version": 2}, "parametersFloat": {"38": 130, "noSuchId": 1}})");
    // "Odd" matches these colours as well, so the hint is needed to settle on "Old".
    themes.matchHint = "Old";
    EXPECT_EQ (themes.findMatchingTheme (store), 26);

    // "Odd" has no colour the store can contradict, so it matches whatever is set.
    themes.matchHint = "Odd";
    EXPECT_EQ (themes.findMatchingTheme (store), 28);
}
