// Fits the ECMA-418-2 outer- and middle-ear weighting (free field, frontal) as a cascade of 22
// second-order sections for each of the eight design rates, and writes the tables as C++ source.
//
// Plain C++ without dependencies so it runs on the build host before the product is compiled.
// Deterministic: fixed grid, fixed start values, fixed iteration counts.
//
// Method (details and measured errors in README.md):
//  - Target: the magnitude of the eight published 48 kHz sections of ECMA-418-2 (Table 1), plus a flat
//    +0.09 dB, evaluated at the same frequency; above 20 kHz (design rates of 88.2 kHz and up) the
//    20 kHz slope is continued down to a floor.
//  - Model: 22 analog biquads (s^2 n2 + s n1 + n0) / (s^2 + d1 s + d0) with d1 = exp(u), d0 = exp(v),
//    so every pole stays in the left half-plane, taken to the design rate by the bilinear transform.
//    The digital magnitude at f is the analog one at s = j c tan(pi f / fs), c = 2 fs / w0.
//  - Start: the published sections brought to the analog domain at 48 kHz and pre-warped section by
//    section to the design rate, plus 14 identity sections spread over the band.
//  - Fit: Levenberg-Marquardt on the dB error over a logarithmic grid, with analytic derivatives.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "../generatorcommon/GeneratorMath.h"

