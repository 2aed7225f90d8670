// Display texts of the choice parameters, meters and units. Every text is
// fixed (no translation) and UTF-8.

#include "LoudnessParams/LoudnessParams.h"

#include <cstddef>

namespace
{
using I = PluginParamInt;

// Turns stored integer values into the texts shown for them and builds the entry lists for choice
// parameters. Each label function indexes a fixed table through one bounds-checked lookup, so an
// out-of-range value gets a fallback text instead of reading past the table. The list builder
// selects a label function and an entry count by parameter index, then calls it for 0 up to the
// count, which makes table position the parameter value. Reordering a table therefore changes what
// stored values mean to the user, and its count has to be kept in step by hand. The unit functions
// at the end rely on the same numbering of loudness and meter types.
template <std::size_t N>
const char* pick (const char* const (&texts)[N], int value, const char* fallback) noexcept
{
    // The sign test must come before the cast, because a negative value would turn into a huge
    // unsigned one. N is deduced from the table, so the bound follows when a text is added.
    return (value >= 0 && static_cast<std::size_t> (value) < N) ? texts[value] : fallback;
}

// getMeterTypeStr takes a second argument and so does not fit the function pointer of
// appendChoiceLabels. The lists always use the long form: a count of 8 ends at "Source", and 11
// adds the three ratio meters.
void appendMeterTypeLabels (juce::StringArray& list, int count)
{
    for (int k = 0; k < count; ++k)
        list.add (juce::String::fromUTF8 (LoudnessParams::getMeterTypeStr (k, true)));
}
} // namespace

const char* LoudnessParams::getLookaheadModeStr (int value) noexcept
{
    // Positions 3 and 4 are the modes for which mergeByLookaheadMode takes the larger or the
    // smaller value, so "Peak" and "Floor" must stay there.
    static constexpr const char* texts[] = { "Look-ahead: OFF", "Look-ahead: Offset", "Look-ahead: Avg", "Look-ahead: Peak", "Look-ahead: Floor", "Look-ahead: Pctile", "Look-ahead: TrMean", "Look-ahead: WtdAvg", "Look-ahead: Trend" };
    return pick (texts, value, "Look-ahead: OFF");
}

const char* LoudnessParams::getGateModeStr (int value) noexcept
{
    // Lower case because the choice lists put a prefix in front, as in "Gate attack: ms-soft".
    static constexpr const char* texts[] = { "sync", "ms", "ms-soft" };
    return pick (texts, value, "sync");
}

const char* LoudnessParams::getRateModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "OFF", "Peak", "Fixed" };
    return pick (texts, value, "OFF");
}

const char* LoudnessParams::getRasterTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "None", "Histogram: Spectral" };
    return pick (texts, value, "None");
}

const char* LoudnessParams::getLoudnessTypeStr (int value) noexcept
{
    // The first five types repeat as linked variants five places later: 3 is "True Peak" and 8 is
    // "True Peak (Linked)". The integrated pair at 10 and 11 breaks that pattern. The unit
    // functions test these numbers directly.
    static constexpr const char* texts[] = { "Momentary", "Short term", "RMS", "True Peak", "Peak", "Momentary (Linked)", "Short term (Linked)", "RMS (Linked)", "True Peak (Linked)", "Peak (Linked)", "Integrated", "Integrated (Linked)" };
    // "Auto" is not a table entry; it appears only for values outside 0..11, such as -1.
    return pick (texts, value, "Auto");
}

const char* LoudnessParams::getDeltaFieldTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "None", "Swirl", "Pull", "Spiral", "Wave", "Polar" };
    return pick (texts, value, "None");
}

const char* LoudnessParams::getOutputTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Normal", "Bypass", "Delta" };
    return pick (texts, value, "Normal");
}

const char* LoudnessParams::getSyncModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Match", "Ceiling", "Floor" };
    return pick (texts, value, "Match");
}

const char* LoudnessParams::getSyncThresholdModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Off", "Main", "Reference", "Both" };
    return pick (texts, value, "Off");
}

