#include "LoudnessParams/LoudnessParams.h"
#include "support/ParamIndex.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string text (const char* s) { return s; }
} // namespace

TEST (Labels, ChoiceListsOfMeterTypes)
{
    const auto v2 = LoudnessParams::getIntParamChoices (paramIndex (PluginParamInt::meterTypeV2));
    ASSERT_EQ (v2.choices.size(), 11);
    EXPECT_EQ (v2.choices[0], "Integrated (LUFS)");
    EXPECT_EQ (v2.choices[8], "PSR (True Peak - Short-Term)");
    EXPECT_EQ (v2.choices[10], "Crest (Peak - RMS)");

    const auto v1 = LoudnessParams::getIntParamChoices (paramIndex (PluginParamInt::meterType));
    ASSERT_EQ (v1.choices.size(), 8);
    EXPECT_EQ (v1.choices[7], "Source");

    EXPECT_EQ (text (LoudnessParams::getMeterTypeStr (9, false)), "PLR");
    EXPECT_EQ (text (LoudnessParams::getMeterTypeStr (11, true)), "Integrated (LUFS)");
}

TEST (Labels, PrefixesNothingSelectedTextsAndHighlight)
{
    const auto rate = LoudnessParams::getIntParamChoices (paramIndex (PluginParamInt::rateMode));
    EXPECT_EQ (rate.choices, juce::StringArray ({ "Linear rate: OFF", "Linear rate: Peak", "Linear rate: Fixed" }));
    EXPECT_EQ (rate.textWhenNothingSelected, "Disabled");
    EXPECT_FALSE (rate.highlight);

    const auto gate = LoudnessParams::getIntParamChoices (paramIndex (PluginParamInt::gateReleaseMode));
    EXPECT_EQ (gate.choices, juce::StringArray ({ "Gate release: sync", "Gate release: ms", "Gate release: ms-soft" }));

    const auto history = LoudnessParams::getIntParamChoices (paramIndex (PluginParamInt::historyLengthUnitsV2));
    EXPECT_EQ (history.choices, juce::StringArray ({ "Samples", "Time (secs)", "Time (mins)", "Beats" }));
    EXPECT_EQ (history.textWhenNothingSelected, "time (secs)");

    EXPECT_EQ (LoudnessParams::getIntParamChoices (paramIndex (PluginParamInt::optimizerCompensationMode)).choices[0], "Compensation: None");
    EXPECT_EQ (LoudnessParams::getIntParamChoices (paramIndex (PluginParamInt::releaseUnits)).choices[3], "Release: look-ahead");
    EXPECT_EQ (LoudnessParams::getIntParamChoices (paramIndex (PluginParamInt::lookaheadModeV2)).choices.size(), 9);
    EXPECT_EQ (LoudnessParams::getIntParamChoices (paramIndex (PluginParamInt::dynamicsType)).choices[0], juce::String::fromUTF8 ("Source \xe2\x80\xba Target"));

    const auto calibration = LoudnessParams::getIntParamChoices (paramIndex (PluginParamInt::calibrationSignalTypeV2));
    EXPECT_TRUE (calibration.highlight);
    EXPECT_EQ (calibration.choices[4], "Headphones: Dialog (Female)");

    for (int band = 56; band <= 63; ++band)
        EXPECT_EQ (LoudnessParams::getIntParamChoices (band).choices,
                   juce::StringArray ({ "Bell", "Low shelf", "High shelf", "Notch", "Tilt" }))
            << band;
}

TEST (Labels, LegacyIdsChannelIndexAndUnknownIndicesHaveEmptyRecords)
{
    for (int index : { 7, 9, 18, 19, 35, 38, 42, 44, 48, 65, 66, 69, 74, -1 })
    {
        const auto c = LoudnessParams::getIntParamChoices (index);
        EXPECT_TRUE (c.choices.isEmpty()) << index;
        EXPECT_TRUE (c.textWhenNothingSelected.isEmpty()) << index;
        EXPECT_FALSE (c.highlight) << index;
    }

    // Every current choice parameter has texts.
    int withChoices = 0;

    for (int index = 0; index < pluginParamIntCount; ++index)
        if (! LoudnessParams::getIntParamChoices (index).choices.isEmpty())
            ++withChoices;

    EXPECT_EQ (withChoices, 62);
}

