/*
 * Checks the helpers that turn settings and buffer figures into the short status texts over the
 * raster. Each result follows from the arguments and the parameters passed in, and an empty string
 * or list means that there is nothing to show. The parameter and buffering lines end in a line
 * break, while the mode lines are separate list entries without one.
 */
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessRasterStatus/LoudnessRasterStatus.h"

#include <gtest/gtest.h>

TEST (RasterStatus, BinCounts)
{
    // The index selects a power of two: 2^(6 + index) / 1 + 1 bins, so 0 gives 64 + 1, 4 gives
    // 1024 + 1 and 9 gives 32768 + 1.
    EXPECT_EQ (LoudnessRasterStatus::getBinCount (0), 65);
    EXPECT_EQ (LoudnessRasterStatus::getBinCount (4), 1025);
    EXPECT_EQ (LoudnessRasterStatus::getBinCount (9), 32769);
    // An index outside 0 to 9 falls back to the count of index 4.
    EXPECT_EQ (LoudnessRasterStatus::getBinCount (10), 1025);
    EXPECT_EQ (LoudnessRasterStatus::getBinCount (-1), 1025);
}

TEST (RasterStatus, ReferenceTypes)
{
    // s, t and o are the three modes passed in. In these cases a non-zero o gives type 3; with o
    // at 0 the source goes before the target, so 4, 2, 0 gives 0. A source mode of 1 does not
    // count as a source: 1, 0, 0 gives 3.
    struct Case
    {
        int s, t, o, type;
    };
    for (const auto& c : { Case { 0, 0, 1, 3 }, Case { 4, 2, 3, 3 }, Case { 4, 2, 0, 0 }, Case { 2, 2, 2, 3 },
                           Case { 1, 0, 0, 3 }, Case { 0, 2, 0, 2 }, Case { 3, 1, 0, 0 } })
        EXPECT_EQ (LoudnessRasterStatus::getReferenceType (c.s, c.t, c.o), c.type) << c.s << c.t << c.o;
}

TEST (RasterStatus, ModeLines)
{
    LoudnessParams params;
    struct Case
    {
        int outputType;
        bool bypass, vibe;
        float phase;
        std::vector<juce::String> lines;
    };
    // Output type 1 and the bypass switch lead to the same word, and bypass comes before delta. A
    // phase of exactly 0 counts as release; the negative one gives attack.
    const Case cases[] {
        { 0, false, false, 0.0f, {} },
        { 1, false, false, 0.0f, { "bypassed" } },
        { 2, true, false, 0.0f, { "bypassed", "delta" } },
        { 0, false, true, 0.0f, { "vibe check: release phase" } },
        { 0, false, true, -0.5f, { "vibe check: attack phase" } },
    };
    for (const auto& c : cases)
    {
        params.setInt (PluginParamInt::outputType, c.outputType, false, nullptr);
        params.setBool (PluginParamBool::bypass, c.bypass, false, nullptr);
        params.setBool (PluginParamBool::vibeCheck, c.vibe, false, nullptr);
        // appendModeLines adds to the list it is given, so each case starts with an empty one.
        std::vector<juce::String> lines;
        LoudnessRasterStatus::appendModeLines (params, c.phase, lines);
        EXPECT_EQ (lines, c.lines);
    }
}

TEST (RasterStatus, ParameterContext)
{
    LoudnessParams params;
    params.setBool (PluginParamBool::showParamContext, true, false, nullptr);
    params.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr);
    // The expectations below rest on type 0 reading the LUFS pair, so a change of the type order
    // stops the test here.
    ASSERT_FALSE (PluginParams::isPeakType (0));
    params.setFloat (PluginParamFloat::sourceMaxLUFS, false, nullptr, -10.0f);
    params.setFloat (PluginParamFloat::sourceMinLUFS, false, nullptr, -28.0f);

    const int source = (int) PluginParamFloat::sourceMinLUFS;
    // The average is (-10 - 28) / 2 = -19 and the range -10 + 28 = 18.
    EXPECT_EQ (LoudnessRasterStatus::getParameterContextLine (params, source), "source [avg: -19.00, rng: 18.00]\n");
    EXPECT_EQ (LoudnessRasterStatus::getParameterContextLine (params, -1), "");
    EXPECT_EQ (LoudnessRasterStatus::getParameterContextLine (params, (int) PluginParamFloat::bucketSize), "");

    params.setFloat (PluginParamFloat::thresholdLUFS, false, nullptr, -40.0f);
    // Asked about the dBFS parameter, the line still shows the LUFS threshold: the loudness type
    // chooses the value, and the parameter just the group.
    EXPECT_EQ (LoudnessRasterStatus::getParameterContextLine (params, (int) PluginParamFloat::thresholdDBFS),
               "threshold [-40.00]\n");

    // A peak loudness type shows the dBFS pair, whichever parameter changed.
    int peakType = 0;
    // Searches for a peak type instead of fixing its index; the loop relies on there being one.
    while (! PluginParams::isPeakType (peakType))
        ++peakType;
    params.setInt (PluginParamInt::loudnessTypeV2, peakType, false, nullptr);
    params.setFloat (PluginParamFloat::sourceMinDBFS, false, nullptr, -12.0f);
    params.setFloat (PluginParamFloat::sourceMaxDBFS, false, nullptr, -2.0f);
    // The question names the LUFS parameter, but the answer comes from the dBFS pair: (-12 - 2) /
    // 2 = -7 and -2 + 12 = 10.
    EXPECT_EQ (LoudnessRasterStatus::getParameterContextLine (params, source), "source [avg: -7.00, rng: 10.00]\n");

    params.setBool (PluginParamBool::showParamContext, false, false, nullptr);
    EXPECT_EQ (LoudnessRasterStatus::getParameterContextLine (params, source), "");
}

TEST (RasterStatus, BufferingLine)
{
    // 48 kHz, latency 2 s, 30000 samples waiting and blocks of 2048: 32048 of 96000 filled.
    EXPECT_EQ (LoudnessRasterStatus::getBufferingLine (96000, 30000, 2048, 48000.0, false), "buffer 33.38% ...\n");
    // The same fill as above; the last flag alone suppresses the line.
    EXPECT_EQ (LoudnessRasterStatus::getBufferingLine (96000, 30000, 2048, 48000.0, true), "");
    // Less than 0.4 s filled, or less than 0.4 s missing; a latency below 0.8 s never shows it.
    EXPECT_EQ (LoudnessRasterStatus::getBufferingLine (96000, 10000, 2048, 48000.0, false), "");
    // 82048 of 96000 are filled, leaving 13952 samples, less than 0.4 * 48000 = 19200.
    EXPECT_EQ (LoudnessRasterStatus::getBufferingLine (96000, 80000, 2048, 48000.0, false), "");
    // 19200 samples are filled, exactly 0.4 s, but 18800 are missing, so the second limit hides
    // the line.
    EXPECT_EQ (LoudnessRasterStatus::getBufferingLine (38000, 19000, 200, 48000.0, false), "");
    // With no latency there is no total to take a percentage of, and the result is empty.
    EXPECT_EQ (LoudnessRasterStatus::getBufferingLine (0, 30000, 2048, 48000.0, false), "");
}