const char* LoudnessParams::getDetectorSlopeStr (int value) noexcept
{
    // Starts one step lower than the utility filter table, so equal values mean different slopes:
    // 2 is 18 dB/oct here and 24 dB/oct in getUtilitySlopeStr.
    static constexpr const char* texts[] = { "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" };
    return pick (texts, value, "6 dB/oct");
}

const char* LoudnessParams::getDetectorMidBandShapeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Bell", "Low shelf", "High shelf", "Band-pass" };
    return pick (texts, value, "Bell");
}

const char* LoudnessParams::getDetectorMonitorModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Monitor Off", "Detector (Post Mix)", "Pre-EQ", "Post-EQ", "Delta (Wet - Dry)" };
    return pick (texts, value, "Monitor Off");
}

const char* LoudnessParams::getUtilitySlopeStr (int value) noexcept
{
    // There is no 6 dB/oct entry, so a value cannot be exchanged with a detector slope without
    // subtracting or adding one.
    static constexpr const char* texts[] = { "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" };
    return pick (texts, value, "12 dB/oct");
}

const char* LoudnessParams::getEqBandTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Bell", "Low shelf", "High shelf", "Notch", "Tilt" };
    return pick (texts, value, "Bell");
}

const char* LoudnessParams::getLayoutSourceModeStr (int value) noexcept
{
    // The three layout tables agree on 0 and 1 only in wording; from 2 on each names its own
    // layer. Value 3 is "Source over Target" here but "Target over Source" for the target and
    // "Output over Source" for the output.
    static constexpr const char* texts[] = { "None", "Auto", "Source only", "Source over Target", "Source over Output" };
    return pick (texts, value, "None");
}

const char* LoudnessParams::getLayoutTargetModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "None", "Auto", "Target only", "Target over Source", "Target over Output" };
    return pick (texts, value, "None");
}

const char* LoudnessParams::getLayoutOutputModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "None", "Auto", "Output only", "Output over Source", "Output over Target" };
    return pick (texts, value, "None");
}

const char* LoudnessParams::getDynamicsTypeStr (int value) noexcept
{
    // The order matches the type numbers that getTransferLoudnessWithLowLevel switches on: 1 and 4
    // act above the threshold, 2 and 3 below it, and 5 limits. The arrow-like character is not
    // ASCII, so these texts have to be read as UTF-8.
    static constexpr const char* texts[] = { "Source › Target", "Compression: downward", "Compression: upward", "Expansion: downward", "Expansion: upward", "Soft Limiting" };
    return pick (texts, value, "Source › Target");
}

const char* LoudnessParams::getLowLevelTypeStr (int value) noexcept
{
    // Positions follow the low-level modes of the transfer curve: 0 keeps the shifted curve, 1
    // returns p + o, 2 returns p, and 3 drops to -160 or below.
    static constexpr const char* texts[] = { "Low-Level Makeup", "Low-Level Hold", "Low-Level Bypass", "Low-Level Gate" };
    return pick (texts, value, "Low-Level Makeup");
}

const char* LoudnessParams::getDistributionTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Uniform distribution", "Normal distribution", "Reference distribution", "Source distribution" };
    return pick (texts, value, "Uniform distribution");
}

const char* LoudnessParams::getAdaptiveTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Silence", "Threshold" };
    return pick (texts, value, "Silence");
}

const char* LoudnessParams::getBallisticsTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Natural: dithered", "Natural: direct", "Inertial: dithered", "Inertial: direct" };
    return pick (texts, value, "Natural: dithered");
}

const char* LoudnessParams::getLimiterModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Limiter: Disabled", "Limiter: True Peak", "Limiter: Peak" };
    return pick (texts, value, "Limiter: Disabled");
}

const char* LoudnessParams::getToleranceModeStr (int value) noexcept
{
    // Position is the stored toleranceMode value, so a further mode belongs at the end, with the
    // count in getIntParamChoices raised to match.
    static constexpr const char* texts[] = { "Dead Zone", "LRA Scaling", "Adaptive" };
    return pick (texts, value, "Dead Zone");
}

const char* LoudnessParams::getCompensationModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Average", "Integrated" };
    return pick (texts, value, "Average");
}

