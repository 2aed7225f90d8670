#include "LoudnessContourCurves.h"

#include "PluginLevelConversions/PluginLevelConversions.h"

#include <algorithm>
#include <cmath>

namespace
{
bool hasLevels (int type)
{
    return type >= 3 && type <= 5;
}

// First index in [0, count) whose value is not below x; count when there is none.
int firstNotBelow (const float* values, int count, double x)
{
    return int (std::lower_bound (values, values + count, x, [] (float v, double t) { return double (v) < t; }) - values);
}

// The bracketing pair the lookups use: the first point not below x and the one before it, or the first
// or last pair when x lies outside the table.
void bracket (const float* values, int count, double x, int& lower, int& upper)
{
    const int j = firstNotBelow (values, count, x);
    if (j == 0)
    {
        lower = 0;
        upper = 1;
    }
    else if (j >= count)
    {
        lower = count - 2;
        upper = count - 1;
    }
    else
    {
        lower = j - 1;
        upper = j;
    }
}
} // namespace

const float* getContourCurves (int type, int variant)
{
    if (type < 1 || type > 8)
        type = 0;
    return contourCurveTables[type][variant == 1 ? 1 : 0];
}

int findGridSegment (const float* grid, int count, double x)
{
    if (count < 2)
        return 0;
    return std::clamp (firstNotBelow (grid, count, x) - 1, 0, count - 2);
}

double interpolateCurve (const float* curve, double frequency)
{
    // A NaN frequency reads the 20 Hz end rather than propagating into a filter design.
    const double f = std::isnan (frequency) ? 20.0 : std::clamp (frequency, 20.0, 20000.0);
    int i0 = 0, i1 = 1;
    bracket (contourCurveFrequencies, contourCurveGridSize, f, i0, i1);
    const double f0 = contourCurveFrequencies[i0], f1 = contourCurveFrequencies[i1];
    double t = 0.0;
    if (f0 < f1)
        t = std::clamp ((std::log (f) - std::log (f0)) / (std::log (f1) - std::log (f0)), 0.0, 1.0);
    const double c0 = curve[i0], c1 = curve[i1];
    return c0 + t * (c1 - c0);
}

double interpolateCurveLevel (int type, const float* curves, double frequency, double level)
{
    if (! hasLevels (type))
        return interpolateCurve (curves, frequency);

    const double l = std::isnan (level) ? 20.0 : std::clamp (level, 20.0, 120.0);
    int l0 = 0, l1 = 1;
    bracket (contourCurveLevels, contourCurveLevelCount, l, l0, l1);
    const double v0 = contourCurveLevels[l0], v1 = contourCurveLevels[l1];
    const double frac = v1 > v0 ? std::clamp ((l - v0) / (v1 - v0), 0.0, 1.0) : 0.0;
    const double lower = interpolateCurve (curves + l0 * contourCurveGridSize, frequency);
    const double upper = interpolateCurve (curves + l1 * contourCurveGridSize, frequency);
    return lower + frac * (upper - lower);
}

double getContourCurveDb (int type, int variant, double frequency, double level)
{
    if (type < 1 || type > 8)
        type = 0;
    return interpolateCurveLevel (type, getContourCurves (type, variant), frequency, level);
}

double getContourCurveGain (int type, int variant, double frequency, double level)
{
    return decibelsToGain<double> (false, getContourCurveDb (type, variant, frequency, level));
}
