#include <gtest/gtest.h>

#include "LoudnessChannelArrangements/LoudnessChannelArrangements.h"
#include "LoudnessGlobals/LoudnessGlobals.h"
#include "PresetsDataTestHelpers.h"

using namespace presetsdata;

namespace
{
std::vector<int> typesOf (const juce::var& arrangement)
{
    std::vector<int> types;
    const auto rows = LoudnessChannelArrangements::arrangementFromJson (arrangement);

    if (rows)
        for (const auto& row : *rows)
            types.push_back (row.type);

    return types;
}
} // namespace

TEST (ChannelArrangements, RowsAreReadFromWhateverObjectsTheListHolds)
{
    const auto rows = LoudnessChannelArrangements::arrangementFromJson (parse (R"({"channels": [{"type": "3"}, 5, {}]})"));
    ASSERT_TRUE (rows.has_value());
    const ChannelRows expected { { 3, true, false, false }, { 0, true, false, false } };
    EXPECT_EQ (*rows, expected);

    for (const char* noRows : { R"({"channels": []})", R"({"channels": [1, "x", []]})", R"({"channels": {}})", R"({})", R"([{"type": 1}])" })
        EXPECT_FALSE (LoudnessChannelArrangements::arrangementFromJson (parse (noRows)).has_value()) << noRows;

    EXPECT_FALSE (LoudnessChannelArrangements::arrangementFromJson (juce::var (3)).has_value());

    // The channel type as the various JSON forms a hand-edited file may use.
    EXPECT_EQ (typesOf (parse (R"({"channels": [{"type": 10}, {"type": 11.0}, {"type": " 20 "}, {"type": true}, {"type": "left"}, {"type": 1e30}]})")),
               (std::vector<int> { 10, 11, 20, 0, 0, 0 }));
    EXPECT_EQ (typesOf (parse (R"({"channels": [{"type": 4294967297}]})")), (std::vector<int> { 0 }));

    const auto flags = LoudnessChannelArrangements::arrangementFromJson (
        parse (R"({"channels": [{"type": 1, "enabled": false, "solo": true, "mute": true}, {"enabled": "no"}]})"));
    ASSERT_TRUE (flags.has_value());
    EXPECT_EQ ((*flags)[0], (ChannelRow { 1, false, true, true }));
    EXPECT_EQ ((*flags)[1], (ChannelRow { 0, true, false, false }));
}

TEST (ChannelArrangements, JsonFormRoundTripsWithKeysInOrder)
{
    const ChannelRows rows { { 1, true, false, false }, { 2, false, true, true } };
    const auto json = LoudnessChannelArrangements::arrangementToJson (rows);
    EXPECT_EQ (juce::JSON::toString (json, true),
               R"({"channels": [{"type": 1, "enabled": true, "solo": false, "mute": false}, {"type": 2, "enabled": false, "solo": true, "mute": true}]})");
    EXPECT_EQ (LoudnessChannelArrangements::arrangementFromJson (json), rows);
    EXPECT_EQ (juce::JSON::toString (LoudnessChannelArrangements::arrangementToJson ({}), true), R"({"channels": []})");

    EXPECT_TRUE (LoudnessChannelArrangements::getOverrideJson (std::nullopt).isVoid());
    EXPECT_EQ (LoudnessChannelArrangements::arrangementFromJson (LoudnessChannelArrangements::getOverrideJson (rows)), rows);

    const ChannelRows surround { { 10, true, false, false }, { 0, true, false, false } };
    EXPECT_EQ (LoudnessChannelArrangements::getChannelTypeName (surround, 0), "Left Surround Side");
    EXPECT_EQ (LoudnessChannelArrangements::getChannelTypeName (surround, 1), "");
    EXPECT_EQ (LoudnessChannelArrangements::getChannelTypeName (surround, 2), "");
    EXPECT_EQ (LoudnessChannelArrangements::getChannelTypeName (surround, -1), "");
}

