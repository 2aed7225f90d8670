#include "LoudnessStatisticsOverlay/LoudnessStatisticsOverlay.h"

#include "LoudnessParams/LoudnessParams.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
bool isShown (float v) noexcept
{
    return std::isfinite (v) && v >= -999.99f && v <= 999.99f;
}
} // namespace

juce::StringArray LoudnessStatisticsOverlay::buildLines (const Statistics& statistics, int loudnessType, int meterType)
{
    juce::StringArray lines;
    const int lt = juce::jlimit (0, loudnessTypeCount - 1, loudnessType);

    for (int m = 0; m < meterTypeCount; ++m)
    {
        if (LoudnessParams::isPeakRatioMeter (m) && m != meterType)
            continue;

        char key[128];
        std::snprintf (key, sizeof (key), "%s:", LoudnessParams::getMeterTypeStr (m, false));

        const float v = statistics.values[(size_t) lt][(size_t) m];
        const char* unit = LoudnessParams::getMeterTypeUnitsStr (m, loudnessType);

        char line[1024];
        if (isShown (v))
            std::snprintf (line, sizeof (line), "%-18s%7.2f %s", key, (double) v, unit);
        else
            std::snprintf (line, sizeof (line), "%-18s    -   %s", key, unit);

        lines.add (juce::String::fromUTF8 (line));
    }

    const float r = statistics.loudnessRanges[(size_t) lt];
    char line[1024];
    if (isShown (r))
        std::snprintf (line, sizeof (line), "%-18s%7.2f  LU", "LRA:", (double) r);
    else
        std::snprintf (line, sizeof (line), "%-18s    -    LU", "LRA:");
    lines.add (line);

    return lines;
}

juce::String LoudnessStatisticsOverlay::buildText (const Statistics& statistics, int loudnessType, int meterType)
{
    return buildLines (statistics, loudnessType, meterType).joinIntoString ("\n");
}

void LoudnessStatisticsOverlay::applyTo (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification (juce::Justification::centredLeft));
    label.setMinimumHorizontalScale (1.0f);
    label.getProperties().set ("multiline", true);
}