namespace
{
using Complex = std::complex<double>;

constexpr int sectionCount = 22;
constexpr int paramsPerSection = 5;
constexpr int paramCount = sectionCount * paramsPerSection;
constexpr double w0 = 2.0 * M_PI * 1000.0; // frequency normalisation of the analog model
constexpr double targetOffsetDb = 0.09;
constexpr double floorDb = -60.0;
constexpr std::array<double, 8> designRates { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

// ECMA-418-2, Table 1: the published 48 kHz sections and their magnitude.
using generatormath::ecma418Sections;
using generatormath::ecma418SectionsDb;

struct Analog
{
    double n2, n1, n0, u, v; // d1 = exp(u), d0 = exp(v)
};

struct Point
{
    double f, target, weight;
};

double cOf (double fs) { return 2.0 * fs / w0; }

// Digital section -> analog section at rate fs (inverse bilinear transform), normalised s.
Analog toAnalog (const double* s, double fs)
{
    const double c = cOf (fs);
    const double b0 = s[0], b1 = s[1], b2 = s[2], a1 = s[3], a2 = s[4];
    const double lead = 1.0 - a1 + a2;
    const double d1 = 2.0 * c * (1.0 - a2) / lead;
    const double d0 = c * c * (1.0 + a1 + a2) / lead;
    return { (b0 - b1 + b2) / lead, 2.0 * c * (b0 - b2) / lead, c * c * (b0 + b1 + b2) / lead, std::log (d1), std::log (d0) };
}

std::array<double, 5> toDigital (const Analog& a, double fs)
{
    const double c = cOf (fs), d1 = std::exp (a.u), d0 = std::exp (a.v);
    const double A0 = c * c + d1 * c + d0;
    return { (a.n2 * c * c + a.n1 * c + a.n0) / A0,
             (-2.0 * a.n2 * c * c + 2.0 * a.n0) / A0,
             (a.n2 * c * c - a.n1 * c + a.n0) / A0,
             (-2.0 * c * c + 2.0 * d0) / A0,
             (c * c - d1 * c + d0) / A0 };
}

// Scales a section's frequency axis by lambda (s -> s / lambda).
Analog scaleFrequency (Analog a, double lambda)
{
    a.n1 *= lambda;
    a.n0 *= lambda * lambda;
    a.u += std::log (lambda);
    a.v += 2.0 * std::log (lambda);
    return a;
}

std::vector<Point> makeGrid (double fs)
{
    const double bandTop = std::min (20000.0, 0.45 * fs);
    const double top = fs > 50000.0 ? 0.45 * fs : bandTop;
    const double slope = (ecma418SectionsDb (20000.0) - ecma418SectionsDb (18000.0)) / std::log2 (20000.0 / 18000.0);
    std::vector<Point> grid;
    const int n = 480;
    const double lo = 10.0;
    for (int i = 0; i < n; ++i)
    {
        const double f = lo * std::pow (top / lo, (double) i / (n - 1));
        Point p { f, 0.0, 1.0 };
        if (f <= 20000.0)
        {
            p.target = ecma418SectionsDb (f) + targetOffsetDb;
            if (f < 20.0)
                p.weight = 0.3; // below the audible band: follow the trend, but do not trade accuracy for it
            if (f > bandTop)
                p.weight = 0.0;
        }
        else
        {
            p.target = std::max (floorDb, ecma418SectionsDb (20000.0) + targetOffsetDb + slope * std::log2 (f / 20000.0));
            p.weight = 0.1; // beyond the published band: only the continued roll-off
        }
        grid.push_back (p);
    }
    return grid;
}

std::vector<Analog> startValues (double fs, double bandTop)
{
    std::vector<Analog> sections;
    const double c48 = cOf (48000.0), c = cOf (fs);
    for (const auto& s : ecma418Sections)
    {
        Analog a = toAnalog (s, 48000.0);
        // Pre-warp: keep the section's characteristic frequency where it sits on the 48 kHz axis.
        const double omega = std::sqrt (std::exp (a.v));
        double f = 48000.0 / M_PI * std::atan (omega / c48);
        f = std::min (f, 0.45 * fs);
        const double omegaNew = c * std::tan (M_PI * f / fs);
        sections.push_back (scaleFrequency (a, omegaNew / omega));
    }
    // Identity sections: no effect at the start, free to shape the residual error.
    const int extra = sectionCount - (int) sections.size();
    for (int i = 0; i < extra; ++i)
    {
        const double f = 25.0 * std::pow (bandTop * 0.9 / 25.0, (double) i / (extra - 1));
        const double omega = c * std::tan (M_PI * f / fs);
        const double q = 1.5;
        const double d1 = omega / q, d0 = omega * omega;
        sections.push_back ({ 1.0, d1, d0, std::log (d1), std::log (d0) });
    }
    return sections;
}

struct Evaluation
{
    std::vector<double> residual;                         // weighted dB error per grid point
    std::vector<std::array<double, paramCount>> jacobian; // d residual / d parameter
    double cost = 0.0;
};

double* paramAt (std::vector<Analog>& s, int i)
{
    auto& a = s[(size_t) (i / paramsPerSection)];
    switch (i % paramsPerSection)
    {
        case 0: return &a.n2;
        case 1: return &a.n1;
        case 2: return &a.n0;
        case 3: return &a.u;
        default: return &a.v;
    }
}

Evaluation evaluate (const std::vector<Analog>& sections, const std::vector<Point>& grid, double fs, bool withJacobian)
{
    Evaluation e;
    e.residual.resize (grid.size());
    if (withJacobian)
        e.jacobian.resize (grid.size());
    const double c = cOf (fs);
    const double toDb = 20.0 / std::log (10.0);
    for (size_t i = 0; i < grid.size(); ++i)
    {
        const Complex s (0.0, c * std::tan (M_PI * grid[i].f / fs));
        double db = 0.0;
        for (size_t k = 0; k < sections.size(); ++k)
        {
            const auto& a = sections[k];
            const double d1 = std::exp (a.u), d0 = std::exp (a.v);
            const Complex num = a.n2 * s * s + a.n1 * s + a.n0;
            const Complex den = s * s + d1 * s + d0;
            db += toDb * std::log (std::abs (num / den));
            if (withJacobian)
            {
                auto* row = &e.jacobian[i][k * paramsPerSection];
                const double w = grid[i].weight * toDb;
                row[0] = w * (s * s / num).real();
                row[1] = w * (s / num).real();
                row[2] = w * (1.0 / num).real();
                row[3] = w * (-d1 * s / den).real();
                row[4] = w * (-d0 / den).real();
            }
        }
        e.residual[i] = grid[i].weight * (db - grid[i].target);
        e.cost += e.residual[i] * e.residual[i];
    }
    return e;
}

// Solves the symmetric positive definite system m x = b in place (Cholesky); false when not definite.
bool solve (std::vector<double>& m, std::vector<double>& b, int n)
{
    for (int j = 0; j < n; ++j)
    {
        double d = m[(size_t) (j * n + j)];
        for (int k = 0; k < j; ++k)
            d -= m[(size_t) (j * n + k)] * m[(size_t) (j * n + k)];
        if (! (d > 0.0))
            return false;
        d = std::sqrt (d);
        m[(size_t) (j * n + j)] = d;
        for (int i = j + 1; i < n; ++i)
        {
            double v = m[(size_t) (i * n + j)];
            for (int k = 0; k < j; ++k)
                v -= m[(size_t) (i * n + k)] * m[(size_t) (j * n + k)];
            m[(size_t) (i * n + j)] = v / d;
        }
    }
    for (int i = 0; i < n; ++i)
    {
        double v = b[(size_t) i];
        for (int k = 0; k < i; ++k)
            v -= m[(size_t) (i * n + k)] * b[(size_t) k];
        b[(size_t) i] = v / m[(size_t) (i * n + i)];
    }
    for (int i = n - 1; i >= 0; --i)
    {
        double v = b[(size_t) i];
        for (int k = i + 1; k < n; ++k)
            v -= m[(size_t) (k * n + i)] * b[(size_t) k];
        b[(size_t) i] = v / m[(size_t) (i * n + i)];
    }
    return true;
}

std::vector<Analog> fit (std::vector<Analog> sections, const std::vector<Point>& grid, double fs, int iterations)
{
    double lambda = 1e-3;
    auto current = evaluate (sections, grid, fs, true);
    for (int it = 0; it < iterations; ++it)
    {
        const int n = paramCount;
        std::vector<double> jtj ((size_t) (n * n), 0.0), jtr ((size_t) n, 0.0);
        for (size_t i = 0; i < grid.size(); ++i)
        {
            const auto& row = current.jacobian[i];
            for (int a = 0; a < n; ++a)
            {
                if (row[(size_t) a] == 0.0)
                    continue;
                jtr[(size_t) a] -= row[(size_t) a] * current.residual[i];
                for (int b = 0; b <= a; ++b)
                    jtj[(size_t) (a * n + b)] += row[(size_t) a] * row[(size_t) b];
            }
        }
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < a; ++b)
                jtj[(size_t) (b * n + a)] = jtj[(size_t) (a * n + b)];

        bool improved = false;
        for (int attempt = 0; attempt < 12 && ! improved; ++attempt)
        {
            auto m = jtj;
            auto step = jtr;
            for (int a = 0; a < n; ++a)
                m[(size_t) (a * n + a)] += lambda * (jtj[(size_t) (a * n + a)] + 1e-9);
            if (solve (m, step, n))
            {
                auto candidate = sections;
                for (int a = 0; a < n; ++a)
                    *paramAt (candidate, a) += step[(size_t) a];
                auto e = evaluate (candidate, grid, fs, true);
                if (std::isfinite (e.cost) && e.cost < current.cost)
                {
                    sections = std::move (candidate);
                    current = std::move (e);
                    lambda = std::max (lambda * 0.3, 1e-12);
                    improved = true;
                    continue;
                }
            }
            lambda *= 10.0;
        }
        if (! improved)
            break;
    }
    return sections;
}

struct Report
{
    double maxErrorBand = 0.0; // 50 Hz .. min(8 kHz, 0.45 fs)
    double maxErrorLow = 0.0;  // 20 .. 50 Hz
    double maxErrorHigh = 0.0; // 8 kHz .. min(20 kHz, 0.45 fs)
};

Report measure (const std::vector<std::array<double, 5>>& digital, double fs)
{
    Report r;
    const double bandTop = std::min (20000.0, 0.45 * fs);
    for (int i = 0; i <= 2000; ++i)
    {
        const double f = 20.0 * std::pow (bandTop / 20.0, i / 2000.0);
        const double w = 2.0 * M_PI * f / fs;
        const Complex z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
        Complex h = 1.0;
        for (const auto& s : digital)
            h *= (s[0] + s[1] * z1 + s[2] * z2) / (1.0 + s[3] * z1 + s[4] * z2);
        const double err = std::fabs (20.0 * std::log10 (std::abs (h)) - ecma418SectionsDb (f) - targetOffsetDb);
        if (f < 50.0)
            r.maxErrorLow = std::max (r.maxErrorLow, err);
        else if (f <= std::min (8000.0, bandTop))
            r.maxErrorBand = std::max (r.maxErrorBand, err);
        else
            r.maxErrorHigh = std::max (r.maxErrorHigh, err);
    }
    return r;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: qel_ecma418fit <output folder>\n");
        return 2;
    }
    const std::string dir = argv[1];