const char* LoudnessParams::getOptimizerCompensationModeStr (int value) noexcept
{
    // "None" in front shifts the other entries by one against getCompensationModeStr: "Integrated"
    // is 2 here and 1 there.
    static constexpr const char* texts[] = { "None", "Average", "Integrated" };
    return pick (texts, value, "None");
}

const char* LoudnessParams::getSidechainModeStr (int value) noexcept
{
    // The "Trg" variants sit three places after their plain forms: 1 and 4 are the "Engage" pair,
    // 2 and 5 the "Disengage" pair.
    static constexpr const char* texts[] = { "Disabled", "Engage", "Disengage", "Direct", "Engage Trg", "Disengage Trg" };
    return pick (texts, value, "Disabled");
}

const char* LoudnessParams::getResponseModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Auto", "Manual" };
    return pick (texts, value, "Auto");
}

const char* LoudnessParams::getTimingModeStr (int value) noexcept
{
    // The entries are not sorted by time: the 300 ms mode comes last, after 3000 ms, so a larger
    // value does not mean a longer window.
    static constexpr const char* texts[] = { "Tight (25ms)", "Focus (100ms)", "Present (400ms)", "Deep (3000ms)", "Traditional (300ms)" };
    return pick (texts, value, "Tight (25ms)");
}

const char* LoudnessParams::getGuardModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Disabled", "Tail Guard", "Transient Guard", "Dual Guard" };
    return pick (texts, value, "Disabled");
}

const char* LoudnessParams::getDistributionRangeTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Min/Max", "Loudness/Range" };
    // The fallback is the second entry, not the first as in most of these functions, so an invalid
    // value is shown as 1 would be.
    return pick (texts, value, "Loudness/Range");
}

const char* LoudnessParams::getFftWindowSizeStr (int value) noexcept
{
    // The sizes are powers of two, so entry n reads 128 shifted left by n: value 3 is 1024 and
    // value 9 is 65536.
    static constexpr const char* texts[] = { "128", "256", "512", "1024", "2048", "4096", "8192", "16384", "32768", "65536" };
    return pick (texts, value, "128");
}

const char* LoudnessParams::getFftWindowTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Rect", "Hann", "Hamming", "Blackman", "Kaiser" };
    return pick (texts, value, "Rect");
}

const char* LoudnessParams::getFftScaleTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "FFT Scale: Linear", "FFT Scale: Log", "FFT Scale: Note", "FFT Scale: Mel" };
    return pick (texts, value, "FFT Scale: Linear");
}

const char* LoudnessParams::getChannelModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Channel-linked", "Channel-select" };
    return pick (texts, value, "Channel-linked");
}

const char* LoudnessParams::getRasterOrientationStr (int value) noexcept
{
    // Value 0, "Vertical", is the orientation for which usesPrimaryAxis inverts its argument.
    static constexpr const char* texts[] = { "Vertical", "Horizontal" };
    return pick (texts, value, "Vertical");
}

const char* LoudnessParams::getLoudnessContourTypeStr (int value) noexcept
{
    // This table, the two family tables and getContourChoiceStr number the same curves
    // differently. ECMA-418 is 2 here but 1 in getIIRContourTypeStr, and ISO 226:2003 is 3 here
    // but 0 in getSPLContourTypeStr, so values need converting between them.
    static constexpr const char* texts[] = { "None (Flat)", "K-weighting (LUFS)", "ECMA-418 (Precise)", "ISO 226:2003 (Modern)", "ISO 226:2023 (Refined)", "Fletcher-Munson (Classic)", "ITU-R 468 (Broadcast)", "A-Weighting (Environmental)", "C-Weighting (High-SPL)" };
    // An invalid value is reported as "Unknown" instead of passing for the flat setting at 0.
    return pick (texts, value, "Unknown");
}

const char* LoudnessParams::getIIRContourTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "K-weighting", "ECMA-418", "ITU-R 468", "A-Weighting", "C-Weighting" };
    return pick (texts, value, "K-weighting");
}

const char* LoudnessParams::getSPLContourTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "ISO 226:2003", "ISO 226:2023", "Fletcher-Munson" };
    return pick (texts, value, "ISO 226:2003");
}

const char* LoudnessParams::getPhaseModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Minimum Phase", "Linear Phase" };
    return pick (texts, value, "Minimum Phase");
}

