/*
 * Checks the text made from a table of measured values, indexed by loudness type and then meter
 * type, plus a loudness range per loudness type. Each test passes a filled or default Statistics
 * with a loudness type and a "meterTypeV2" selection to buildLines(), then compares labels,
 * padding, numbers and units line by line.
 */
#include "LoudnessStatisticsOverlay/LoudnessStatisticsOverlay.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (StatisticsOverlay, LinesOfTheSelectedTypes)
{
    LoudnessStatisticsOverlay::Statistics s;
    for (int m = 0; m < 11; ++m)
        s.values[0][(size_t) m] = -20.0f - (float) m;
    s.values[0][3] = 1000.0f;                                 // beyond the printable range
    s.values[0][4] = -std::numeric_limits<float>::infinity(); // missing
    s.loudnessRanges[0] = 7.25f;

    // "meterTypeV2" 9: meter types 0 .. 7, PLR, then the loudness range.
    const auto lines = LoudnessStatisticsOverlay::buildLines (s, 0, 9);
    ASSERT_EQ (lines.size(), 10);
    EXPECT_EQ (lines[0], "Integrated (LUFS): -20.00  LUFS");
    EXPECT_EQ (lines[3], "History Min:" + juce::String::repeatedString (" ", 6) + "    -    LUFS");
    EXPECT_EQ (lines[4], "Global Average:" + juce::String::repeatedString (" ", 3) + "    -    LUFS");
    EXPECT_EQ (lines[8], "PLR:" + juce::String::repeatedString (" ", 14) + " -29.00  dB");
    EXPECT_EQ (lines[9], "LRA:" + juce::String::repeatedString (" ", 14) + "   7.25  LU");

    // Default statistics print a dash for the loudness range, and selection 8 puts PSR where 9 put
    // PLR.
    const auto noRange = LoudnessStatisticsOverlay::buildLines (LoudnessStatisticsOverlay::Statistics(), 0, 8);
    EXPECT_EQ (noRange[9], "LRA:" + juce::String::repeatedString (" ", 14) + "    -    LU");
    EXPECT_TRUE (noRange[8].startsWith ("PSR:"));

    EXPECT_FALSE (LoudnessStatisticsOverlay::buildText (s, 0, 9).endsWith ("\n"));
}

TEST (StatisticsOverlay, UnitsOfATruePeakType)
{
    // Loudness type 3 (true peak): dBTP for meter types 1 .. 7, LUFS for 0, dB for the ratios.
    LoudnessStatisticsOverlay::Statistics s;
    const auto lines = LoudnessStatisticsOverlay::buildLines (s, 3, 10);
    EXPECT_TRUE (lines[0].endsWith (" LUFS"));
    for (int m = 1; m <= 7; ++m)
        EXPECT_TRUE (lines[m].endsWith (" dBTP")) << lines[m];
    EXPECT_TRUE (lines[8].startsWith ("Crest:"));
    EXPECT_TRUE (lines[8].endsWith (" dB"));
}
