#include <gtest/gtest.h>

#include "LoudnessGlobals/LoudnessGlobals.h"
#include "PluginViewSettings/PluginViewSettings.h"
#include "PresetsDataTestHelpers.h"

using namespace presetsdata;

namespace
{
const juce::StringArray builtInPresetNames {
    "Full Reset",
    "Contemporary Presence (Modern)", "Nuanced Presence (Refined)", "Technical Mid-Boost (Precise)",
    "A-Weighted Presence (Environmental)", "Perceptual Clarity (LUFS)", "Vintage Mids EQ (Classic)",
    "Gentle Mid Shift (High-SPL)", "Hiss Focus EQ (Broadcast)", "Spectral Histogram (Flat)",
    "Loudness Compensation (Modern)", "Loudness Compensation (Refined)", "Loudness Compensation (Precise)",
    "Loudness Compensation (Environmental)", "Loudness Compensation (LUFS)", "Loudness Compensation (Classic)",
    "Subtle Loudness Compensation (High-SPL)", "Creative Scoop EQ (Broadcast)"
};

const juce::StringArray builtInThemeNames {
    "QEL Default", "QEL Red", "QEL Vermilion", "QEL Orange", "QEL Amber", "QEL Yellow", "QEL Lime",
    "QEL Chartreuse", "QEL Harlequin", "QEL Green", "QEL Erin", "QEL Spring", "QEL Aquamarine", "QEL Cyan",
    "QEL Turquoise", "QEL Azure", "QEL Cerulean", "QEL Blue", "QEL Indigo", "QEL Violet", "QEL Purple",
    "QEL Magenta", "QEL Raspberry", "QEL Rose", "QEL Crimson"
};

juce::var presetsOf (const LoudnessGlobals& globals) { return globals.getData().presets["presets"]; }

juce::var userPreset (const juce::String& name)
{
    return parse (R"({"name": ")" + name + R"(", "user": true, "parametersFloat": {"contourWeight": 12.5}, "options": {"version": 2}})");
}

void appendPreset (LoudnessGlobals& globals, const juce::var& preset)
{
    auto list = *presetsOf (globals).getArray();
    list.add (preset);
    LoudnessGlobals::setJsonProperty (globals.getData().presets, "presets", list);
}
} // namespace

TEST (GlobalDataSets, FreshInstallHoldsTheBuiltInsAndNoUserData)
{
    ScratchHome home;
    LoudnessGlobals globals;
    globals.open();
    ASSERT_NE (globals.getUserSettings(), nullptr);

    const auto& data = globals.getData();
    EXPECT_EQ (namesOf (data.presets["presets"]), builtInPresetNames);
    EXPECT_EQ (namesOf (data.themes["themes"]), builtInThemeNames);

    ASSERT_TRUE (data.channelArrangementPresets["channelArrangementPresets"].isArray());
    EXPECT_EQ (data.channelArrangementPresets["channelArrangementPresets"].size(), 0);
    const auto defaults = data.channelArrangementDefaults["channelArrangementDefaults"];
    ASSERT_TRUE (defaults["counts"].isArray());
    EXPECT_EQ (defaults["counts"].size(), 0);
    EXPECT_FALSE (defaults.hasProperty ("all"));

    EXPECT_TRUE (data.defaultPreset.isVoid());
    EXPECT_TRUE (data.factoryDefaultPreset.isEmpty());
    EXPECT_EQ (globals.getExportPattern(), "%filename%-optimized");
    EXPECT_EQ (globals.getExportDirectory(), juce::File::getSpecialLocation (juce::File::userMusicDirectory).getFullPathName());
    EXPECT_TRUE (PluginViewSettings::read().resetOnPresetLoad);

    // Old float index 38 is the source colour's red component.
    juce::String id ("38");
    EXPECT_TRUE (globals.migrateFloatId (id));
    EXPECT_EQ (id, "sourceR");

    for (const juce::String unknown : { "103", "-1", "abc", "", "3x" })
    {
        juce::String untouched (unknown);
        EXPECT_FALSE (globals.migrateFloatId (untouched)) << unknown;
        EXPECT_EQ (untouched, unknown);
    }

    EXPECT_EQ (globals.getRangeListSize (RangeListKind::visual), 6);
    EXPECT_EQ (globals.getRangeListSize (RangeListKind::source), 0);
    EXPECT_EQ (globals.getRangeListSize (RangeListKind::splSecondary), 6);
    EXPECT_EQ (globals.getRangeListItem (3, RangeListKind::spl)["name"].toString(), "K-System (83 dB SPL)");
    EXPECT_DOUBLE_EQ (static_cast<double> (globals.getRangeListItem (3, RangeListKind::spl)["spl"]), 83.0);
    EXPECT_TRUE (globals.getRangeListItem (6, RangeListKind::spl).isVoid());
    EXPECT_TRUE (globals.getRangeListItem (-1, RangeListKind::visual).isVoid());
}