const char* LoudnessParams::getCalibrationSignalTypeStr (int value) noexcept
{
    // The first three entries are speaker signals and the last two headphone signals.
    // getCalibrationInstructionStr depends on that split through the values 3 and 4.
    static constexpr const char* texts[] = { "Speakers: Pink Noise (Band-Limited)", "Speakers: Sine Wave at 1 kHz", "Speakers: Pink Noise (Full Bandwidth)", "Headphones: Dialog (Male)", "Headphones: Dialog (Female)" };
    return pick (texts, value, "Speakers: Pink Noise (Band-Limited)");
}

const char* LoudnessParams::getTrueGainModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Compensated Gain Control", "Compensated AGC", "Translation Check", "Gain Control" };
    return pick (texts, value, "Compensated Gain Control");
}

const char* LoudnessParams::getGainChangeWriteModeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Gain Write: Disabled", "Gain Write: Native", "Gain Write: Compatibility" };
    return pick (texts, value, "Gain Write: Disabled");
}

const char* LoudnessParams::getMeasurementTypeStr (int value) noexcept
{
    static constexpr const char* texts[] = { "Source", "Normal", "Target", "Output" };
    return pick (texts, value, "Source");
}

const char* LoudnessParams::getVisualizationTypeStr (int value) noexcept
{
    // After "None" the entries come in pairs, odd values for loudness and even ones for delta: 3
    // is "History: loudness" and 4 is "History: delta".
    static constexpr const char* texts[] = { "None", "Histogram: loudness", "Histogram: delta", "History: loudness", "History: delta", "Combined: loudness", "Combined: delta" };
    return pick (texts, value, "None");
}

const char* LoudnessParams::getSpectrumOverlayStr (int value) noexcept
{
    static constexpr const char* texts[] = { "None", "Key Probability" };
    return pick (texts, value, "None");
}

const char* LoudnessParams::getWindowTypeStr (int value) noexcept
{
    // A numbering of its own without linked variants: integrated is 5 here, whereas 5 in
    // getLoudnessTypeStr is "Momentary (Linked)".
    static constexpr const char* texts[] = { "LUFS Momentary", "LUFS Short-Term", "RMS", "True Peak", "Peak", "LUFS Integrated" };
    return pick (texts, value, "LUFS Momentary");
}

const char* LoudnessParams::getLowLevelTypeLongStr (int value) noexcept
{
    // Has a fifth entry that getLowLevelTypeStr lacks. Value 4 reads "Low-Level: Target" here,
    // while the shorter table falls back to "Low-Level Makeup".
    static constexpr const char* texts[] = { "Low-Level: Disabled", "Low-Level: Hold", "Low-Level: Bypass", "Low-Level: Gate", "Low-Level: Target" };
    return pick (texts, value, "Low-Level: Disabled");
}

const char* LoudnessParams::getContourChoiceStr (int value) noexcept
{
    static constexpr const char* texts[] = { "None (Flat)", "ECMA-418 (Precise)", "ISO 226:2003 (Modern)", "ISO 226:2023 (Refined)" };
    return pick (texts, value, "None (Flat)");
}

const char* LoudnessParams::getMeterTypeStr (int value, bool longForm) noexcept
{
    static constexpr const char* texts[] = { "Integrated (LUFS)", "History Average", "History Peak", "History Min",
                                             "Global Average", "Global Peak", "Global Min", "Source" };
    static constexpr const char* shortRatios[] = { "PSR", "PLR", "Crest" };
    static constexpr const char* longRatios[] = { "PSR (True Peak - Short-Term)", "PLR (True Peak - Integrated)", "Crest (Peak - RMS)" };

    // The ratio meters continue the numbering after the eight entries of the main table and are
    // the only ones with two wordings. Value 9 becomes index 1: "PLR" or its long form. They must
    // be handled before pick, which would treat 8 to 10 as out of range.
    if (value >= 8 && value <= 10)
        return longForm ? longRatios[value - 8] : shortRatios[value - 8];

    return pick (texts, value, "Integrated (LUFS)");
}

