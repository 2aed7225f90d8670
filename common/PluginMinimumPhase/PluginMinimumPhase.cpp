#include "PluginMinimumPhase/PluginMinimumPhase.h"

#include "PluginFFTPlanner/PluginFFTPlanner.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
// The redesign of a moving minimum-phase contour spends much of its time in a logarithm, an exponential
// and a sine and cosine per bin. These are single-precision forms (polynomials after range reduction,
// within a few units in the last place of the library's) written as plain loops over arrays, so the
// compiler runs them on whole vectors; built for wider vectors too and picked at run time.
// Not under ThreadSanitizer: the loader runs the picker before the sanitizer's runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__)
#define QEL_VECTOR_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define QEL_VECTOR_CLONES
#endif

// Branch-free selection and sign changes through the bits, so that the loops below vectorise.
inline float select (std::int32_t mask, float ifSet, float otherwise) noexcept
{
    return std::bit_cast<float> ((std::bit_cast<std::int32_t> (ifSet) & mask) | (std::bit_cast<std::int32_t> (otherwise) & ~mask));
}

inline float flipSign (float x, std::int32_t signBit) noexcept
{
    return std::bit_cast<float> (std::bit_cast<std::int32_t> (x) ^ signBit);
}

// ln(x) for positive, finite x.
inline float logOf (float x) noexcept
{
    const auto bits = std::bit_cast<std::int32_t> (x);
    const float exponent = static_cast<float> (((bits >> 23) & 0xff) - 126);
    const float mantissa = std::bit_cast<float> ((bits & 0x807fffff) | 0x3f000000); // [0.5, 1)
    const std::int32_t low = -static_cast<std::int32_t> (mantissa < 0.707106781186547524f);
    const float e = select (low, exponent - 1.0f, exponent);
    const float m = select (low, mantissa + mantissa - 1.0f, mantissa - 1.0f);
    const float z = m * m;
    float p = 7.0376836292e-2f;
    p = p * m - 1.1514610310e-1f;
    p = p * m + 1.1676998740e-1f;
    p = p * m - 1.2420140846e-1f;
    p = p * m + 1.4249322787e-1f;
    p = p * m - 1.6668057665e-1f;
    p = p * m + 2.0000714765e-1f;
    p = p * m - 2.4999993993e-1f;
    p = p * m + 3.3333331174e-1f;
    float r = p * m * z;
    r += -2.12194440e-4f * e;
    r += -0.5f * z;
    return m + r + 0.693359375f * e;
}

// (re, im) -> e^re (cos im, sin im); |im| well below 8192.
inline void expPolar (float& re, float& im) noexcept
{
    // e^x = 2^n e^r, |r| <= ln 2 / 2.
    float x = re;
    x = select (-static_cast<std::int32_t> (x < -87.3f), -87.3f, x);
    x = select (-static_cast<std::int32_t> (x > 88.3f), 88.3f, x);
    const float v = x * 1.44269504088896341f + 0.5f;
    const float truncated = static_cast<float> (static_cast<std::int32_t> (v));
    const float fn = truncated - select (-static_cast<std::int32_t> (truncated > v), 1.0f, 0.0f); // floor
    float r = x - fn * 0.693359375f;
    r = r + fn * 2.12194440e-4f;
    const float rr = r * r;
    float q = 1.9875691500e-4f;
    q = q * r + 1.3981999507e-3f;
    q = q * r + 8.3334519073e-3f;
    q = q * r + 4.1665795894e-2f;
    q = q * r + 1.6666665459e-1f;
    q = q * r + 5.0000001201e-1f;
    const float expR = q * rr + r + 1.0f;
    const float magnitude = expR * std::bit_cast<float> ((static_cast<std::int32_t> (fn) + 127) << 23);

    // Octant reduction by pi / 4 in three parts, then the sine and cosine polynomials.
    const float phase = im;
    const float a = std::fabs (phase);
    const std::int32_t j = (static_cast<std::int32_t> (a * 1.27323954473516f) + 1) & ~1;
    const float fj = static_cast<float> (j);
    const float t = ((a - fj * 0.78515625f) - fj * 2.4187564849853515625e-4f) - fj * 3.77489497744594108e-8f;
    const float z = t * t;
    const float sinT = ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f) * z * t + t;
    const float cosT = ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f) * z * z - 0.5f * z + 1.0f;
    const std::int32_t swap = -((j >> 1) & 1);
    const std::int32_t sineSign = ((j & 4) << 29) ^ (std::bit_cast<std::int32_t> (phase) & static_cast<std::int32_t> (0x80000000u));
    const std::int32_t cosineSign = ((j + 2) & 4) << 29;
    const float sine = flipSign (select (swap, cosT, sinT), sineSign);
    const float cosine = flipSign (select (swap, sinT, cosT), cosineSign);

    re = magnitude * cosine;
    im = magnitude * sine;
}