TEST (ChannelArrangements, BuiltInPresetsComeFirstThenTheStoredOnes)
{
    const LoudnessChannelArrangements withoutGlobals;
    const auto builtIns = withoutGlobals.getArrangementPresets();
    EXPECT_EQ (namesOf (builtIns), juce::StringArray ({ "Stereo", "5.1 ITU", "7.1 ITU", "7.1.4 ITU" }));

    const std::vector<std::vector<int>> expectedTypes {
        { 1, 2 },
        { 1, 2, 3, 4, 5, 6 },
        { 1, 2, 3, 4, 10, 11, 20, 21 },
        { 1, 2, 3, 4, 10, 11, 20, 21, 13, 15, 16, 18 },
    };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (builtIns[i]["user"].isBool());
        EXPECT_FALSE (static_cast<bool> (builtIns[i]["user"]));
        EXPECT_EQ (typesOf (builtIns[i]["arrangement"]), expectedTypes[static_cast<size_t> (i)]);

        const auto rows = LoudnessChannelArrangements::arrangementFromJson (builtIns[i]["arrangement"]);
        ASSERT_TRUE (rows.has_value());

        for (const auto& row : *rows)
            EXPECT_TRUE (row.enabled && ! row.solo && ! row.mute);
    }

    EXPECT_TRUE (withoutGlobals.getUserArrangementPresets().isVoid());
    EXPECT_FALSE (withoutGlobals.getDefaultArrangement (2).has_value());

    LoudnessGlobals globals;
    LoudnessChannelArrangements arrangements (&globals);
    arrangements.setUserArrangementPresets (parse (R"([{"name": "Stereo", "user": true, "arrangement": {"channels": [{"type": 2}, {"type": 1}]}}])"));
    // Stored presets are listed as they are, even under a built-in name.
    EXPECT_EQ (namesOf (arrangements.getArrangementPresets()), juce::StringArray ({ "Stereo", "5.1 ITU", "7.1 ITU", "7.1.4 ITU", "Stereo" }));
}

TEST (ChannelArrangements, DefaultsPerChannelCountFallBackToAll)
{
    LoudnessGlobals globals;
    LoudnessChannelArrangements arrangements (&globals);

    arrangements.setArrangementDefaults (parse (R"({
        "counts": [ 7, {"channelCount": 6, "arrangement": {"channels": []}},
                    {"channelCount": 6, "arrangement": {"channels": [{"type": 3}]}},
                    {"channelCount": 4, "arrangement": {"channels": [{"type": 20}]}} ],
        "all": {"channels": [{"type": 1}, {"type": 2}]} })"));

    // The first 6-channel entry has no rows, the second one wins.
    EXPECT_EQ (*arrangements.getDefaultArrangement (6), (ChannelRows { { 3, true, false, false } }));
    EXPECT_EQ (arrangements.getDefaultArrangement (4)->front().type, 20);
    EXPECT_EQ (arrangements.getDefaultArrangement (2)->size(), 2u);
    EXPECT_FALSE (arrangements.getDefaultArrangement (0).has_value());
    EXPECT_FALSE (arrangements.getDefaultArrangement (-2).has_value());

    // A count entry without rows falls back to "all".
    arrangements.setArrangementDefaults (parse (R"({"counts": [{"channelCount": 6, "arrangement": {"channels": []}}], "all": {"channels": [{"type": 1}]}})"));
    EXPECT_EQ (arrangements.getDefaultArrangement (6)->front().type, 1);

    arrangements.setArrangementDefaults (parse (R"({"counts": [{"channelCount": 6}]})"));
    EXPECT_FALSE (arrangements.getDefaultArrangement (6).has_value());
}

TEST (ChannelArrangements, SavingADefaultTwiceKeepsOneEntryAndSurvivesTheSettingsFile)
{
    ScratchHome home;

    {
        LoudnessGlobals globals;
        globals.open();
        LoudnessChannelArrangements arrangements (&globals);

        arrangements.saveDefaultArrangement ({ { 1, true, false, false }, { 2, true, false, false } }, 2, false);
        arrangements.saveDefaultArrangement ({ { 2, true, false, true }, { 1, true, false, false } }, 2, false);
        arrangements.saveDefaultArrangement ({ { 3, true, false, false } }, 1, true);

        const auto counts = arrangements.getArrangementDefaults()["counts"];
        ASSERT_EQ (counts.size(), 1);
        EXPECT_EQ (static_cast<int> (counts[0]["channelCount"]), 2);
        EXPECT_EQ (typesOf (counts[0]["arrangement"]), (std::vector<int> { 2, 1 }));

        ASSERT_TRUE (globals.save());
        globals.close();
    }

    LoudnessGlobals reopened;
    reopened.open();
    const LoudnessChannelArrangements arrangements (&reopened);
    EXPECT_EQ (*arrangements.getDefaultArrangement (2), (ChannelRows { { 2, true, false, true }, { 1, true, false, false } }));
    EXPECT_EQ (*arrangements.getDefaultArrangement (5), (ChannelRows { { 3, true, false, false } }));
}
