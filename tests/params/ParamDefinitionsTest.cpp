/*
 * Pins down the static parameter definitions: how many there are of each kind, which id sits at
 * which index, what the text getters answer, and what is exposed to a host. The index ties the
 * enums, the definition table and the getters together, so the tests hold them against literal
 * numbers and strings. No store is created; the data comes from static functions of
 * LoudnessParams.
 */
#include "LoudnessParams/LoudnessParams.h"
#include "support/ParamIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace
{
const PluginParamDefinitions& defs() { return LoudnessParams::getDefinitions(); }

bool endsWith (const std::string& s, const std::string& tail)
{
    // The size test has to come first: for a string shorter than the tail, the unsigned
    // subtraction would wrap around and compare would throw std::out_of_range.
    return s.size() >= tail.size() && s.compare (s.size() - tail.size(), tail.size(), tail) == 0;
}
} // namespace

// The constants must match the table sizes, because loops that run up to numFloats, numInts or
// numBools also index the tables.
TEST (ParamDefinitions, CountsPerKind)
{
    EXPECT_EQ (defs().floats.size(), 207u);
    EXPECT_EQ (defs().ints.size(), 74u);
    EXPECT_EQ (defs().bools.size(), 87u);
    EXPECT_EQ (PluginParams::numFloats, 207);
    EXPECT_EQ (PluginParams::numInts, 74);
    EXPECT_EQ (PluginParams::numBools, 87);
}

// The first pass fills the map, the second looks each id up and must get back the same kind and
// index. Were an id used twice, the map would keep its first owner and the second one would fail
// in both passes.
TEST (ParamDefinitions, IdsAreUniqueAcrossKindsAndRoundTrip)
{
    // id -> (kind, index); a duplicate id anywhere fails the insert.
    std::map<std::string, std::pair<int, int>> byId;

    auto add = [&] (int kind, int index, const char* id) {
        // The null check must stand before the conversion to std::string, which is undefined for a
        // null pointer. A failed ASSERT leaves only the lambda, so the loops go on with the next
        // index.
        ASSERT_NE (id, nullptr);
        ASSERT_NE (std::string (id), "");
        EXPECT_TRUE (byId.emplace (id, std::make_pair (kind, index)).second) << "duplicate id " << id;
    };

    for (int i = 0; i < 207; ++i)
        add (1, i, LoudnessParams::getFloatParamId (i));
    for (int i = 0; i < 74; ++i)
        add (0, i, LoudnessParams::getIntParamId (i));
    for (int i = 0; i < 87; ++i)
        add (2, i, LoudnessParams::getBoolParamId (i));

    EXPECT_EQ (byId.size(), 368u);

    for (int i = 0; i < 207; ++i)
        EXPECT_EQ (byId.at (LoudnessParams::getFloatParamId (i)), std::make_pair (1, i));
    for (int i = 0; i < 74; ++i)
        EXPECT_EQ (byId.at (LoudnessParams::getIntParamId (i)), std::make_pair (0, i));
    for (int i = 0; i < 87; ++i)
        EXPECT_EQ (byId.at (LoudnessParams::getBoolParamId (i)), std::make_pair (2, i));
}

// The samples are spread over each table, so an entry inserted or removed ahead of one shifts it:
// an extra float at 50 would move gainReduction from 101 to 102.
TEST (ParamDefinitions, IndicesAndIdsAgreeAtSpotChecks)
{
    struct Spot
    {
        int index;
        const char* id;
    };

    for (auto s : { Spot { 0, "blockSize" }, Spot { 18, "attackMs" }, Spot { 39, "lookaheadMsV2" }, Spot { 79, "trueGainV3" },
                    Spot { 101, "gainReduction" }, Spot { 120, "limiterAttackTruePeak" }, Spot { 162, "EQWeight" },
                    Spot { 196, "gainChangeWrite" }, Spot { 206, "syncAlignmentMs" } })
        EXPECT_STREQ (LoudnessParams::getFloatParamId (s.index), s.id);

    for (auto s : { Spot { 0, "blockSizeUnits" }, Spot { 10, "loudnessTypeV2" }, Spot { 33, "fftScaleTypeV2" }, Spot { 38, "IIRContourType" },
                    Spot { 40, "SPLContourType" }, Spot { 46, "gainChangeWriteMode" }, Spot { 57, "eqBand2Type" }, Spot { 73, "syncThresholdMode" } })
        EXPECT_STREQ (LoudnessParams::getIntParamId (s.index), s.id);

    for (auto s : { Spot { 0, "sidechain" }, Spot { 2, "delayCompensation" }, Spot { 33, "hostBPM" }, Spot { 75, "eqBand2Enabled" },
                    Spot { 86, "compensationLearn" } })
        EXPECT_STREQ (LoudnessParams::getBoolParamId (s.index), s.id);

    EXPECT_EQ (static_cast<int> (PluginParamFloat::attackMs), 18);
    EXPECT_EQ (static_cast<int> (PluginParamInt::phaseMode), 41);
    EXPECT_EQ (static_cast<int> (PluginParamBool::preferDark), 7);
}