TEST (Labels, OutOfRangeValuesGiveTheFallbackTexts)
{
    const struct
    {
        const char* (*label) (int) noexcept;
        int value;
        const char* expected;
    } cases[] = {
        { &LoudnessParams::getDistributionRangeTypeStr, 0, "Min/Max" },
        { &LoudnessParams::getDistributionRangeTypeStr, 1, "Loudness/Range" },
        { &LoudnessParams::getDistributionRangeTypeStr, -1, "Loudness/Range" },
        { &LoudnessParams::getDistributionRangeTypeStr, 7, "Loudness/Range" },
        { &LoudnessParams::getLoudnessContourTypeStr, 8, "C-Weighting (High-SPL)" },
        { &LoudnessParams::getLoudnessContourTypeStr, 9, "Unknown" },
        { &LoudnessParams::getLoudnessTypeStr, 11, "Integrated (Linked)" },
        { &LoudnessParams::getLoudnessTypeStr, 12, "Auto" },
        { &LoudnessParams::getLoudnessTypeStr, -1, "Auto" },
        { &LoudnessParams::getLookaheadModeStr, 9, "Look-ahead: OFF" },
        { &LoudnessParams::getFftWindowSizeStr, 10, "128" },
        { &LoudnessParams::getTimingModeStr, 4, "Traditional (300ms)" },
        { &LoudnessParams::getTimingModeStr, -5, "Tight (25ms)" },
        { &LoudnessParams::getLowLevelTypeLongStr, 4, "Low-Level: Target" },
        { &LoudnessParams::getUtilitySlopeStr, 5, "12 dB/oct" },
        { &LoudnessParams::getCalibrationSignalTypeStr, 5, "Speakers: Pink Noise (Band-Limited)" },
        { &LoudnessParams::getGainChangeWriteModeStr, 2, "Gain Write: Compatibility" },
        { &LoudnessParams::getSyncThresholdModeStr, 4, "Off" },
        { &LoudnessParams::getVisualizationTypeStr, 6, "Combined: delta" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (text (c.label (c.value)), c.expected) << c.value;
}

TEST (Labels, UnitTexts)
{
    const struct
    {
        int type;
        const char* units;
        const char* rangeUnits;
    } types[] = {
        { 0, " LUFS", " LU" },
        { 2, " dBFS", " dB" },
        { 3, " dBTP", " dB" },
        { 4, " dBFS", " dB" },
        { 8, " dBTP", " dB" },
        { 9, " dBFS", " dB" },
        { 10, " LUFS", " LU" },
        { 13, " LUFS", " LU" },
    };

    for (const auto& t : types)
    {
        EXPECT_EQ (text (LoudnessParams::getLoudnessTypeUnitsStr (t.type)), t.units) << t.type;
        EXPECT_EQ (text (LoudnessParams::getLoudnessTypeRangeUnitsStr (t.type)), t.rangeUnits) << t.type;
    }

    EXPECT_EQ (text (LoudnessParams::getDbUnitsStr()), " dB");
    EXPECT_EQ (text (LoudnessParams::getMeterTypeUnitsStr (9, 3)), " dB");
    EXPECT_EQ (text (LoudnessParams::getMeterTypeUnitsStr (0, 3)), " LUFS");
    EXPECT_EQ (text (LoudnessParams::getMeterTypeUnitsStr (2, 3)), " dBTP");
    EXPECT_EQ (text (LoudnessParams::getMeterTypeUnitsStr (2, 11)), " LUFS");
    EXPECT_EQ (text (LoudnessParams::getMeterTypeUnitsStr (12, 2)), " LUFS");

    EXPECT_EQ (text (LoudnessParams::getCalibrationInstructionStr (3)),
               "adjust trim until dialog volume matches a normal conversation in a quiet room at a distance of about 3 feet");
    EXPECT_EQ (text (LoudnessParams::getCalibrationInstructionStr (0)),
               "adjust reference SPL slider and/or speaker volume to match SPL meter reading (C-weighted, slow)");
}
