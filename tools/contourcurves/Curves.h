// Equal-loudness and weighting curves on the 512-point contour grid, computed from the published
// formulas and tables. Plain C++ so the generator runs on the build host before the product exists.
#pragma once

#include <array>
#include <vector>

namespace contourgen
{
constexpr int gridSize = 512;
constexpr int levelCount = 11; // 20, 30, ..., 120 phon
constexpr int typeCount = 9;   // the contour types 0..8

using Curve = std::array<double, gridSize>;

// f(k) = 20 x 1000^(k/511) Hz.
double gridFrequency (int k);

bool isLevelDependent (int type);
inline int levelsOf (int type) { return isLevelDependent (type) ? levelCount : 1; }

// Variant 0: the weighting, or the inverted equal-loudness contour, 0 dB at 1 kHz.
Curve weightingCurve (int type, int level);

// Variant 1: the compensation derived from variant 0 (rule in README.md).
Curve compensationCurve (int type, int level, const Curve& weighting);

// Reads a grid curve the way the product does: ln-frequency interpolation, clamped to 20 Hz .. 20 kHz.
double readCurve (const Curve& curve, double frequency);

struct CurveSet
{
    // [type][variant][level] (one level for the types that do not depend on level)
    std::array<std::array<std::vector<Curve>, 2>, typeCount> curves;
};

CurveSet makeAllCurves();
} // namespace contourgen
