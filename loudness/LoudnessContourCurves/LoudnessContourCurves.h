#pragma once

// Equal-loudness and weighting curves of every contour type, tabulated in dB on a fixed logarithmic
// frequency grid, and the lookups that read them between grid points and between phon levels.
//
// Variant 0 is the weighting (for the level-dependent types the ear's relative sensitivity at that
// loudness level), variant 1 the compensation; both are 0 dB at 1 kHz. The tables are constant data
// generated at build time, so every function here is safe from any thread, the audio thread included.

constexpr int contourCurveGridSize = 512;
constexpr int contourCurveLevelCount = 11;

// f(k) = 20 x 1000^(k/511) Hz, k = 0..511.
extern const float contourCurveFrequencies[contourCurveGridSize];

// 20, 30, ..., 120 phon.
extern const float contourCurveLevels[contourCurveLevelCount];

// [type][variant]: 512 values, or 11 x 512 (one curve per level, 20 phon first) for the types 3 to 5.
extern const float* const contourCurveTables[9][2];

// The curve data of a type and variant; a type outside 1..8 gives type 0's flat curves. Any variant other
// than 1 reads variant 0.
const float* getContourCurves (int type, int variant);

// Index i of the segment [i, i + 1] of an ascending grid that holds x, clamped to 0 .. count - 2.
int findGridSegment (const float* grid, int count, double x);

// One grid curve at a frequency, interpolated in log frequency; frequencies are clamped to 20 Hz .. 20 kHz.
double interpolateCurve (const float* curve, double frequency);

// As interpolateCurve, and for the types 3 to 5 also interpolated linearly between the two neighbouring
// levels of `curves` (the level is clamped to 20 .. 120 phon).
double interpolateCurveLevel (int type, const float* curves, double frequency, double level);

double getContourCurveDb (int type, int variant, double frequency, double level);

// 10^(dB / 20) of getContourCurveDb.
double getContourCurveGain (int type, int variant, double frequency, double level);