// The smallest positive value of x (0 when there is none), without a branch per element: positive floats
// (up to +inf) order as their bit patterns do, and one less than the pattern puts zero, the negatives and
// the NaNs above every one of them, so a plain unsigned minimum (which vectorises) finds it.
QEL_VECTOR_CLONES float smallestPositive (const float* __restrict x, int count) noexcept
{
    std::uint32_t smallest = 0xffffffffu;
    for (int k = 0; k < count; ++k)
        smallest = std::min (smallest, std::bit_cast<std::uint32_t> (x[k]) - 1u);
    constexpr std::uint32_t infinity = 0x7f800000u;
    return smallest < infinity ? std::bit_cast<float> (smallest + 1u) : 0.0f;
}

// Real DFTs of N points through FFTW's complex DFT of N / 2 points: the real signal read as N / 2 complex
// values (even samples real, odd samples imaginary), and one pass that pairs bin k with bin N / 2 - k, here
// on two bins at a time (the paired bins loaded in reverse). Together they take about half the time of
// FFTW's estimated real-input plan of N points, which pairs the bins one at a time.
using Vec = float __attribute__ ((vector_size (16))); // two complex values, interleaved

inline Vec loadVec (const float* p) noexcept
{
    Vec v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void storeVec (float* p, Vec v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

// The two complex values in the opposite order.
inline Vec reversed (Vec v) noexcept
{
    return __builtin_shufflevector (v, v, 2, 3, 0, 1);
}

// Real and imaginary parts swapped.
inline Vec swapped (Vec v) noexcept
{
    return __builtin_shufflevector (v, v, 1, 0, 3, 2);
}

constexpr Vec conjugateSigns { 1.0f, -1.0f, 1.0f, -1.0f };

// Bins 0 .. P of the 2P-point real DFT from z, the P-point complex DFT of its samples read as complex values.
// twiddleRe / twiddleIm hold (cos, cos) and (-sin, sin) of -2 pi k / 2P per bin k, interleaved like z.
QEL_VECTOR_CLONES void realFromComplex (const float* __restrict z, float* __restrict t, const float* __restrict twiddleRe,
                                        const float* __restrict twiddleIm, int p) noexcept
{
    const float z0r = z[0], z0i = z[1];
    t[0] = z0r + z0i;
    t[1] = 0.0f;
    t[2 * p] = z0r - z0i;
    t[2 * p + 1] = 0.0f;

    // Bins k and P - k, k = 1 .. P / 2: Fe = (Z[k] + conj Z[P - k]) / 2, Fo = (Z[k] - conj Z[P - k]) / 2i,
    // X[k] = Fe + w^k Fo and X[P - k] = conj (Fe - w^k Fo).
    const int last = p / 2;
    int k = 1;
    for (; k + 1 <= last; k += 2)
    {
        const Vec a = loadVec (z + 2 * k);
        const Vec b = reversed (loadVec (z + 2 * (p - k - 1))) * conjugateSigns; // conj Z[P - k], conj Z[P - k - 1]
        const Vec even = 0.5f * (a + b);
        const Vec d = 0.5f * (a - b);
        const Vec odd = swapped (d) * conjugateSigns; // d / i
        const Vec turned = odd * loadVec (twiddleRe + 2 * k) + swapped (odd) * loadVec (twiddleIm + 2 * k);
        storeVec (t + 2 * k, even + turned);
        storeVec (t + 2 * (p - k - 1), reversed ((even - turned) * conjugateSigns));
    }
    for (; k <= last; ++k)
    {
        const float ar = z[2 * k], ai = z[2 * k + 1], br = z[2 * (p - k)], bi = -z[2 * (p - k) + 1];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
        const float orr = di, oi = -dr;
        const float wr = twiddleRe[2 * k], wi = twiddleIm[2 * k + 1];
        const float tr = orr * wr - oi * wi, ti = oi * wr + orr * wi;
        t[2 * k] = er + tr;
        t[2 * k + 1] = ei + ti;
        t[2 * (p - k)] = er - tr;
        t[2 * (p - k) + 1] = ti - ei;
    }
}

// The inverse of realFromComplex(): from bins 0 .. P of a Hermitian spectrum, the P values whose P-point
// inverse complex DFT is the 2P-point inverse real DFT read as complex values (unnormalised, the imaginary
// parts of bins 0 and P ignored, as FFTW's complex-to-real transforms do). With S = X[k] + conj X[P - k] and
// U = (X[k] - conj X[P - k]) conj w^k: Z[k] = S + iU and Z[P - k] = conj (S - iU).
QEL_VECTOR_CLONES void complexFromReal (const float* __restrict t, float* __restrict z, const float* __restrict twiddleRe,
                                        const float* __restrict twiddleIm, int p) noexcept
{
    const float x0 = t[0], xp = t[2 * p];
    z[0] = x0 + xp;
    z[1] = x0 - xp;

    const int last = p / 2;
    int k = 1;
    for (; k + 1 <= last; k += 2)
    {
        const Vec a = loadVec (t + 2 * k);
        const Vec b = reversed (loadVec (t + 2 * (p - k - 1))) * conjugateSigns;
        const Vec sum = a + b;
        const Vec d = a - b;
        const Vec u = d * loadVec (twiddleRe + 2 * k) - swapped (d) * loadVec (twiddleIm + 2 * k); // d conj w^k
        const Vec iu = swapped (u) * -conjugateSigns;
        storeVec (z + 2 * k, sum + iu);
        storeVec (z + 2 * (p - k - 1), reversed ((sum - iu) * conjugateSigns));
    }
    for (; k <= last; ++k)
    {
        const float ar = t[2 * k], ai = t[2 * k + 1], br = t[2 * (p - k)], bi = -t[2 * (p - k) + 1];
        const float sr = ar + br, si = ai + bi;
        const float dr = ar - br, di = ai - bi;
        const float wr = twiddleRe[2 * k], wi = twiddleIm[2 * k + 1];
        const float ur = dr * wr + di * wi, ui = di * wr - dr * wi;
        z[2 * k] = sr - ui;
        z[2 * k + 1] = si + ur;
        z[2 * (p - k)] = sr + ui;
        z[2 * (p - k) + 1] = ur - si;
    }
}

// The two halves of an M-point real DFT from the M / 2-point DFTs of its even samples (e) and odd samples
// (o), both interleaved complex, bins 0 .. q = M / 4: X[k] = E[k] + W^k O[k] and X[M / 2 - k] =
// conj(E[k] - W^k O[k]), W = e^(-2 pi i / M).
QEL_VECTOR_CLONES void joinHalves (const float* __restrict e, const float* __restrict o, const float* __restrict wr, const float* __restrict wi,
                                   float* __restrict re, float* __restrict im, int q) noexcept
{
    const int half = 2 * q;
    for (int k = 0; k <= q; ++k)
    {
        const float er = e[2 * k], ei = e[2 * k + 1];
        const float tr = wr[k] * o[2 * k] - wi[k] * o[2 * k + 1];
        const float ti = wr[k] * o[2 * k + 1] + wi[k] * o[2 * k];
        re[k] = er + tr;
        im[k] = ei + ti;
        re[half - k] = er - tr;
        im[half - k] = ti - ei;
    }
}

// The inverse of joinHalves(): from bins 0 .. M / 2 of a Hermitian spectrum, the M / 2-point spectra whose
// inverse transforms are the even samples, A[k] = X[k] + conj(X[M / 2 - k]), and the odd samples,
// B[k] = (X[k] - conj(X[M / 2 - k])) conj(W^k), both interleaved complex, bins 0 .. q.
QEL_VECTOR_CLONES void splitHalves (const float* __restrict re, const float* __restrict im, const float* __restrict wr, const float* __restrict wi,
                                    float* __restrict a, float* __restrict b, int q) noexcept
{
    const int half = 2 * q;
    for (int k = 0; k <= q; ++k)
    {
        const float xr = re[k], xi = im[k];
        const float yr = re[half - k], yi = im[half - k];
        a[2 * k] = xr + yr;
        a[2 * k + 1] = xi - yi;
        const float dr = xr - yr, di = xi + yi;
        b[2 * k] = dr * wr[k] + di * wi[k];
        b[2 * k + 1] = di * wr[k] - dr * wi[k];
    }
}

// splitHalves() of a real spectrum (the log magnitude), whose imaginary parts are all zero.
QEL_VECTOR_CLONES void splitRealHalves (const float* __restrict re, const float* __restrict wr, const float* __restrict wi, float* __restrict a,
                                        float* __restrict b, int q) noexcept
{
    const int half = 2 * q;
    for (int k = 0; k <= q; ++k)
    {
        const float xr = re[k], yr = re[half - k];
        a[2 * k] = xr + yr;
        a[2 * k + 1] = 0.0f;
        const float dr = xr - yr;
        b[2 * k] = dr * wr[k];
        b[2 * k + 1] = -dr * wi[k];
    }
}

// The log magnitude's split in one pass: splitRealHalves() of ln(x + offset), x holding M / 2 + 1 bins.
QEL_VECTOR_CLONES void logSplitHalves (const float* __restrict x, float offset, const float* __restrict wr, const float* __restrict wi,
                                       float* __restrict a, float* __restrict b, int q) noexcept
{
    const int half = 2 * q;
    for (int k = 0; k <= q; ++k)
    {
        const float xr = logOf (x[k] + offset), yr = logOf (x[half - k] + offset);
        a[2 * k] = xr + yr;
        a[2 * k + 1] = 0.0f;
        const float dr = xr - yr;
        b[2 * k] = dr * wr[k];
        b[2 * k + 1] = -dr * wi[k];
    }
}

// joinHalves(), the exponential of every bin and splitHalves() in one pass, from bin 1 on: bins k and
// M / 2 - k of the spectrum come from bin k of the halves and go to bin k of the halves, so each k stands
// alone. e and o hold the halves' spectra and receive the halves of the exponential's.
QEL_VECTOR_CLONES void exponentialHalves (float* __restrict e, float* __restrict o, const float* __restrict wr, const float* __restrict wi,
                                          int q) noexcept
{
    for (int k = 1; k <= q; ++k)
    {
        const float er = e[2 * k], ei = e[2 * k + 1];
        const float tr = wr[k] * o[2 * k] - wi[k] * o[2 * k + 1];
        const float ti = wr[k] * o[2 * k + 1] + wi[k] * o[2 * k];
        float xr = er + tr, xi = ei + ti; // bin k
        float yr = er - tr, yi = ti - ei; // bin M / 2 - k
        expPolar (xr, xi);
        expPolar (yr, yi);
        e[2 * k] = xr + yr;
        e[2 * k + 1] = xi - yi;
        const float dr = xr - yr, di = xi + yi;
        o[2 * k] = dr * wr[k] + di * wi[k];
        o[2 * k + 1] = di * wr[k] - dr * wi[k];
    }
}
} // namespace

PluginMinimumPhase::~PluginMinimumPhase()
{
    release();
}

void PluginMinimumPhase::release()
{
    if (forwardPlan != nullptr || inversePlan != nullptr)
    {
        PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
        if (forwardPlan != nullptr)
            fftwf_destroy_plan (forwardPlan);
        if (inversePlan != nullptr)
            fftwf_destroy_plan (inversePlan);
    }
    forwardPlan = nullptr;
    inversePlan = nullptr;
    packed.release();
    realTwiddleRe.release();
    realTwiddleIm.release();
    evenTime.release();
    oddTime.release();
    evenSpectrum.release();
    oddSpectrum.release();
    twiddleRe.release();
    twiddleIm.release();
    rotorCos.release();
    rotorSin.release();
    workRe.release();
    workIm.release();
    length = fftSize = 0;
}

bool PluginMinimumPhase::prepare (int newLength)
{
    release();
    constexpr int maxFftSize = 1 << 24;
    if (newLength < 1 || newLength > maxFftSize / 4)
        return false;

    int m = 4;
    while (m < 4 * (newLength - 1))
        m *= 2;
    const auto half = static_cast<std::size_t> (m / 2);
    const auto quarter = static_cast<std::size_t> (m / 4);

    if (! evenTime.allocate (half) || ! oddTime.allocate (half) || ! evenSpectrum.allocate (2 * quarter + 2)
        || ! oddSpectrum.allocate (2 * quarter + 2) || ! twiddleRe.allocate (quarter + 1) || ! twiddleIm.allocate (quarter + 1)
        || ! workRe.allocate (half + 1) || ! workIm.allocate (half + 1) || ! packed.allocate (half) || ! realTwiddleRe.allocate (2 * quarter + 2)
        || ! realTwiddleIm.allocate (2 * quarter + 2))
    {
        release();
        return false;
    }
    {
        // Both transforms run on either half's arrays, which share the plan arrays' alignment.
        PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
        auto* time = reinterpret_cast<fftwf_complex*> (evenTime.get());
        auto* values = reinterpret_cast<fftwf_complex*> (packed.get());
        forwardPlan = fftwf_plan_dft_1d (m / 4, time, values, FFTW_FORWARD, PluginFFTPlanner::planFlags);
        inversePlan = fftwf_plan_dft_1d (m / 4, values, time, FFTW_BACKWARD, PluginFFTPlanner::planFlags);
    }
    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        release();
        return false;
    }
    for (std::size_t k = 0; k <= quarter; ++k)
    {
        const double angle = -2.0 * juce::MathConstants<double>::pi * static_cast<double> (k) / static_cast<double> (m);
        twiddleRe[k] = static_cast<float> (std::cos (angle));
        twiddleIm[k] = static_cast<float> (std::sin (angle));
        const double realAngle = 2.0 * angle; // the half transforms' own: -2 pi k / (M / 2)
        const auto c = static_cast<float> (std::cos (realAngle));
        const auto s = static_cast<float> (std::sin (realAngle));
        realTwiddleRe[2 * k] = realTwiddleRe[2 * k + 1] = c;
        realTwiddleIm[2 * k] = -s;
        realTwiddleIm[2 * k + 1] = s;
    }
    length = newLength;
    fftSize = m;
    return true;
}