//==============================================================================
void LoudnessParams::appendChoiceLabels (juce::StringArray& list, int count, const char* (*label) (int) noexcept, const char* prefix)
{
    const auto start = juce::String::fromUTF8 (prefix);

    for (int k = 0; k < count; ++k)
        list.add (start + juce::String::fromUTF8 (label (k)));
}

// Returns a fresh list for one parameter, in value order. An index without a case gives an empty
// choices list, which a caller can take as having no texts to offer. Fields a case leaves alone
// keep the defaults of IntParamChoices.
IntParamChoices LoudnessParams::getIntParamChoices (int index)
{
    IntParamChoices c;

    switch (static_cast<I> (index))
    {
        case I::blockSizeUnits:
            c.choices = { "Samples", "Time (ms)", "Beats" };
            c.textWhenNothingSelected = "samples";
            break;

        case I::lookaheadBudgetUnits:
            c.choices = { "Samples", "Time (ms)", "Beats" };
            c.textWhenNothingSelected = "samples";
            break;

        case I::historyLengthUnits:
            c.choices = { "Samples", "Time (secs)", "Beats" };
            c.textWhenNothingSelected = "time (secs)";
            break;

        case I::historyLengthUnitsV2:
            // Minutes are inserted at 2, which moves "Beats" from 2 in historyLengthUnits to 3
            // here. A value stored under one parameter cannot be copied to the other unchanged.
            c.choices = { "Samples", "Time (secs)", "Time (mins)", "Beats" };
            c.textWhenNothingSelected = "time (secs)";
            break;

        case I::attackUnits:
            // Unlike the other unit lists, the attack and release texts name their parameter in
            // each entry and add a fourth, look-ahead based unit.
            c.choices = { "Attack: samples", "Attack: ms", "Attack: beats", "Attack: look-ahead" };
            c.textWhenNothingSelected = "samples";
            break;

        case I::releaseUnits:
            c.choices = { "Release: samples", "Release: ms", "Release: beats", "Release: look-ahead" };
            c.textWhenNothingSelected = "samples";
            break;

        case I::rateMode:
            // The prefix completes the short table texts, giving "Linear rate: OFF", "Linear rate:
            // Peak" and "Linear rate: Fixed".
            appendChoiceLabels (c.choices, 3, &LoudnessParams::getRateModeStr, "Linear rate: ");
            c.textWhenNothingSelected = "Disabled";
            break;

        case I::lookaheadModeV2:
            appendChoiceLabels (c.choices, 9, &LoudnessParams::getLookaheadModeStr, "");
            c.textWhenNothingSelected = "Disabled";
            break;

        case I::loudnessTypeV2:
            // The twelve values all hit the table, so "Auto" does not show up as a selectable
            // entry.
            appendChoiceLabels (c.choices, 12, &LoudnessParams::getLoudnessTypeStr, "");
            break;

        case I::distributionType:
            appendChoiceLabels (c.choices, 4, &LoudnessParams::getDistributionTypeStr, "");
            break;

        case I::rasterType:
            appendChoiceLabels (c.choices, 2, &LoudnessParams::getRasterTypeStr, "");
            break;

        case I::deltaFieldType:
            appendChoiceLabels (c.choices, 6, &LoudnessParams::getDeltaFieldTypeStr, "");
            break;

        case I::meterType:
            // Stops before the ratio meters at 8 to 10, which only meterTypeV2 offers.
            appendMeterTypeLabels (c.choices, 8);
            break;

        case I::meterTypeV2:
            appendMeterTypeLabels (c.choices, 11);
            break;

        case I::outputType:
            // The count comes from a shared constant, unlike the literal counts around it. It has
            // to equal the three texts in getOutputTypeStr; a fourth entry would read "Normal"
            // again.
            appendChoiceLabels (c.choices, OUTPUT_TYPE_COUNT, &LoudnessParams::getOutputTypeStr, "");
            break;

        case I::dynamicsType:
            appendChoiceLabels (c.choices, 6, &LoudnessParams::getDynamicsTypeStr, "");
            break;

        case I::lowLevelTypeV3:
            // Uses the four-entry wording, so the "Low-Level: Target" text of the long table is
            // not offered here.
            appendChoiceLabels (c.choices, 4, &LoudnessParams::getLowLevelTypeStr, "");
            break;

        case I::layoutSourceMode:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getLayoutSourceModeStr, "");
            break;

        case I::layoutTargetMode:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getLayoutTargetModeStr, "");
            break;

        case I::layoutOutputMode:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getLayoutOutputModeStr, "");
            break;

        case I::adaptiveType:
            appendChoiceLabels (c.choices, 2, &LoudnessParams::getAdaptiveTypeStr, "");
            break;

        case I::ballisticsType:
            appendChoiceLabels (c.choices, 4, &LoudnessParams::getBallisticsTypeStr, "");
            break;

        case I::limiterMode:
            appendChoiceLabels (c.choices, 3, &LoudnessParams::getLimiterModeStr, "");
            break;

        case I::distributionRangeType:
            appendChoiceLabels (c.choices, 2, &LoudnessParams::getDistributionRangeTypeStr, "");
            break;

        case I::attackBudgetUnits:
            c.choices = { "Samples", "Time (ms)", "Beats" };
            c.textWhenNothingSelected = "samples";
            break;

        case I::gateAttackMode:
            // Attack and release share one table and are told apart only by the prefix, so an
            // added gate mode needs both counts raised.
            appendChoiceLabels (c.choices, 3, &LoudnessParams::getGateModeStr, "Gate attack: ");
            break;

        case I::gateReleaseMode:
            appendChoiceLabels (c.choices, 3, &LoudnessParams::getGateModeStr, "Gate release: ");
            break;

        case I::fftWindowSize:
            // Ten entries cover 128 to 65536; the chosen position is the exponent step, not the
            // size itself.
            appendChoiceLabels (c.choices, 10, &LoudnessParams::getFftWindowSizeStr, "");
            break;

        case I::fftWindowType:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getFftWindowTypeStr, "");
            break;

        case I::fftScaleTypeV2:
            appendChoiceLabels (c.choices, 4, &LoudnessParams::getFftScaleTypeStr, "");
            break;

        case I::channelMode:
            appendChoiceLabels (c.choices, 2, &LoudnessParams::getChannelModeStr, "");
            break;

        case I::rasterOrientation:
            appendChoiceLabels (c.choices, 2, &LoudnessParams::getRasterOrientationStr, "");
            break;

        case I::loudnessContourType:
            appendChoiceLabels (c.choices, 9, &LoudnessParams::getLoudnessContourTypeStr, "");
            break;

        case I::IIRContourTypeV2:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getIIRContourTypeStr, "");
            break;

        case I::SPLContourType:
            appendChoiceLabels (c.choices, 3, &LoudnessParams::getSPLContourTypeStr, "");
            break;

        case I::phaseMode:
            appendChoiceLabels (c.choices, 2, &LoudnessParams::getPhaseModeStr, "");
            break;

        case I::calibrationSignalTypeV2:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getCalibrationSignalTypeStr, "");
            // No other parameter here sets this flag.
            c.highlight = true;
            break;

        case I::trueGainModeV2:
            appendChoiceLabels (c.choices, 4, &LoudnessParams::getTrueGainModeStr, "");
            break;

        case I::gainChangeWriteMode:
            appendChoiceLabels (c.choices, 3, &LoudnessParams::getGainChangeWriteModeStr, "");
            break;

        case I::toleranceMode:
            appendChoiceLabels (c.choices, 3, &LoudnessParams::getToleranceModeStr, "");
            break;

        case I::sidechainModeV2:
            appendChoiceLabels (c.choices, 6, &LoudnessParams::getSidechainModeStr, "");
            break;

        case I::detectorEQLowPassSlope:
            // The low-pass and high-pass detector slopes share a table and must keep the same
            // count of 6; the utility filters use the five-entry one.
            appendChoiceLabels (c.choices, 6, &LoudnessParams::getDetectorSlopeStr, "");
            break;

        case I::detectorEQMidBandShape:
            appendChoiceLabels (c.choices, 4, &LoudnessParams::getDetectorMidBandShapeStr, "");
            break;

        case I::detectorEQHighPassSlope:
            appendChoiceLabels (c.choices, 6, &LoudnessParams::getDetectorSlopeStr, "");
            break;

        case I::detectorEQMonitorMode:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getDetectorMonitorModeStr, "");
            break;

        case I::eqUtilLpSlope:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getUtilitySlopeStr, "");
            break;

        case I::eqUtilHpSlope:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getUtilitySlopeStr, "");
            break;

        case I::eqBand1Type:
            // All eight bands use the same table, so a new band type means raising the count in
            // each of the eight cases.
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getEqBandTypeStr, "");
            break;

        case I::eqBand2Type:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getEqBandTypeStr, "");
            break;

        case I::eqBand3Type:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getEqBandTypeStr, "");
            break;

        case I::eqBand4Type:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getEqBandTypeStr, "");
            break;

        case I::eqBand5Type:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getEqBandTypeStr, "");
            break;

        case I::eqBand6Type:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getEqBandTypeStr, "");
            break;

        case I::eqBand7Type:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getEqBandTypeStr, "");
            break;

        case I::eqBand8Type:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getEqBandTypeStr, "");
            break;

        case I::responseMode:
            appendChoiceLabels (c.choices, 2, &LoudnessParams::getResponseModeStr, "");
            break;

        case I::timingModeV3:
            appendChoiceLabels (c.choices, 5, &LoudnessParams::getTimingModeStr, "");
            break;

        case I::guardMode:
            appendChoiceLabels (c.choices, 4, &LoudnessParams::getGuardModeStr, "");
            break;

        case I::compensationMode:
            appendChoiceLabels (c.choices, 2, &LoudnessParams::getCompensationModeStr, "");
            break;

        case I::optimizerCompensationMode:
            // Without the prefix the first entry would read just "None"; with it the list shows
            // "Compensation: None".
            appendChoiceLabels (c.choices, 3, &LoudnessParams::getOptimizerCompensationModeStr, "Compensation: ");
            break;

        case I::syncMode:
            appendChoiceLabels (c.choices, 3, &LoudnessParams::getSyncModeStr, "");
            break;

        case I::syncThresholdMode:
            appendChoiceLabels (c.choices, 4, &LoudnessParams::getSyncThresholdModeStr, "");
            break;

        default:
            // Superseded ids kept for reading old states, the channel index
            // (whose combo box lists numbers) and unknown indices.
            break;
    }

    return c;
}