// A bad index gets a fallback text, and the fallback differs by kind. Floats use entry 0 for id
// and name but an empty label and description, ints use entry 0 for the description too, and bools
// use it for all four texts. The indices tried include -1 and the first one past the end.
TEST (ParamDefinitions, OutOfRangeFallbacksPerKind)
{
    for (int bad : { -1, 207, 1000 })
    {
        EXPECT_STREQ (LoudnessParams::getFloatParamId (bad), "blockSize");
        EXPECT_STREQ (LoudnessParams::getFloatParamName (bad), "Blocksize (samples)");
        EXPECT_STREQ (LoudnessParams::getFloatParamLabel (bad), "");
        EXPECT_STREQ (LoudnessParams::getFloatParamDescription (bad), "");
    }

    for (int bad : { -1, 74 })
    {
        EXPECT_STREQ (LoudnessParams::getIntParamId (bad), "blockSizeUnits");
        EXPECT_STREQ (LoudnessParams::getIntParamName (bad), "Blocksize Units");
        EXPECT_STREQ (LoudnessParams::getIntParamDescription (bad), LoudnessParams::getIntParamDescription (paramIndex (PluginParamInt::blockSizeUnits)));
    }

    // The comparison above would still pass if both descriptions changed together, so the text
    // itself is fixed here.
    EXPECT_STREQ (LoudnessParams::getIntParamDescription (74),
                  "Blocksize unit type. Allows you to configure block size relative to samples, milliseconds, or BPM. "
                  "Note that BPM is evaluated at the time you press apply.");

    for (int bad : { -1, 87 })
    {
        EXPECT_STREQ (LoudnessParams::getBoolParamId (bad), "sidechain");
        EXPECT_STREQ (LoudnessParams::getBoolParamName (bad), "Sidechain");
        EXPECT_STREQ (LoudnessParams::getBoolParamLabel (bad), "Sidechain");
        EXPECT_STREQ (LoudnessParams::getBoolParamDescription (bad), "Sidechain enable/disable");
    }
}

// The texts are compared byte for byte, so even a cosmetic edit to one of them fails.
TEST (ParamDefinitions, TextsKeptExactlyAsShipped)
{
    EXPECT_STREQ (LoudnessParams::getFloatParamName (paramIndex (PluginParamFloat::attackBeatsDen)), "Attack (beats denominator");
    EXPECT_STREQ (LoudnessParams::getFloatParamName (paramIndex (PluginParamFloat::releaseRate)), "Release Rate (dB/s");
    // The two escapes are the UTF-8 bytes of the Greek small letter beta.
    EXPECT_STREQ (LoudnessParams::getFloatParamLabel (paramIndex (PluginParamFloat::kaiserBeta)), "Kaiser \xce\xb2");
    EXPECT_STREQ (LoudnessParams::getIntParamName (paramIndex (PluginParamInt::trueGainMode)), "TrueGain Mode V1");
    EXPECT_STREQ (LoudnessParams::getIntParamName (paramIndex (PluginParamInt::optimizerCompensationMode)), "Compensation");
    EXPECT_STREQ (LoudnessParams::getIntParamName (paramIndex (PluginParamInt::syncMode)), "Relationship");
    EXPECT_STREQ (LoudnessParams::getBoolParamLabel (paramIndex (PluginParamBool::timingLowLatency)), "LL");
    EXPECT_STREQ (LoudnessParams::getBoolParamLabel (paramIndex (PluginParamBool::detectorEQHighPassEnabled)), "");
    EXPECT_STREQ (LoudnessParams::getFloatParamDescription (paramIndex (PluginParamFloat::gainReduction)), "Gain reduction. Read-only parameter supported by some DAWs.");
    EXPECT_STREQ (LoudnessParams::getBoolParamDescription (paramIndex (PluginParamBool::bypass)), "Bypass enable/disable");

    for (int den : { 3, 7, 16, 20, 26, 138 })
        EXPECT_STREQ (LoudnessParams::getFloatParamLabel (den), "/ ") << den;

    for (int i : { 33, 34, 35, 36 })
        EXPECT_STREQ (LoudnessParams::getFloatParamDescription (i), "") << i;

    EXPECT_STREQ (LoudnessParams::getFloatParamDescription (paramIndex (PluginParamFloat::sourceMaxLUFS)), LoudnessParams::getFloatParamDescription (paramIndex (PluginParamFloat::sourceMinLUFS)));
    EXPECT_STREQ (LoudnessParams::getFloatParamDescription (paramIndex (PluginParamFloat::targetMaxLUFS)), LoudnessParams::getFloatParamDescription (paramIndex (PluginParamFloat::targetMinLUFS)));

    // Both sides are bools: the label must be empty for indices 68 to 81 except 73, where it must
    // not be.
    for (int i = 68; i <= 81; ++i)
        EXPECT_EQ (std::string (LoudnessParams::getBoolParamLabel (i)) == "", i != 73) << i;
}