void PluginMinimumPhase::forwardTransform() noexcept
{
    realForward (evenTime.get(), evenSpectrum.get());
    realForward (oddTime.get(), oddSpectrum.get());
    joinHalves (evenSpectrum.get(), oddSpectrum.get(), twiddleRe.get(), twiddleIm.get(), workRe.get(), workIm.get(), fftSize / 4);
}

void PluginMinimumPhase::inverseHalves() noexcept
{
    realInverse (evenSpectrum.get(), evenTime.get());
    realInverse (oddSpectrum.get(), oddTime.get());
}

void PluginMinimumPhase::realForward (const float* time, float* spectrum) noexcept
{
    fftwf_execute_dft (forwardPlan, reinterpret_cast<fftwf_complex*> (const_cast<float*> (time)), reinterpret_cast<fftwf_complex*> (packed.get()));
    realFromComplex (packed.get(), spectrum, realTwiddleRe.get(), realTwiddleIm.get(), fftSize / 4);
}

void PluginMinimumPhase::realInverse (const float* spectrum, float* time) noexcept
{
    complexFromReal (spectrum, packed.get(), realTwiddleRe.get(), realTwiddleIm.get(), fftSize / 4);
    fftwf_execute_dft (inversePlan, reinterpret_cast<fftwf_complex*> (packed.get()), reinterpret_cast<fftwf_complex*> (time));
}

