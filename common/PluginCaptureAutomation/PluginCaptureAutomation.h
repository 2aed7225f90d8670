#pragma once

#include <juce_core/juce_core.h>

#include <limits>

/** The timed changes of a capture run: parameter automation and script commands, each one range
    of time on the capture's audio clock. */
struct PluginCaptureAutomation
{
    enum Kind : int
    {
        floatParameter = 0,
        intParameter = 1,
        boolParameter = 2,
        command = 3,
        commandDone = 4 // a one-shot command that has run and waits for its end to pass
    };

    /** One automation or command range. */
    struct Range
    {
        int kind = floatParameter;
        int index = 0;                                        // parameter index within its kind, or the command id
        float start = 0.0f;                                   // seconds
        float end = 0.0f;                                     // seconds; equal to start when not given
        float from = -std::numeric_limits<float>::infinity(); // the parameter's value when the range first applied
        float target = 0.0f;
        juce::String text; // the text of the two text commands
    };
};