TEST (GlobalDataSets, StoredItemsSurviveOnlyAsNamedUserItemsUnlikeAnyBuiltIn)
{
    struct Case
    {
        const char* what;
        const char* stored;
        juce::StringArray expectedAfterBuiltIns;
        const char* expectedLog; // empty: no problem to report
    };

    const Case cases[] {
        { "nothing stored", "", {}, "" },
        { "a user item with a new name", R"({"presets": [{"name": "Mine", "user": true}]})", { "Mine" }, "" },
        { "a user item named like a built-in", R"({"presets": [{"name": "Full Reset", "user": true}]})", {}, "a built-in item has that name" },
        { "an item without \"user\"", R"({"presets": [{"name": "Mine"}]})", {}, "" },
        { "an item with \"user\": false", R"({"presets": [{"name": "Mine", "user": false}]})", {}, "" },
        { "two user items with one new name", R"({"presets": [{"name": "Twin", "user": true}, {"name": "Twin", "user": true}]})", { "Twin", "Twin" }, "" },
        { "a bare array from an older version", R"([{"name": "Old", "user": true}])", { "Old" }, "" },
        { "the saved form with the built-ins included",
          R"j({"presets": [{"name": "Full Reset"}, {"name": "Spectral Histogram (Flat)"}, {"name": "Mine", "user": true}]})j",
          { "Mine" },
          "" },
        { "text that is not JSON", "presets!", {}, "not valid JSON" },
        { "a number instead of a list", R"({"presets": 5})", {}, "wrong form" },
        { "a list element that is not an object", R"({"presets": [7, {"name": "Mine", "user": true}]})", { "Mine" }, "not a JSON object" },
        { "a user item without a name", R"({"presets": [{"user": true}, {"name": 3, "user": true}]})", {}, "has no name" },
    };

    LoudnessGlobals globals;
    const auto builtIns = globals.getData().presetsText;

    for (const auto& c : cases)
    {
        LogCapture log;
        const auto merged = LoudnessGlobals::mergeDataSet (c.stored, "presets", builtIns, false);
        auto expected = builtInPresetNames;
        expected.addArray (c.expectedAfterBuiltIns);

        EXPECT_EQ (namesOf (merged["presets"]), expected) << c.what;

        if (juce::String (c.expectedLog).isEmpty())
            EXPECT_TRUE (log.lines.isEmpty()) << c.what << ": " << log.lines.joinIntoString ("; ");
        else
            EXPECT_TRUE (log.contains (c.expectedLog)) << c.what << ": " << log.lines.joinIntoString ("; ");
    }
}

TEST (GlobalDataSets, ObjectValuedAndIgnoredDataSets)
{
    const juce::String arrangementDefaults = R"({"channelArrangementDefaults": {"counts": []}})";

    // An old unwrapped value is wrapped and then used as a whole.
    const auto unwrapped = LoudnessGlobals::mergeDataSet (R"({"counts": [{"channelCount": 2}]})",
                                                          "channelArrangementDefaults", arrangementDefaults, true);
    EXPECT_EQ (unwrapped["channelArrangementDefaults"]["counts"].size(), 1);

    const auto stored = LoudnessGlobals::mergeDataSet (R"({"channelArrangementDefaults": {"counts": [], "all": {"channels": [{}]}}})",
                                                       "channelArrangementDefaults", arrangementDefaults, true);
    EXPECT_TRUE (stored["channelArrangementDefaults"].hasProperty ("all"));

    // A data set that is not object-valued keeps its built-in value, and its stored copy (written
    // back on every save) is not reported as a problem.
    LogCapture log;
    const auto shaders = LoudnessGlobals::mergeDataSet (R"({"shaders": {"mine": "void main() {}"}})", "shaders",
                                                        R"({"shaders": {"builtIn": "x"}})", false);
    EXPECT_TRUE (shaders["shaders"].hasProperty ("builtIn"));
    EXPECT_FALSE (shaders["shaders"].hasProperty ("mine"));
    EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("; ");
}

TEST (GlobalDataSets, SavingAndReloadingKeepsUserItemsOnceAndTheBuiltInsFirst)
{
    ScratchHome home;

    {
        LoudnessGlobals globals;
        globals.open();
        appendPreset (globals, userPreset ("Mine"));
        globals.setExportPattern ("%filename%-mastered");
        ASSERT_TRUE (globals.save());
        globals.close();
    }

    // The file holds the built-ins too; the reload takes them from the module again.
    const auto storedText = juce::parseXML (home.settingsFile())->toString();
    EXPECT_TRUE (storedText.contains ("Creative Scoop EQ (Broadcast)"));

    LoudnessGlobals reopened;
    reopened.open();
    auto expected = builtInPresetNames;
    expected.add ("Mine");
    EXPECT_EQ (namesOf (presetsOf (reopened)), expected);
    EXPECT_EQ (reopened.getExportPattern(), "%filename%-mastered");
    // Once the file exists, a missing "resetOnPresetLoad" means off; it was written, so it stays on.
    EXPECT_TRUE (PluginViewSettings::read().resetOnPresetLoad);
}