double PluginMinimumPhase::magnitudeAt (const double taps[], int count, double rate, double frequency) noexcept
{
    if (count < 1 || ! (rate > 0.0))
        return 0.0;
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    const std::complex<double> step (std::cos (w), -std::sin (w));
    std::complex<double> rotor (1.0, 0.0);
    std::complex<double> sum (0.0, 0.0);
    for (int k = 0; k < count; ++k)
    {
        sum += taps[k] * rotor;
        rotor *= step;
    }
    return std::abs (sum);
}

void PluginMinimumPhase::design (double taps[], int count, double rate, double frequency) noexcept
{
    if (! isPrepared() || count < 1)
        return;
    juce::ScopedNoDenormals noDenormals;
    count = std::min (count, length);

    const double m0 = magnitudeAt (taps, count, rate, frequency);
    const int bins = fftSize / 2 + 1;

    evenTime.clear();
    oddTime.clear();
    for (int k = 0; k < count; ++k)
        (k % 2 == 0 ? evenTime : oddTime)[static_cast<std::size_t> (k / 2)] = static_cast<float> (taps[k]);
    forwardTransform();

    float* re = workRe.get();
    float* im = workIm.get();
    for (int k = 0; k < bins; ++k)
        re[k] = std::hypot (re[k], im[k]);

    // The log of a zero magnitude is -inf; a floor far below the smallest magnitude present keeps
    // the logarithm finite without audibly changing any bin.
    const float smallest = smallestPositive (re, bins);
    const float eps = smallest > 0.0f ? 1e-7f * smallest : 1e-19f;
    for (int k = 0; k < bins; ++k)
        re[k] = std::log (re[k] + eps);
    splitRealHalves (re, twiddleRe.get(), twiddleIm.get(), evenSpectrum.get(), oddSpectrum.get(), fftSize / 4);

    minimumPhaseFromLogMagnitude (taps, count, false);

    if (rate > 0.0)
    {
        const double m1 = magnitudeAt (taps, count, rate, frequency);
        if (m1 > 1e-12)
        {
            const double g = m0 / m1;
            for (int k = 0; k < count; ++k)
                taps[k] *= g;
        }
    }
}

