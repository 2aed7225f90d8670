#include "Ebur128State/Ebur128State.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

namespace
{
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
#define QEL_TRUE_PEAK_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define QEL_TRUE_PEAK_CLONES
#endif

typedef double Vec4 __attribute__ ((vector_size (32)));

// The helpers below are always inlined into the kernels, so the vector ABI note does not apply.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

__attribute__ ((always_inline)) inline Vec4 load4 (const double* p)
{
    Vec4 v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

__attribute__ ((always_inline)) inline Vec4 abs4 (Vec4 v)
{
    return v < 0.0 ? -v : v; // element-wise; NaN stays NaN and never wins the maximum below
}

__attribute__ ((always_inline)) inline Vec4 max4 (Vec4 a, Vec4 b)
{
    return a < b ? b : a;
}

/**
    Largest |output| of NP polyphase branches, each a dense D-tap filter (zero where a tap was dropped):
    y_p[j] = sum_d coefficients[p * D + d] * x[j - d]. `x` points at the first new sample; the D - 1
    samples before it are the previous chunk's tail. Eight outputs per step, with every accumulator in a
    register and each input vector loaded once for all branches.
*/
template <int NP, int D>
QEL_TRUE_PEAK_CLONES double densePolyphasePeak (const double* x, size_t n, const double* coefficients)
{
    Vec4 peak = { 0.0, 0.0, 0.0, 0.0 };
    size_t j = 0;
    for (; j + 8 <= n; j += 8)
    {
        Vec4 lo[NP], hi[NP];
#pragma GCC unroll 8
        for (int p = 0; p < NP; ++p)
            lo[p] = hi[p] = Vec4 { 0.0, 0.0, 0.0, 0.0 };
#pragma GCC unroll 32
        for (int d = 0; d < D; ++d)
        {
            const Vec4 a = load4 (x + j - d);
            const Vec4 b = load4 (x + j - d + 4);
#pragma GCC unroll 8
            for (int p = 0; p < NP; ++p)
            {
                const double c = coefficients[p * D + d];
                lo[p] += c * a;
                hi[p] += c * b;
            }
        }
#pragma GCC unroll 8
        for (int p = 0; p < NP; ++p)
            peak = max4 (peak, max4 (abs4 (lo[p]), abs4 (hi[p])));
    }
    double m = 0.0;
    for (int l = 0; l < 4; ++l)
        m = m < peak[l] ? peak[l] : m;
    for (; j < n; ++j)
        for (int p = 0; p < NP; ++p)
        {
            double y = 0.0;
            for (int d = 0; d < D; ++d)
                y += coefficients[p * D + d] * x[(ptrdiff_t) j - d];
            const double v = std::fabs (y);
            m = m < v ? v : m;
        }
    return m;
}

// Fallback for any other layout: tap by tap over the chunk.
double sparsePhasePeak (const double* x, size_t n, const unsigned* delays, const double* coefficients, unsigned count)
{
    double m = 0.0;
    for (size_t j = 0; j < n; ++j)
    {
        double y = 0.0;
        for (unsigned k = 0; k < count; ++k)
            y += coefficients[k] * x[(ptrdiff_t) j - (ptrdiff_t) delays[k]];
        const double v = std::fabs (y);
        m = m < v ? v : m;
    }
    return m;
}
} // namespace

std::unique_ptr<Ebur128Interpolator> Ebur128Interpolator::create (unsigned factor, unsigned channels, uint64_t maxFrames)
{
    try
    {
        auto ip = std::make_unique<Ebur128Interpolator>();
        ip->factor = factor;
        ip->taps = 49;
        ip->channels = channels;
        ip->delay = (ip->taps + factor - 1) / factor;
        ip->maxFrames = maxFrames;
        ip->subfilters.resize (factor);
        for (unsigned j = 0; j < ip->taps; ++j)
        {
            const double m = (double) j - (double) (ip->taps - 1) / 2.0;
            double c = 1.0;
            if (std::fabs (m) > 1e-6)
                c = std::sin (m * M_PI / factor) / (m * M_PI / factor);
            c *= (1.0 - std::cos (2.0 * M_PI * j / (ip->taps - 1))) / 2.0;
            if (std::fabs (c) > 1e-6)
            {
                auto& sf = ip->subfilters[j % factor];
                sf.delayIndexes.push_back (j / factor);
                sf.coefficients.push_back (c);
                ++sf.count;
            }
        }
        // The branches that really filter, as a dense matrix [branch][delay] for the vectorised kernel.
        for (const auto& sf : ip->subfilters)
        {
            if (sf.count == 0 || (sf.count == 1 && sf.coefficients[0] == 1.0))
                continue;
            const size_t row = ip->dense.size();
            ip->dense.resize (row + ip->delay, 0.0);
            for (unsigned k = 0; k < sf.count; ++k)
                ip->dense[row + sf.delayIndexes[k]] = sf.coefficients[k];
            ++ip->densePhases;
        }
        ip->lines.assign (channels, std::vector<double> ((size_t) (ip->delay - 1 + maxFrames), 0.0));
        return ip;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void Ebur128Interpolator::processPeaks (const float* in, uint64_t frames, double scale, double* peaks)
{
    const size_t history = delay - 1;
    const size_t n = (size_t) std::min (frames, maxFrames);
    for (unsigned c = 0; c < channels; ++c)
    {
        double* line = lines[c].data();
        double* current = line + history;
        if (scale == 1.0)
            for (size_t i = 0; i < n; ++i)
                current[i] = (double) in[i * channels + c];
        else
            for (size_t i = 0; i < n; ++i)
                current[i] = (double) (float) ((double) in[i * channels + c] / scale);

        double peak = 0.0;
        // Phases with a single unit tap are pure delays: their peak is the input's own peak.
        for (const auto& sf : subfilters)
            if (sf.count == 1 && sf.coefficients[0] == 1.0)
                for (size_t i = 0; i < n; ++i)
                {
                    const double v = std::fabs (current[(ptrdiff_t) i - (ptrdiff_t) sf.delayIndexes[0]]);
                    peak = peak < v ? v : peak;
                }
        if (factor == 4 && delay == 13 && densePhases == 3)
            peak = std::max (peak, densePolyphasePeak<3, 13> (current, n, dense.data()));
        else if (factor == 2 && delay == 25 && densePhases == 1)
            peak = std::max (peak, densePolyphasePeak<1, 25> (current, n, dense.data()));
        else
            for (const auto& sf : subfilters)
                if (sf.count > 0 && ! (sf.count == 1 && sf.coefficients[0] == 1.0))
                    peak = std::max (peak, sparsePhasePeak (current, n, sf.delayIndexes.data(), sf.coefficients.data(), sf.count));

        // The oversampled values are stored as float; rounding is monotonic, so rounding the maximum
        // gives the maximum of the rounded values.
        peaks[c] = std::max (peaks[c], (double) (float) peak);
        std::memmove (line, line + n, history * sizeof (double));
    }
}
