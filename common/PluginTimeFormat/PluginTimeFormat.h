#pragma once

#include <juce_core/juce_core.h>

// Hours, minutes and seconds separated by ":", each at least two digits
// (3725.9 s -> "01:02:05"; hours grow past two digits as needed). Fractions of
// a second are dropped. Negative or non-finite input shows as "00:00:00".
juce::String formatSecondsAsTime (double seconds);
