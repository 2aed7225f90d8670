#include "LoudnessParamsMigration/LoudnessParamsMigration.h"

#include <gtest/gtest.h>

namespace
{
LoudnessParamsMigration embedded()
{
    LoudnessParamsMigration m;
    const auto error = m.loadEmbedded();
    EXPECT_TRUE (error.isEmpty()) << error;
    return m;
}
} // namespace

TEST (MigrationTable, EmbeddedTablesHaveTheOldParameterCounts)
{
    const auto m = embedded();
    EXPECT_EQ (m.getIntTable().size(), 25);
    EXPECT_EQ (m.getFloatTable().size(), 103);
    EXPECT_EQ (m.getBoolTable().size(), 36);
}

TEST (MigrationTable, KeyResolution)
{
    const auto m = embedded();

    const struct
    {
        char kind;
        int version;
        const char* key;
        int expected;
    } cases[] = {
        { 'f', 1, "38", 50 },  // sourceR
        { 'i', 1, "8", 9 },    // loudnessType
        { 'i', 1, "2", -1 },   // a reserved slot
        { 'b', 1, "6", -1 },   // the removed loadPresetVisuals
        { 'b', 1, "35", 20 },  // showParamContext
        { 'f', 1, "86", 111 }, // limiterLookaheadMomentary, twice in the old layout
        { 'f', 1, "91", 111 },
        { 'f', 1, "102", 105 }, // momentaryWindowMs, the last old float
        { 'f', 1, "103", -1 },
        { 'f', 1, "99999999999999999999", -1 },
        { 'i', 1, "", 0 },    // an empty key is old index 0
        { 'f', 2, "38", -1 }, // numeric keys name nothing after version 1
        { 'i', 2, "8", -1 },
        { 'f', 0, "0", -1 },
        { 'f', 1, "lookaheadMsV2", 39 }, // ids work in every version
        { 'f', 2, "lookaheadMsV2", 39 },
        { 'f', 2, "LookaheadMsV2", -1 }, // exact case only
        { 'i', 3, "IIRContourTypeV2", 39 },
        { 'b', 2, "showCompanion", 85 },
        { 'b', 2, "sidechainModeV2", -1 }, // an int id is no bool
        { 'f', 1, "-1", -1 },
    };

    for (const auto& c : cases)
    {
        const juce::String key (c.key);
        const auto found = c.kind == 'f'   ? m.findFloatIndex (c.version, key)
                           : c.kind == 'i' ? m.findIntIndex (c.version, key)
                                           : m.findBoolIndex (c.version, key);
        EXPECT_EQ (found, c.expected) << c.kind << " v" << c.version << " \"" << c.key << "\"";
    }
}

TEST (MigrationTable, MissingOrMalformedKeysLeaveTablesEmpty)
{
    auto m = embedded();
    m.readParamsMigration (juce::JSON::parse (R"({"paramsMigration": {"parametersInt": "x", "parametersBool": ["sidechain", 5]}})"));

    EXPECT_TRUE (m.getIntTable().isEmpty());
    EXPECT_TRUE (m.getFloatTable().isEmpty());
    EXPECT_EQ (m.getBoolTable(), juce::StringArray ({ "sidechain", "5" }));
    EXPECT_EQ (m.findFloatIndex (1, "38"), -1); // no table: the key stays numeric
    EXPECT_EQ (m.findBoolIndex (1, "0"), 0);

    m.readParamsMigration (juce::var());
    EXPECT_TRUE (m.getBoolTable().isEmpty());
}

TEST (MigrationTable, ResolutionAgainstATableHeldElsewhere)
{
    const juce::StringArray floats { "blockSize", "knee" };
    EXPECT_EQ (LoudnessParamsMigration::findFloatIndex (floats, 1, "1"), 37);
    EXPECT_EQ (LoudnessParamsMigration::findFloatIndex (floats, 1, "2"), -1);
    EXPECT_EQ (LoudnessParamsMigration::findIntIndex ({}, 2, "dynamicsType"), 17);
    EXPECT_EQ (LoudnessParamsMigration::findBoolIndex ({ "bypass" }, 1, "0"), 1);
}