    std::vector<std::vector<std::array<double, 5>>> tables;
    for (double fs : designRates)
    {
        const double bandTop = std::min (20000.0, 0.45 * fs);
        const auto grid = makeGrid (fs);
        auto sections = fit (startValues (fs, bandTop), grid, fs, 150);
        std::vector<std::array<double, 5>> digital;
        for (const auto& a : sections)
            digital.push_back (toDigital (a, fs));
        const auto r = measure (digital, fs);
        std::printf ("ECMA-418 fit at %.0f Hz: max error %.3f dB (20-50 Hz), %.3f dB (50 Hz-%.0f Hz), %.3f dB (above)\n",
                     fs, r.maxErrorLow, r.maxErrorBand, std::min (8000.0, bandTop), r.maxErrorHigh);
        tables.push_back (std::move (digital));
    }

    const std::string headerPath = dir + "/LoudnessEcma418Tables.h";
    const std::string sourcePath = dir + "/LoudnessEcma418Tables.cpp";
    FILE* h = std::fopen (headerPath.c_str(), "w");
    FILE* s = std::fopen (sourcePath.c_str(), "w");
    if (h == nullptr || s == nullptr)
    {
        std::fprintf (stderr, "qel_ecma418fit: cannot write to %s\n", dir.c_str());
        return 1;
    }
    std::fprintf (h, "// Generated by tools/ecma418fit. Do not edit.\n#pragma once\n\n"
                     "inline constexpr int loudnessEcma418SectionCount = %d;\n\n"
                     "/** ECMA-418 outer- and middle-ear weighting, one table of {b0, b1, b2, a1, a2} sections (a0 = 1)\n"
                     "    per design rate: 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 Hz. */\n"
                     "extern const double loudnessEcma418Sections[8][%d][5];\n",
                  sectionCount, sectionCount);
    std::fprintf (s, "// Generated by tools/ecma418fit. Do not edit.\n#include \"LoudnessEcma418Tables.h\"\n\n"
                     "const double loudnessEcma418Sections[8][%d][5] = {\n",
                  sectionCount);
    for (size_t r = 0; r < tables.size(); ++r)
    {
        std::fprintf (s, "    { // %.0f Hz\n", designRates[r]);
        for (const auto& sec : tables[r])
            std::fprintf (s, "        { %.17g, %.17g, %.17g, %.17g, %.17g },\n", sec[0], sec[1], sec[2], sec[3], sec[4]);
        std::fprintf (s, "    },\n");
    }
    std::fprintf (s, "};\n");
    const bool ok = std::fclose (h) == 0 && std::fclose (s) == 0;
    return ok ? 0 : 1;
}
