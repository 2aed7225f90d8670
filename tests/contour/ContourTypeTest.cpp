/*
 * Pins the contour types 0 to 8 to their text ids and labels, checks that ids parse back to the
 * same number, and fixes which types vary with level.
 */
#include "LoudnessContourType/LoudnessContourType.h"

#include <gtest/gtest.h>

#include <string>

TEST (ContourType, IdsAndLabels)
{
    const char* ids[] { "none", "k-weighting", "ecma418", "iso226-2003", "iso226-2023", "fletcher-munson", "itu468", "a-weighting", "c-weighting" };
    const char* labels[] { "None (Flat)", "K-weighting (LUFS)", "ECMA-418 (Precise)", "ISO 226:2003 (Modern)", "ISO 226:2023 (Refined)",
                           "Fletcher-Munson (Classic)", "ITU-R 468 (Broadcast)", "A-Weighting (Environmental)", "C-Weighting (High-SPL)" };
    for (int type = 0; type < 9; ++type)
    {
        EXPECT_EQ (std::string (getContourTypeId (type)), ids[type]);
        EXPECT_EQ (std::string (getContourTypeLabel (type)), labels[type]);
        // Starts outside the valid range, so type 0 cannot pass by being left unwritten.
        int parsed = -1;
        EXPECT_TRUE (parseContourTypeId (ids[type], parsed));
        EXPECT_EQ (parsed, type);
    }
    // An unknown type shares its id with type 0, but its label differs.
    EXPECT_EQ (std::string (getContourTypeId (9)), "none");
    EXPECT_EQ (std::string (getContourTypeId (-1)), "none");
    EXPECT_EQ (std::string (getContourTypeLabel (9)), "Unknown");
}

TEST (ContourType, ParsingForgivesCaseBlanksAndUnderscores)
{
    // Besides the ids there are aliases: "Flat" and "OFF" give 0, "ecma" gives 2. "  ISO226_2003
    // \t" matches "iso226-2003" once trimmed, lowercased and hyphenated.
    const std::pair<const char*, int> accepted[] { { "  ISO226_2003 \t", 3 }, { "Flat", 0 }, { "OFF", 0 }, { "ECMA_418", 2 }, { "ecma", 2 }, { "Fletcher_Munson", 5 }, { "A-Weighting", 7 }, { "\nC_WEIGHTING", 8 } };
    for (const auto& [text, expected] : accepted)
    {
        int type = -1;
        EXPECT_TRUE (parseContourTypeId (text, type)) << text;
        EXPECT_EQ (type, expected) << text;
    }
    // Near misses fail: "iso226" fits two editions, an inner blank does not count as a hyphen, and
    // type numbers are not ids.
    for (const char* text : { "iso226", "", "   ", "k weighting", "ecma-418-2", "none!", "8" })
    {
        int type = 42;
        EXPECT_FALSE (parseContourTypeId (text, type)) << text;
        EXPECT_EQ (type, 42) << "a rejected text leaves the value untouched: " << text;
    }
}

TEST (ContourType, OnlyTheEqualLoudnessTypesDependOnLevel)
{
    // The range runs one past each end, where the answer must be false.
    for (int type = -1; type <= 9; ++type)
        EXPECT_EQ (isLevelDependentContour (type), type == 3 || type == 4 || type == 5) << type;
}
