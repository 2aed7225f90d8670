#include "Curves.h"

#include "../generatorcommon/GeneratorMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

namespace contourgen
{
namespace
{
constexpr double pi = 3.14159265358979323846;

//==============================================================================
// Natural cubic spline through (x, y); x strictly increasing.
class NaturalSpline
{
public:
    NaturalSpline (std::vector<double> xs, std::vector<double> ys) : x (std::move (xs)), y (std::move (ys))
    {
        const auto n = x.size();
        m.assign (n, 0.0);
        if (n < 3)
            return;
        std::vector<double> c (n, 0.0), d (n, 0.0);
        for (size_t i = 1; i + 1 < n; ++i)
        {
            const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
            const double a = h0, b = 2.0 * (h0 + h1), cc = h1;
            const double r = 6.0 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
            const double denom = b - a * c[i - 1];
            c[i] = cc / denom;
            d[i] = (r - a * d[i - 1]) / denom;
        }
        for (size_t i = n - 2; i >= 1; --i)
            m[i] = d[i] - c[i] * m[i + 1];
    }

    // Outside the knots the end value is held.
    double operator() (double t) const
    {
        if (t <= x.front())
            return y.front();
        if (t >= x.back())
            return y.back();
        const auto j = size_t (std::upper_bound (x.begin(), x.end(), t) - x.begin());
        const size_t i = j - 1;
        const double h = x[j] - x[i];
        const double a = (x[j] - t) / h, b = (t - x[i]) / h;
        return a * y[i] + b * y[j] + ((a * a * a - a) * m[i] + (b * b * b - b) * m[j]) * h * h / 6.0;
    }

private:
    std::vector<double> x, y, m;
};

//==============================================================================
// ISO 226 Table 1, both editions, at the 29 preferred frequencies.
const std::vector<double> isoFrequencies { 20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500,
                                           630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000,
                                           10000, 12500 };

const double iso2003Alpha[29] { 0.532, 0.506, 0.480, 0.455, 0.432, 0.409, 0.387, 0.367, 0.349, 0.330,
                                0.315, 0.301, 0.288, 0.276, 0.267, 0.259, 0.253, 0.250, 0.246, 0.244,
                                0.243, 0.243, 0.243, 0.242, 0.242, 0.245, 0.254, 0.271, 0.301 };
const double iso2003Lu[29] { -31.6, -27.2, -23.0, -19.1, -15.9, -13.0, -10.3, -8.1, -6.2, -4.5, -3.1, -2.0, -1.1, -0.4,
                             0.0, 0.3, 0.5, 0.0, -2.7, -4.1, -1.0, 1.7, 2.5, 1.2, -2.1, -7.1, -11.2, -10.7, -3.1 };
const double iso2003Tf[29] { 78.5, 68.7, 59.5, 51.1, 44.0, 37.5, 31.5, 26.5, 22.1, 17.9, 14.4, 11.4, 8.6, 6.2, 4.4,
                             3.0, 2.2, 2.4, 3.5, 1.7, -1.3, -4.2, -6.0, -5.4, -1.5, 6.0, 12.6, 13.9, 12.3 };

const double iso2023Alpha[29] { 0.635, 0.602, 0.569, 0.537, 0.509, 0.482, 0.456, 0.433, 0.412, 0.391,
                                0.373, 0.357, 0.343, 0.330, 0.320, 0.311, 0.303, 0.300, 0.295, 0.292,
                                0.290, 0.290, 0.289, 0.289, 0.289, 0.293, 0.303, 0.323, 0.354 };
const double iso2023Lu[29] { -31.5, -27.2, -23.1, -19.3, -16.1, -13.1, -10.4, -8.2, -6.3, -4.6, -3.2, -2.1, -1.2, -0.5,
                             0.0, 0.4, 0.5, 0.0, -2.7, -4.2, -1.2, 1.4, 2.3, 1.0, -2.3, -7.2, -11.2, -10.9, -3.5 };
const double iso2023Tf[29] { 78.1, 68.7, 59.5, 51.1, 44.0, 37.5, 31.5, 26.5, 22.1, 17.9, 14.4, 11.4, 8.6, 6.2, 4.4,
                             3.0, 2.2, 2.4, 3.5, 1.7, -1.3, -4.2, -6.0, -5.4, -1.5, 6.0, 12.6, 13.9, 12.3 };

double iso2003Spl (int i, double phon)
{
    const double a = iso2003Alpha[i], lu = iso2003Lu[i], tf = iso2003Tf[i];
    const double af = 4.47e-3 * (std::pow (10.0, 0.025 * phon) - 1.15)
                      + std::pow (0.4 * std::pow (10.0, (tf + lu) / 10.0 - 9.0), a);
    return 10.0 / a * std::log10 (af) - lu + 94.0;
}

double iso2023Spl (int i, double phon)
{
    const double a = iso2023Alpha[i], lu = iso2023Lu[i], tf = iso2023Tf[i];
    const double inner = std::pow (4e-10, 0.3 - a) * (std::pow (10.0, 0.03 * phon) - std::pow (10.0, 0.072))
                         + std::pow (10.0, a * (tf + lu) / 10.0);
    return 10.0 / a * std::log10 (inner) - lu;
}

// Sound pressure levels of one contour on the grid. Above 12.5 kHz neither edition has data: a 20 kHz
// point equal to the 20 Hz level is appended and the levels are joined by a natural cubic spline in
// linear frequency.
Curve isoContourSpl (bool edition2023, double phon)
{
    std::vector<double> xs = isoFrequencies, ys;
    for (int i = 0; i < 29; ++i)
        ys.push_back (edition2023 ? iso2023Spl (i, phon) : iso2003Spl (i, phon));
    xs.push_back (20000.0);
    ys.push_back (ys.front());
    const NaturalSpline spline (xs, ys);
    Curve c {};
    for (int k = 0; k < gridSize; ++k)
        c[size_t (k)] = spline (gridFrequency (k));
    c[0] = ys.front();
    c[gridSize - 1] = ys.back();
    return c;
}

double isoSplAt1k (bool edition2023, double phon)
{
    return edition2023 ? iso2023Spl (17, phon) : iso2003Spl (17, phon);
}

//==============================================================================
// Fletcher-Munson: a digitisation of a traced figure of the 1933 contours (dB SPL, 0..100 phon in steps
// of 20). The trace spans about 25 Hz to 16 kHz; outside it the end values are held.
const std::vector<double> fmFrequencies { 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630,
                                          800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000,
                                          12500, 16000 };
// columns: 20, 40, 60, 80, 100 phon
const double fmTrace[29][5] {
    { 75.7, 81.7, 85.7, 90.2, 100.4 }, { 71.0, 78.4, 83.0, 88.2, 100.3 }, { 67.1, 74.9, 80.4, 86.5, 100.0 }, { 63.2, 71.5, 78.1, 85.0, 100.0 }, { 59.3, 68.3, 75.5, 83.9, 100.0 }, { 55.0, 64.9, 73.3, 82.9, 99.8 }, { 51.0, 61.4, 71.3, 82.5, 99.7 }, { 47.3, 58.5, 69.1, 81.6, 99.5 }, { 43.4, 55.4, 67.4, 81.1, 99.7 }, { 39.3, 52.1, 65.9, 80.4, 99.9 }, { 35.4, 49.6, 63.9, 80.2, 100.0 }, { 31.8, 47.0, 63.0, 80.0, 100.2 }, { 28.1, 44.4, 61.6, 80.0, 100.4 }, { 24.9, 41.9, 60.5, 80.0, 100.4 }, { 22.5, 40.5, 60.1, 80.1, 100.4 }, { 20.5, 40.1, 59.6, 80.0, 100.2 }, { 20.0, 40.0, 60.0, 80.1, 100.0 }, { 20.1, 40.0, 60.1, 79.5, 99.5 }, { 18.6, 40.1, 60.1, 79.0, 98.2 }, { 16.8, 38.5, 60.1, 78.2, 96.7 }, { 15.0, 37.2, 59.0, 77.2, 94.3 }, { 14.2, 36.6, 57.7, 75.2, 92.2 }, { 14.2, 36.6, 57.7, 74.2, 91.7 }, { 16.8, 38.9, 59.8, 76.3, 94.4 }, { 24.6, 47.0, 68.8, 85.8, 102.6 }, { 28.6, 51.1, 72.1, 89.7, 105.8 }, { 29.7, 52.2, 72.1, 90.3, 106.3 }, { 30.6, 52.5, 72.9, 91.5, 106.2 }, { 37.7, 58.9, 79.5, 96.6, 112.1 }
};

// Relative sensitivity (variant 0) of one traced level column, 0 dB at 1 kHz, on the grid; the levels are
// joined by a natural cubic spline in log frequency.
Curve fmTraceWeighting (int column)
{
    std::vector<double> xs, ys;
    for (size_t i = 0; i < fmFrequencies.size(); ++i)
    {
        xs.push_back (std::log (fmFrequencies[i]));
        ys.push_back (fmTrace[i][column]);
    }
    const NaturalSpline spline (xs, ys);
    const double at1k = fmTrace[16][column];
    Curve c {};
    for (int k = 0; k < gridSize; ++k)
        c[size_t (k)] = -(spline (std::log (gridFrequency (k))) - at1k);
    return c;
}

// 110 and 120 phon have no published source. They are built from the 100-phon curve plus a smooth
// correction (natural spline in log frequency) that makes the 120-phon curve pass through
// -7.22 / -3.42 / 0 / +9.31 / -6.31 dB at 31.5 Hz / 125 Hz / 1 kHz / 4 kHz / 16 kHz; 110 phon takes half
// of the correction. A Fletcher-Munson-like stand-in, not measured data.
Curve fmWeighting (int level)
{
    const int phon = 20 + 10 * level;
    if (phon <= 100)
    {
        const int lower = (phon - 20) / 20;
        if ((phon - 20) % 20 == 0)
            return fmTraceWeighting (lower);
        const Curve a = fmTraceWeighting (lower), b = fmTraceWeighting (lower + 1);
        Curve c {};
        for (int k = 0; k < gridSize; ++k)
            c[size_t (k)] = 0.5 * (a[size_t (k)] + b[size_t (k)]);
        return c;
    }

    const Curve base = fmTraceWeighting (4);
    const double anchorsHz[5] { 31.5, 125.0, 1000.0, 4000.0, 16000.0 };
    const double target120[5] { -7.22, -3.42, 0.0, 9.31, -6.31 };
    std::vector<double> xs, ys;
    for (int i = 0; i < 5; ++i)
    {
        xs.push_back (std::log (anchorsHz[i]));
        ys.push_back (target120[i] - readCurve (base, anchorsHz[i]));
    }
    const NaturalSpline correction (xs, ys);
    const double share = (phon - 100) / 20.0;
    Curve c {};
    for (int k = 0; k < gridSize; ++k)
        c[size_t (k)] = base[size_t (k)] + share * correction (std::log (gridFrequency (k)));
    return c;
}

//==============================================================================
// Weightings as closed-form magnitudes in dB (not yet normalised).
double aWeightingDb (double f)
{
    const double f1 = 20.598997, f2 = 107.65265, f3 = 737.86223, f4 = 12194.217;
    const double f2sq = f * f;
    const double num = f4 * f4 * f2sq * f2sq;
    const double den = (f2sq + f1 * f1) * std::sqrt (f2sq + f2 * f2) * std::sqrt (f2sq + f3 * f3) * (f2sq + f4 * f4);
    return 20.0 * std::log10 (num / den);
}

double cWeightingDb (double f)
{
    const double f1 = 20.598997, f4 = 12194.217;
    const double f2sq = f * f;
    return 20.0 * std::log10 (f4 * f4 * f2sq / ((f2sq + f1 * f1) * (f2sq + f4 * f4)));
}

// BS.1770 K-weighting, evaluated without frequency warping so the curve does not depend on a sample rate.
double kWeightingDb (double f)
{
    return 20.0 * std::log10 (std::abs (generatormath::kWeightingResponse (f)));
}

// ITU-R 468 in its closed form.
double itu468Db (double f)
{
    const double h1 = -4.737338981378384e-24 * std::pow (f, 6) + 2.043828333606125e-15 * std::pow (f, 4)
                      - 1.363894795463638e-7 * f * f + 1.0;
    const double h2 = 1.306612257412824e-19 * std::pow (f, 5) - 2.118150887518656e-11 * std::pow (f, 3)
                      + 5.559488023498642e-4 * f;
    const double r = 1.246332637532143e-4 * f / std::sqrt (h1 * h1 + h2 * h2);
    return 18.2 + 20.0 * std::log10 (r);
}

// The ECMA-418 curve keeps the published response with a flat +0.09 dB, as the meter's fitted design has.
constexpr double ecma418OffsetDb = 0.09;

Curve fromFunction (double (*fn) (double), bool normaliseAt1k, double offsetDb = 0.0)
{
    const double ref = normaliseAt1k ? fn (1000.0) : 0.0;
    Curve c {};
    for (int k = 0; k < gridSize; ++k)
        c[size_t (k)] = fn (gridFrequency (k)) - ref + offsetDb;
    return c;
}

//==============================================================================
// Compensation rule parameters (README.md, "Variant 1").
struct CompensationRule
{
    double ratioAt20Phon;  // r: share of the inverse weighting
    double ratioAt120Phon; // level-dependent types: r moves linearly in phon between these
    double maxBoostDb;     // M: largest boost
    double kneeSharpness;  // p: how hard the boost saturates towards M
    double topAt20Phon;    // the share r eases to between 16 and 20 kHz (then held), at 20 phon
    double topAt120Phon;   // ... and at 120 phon; between them linear in phon like r
};

CompensationRule ruleFor (int type)
{
    switch (type)
    {
        case 1: return { 0.81, 0.81, 9.3, 6.0, 0.81, 0.81 };           // K-weighting
        case 2: return { 0.85, 0.85, 20.0, 20.0, 0.85, 0.85 };         // ECMA-418
        case 3: return { 0.229, 0.716, 13.8, 15.0, 0.1631, 0.1454 };   // ISO 226:2003
        case 4: return { 0.229, 0.716, 13.9, 15.0, 0.1631, 0.1454 };   // ISO 226:2023
        case 5: return { 0.352, 0.716, 18.6, 40.0, 0.6093, 0.716 };    // Fletcher-Munson
        case 6: return { 0.68, 0.68, 19.4, 60.0, 0.2331, 0.2331 };     // ITU-R 468
        case 7: return { 0.2835, 0.2835, 12.0, 10.0, 0.3261, 0.3261 }; // A-weighting
        case 8: return { 1.0, 1.0, 10.7, 30.0, 1.0, 1.0 };             // C-weighting
        default: return { 0.0, 0.0, 0.0, 1.0, 0.0, 0.0 };
    }
}

// Above this frequency the share of the inverse weighting eases towards the rule's top share.
constexpr double trebleEaseStartHz = 16000.0;
} // namespace

//==============================================================================
double gridFrequency (int k)
{
    if (k <= 0)
        return 20.0;
    if (k >= gridSize - 1)
        return 20000.0;
    return 20.0 * std::pow (1000.0, double (k) / double (gridSize - 1));
}

bool isLevelDependent (int type)
{
    return type >= 3 && type <= 5;
}

double readCurve (const Curve& curve, double frequency)
{
    const double f = std::clamp (frequency, 20.0, 20000.0);
    // The first grid point not below f, found from the grid's closed form and then made exact.
    int j = std::clamp (int (std::ceil ((gridSize - 1) * std::log (f / 20.0) / std::log (1000.0))), 0, gridSize - 1);
    while (j > 0 && gridFrequency (j - 1) >= f)
        --j;
    while (j < gridSize && gridFrequency (j) < f)
        ++j;
    int i0, i1;
    if (j == 0)
    {
        i0 = 0;
        i1 = 1;
    }
    else if (j == gridSize)
    {
        i0 = gridSize - 2;
        i1 = gridSize - 1;
    }
    else
    {
        i0 = j - 1;
        i1 = j;
    }
    const double f0 = gridFrequency (i0), f1 = gridFrequency (i1);
    const double t = f0 < f1 ? std::clamp ((std::log (f) - std::log (f0)) / (std::log (f1) - std::log (f0)), 0.0, 1.0) : 0.0;
    return curve[size_t (i0)] + t * (curve[size_t (i1)] - curve[size_t (i0)]);
}

Curve weightingCurve (int type, int level)
{
    const double phon = 20.0 + 10.0 * level;
    switch (type)
    {
        case 1: return fromFunction (kWeightingDb, true);
        case 2: return fromFunction (generatormath::ecma418SectionsDb, false, ecma418OffsetDb);
        case 3:
        case 4:
        {
            const bool edition2023 = type == 4;
            const Curve spl = isoContourSpl (edition2023, phon);
            const double ref = isoSplAt1k (edition2023, phon);
            Curve c {};
            for (int k = 0; k < gridSize; ++k)
                c[size_t (k)] = -(spl[size_t (k)] - ref);
            return c;
        }
        case 5: return fmWeighting (level);
        case 6: return fromFunction (itu468Db, true);
        case 7: return fromFunction (aWeightingDb, true);
        case 8: return fromFunction (cWeightingDb, true);
        default: return Curve {};
    }
}

Curve compensationCurve (int type, int level, const Curve& weighting)
{
    if (type < 1 || type > 8)
        return Curve {};
    const CompensationRule rule = ruleFor (type);
    const double share = isLevelDependent (type) ? level / 10.0 : 0.0;
    const double ratio = rule.ratioAt20Phon + share * (rule.ratioAt120Phon - rule.ratioAt20Phon);
    const double top = rule.topAt20Phon + share * (rule.topAt120Phon - rule.topAt20Phon);

    Curve c {};
    for (int k = 0; k < gridSize; ++k)
    {
        const double f = gridFrequency (k);
        double r = ratio;
        if (type == 8 && f < 50.0)
        {
            // C-weighting's compensation follows the inverse weighting down to 50 Hz and then eases off,
            // so that the deep-bass boost stays below the inverse (+4.81 dB against -6.22 dB at 20 Hz).
            const double u = std::log (50.0 / f) / std::log (50.0 / 20.0);
            r *= 1.0 - 0.2267 * u * u;
        }
        if (f > trebleEaseStartHz)
        {
            // Above 16 kHz the curves rest on extensions rather than on data (ISO 226 ends at 12.5 kHz,
            // the Fletcher-Munson trace at 16 kHz) and a fixed share of a steeply falling weighting would
            // decide the whole treble of the compensation. The share there is a constant of its own per
            // type: it moves smoothly (no kink at 16 kHz) from r to the top share at 20 kHz, held beyond.
            const double u = std::log (f / trebleEaseStartHz) / std::log (20000.0 / trebleEaseStartHz);
            r += (top - ratio) * u * u;
        }
        const double x = -r * weighting[size_t (k)];
        c[size_t (k)] = x > 0.0 ? x / std::pow (1.0 + std::pow (x / rule.maxBoostDb, rule.kneeSharpness), 1.0 / rule.kneeSharpness)
                                : x;
    }
    return c;
}

CurveSet makeAllCurves()
{
    CurveSet set;
    for (int type = 0; type < typeCount; ++type)
    {
        for (int level = 0; level < levelsOf (type); ++level)
        {
            const Curve w = weightingCurve (type, level);
            set.curves[size_t (type)][0].push_back (w);
            set.curves[size_t (type)][1].push_back (compensationCurve (type, level, w));
        }
    }
    return set;
}
} // namespace contourgen