TEST (ParamDefinitions, EveryParameterIsDescribedAndLegacySlotsSayLegacy)
{
    // The name decides what the description must look like. "TrueGain Mode V1" ends in " V1", so
    // its description has to start with "Legacy"; a name without such a mark must have one that
    // does not. A " V1 " inside the name counts too, a " V2 " inside does not.
    auto check = [] (const char* name, const char* description, bool mayBeEmpty) {
        const std::string n (name), d (description);
        const bool legacy = endsWith (n, " V1") || endsWith (n, " V2") || n.find (" V1 ") != std::string::npos;

        if (! mayBeEmpty)
        {
            EXPECT_FALSE (d.empty()) << name;
        }

        // rfind with position 0 can only match at the very start, so this is a prefix test. An
        // empty description gives false, so a float excused from having one must not carry a
        // legacy name.
        EXPECT_EQ (d.rfind ("Legacy", 0) == 0, legacy) << name << ": " << d;
    };

    for (int i = 0; i < 207; ++i)
        check (LoudnessParams::getFloatParamName (i), LoudnessParams::getFloatParamDescription (i), i >= 33 && i <= 36);
    for (int i = 0; i < 74; ++i)
        check (LoudnessParams::getIntParamName (i), LoudnessParams::getIntParamDescription (i), false);
    for (int i = 0; i < 87; ++i)
        check (LoudnessParams::getBoolParamName (i), LoudnessParams::getBoolParamDescription (i), false);
}

TEST (ParamDefinitions, HostExposureCountsAndMetaMarks)
{
    int floats = 0, ints = 0, bools = 0, pluginOnly = 0;
    std::set<int> visibleMetaFloats, visibleMetaInts;

    for (size_t i = 0; i < defs().floats.size(); ++i)
    {
        const auto& d = defs().floats[i];
        if (! d.exposed)
            continue;
        ++floats;
        // Adds 1 for true; the same counter runs on through all three loops.
        pluginOnly += d.pluginHostOnly;
        if (d.meta)
            visibleMetaFloats.insert ((int) i);
        // Every default must be representable by its host parameter.
        if (d.reset != PluginParamReset::never)
        {
            // Exposed floats marked as never reset are excused from this check; for exposed ints
            // there is no such exception.
            EXPECT_GE (d.defaultValue, d.hostMin) << d.id;
            EXPECT_LE (d.defaultValue, d.hostMax) << d.id;
        }
    }

    for (size_t i = 0; i < defs().ints.size(); ++i)
    {
        const auto& d = defs().ints[i];
        if (! d.exposed)
            continue;
        ++ints;
        pluginOnly += d.pluginHostOnly;
        if (d.meta)
            visibleMetaInts.insert ((int) i);
        EXPECT_GE (d.defaultValue, d.hostMin) << d.id;
        EXPECT_LE (d.defaultValue, d.hostMax) << d.id;
    }

    for (const auto& d : defs().bools)
    {
        if (d.exposed)
        {
            ++bools;
            pluginOnly += d.pluginHostOnly;
        }
    }

    EXPECT_EQ (floats, 60);
    EXPECT_EQ (ints, 27);
    EXPECT_EQ (bools, 30);
    EXPECT_EQ (pluginOnly, 3); // gainChangeWrite, gainChangeWriteMode, delayCompensation
    // Only exposed floats enter the set, so a meta mark on a hidden one does not affect this
    // comparison.
    EXPECT_EQ (visibleMetaFloats, (std::set<int> { 4, 5, 6, 7, 38, 72, 74, 147 }));
    EXPECT_EQ (visibleMetaInts, (std::set<int> { 2, 38, 42, 43, 69 }));
    EXPECT_TRUE (defs().bools[40].meta);
    EXPECT_TRUE (defs().bools[86].meta);
}
