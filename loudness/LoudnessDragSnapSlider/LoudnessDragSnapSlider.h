#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's parameter slider. While the user drags it, values whose unit
// is decibels or loudness units (a text value suffix containing "dB" or "LU")
// move in tenths; typed values and values set by code keep every digit the
// slider's own interval allows.
//
// Threads: message thread.
class LoudnessDragSnapSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;

    double snapValue (double attemptedValue, DragMode dragMode) override;

    // The nearest multiple of 0.1 (in single precision) when the suffix is a
    // decibel or loudness unit; the value unchanged otherwise.
    static double snapToTenth (double value, const juce::String& suffix);

    // The slider's own snapping: the range's interval and limits.
    double snapToRange (double value) const;
};
