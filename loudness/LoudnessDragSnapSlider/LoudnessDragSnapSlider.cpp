#include "LoudnessDragSnapSlider/LoudnessDragSnapSlider.h"

#include <cmath>

double LoudnessDragSnapSlider::snapToRange (double value) const
{
    const double start = getMinimum(), end = getMaximum(), interval = getInterval();
    if (interval > 0.0)
        value = start + interval * std::floor ((value - start) / interval + 0.5);
    return juce::jlimit (start, end, value);
}

double LoudnessDragSnapSlider::snapToTenth (double value, const juce::String& suffix)
{
    if (! (suffix.contains ("dB") || suffix.contains ("LU")))
        return value;

    constexpr float tenth = 0.1f;
    return std::round (value / (double) tenth) * (double) tenth;
}

double LoudnessDragSnapSlider::snapValue (double attemptedValue, DragMode dragMode)
{
    const double value = snapToRange (attemptedValue);

    if (dragMode == notDragging)
        return value;

    return snapToRange (snapToTenth (value, getTextValueSuffix()));
}
