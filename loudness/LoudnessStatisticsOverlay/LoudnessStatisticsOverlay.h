#pragma once

#include "LoudnessStatisticsRecord/LoudnessStatisticsRecord.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/**
    The statistics overlay: a multi-line label ("StatisticsOverlay") listing the meter statistics of
    the current loudness type in aligned columns, one line per meter type with its value and unit
    (of PSR, PLR and crest only the one "meterTypeV2" selects) and a last line with the loudness
    range. Values that are missing (not finite, or beyond +-999.99) print a dash.

    Plain text building; applyTo() writes the label on the message thread.
*/
struct LoudnessStatisticsOverlay
{
    static constexpr int loudnessTypeCount = LoudnessStatisticsRecord::loudnessTypeCount;
    static constexpr int meterTypeCount = LoudnessStatisticsRecord::meterTypeCount;
    static constexpr const char* labelName = "StatisticsOverlay";

    /** Per loudness type the eleven meter-type values and the loudness range in LU; -inf or NaN
        where there is none. */
    using Statistics = LoudnessStatisticsRecord;

    /** The lines for loudness type lt ("loudnessTypeV2") and the selected meter type mt ("meterTypeV2"). */
    static juce::StringArray buildLines (const Statistics& statistics, int loudnessType, int meterType);
    static juce::String buildText (const Statistics& statistics, int loudnessType, int meterType);

    /** The text into the label, without notification, left-aligned and vertically centred, never
        squeezed, marked multi-line. */
    static void applyTo (juce::Label& label, const juce::String& text);
};