//==============================================================================
const char* LoudnessParams::getLoudnessTypeUnitsStr (int type) noexcept
{
    switch (type)
    {
        case 3:
        case 8: return " dBTP";
        case 2:
        case 4:
        case 7:
        case 9: return " dBFS";
        default: return " LUFS";
    }
}

// Units for a difference between two levels, where the reference cancels out: true peak, sample
// peak and RMS all become plain dB, and the LUFS types become LU.
const char* LoudnessParams::getLoudnessTypeRangeUnitsStr (int type) noexcept
{
    switch (type)
    {
        case 2:
        case 3:
        case 4:
        case 7:
        case 8:
        case 9: return " dB";
        default: return " LU";
    }
}

const char* LoudnessParams::getDbUnitsStr() noexcept
{
    return " dB";
}

const char* LoudnessParams::getMeterTypeUnitsStr (int meterType, int loudnessType) noexcept
{
    // Ratio meters are differences and always read in dB. This test has to come first, since meter
    // type 9 with loudness type 10 would otherwise be given LUFS by the next one.
    if (meterType >= 8 && meterType <= 10)
        return " dB";

    // Meter type 0 is the integrated reading and stays in LUFS whatever loudness type is active.
    // Values above 10 are labelled as integrated by getMeterTypeStr, so their unit agrees with
    // that.
    if (meterType == 0 || meterType > 10 || loudnessType > 9)
        return " LUFS";

    return getLoudnessTypeUnitsStr (loudnessType);
}

const char* LoudnessParams::getCalibrationInstructionStr (int signalType) noexcept
{
    // These are the two headphone dialog signals, which are matched by ear through the trim. The
    // speaker signals, and any unknown value, get the SPL meter instruction.
    if (signalType == 3 || signalType == 4)
        return "adjust trim until dialog volume matches a normal conversation in a quiet room at a distance of about 3 feet";

    return "adjust reference SPL slider and/or speaker volume to match SPL meter reading (C-weighted, slow)";
}
