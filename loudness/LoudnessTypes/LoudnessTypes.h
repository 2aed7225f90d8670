#pragma once

// Numbering shared by the engine, the meters, the editor and the parameter
// families. Both enumerations have a fixed underlying type, so values outside
// the named ones can be passed on (the accessors define what they do with them).

// The four measurement roles a panel, colour or timeline cell can have.
enum MeasurementType : int
{
    measurementSource = 0,
    measurementNormal = 1,
    measurementTarget = 2,
    measurementOutput = 3
};

constexpr int MEASUREMENT_TYPE_COUNT = 4;

// The six meter windows; per-window parameter families are laid out in this order.
enum LoudnessWindowType : int
{
    windowMomentary = 0,
    windowShortTerm = 1,
    windowRms = 2,
    windowTruePeak = 3,
    windowPeak = 4,
    windowIntegrated = 5
};

constexpr int LOUDNESS_ALGORITHM_COUNT = 6;

// The values of the int parameter "outputType": what the engine puts out.
enum OutputType : int
{
    outputNormal = 0, // the processed signal, mixed with the dry one by "dryWet"
    outputBypass = 1, // the latency-aligned dry signal
    outputDelta = 2   // the processed signal minus the latency-aligned dry one
};

constexpr int OUTPUT_TYPE_COUNT = 3;

// Tolerances of equality checks between measured values (single precision): LOUDNESS_INC for
// values the engine compares, LOUDNESS_INC_UI for values as the interface shows them.
inline constexpr float LOUDNESS_INC = 0.001f;
inline constexpr float LOUDNESS_INC_UI = 0.01f;

// The lowest level the ranges, statistics and displays work with (LUFS or dBFS).
inline constexpr float LOUDNESS_MIN = -160.0f;