bool PluginMinimumPhase::setReference (double rate, double frequency)
{
    rotorCos.release();
    rotorSin.release();
    if (! isPrepared() || ! (rate > 0.0) || ! rotorCos.allocate ((size_t) length) || ! rotorSin.allocate ((size_t) length))
    {
        rotorCos.release();
        rotorSin.release();
        return false;
    }
    // The same recurrence as magnitudeAt(), so both agree to the last bits that matter.
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    const std::complex<double> step (std::cos (w), -std::sin (w));
    std::complex<double> rotor (1.0, 0.0);
    for (int k = 0; k < length; ++k)
    {
        rotorCos[(size_t) k] = rotor.real();
        rotorSin[(size_t) k] = rotor.imag();
        rotor *= step;
    }
    return true;
}

double PluginMinimumPhase::referenceMagnitude (const double taps[], int count) const noexcept
{
    count = std::min (count, (int) rotorCos.getSize());
    if (count < 1)
        return 0.0;
    const double* c = rotorCos.get();
    const double* s = rotorSin.get();
    // Four partial sums each: a single running sum waits on every addition before it.
    double re[4] {}, im[4] {};
    int k = 0;
    for (; k + 4 <= count; k += 4)
        for (int j = 0; j < 4; ++j)
        {
            re[j] += taps[k + j] * c[k + j];
            im[j] += taps[k + j] * s[k + j];
        }
    for (; k < count; ++k)
    {
        re[0] += taps[k] * c[k];
        im[0] += taps[k] * s[k];
    }
    return std::hypot ((re[0] + re[1]) + (re[2] + re[3]), (im[0] + im[1]) + (im[2] + im[3]));
}

