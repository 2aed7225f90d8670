#include "PluginTimeFormat/PluginTimeFormat.h"

#include <cmath>
#include <cstdint>

juce::String formatSecondsAsTime (double seconds)
{
    // Far beyond any transport position, but keeps the integer conversion defined.
    constexpr double largestShown = 1.0e15;

    if (! std::isfinite (seconds) || seconds < 0.0)
        seconds = 0.0;

    seconds = std::min (seconds, largestShown);

    const double hours = std::floor (seconds / 3600.0);
    double rest = seconds - 3600.0 * hours;
    const double minutes = std::floor (rest / 60.0);
    rest -= 60.0 * minutes;
    const double wholeSeconds = std::floor (rest);

    auto twoDigits = [] (double value) { return juce::String (static_cast<std::int64_t> (value)).paddedLeft ('0', 2); };
    return twoDigits (hours) + ":" + twoDigits (minutes) + ":" + twoDigits (wholeSeconds);
}