TEST (GlobalDataSets, OnceTheFileExistsAMissingResetOnPresetLoadMeansOff)
{
    ScratchHome home;
    home.settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (home.settingsFile().replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?><PROPERTIES/>)"));

    LoudnessGlobals globals;
    globals.open();
    EXPECT_FALSE (PluginViewSettings::read().resetOnPresetLoad);
}

TEST (GlobalDataSets, APresetSavedByOneInstanceSurvivesAnotherInstancesClose)
{
    ScratchHome home;

    LoudnessGlobals first, second;
    first.open();
    second.open();

    appendPreset (first, userPreset ("Saved by the first"));
    ASSERT_TRUE (first.save());

    // The second instance changed nothing: closing it must not bring back its old copy.
    second.close();

    LoudnessGlobals third;
    third.open();
    EXPECT_TRUE (namesOf (presetsOf (third)).contains ("Saved by the first"));
    // The closing instance now sees it too.
    EXPECT_TRUE (namesOf (presetsOf (second)).contains ("Saved by the first"));
}

TEST (GlobalDataSets, TwoInstancesChangingTheSameListKeepBothChanges)
{
    ScratchHome home;

    LoudnessGlobals first, second;
    first.open();
    appendPreset (first, userPreset ("Going away"));
    ASSERT_TRUE (first.save());
    second.open(); // sees "Going away"

    // The first instance deletes one preset and adds another ...
    auto list = *presetsOf (first).getArray();
    list.removeLast();
    list.add (userPreset ("From the first"));
    LoudnessGlobals::setJsonProperty (first.getData().presets, "presets", list);
    ASSERT_TRUE (first.save());

    // ... while the second, still holding the deleted one, adds its own and closes.
    appendPreset (second, userPreset ("From the second"));
    second.close();

    LoudnessGlobals third;
    third.open();
    auto expected = builtInPresetNames;
    expected.addArray ({ "From the second", "From the first" });
    EXPECT_EQ (namesOf (presetsOf (third)), expected);
}

TEST (GlobalDataSets, FullResetIsNeverTheDefaultPreset)
{
    ScratchHome home;

    {
        LoudnessGlobals globals;
        globals.open();

        const auto refused = globals.setDefaultPreset (parse (R"({"name": "Full Reset"})"));
        EXPECT_TRUE (refused.contains ("Full Reset")) << refused;
        EXPECT_TRUE (globals.getData().defaultPreset.isVoid());

        EXPECT_FALSE (globals.setDefaultPreset (juce::var (5)).isEmpty());

        const auto mine = userPreset ("Mine");
        EXPECT_EQ (globals.setDefaultPreset (mine), "");
        EXPECT_EQ (globals.getData().defaultPreset["name"].toString(), "Mine");
        // A copy: later edits of the list item do not change the default.
        mine.getDynamicObject()->setProperty ("name", "Renamed");
        EXPECT_EQ (globals.getData().defaultPreset["name"].toString(), "Mine");
    }

    {
        LoudnessGlobals reopened;
        reopened.open();
        EXPECT_EQ (reopened.getData().defaultPreset["name"].toString(), "Mine");
    }

    // A file written by an older version (or by hand) that names "Full Reset" as default.
    juce::PropertiesFile::Options options;
    juce::PropertiesFile file (home.settingsFile(), options);
    file.setValue ("defaultPreset", R"({"name": "Full Reset", "parametersInt": {}})");
    ASSERT_TRUE (file.save());

    LogCapture log;
    LoudnessGlobals globals;
    globals.open();
    EXPECT_TRUE (globals.getData().defaultPreset.isVoid());
    EXPECT_TRUE (log.contains ("Full Reset"));

    for (const char* stored : { "[1, 2]", "{not json" })
    {
        file.setValue ("defaultPreset", stored);
        ASSERT_TRUE (file.save());
        globals.getUserSettings()->reload();
        globals.reload();
        EXPECT_TRUE (globals.getData().defaultPreset.isVoid()) << stored;
    }
}

TEST (GlobalDataSets, BrokenRangeListsKeepThePreviousListAndRestoreFactoryDropsUserItems)
{
    ScratchHome home;
    LoudnessGlobals globals;
    globals.open();
    ASSERT_EQ (globals.getRangeListSize (RangeListKind::visual), 6);

    LogCapture log;
    globals.getUserSettings()->setValue ("visual", "not a list");
    globals.getUserSettings()->setValue ("target", R"({"target": [{"name": "Mine"}]})");
    globals.reload();
    EXPECT_EQ (globals.getRangeListSize (RangeListKind::visual), 6);
    EXPECT_TRUE (log.contains ("\"visual\""));
    // A stored list replaces the built-in one as a whole.
    EXPECT_EQ (globals.getRangeListSize (RangeListKind::target), 1);

    appendPreset (globals, userPreset ("Mine"));
    globals.restoreFactoryPresets();
    EXPECT_EQ (namesOf (presetsOf (globals)), builtInPresetNames);
}
