#include "PluginMinimumPhase/PluginMinimumPhase.h"

#include "PluginFFTPlanner/PluginFFTPlanner.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>

namespace
{
// The redesign of a moving minimum-phase contour spends much of its time in a logarithm, an exponential
// and a sine and cosine per bin. These are single-precision forms (polynomials after range reduction,
// within a few units in the last place of the library's) written as plain loops over arrays, so the
// compiler runs them on whole vectors; built for wider vectors too and picked at run time.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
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

// y[k] = ln(x[k]) for positive, finite x.
QEL_VECTOR_CLONES void logArray (const float* __restrict x, float* __restrict y, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        const auto bits = std::bit_cast<std::int32_t> (x[k]);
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
        y[k] = m + r + 0.693359375f * e;
    }
}

// (re, im) -> e^re (cos im, sin im), in place on split arrays; |im| well below 8192.
QEL_VECTOR_CLONES void expPolarArray (float* __restrict re, float* __restrict im, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        // e^x = 2^n e^r, |r| <= ln 2 / 2.
        float x = re[k];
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
        const float phase = im[k];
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

        re[k] = magnitude * cosine;
        im[k] = magnitude * sine;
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
    time.release();
    spectrum.release();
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

    int m = 1;
    while (m < 4 * newLength)
        m *= 2;

    if (! time.allocate ((size_t) m) || ! spectrum.allocate ((size_t) m + 2) || ! workRe.allocate ((size_t) (m / 2 + 1))
        || ! workIm.allocate ((size_t) (m / 2 + 1)))
    {
        release();
        return false;
    }
    {
        PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
        auto* complexSpectrum = reinterpret_cast<fftwf_complex*> (spectrum.get());
        forwardPlan = fftwf_plan_dft_r2c_1d (m, time.get(), complexSpectrum, PluginFFTPlanner::planFlags);
        inversePlan = fftwf_plan_dft_c2r_1d (m, complexSpectrum, time.get(), PluginFFTPlanner::planFlags);
    }
    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        release();
        return false;
    }
    length = newLength;
    fftSize = m;
    return true;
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
    const int m = fftSize;
    const int bins = m / 2 + 1;
    float* t = time.get();
    auto* x = reinterpret_cast<fftwf_complex*> (spectrum.get());

    time.clear();
    for (int k = 0; k < count; ++k)
        t[k] = (float) taps[k];
    fftwf_execute_dft_r2c (forwardPlan, t, x);

    // The log of a zero magnitude is -inf; a floor far below the smallest magnitude present keeps
    // the logarithm finite without audibly changing any bin.
    float smallest = 0.0f;
    for (int k = 0; k < bins; ++k)
    {
        const float mag = std::hypot (x[k][0], x[k][1]);
        if (mag > 0.0f && (smallest == 0.0f || mag < smallest))
            smallest = mag;
    }
    const float eps = smallest > 0.0f ? 1e-7f * smallest : 1e-19f;
    for (int k = 0; k < bins; ++k)
    {
        x[k][0] = std::log (std::hypot (x[k][0], x[k][1]) + eps);
        x[k][1] = 0.0f;
    }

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
    double re = 0.0, im = 0.0;
    for (int k = 0; k < count; ++k)
    {
        re += taps[k] * c[k];
        im += taps[k] * s[k];
    }
    return std::hypot (re, im);
}

void PluginMinimumPhase::designFromMagnitude (const float magnitude[], double m0, double taps[], int count) noexcept
{
    if (! isPrepared() || count < 1)
        return;
    juce::ScopedNoDenormals noDenormals;
    count = std::min (count, length);

    const int bins = fftSize / 2 + 1;
    auto* x = reinterpret_cast<fftwf_complex*> (spectrum.get());

    float smallest = 0.0f;
    for (int k = 0; k < bins; ++k)
    {
        const float mag = magnitude[k];
        if (mag > 0.0f && (smallest == 0.0f || mag < smallest))
            smallest = mag;
    }
    const float eps = smallest > 0.0f ? 1e-7f * smallest : 1e-19f;
    float* floored = workRe.get();
    for (int k = 0; k < bins; ++k)
        floored[k] = magnitude[k] + eps;
    logArray (floored, workIm.get(), bins);
    const float* logs = workIm.get();
    for (int k = 0; k < bins; ++k)
    {
        x[k][0] = logs[k];
        x[k][1] = 0.0f;
    }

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
    float* t = time.get();
    auto* x = reinterpret_cast<fftwf_complex*> (spectrum.get());

    // Real cepstrum (scaled by 1/M), folded onto its causal half: the cepstrum of the
    // minimum-phase filter with this magnitude.
    fftwf_execute_dft_c2r (inversePlan, x, t);
    const float inverseSize = 1.0f / (float) m;
    t[0] *= inverseSize;
    for (int k = 1; k < m / 2; ++k)
        t[k] *= 2.0f * inverseSize;
    t[m / 2] *= inverseSize;
    std::fill (t + m / 2 + 1, t + m, 0.0f);

    fftwf_execute_dft_r2c (forwardPlan, t, x);
    x[0][1] = 0.0f;
    x[m / 2][1] = 0.0f;
    if (vectorised)
    {
        const int bins = m / 2 + 1;
        float* re = workRe.get();
        float* im = workIm.get();
        for (int k = 0; k < bins; ++k)
        {
            re[k] = x[k][0];
            im[k] = x[k][1];
        }
        expPolarArray (re, im, bins);
        for (int k = 0; k < bins; ++k)
        {
            x[k][0] = re[k];
            x[k][1] = im[k];
        }
    }
    else
    {
        x[0][0] = std::exp (x[0][0]);
        x[m / 2][0] = std::exp (x[m / 2][0]);
        for (int k = 1; k < m / 2; ++k)
        {
            const float magnitude = std::exp (x[k][0]);
            const float phase = x[k][1];
            x[k][0] = magnitude * std::cos (phase);
            x[k][1] = magnitude * std::sin (phase);
        }
    }
    fftwf_execute_dft_c2r (inversePlan, x, t);
    for (int k = 0; k < count; ++k)
        taps[k] = (double) t[k] * (double) inverseSize;
}