void PluginMinimumPhase::designFromMagnitude (const float magnitude[], double m0, double taps[], int count) noexcept
{
    if (! isPrepared() || count < 1)
        return;
    juce::ScopedNoDenormals noDenormals;
    count = std::min (count, length);

    const int bins = fftSize / 2 + 1;
    const float smallest = smallestPositive (magnitude, bins);
    const float eps = smallest > 0.0f ? 1e-7f * smallest : 1e-19f;
    logSplitHalves (magnitude, eps, twiddleRe.get(), twiddleIm.get(), evenSpectrum.get(), oddSpectrum.get(), fftSize / 4);

    minimumPhaseFromLogMagnitude (taps, count, true);

    const double m1 = referenceMagnitude (taps, count);
    if (m1 > 1e-12)
    {
        const double g = m0 / m1;
        for (int k = 0; k < count; ++k)
            taps[k] *= g;
    }
}

void PluginMinimumPhase::minimumPhaseFromLogMagnitude (double taps[], int count, bool vectorised) noexcept
{
    const int m = fftSize;
    const int half = m / 2;
    const int quarter = m / 4;
    float* even = evenTime.get();
    float* odd = oddTime.get();

    // Real cepstrum (scaled by 1/M), folded onto its causal half: the cepstrum of the minimum-phase
    // filter with this magnitude. Sample t = 2s is even[s], t = 2s + 1 is odd[s]: t = 0 and t = M / 2
    // keep their weight, 0 < t < M / 2 doubles, the rest is zero.
    inverseHalves();
    const float inverseSize = 1.0f / static_cast<float> (m);
    even[0] *= inverseSize;
    for (int s = 1; s < quarter; ++s)
        even[s] *= 2.0f * inverseSize;
    even[quarter] *= inverseSize;
    std::fill (even + quarter + 1, even + half, 0.0f);
    for (int s = 0; s < quarter; ++s)
        odd[s] *= 2.0f * inverseSize;
    std::fill (odd + quarter, odd + half, 0.0f);

    // Its transform, exponentiated, split again for the inverse transform. The spectrum's DC and
    // Nyquist bins are real.
    realForward (even, evenSpectrum.get());
    realForward (odd, oddSpectrum.get());
    if (vectorised)
    {
        float* e = evenSpectrum.get();
        float* o = oddSpectrum.get();
        float dcRe = e[0] + o[0], dcIm = 0.0f, nyquistRe = e[0] - o[0], nyquistIm = 0.0f;
        expPolar (dcRe, dcIm);
        expPolar (nyquistRe, nyquistIm);
        e[0] = dcRe + nyquistRe;
        e[1] = 0.0f;
        o[0] = dcRe - nyquistRe;
        o[1] = 0.0f;
        exponentialHalves (e, o, twiddleRe.get(), twiddleIm.get(), quarter);
    }
    else
    {
        float* re = workRe.get();
        float* im = workIm.get();
        joinHalves (evenSpectrum.get(), oddSpectrum.get(), twiddleRe.get(), twiddleIm.get(), re, im, quarter);
        re[0] = std::exp (re[0]);
        re[half] = std::exp (re[half]);
        im[0] = im[half] = 0.0f;
        for (int k = 1; k < half; ++k)
        {
            const float magnitude = std::exp (re[k]);
            const float phase = im[k];
            re[k] = magnitude * std::cos (phase);
            im[k] = magnitude * std::sin (phase);
        }
        splitHalves (re, im, twiddleRe.get(), twiddleIm.get(), evenSpectrum.get(), oddSpectrum.get(), quarter);
    }
    inverseHalves();

    const auto scale = static_cast<double> (inverseSize);
    for (int s = 0; 2 * s < count; ++s)
        taps[2 * s] = static_cast<double> (even[s]) * scale;
    for (int s = 0; 2 * s + 1 < count; ++s)
        taps[2 * s + 1] = static_cast<double> (odd[s]) * scale;
}
