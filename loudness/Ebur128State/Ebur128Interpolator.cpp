#include "Ebur128State/Ebur128State.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace
{
// Not under ThreadSanitizer: the loader runs the picker before the sanitizer's runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__)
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

typedef float Floats8 __attribute__ ((vector_size (32)));
typedef int Ints8 __attribute__ ((vector_size (32)));

__attribute__ ((always_inline)) inline Floats8 load8 (const float* p)
{
    Floats8 v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

__attribute__ ((always_inline)) inline Floats8 abs8 (Floats8 v)
{
    // The sign bit cleared: one operation, and a NaN stays a NaN.
    const Ints8 magnitude = (Ints8) v & 0x7fffffff;
    return (Floats8) magnitude;
}

__attribute__ ((always_inline)) inline Floats8 max8 (Floats8 a, Floats8 b)
{
    return a < b ? b : a; // NaN in b never wins
}

/**
    Single-precision screen of a polyphase filter over C interleaved channels (C = 1 or 2): NP dense
    phases of D taps and an optional pure-delay phase. Each vector holds the outputs of 8 / C frames;
    for each whole vector of the first n frames, the largest |output| of each lane (of every phase) goes
    to `maxima`, eight values per vector, and best[l] is the vector with lane l's largest value (-1 for
    none). `x` points at the first new frame; the D - 1 frames before it
    are the history. NaN outputs never win.
*/
template <int C, int NP, int D>
QEL_TRUE_PEAK_CLONES void screenPolyphase (const float* x, size_t n, const float* taps, int unitDelay, float* maxima, int* best)
{
    constexpr size_t step = 8 / C;
    Floats8 bestValue = Floats8 {} - 1.0f;
    Ints8 bestVector = Ints8 {} - 1;
    Ints8 vector = Ints8 {};
    for (size_t j = 0; j + step <= n; j += step, vector += 1)
    {
        Floats8 acc[NP];
#pragma GCC unroll 8
        for (int p = 0; p < NP; ++p)
            acc[p] = Floats8 {};
#pragma GCC unroll 32
        for (int d = 0; d < D; ++d)
        {
            const Floats8 v = load8 (x + ((ptrdiff_t) j - d) * C);
#pragma GCC unroll 8
            for (int p = 0; p < NP; ++p)
                acc[p] += taps[p * D + d] * v;
        }
        Floats8 m = unitDelay >= 0 ? abs8 (load8 (x + ((ptrdiff_t) j - unitDelay) * C)) : Floats8 {};
#pragma GCC unroll 8
        for (int p = 0; p < NP; ++p)
            m = max8 (m, abs8 (acc[p]));
        __builtin_memcpy (maxima + j / step * 8, &m, sizeof (m));
        const Ints8 larger = m > bestValue;
        bestValue = larger ? m : bestValue;
        bestVector = larger ? vector : bestVector;
    }
    __builtin_memcpy (best, &bestVector, sizeof (bestVector));
}

/**
    The screen of factor 4 (three phases of 12 taps), from the design's symmetry: phase 2 is its own
    mirror image and phase 3 the mirror image of phase 1. With s_d and t_d the sum and the difference of
    the samples d and 11 - d frames back, phase 2 is sum m_d s_d, and phases 1 and 3 are A + B and A - B
    with A = sum e_d s_d and B = sum o_d t_d, so the larger of their magnitudes is |A| + |B|: half the
    multiplications of filtering each phase. `symmetric` holds e, o and m, six each.
*/
template <int C>
QEL_TRUE_PEAK_CLONES void screenSymmetric (const float* x, size_t n, const float* symmetric, int unitDelay, float* maxima, int* best)
{
    constexpr size_t step = 8 / C;
    Floats8 bestValue = Floats8 {} - 1.0f;
    Ints8 bestVector = Ints8 {} - 1;
    Ints8 vector = Ints8 {};
    for (size_t j = 0; j + step <= n; j += step, vector += 1)
    {
        Floats8 a {}, b {}, y {};
#pragma GCC unroll 6
        for (int d = 0; d < 6; ++d)
        {
            const Floats8 recent = load8 (x + ((ptrdiff_t) j - d) * C);
            const Floats8 early = load8 (x + ((ptrdiff_t) j - 11 + d) * C);
            const Floats8 sum = recent + early;
            const Floats8 difference = recent - early;
            a += symmetric[d] * sum;
            b += symmetric[6 + d] * difference;
            y += symmetric[12 + d] * sum;
        }
        Floats8 m = unitDelay >= 0 ? abs8 (load8 (x + ((ptrdiff_t) j - unitDelay) * C)) : Floats8 {};
        m = max8 (m, abs8 (a) + abs8 (b));
        m = max8 (m, abs8 (y));
        __builtin_memcpy (maxima + j / step * 8, &m, sizeof (m));
        const Ints8 larger = m > bestValue;
        bestValue = larger ? m : bestValue;
        bestVector = larger ? vector : bestVector;
    }
    __builtin_memcpy (best, &bestVector, sizeof (bestVector));
}

// The first of `vectors` screened vectors from `from` on with a lane above its limit; `vectors` if none.
// Such vectors are rare: the comparisons of sixteen vectors are combined before one test.
QEL_TRUE_PEAK_CLONES size_t firstAbove (const float* maxima, size_t from, size_t vectors, const float* limits)
{
    const Floats8 limit = load8 (limits);
    const auto anyAbove = [&] (size_t v, size_t end) {
        Ints8 above {};
        for (; v < end; ++v)
            above |= load8 (maxima + v * 8) > limit;
        uint64_t words[4];
        __builtin_memcpy (words, &above, sizeof (words));
        return (words[0] | words[1] | words[2] | words[3]) != 0;
    };
    for (size_t v = from; v < vectors; v += 16)
    {
        const size_t end = std::min (v + 16, vectors);
        if (! anyAbove (v, end))
            continue;
        for (; v < end; ++v)
            if (anyAbove (v, v + 1))
                return v;
    }
    return vectors;
}

// Largest |output| of every phase for frames [from, to) of channel c, in double precision. The NP
// filtering phases run side by side in one vector (`columns` holds tap d of every phase at d * 4), each
// summing its taps in order; the pure-delay phase is the input itself.
template <int NP, int D>
QEL_TRUE_PEAK_CLONES double exactPeak (const float* x, unsigned channels, unsigned c, size_t from, size_t to, const double* columns,
                                       int unitDelay)
{
    static_assert (NP <= 4, "one vector of phases");
    double m = 0.0;
    for (size_t j = from; j < to; ++j)
    {
        Vec4 acc = { 0.0, 0.0, 0.0, 0.0 };
#pragma GCC unroll 32
        for (int d = 0; d < D; ++d)
            acc += load4 (columns + d * 4) * (double) x[((ptrdiff_t) j - d) * channels + c];
        for (int p = 0; p < NP; ++p)
        {
            const double v = std::fabs (acc[p]);
            m = m < v ? v : m;
        }
        if (unitDelay >= 0)
        {
            const double v = std::fabs ((double) x[((ptrdiff_t) j - unitDelay) * channels + c]);
            m = m < v ? v : m;
        }
    }
    return m;
}

// Largest |x| of each of C interleaved channels (C = 1 or 2) over `count` samples, into out[c].
QEL_TRUE_PEAK_CLONES void largestMagnitudes (const float* x, size_t count, unsigned channels, float* out)
{
    Floats8 lanes {};
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        lanes = max8 (lanes, abs8 (load8 (x + i)));
    for (size_t l = 0; l < 8; ++l)
    {
        const float v = lanes[l];
        out[l % channels] = out[l % channels] < v ? v : out[l % channels];
    }
    for (; i < count; ++i)
    {
        const float v = std::fabs (x[i]);
        out[i % channels] = out[i % channels] < v ? v : out[i % channels];
    }
}

// The largest float not above v (-inf for NaN), so that a float limit never admits more than v does.
float floatAtMost (double v)
{
    if (std::isnan (v))
        return -std::numeric_limits<float>::infinity();
    float f = (float) v;
    if ((double) f > v)
        f = std::nextafter (f, -std::numeric_limits<float>::infinity());
    return f;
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

        // The screen: the same phases in single precision, without the columns that are zero in every row.
        if (channels == 1 || channels == 2)
        {
            unsigned width = 0;
            double largestSum = 0.0;
            for (const auto& sf : ip->subfilters)
            {
                if (sf.count == 1 && sf.coefficients[0] == 1.0)
                {
                    ip->unitDelay = (int) sf.delayIndexes[0];
                    continue;
                }
                double sum = 0.0;
                for (unsigned k = 0; k < sf.count; ++k)
                {
                    width = std::max (width, sf.delayIndexes[k] + 1);
                    sum += std::fabs (sf.coefficients[k]);
                }
                largestSum = std::max (largestSum, sum);
            }
            ip->screenWidth = width;
            for (const auto& sf : ip->subfilters)
            {
                if (sf.count == 0 || (sf.count == 1 && sf.coefficients[0] == 1.0))
                    continue;
                const size_t row = ip->screenTaps.size();
                ip->screenTaps.resize (row + width, 0.0f);
                for (unsigned k = 0; k < sf.count; ++k)
                    ip->screenTaps[row + sf.delayIndexes[k]] = (float) sf.coefficients[k];
            }
            // A screened output differs from the exact one by at most (2 width + 2) roundings of 2^-24
            // relative to sum |c| |x| (tap rounding, products and sums), and storing a peak as float
            // rounds once more relative to the peak: twice that, with both terms, is the margin.
            ip->screenMargin = 2.0 * ((2.0 * width + 2.0) * largestSum + 1.0) * std::ldexp (1.0, -24);
            const size_t rows = ip->screenTaps.size() / std::max (width, 1u);
            // Only the shapes the kernels are built for: factor 4 and factor 2 of the 49-tap design.
            if ((rows == 3 && width == 12) || (rows == 1 && width == 24))
            {
                ip->screenLine.assign ((size_t) (ip->delay - 1 + maxFrames) * channels, 0.0f);
                ip->screenMaxima.assign ((size_t) (maxFrames * channels / 8 + 1) * 8, 0.0f);
                // Factor 4: the symmetric form, where the rows are mirror images within rounding (the
                // difference is added to the margin).
                if (rows == 3)
                {
                    const float* r = ip->screenTaps.data();
                    double asymmetry = 0.0;
                    for (int d = 0; d < 12; ++d)
                        asymmetry += std::fabs ((double) r[24 + d] - r[11 - d]) + std::fabs ((double) r[12 + d] - r[12 + 11 - d]);
                    if (asymmetry <= 1e-6)
                    {
                        ip->symmetricTaps.resize (18);
                        for (int d = 0; d < 6; ++d)
                        {
                            ip->symmetricTaps[(size_t) d] = (float) (((double) r[d] + r[11 - d]) / 2.0);
                            ip->symmetricTaps[(size_t) (6 + d)] = (float) (((double) r[d] - r[11 - d]) / 2.0);
                            ip->symmetricTaps[(size_t) (12 + d)] = r[12 + d];
                        }
                        ip->screenMargin += 2.0 * asymmetry;
                    }
                }
                ip->exactColumns.assign ((size_t) width * 4, 0.0);
                unsigned row = 0;
                for (const auto& sf : ip->subfilters)
                {
                    if (sf.count == 0 || (sf.count == 1 && sf.coefficients[0] == 1.0))
                        continue;
                    for (unsigned k = 0; k < sf.count; ++k)
                        ip->exactColumns[(size_t) sf.delayIndexes[k] * 4 + row] = sf.coefficients[k];
                    ++row;
                }
            }
            else
            {
                ip->screenWidth = 0;
                ip->screenTaps.clear();
            }
        }
        return ip;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void Ebur128Interpolator::reset()
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0);
    std::fill (screenLine.begin(), screenLine.end(), 0.0f);
}

void Ebur128Interpolator::processPeaks (const float* in, uint64_t frames, double scale, double* peaks, const double* known)
{
    const size_t n = (size_t) std::min (frames, maxFrames);
    if (screenWidth != 0)
    {
        screenedPeaks (in, n, scale, peaks, known);
        return;
    }

    const size_t history = delay - 1;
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

void Ebur128Interpolator::screenedPeaks (const float* in, size_t n, double scale, double* peaks, const double* known)
{
    const unsigned C = channels;
    const size_t history = delay - 1;
    float* line = screenLine.data();
    float* current = line + history * C;
    if (scale == 1.0)
        std::memcpy (current, in, n * C * sizeof (float));
    else
        for (size_t i = 0; i < n * C; ++i)
            current[i] = (float) ((double) in[i] / scale);

    const size_t step = 8 / C;
    const size_t vectors = n / step;
    const float* taps = screenTaps.data();
    float* maxima = screenMaxima.data();
    int best[8];
    if (! symmetricTaps.empty())
        C == 1 ? screenSymmetric<1> (current, n, symmetricTaps.data(), unitDelay, maxima, best)
               : screenSymmetric<2> (current, n, symmetricTaps.data(), unitDelay, maxima, best);
    else if (C == 1)
        screenWidth == 12 ? screenPolyphase<1, 3, 12> (current, n, taps, unitDelay, maxima, best)
                          : screenPolyphase<1, 1, 24> (current, n, taps, unitDelay, maxima, best);
    else
        screenWidth == 12 ? screenPolyphase<2, 3, 12> (current, n, taps, unitDelay, maxima, best)
                          : screenPolyphase<2, 1, 24> (current, n, taps, unitDelay, maxima, best);

    // The screen's error grows with the largest input it filters: the history's and the chunk's.
    float largest[2] = { 0.0f, 0.0f };
    largestMagnitudes (line, (history + n) * C, C, largest);

    // Every output of channel c in frames [from, to), exactly. Stored as float, as the oversampled values
    // are; rounding is monotonic, so rounding the maximum gives the maximum of the rounded values.
    float limits[8];
    const auto exact = [&] (unsigned c, size_t from, size_t to) {
        const double peak = screenWidth == 12 ? exactPeak<3, 12> (current, C, c, from, to, exactColumns.data(), unitDelay)
                                              : exactPeak<1, 24> (current, C, c, from, to, exactColumns.data(), unitDelay);
        peaks[c] = std::max (peaks[c], (double) (float) peak);
        // Outputs whose screened value lies below the limit cannot raise what callers report.
        const double reported = std::max (peaks[c], known != nullptr ? known[c] : 0.0);
        const float limit = floatAtMost (reported - screenMargin * ((double) largest[c] + reported));
        for (unsigned l = c; l < 8; l += C)
            limits[l] = limit;
    };

    // The frames after the last whole vector, and each channel's largest screened vector first: most
    // other outputs then fall below the limit.
    for (unsigned c = 0; c < C; ++c)
    {
        exact (c, vectors * step, n);
        int top = -1;
        float topValue = -1.0f;
        for (unsigned l = c; l < 8; l += C)
            if (best[l] >= 0 && maxima[(size_t) best[l] * 8 + l] > topValue)
            {
                topValue = maxima[(size_t) best[l] * 8 + l];
                top = best[l];
            }
        if (top >= 0)
            exact (c, (size_t) top * step, (size_t) top * step + step);
    }
    for (size_t v = firstAbove (maxima, 0, vectors, limits); v < vectors; v = firstAbove (maxima, v + 1, vectors, limits))
        for (unsigned c = 0; c < C; ++c)
            for (unsigned l = c; l < 8; l += C)
                if (maxima[v * 8 + l] > limits[l])
                {
                    exact (c, v * step, v * step + step);
                    break;
                }
    std::memmove (line, line + n * C, history * C * sizeof (float));
}
