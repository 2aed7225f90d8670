/*
 * Turns filter settings into biquad coefficients and moves equaliser controls toward their targets
 * block by block. The second-order designs start from the cosine and sine of the centre angle; the
 * shelves take their width from a slope, the others from Q. Coefficients are divided by the
 * leading denominator term, giving b0, b1, b2, a1, a2 with a0 = 1. The designs do not limit the
 * frequency themselves; clampFrequency does that beforehand. The smoothing functions hold no
 * state: the caller keeps the last rate and the dither record, and refreshBlockDither must run
 * before its value goes into quantiseWithDither.
 */
#include "LoudnessEQDesigns.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Angles
{
    double cw, sw;
};

Angles anglesOf (double fs, float f) noexcept
{
    // At 48 kHz, 12 kHz gives pi/2, so cw = 0 and sw = 1.
    const double w0 = 2.0 * pi * double (f) / fs;
    return { std::cos (w0), std::sin (w0) };
}

double bandwidthAlpha (double sw, float q) noexcept
{
    // The comparison is also false for a NaN Q, which therefore takes the floor as well.
    const double d = double (q) > 1e-4 ? 2.0 * double (q) : 2e-4;
    return sw / d;
}

// Shelf slope term h = s (1/S - 1) + 2 with the slope limits; the lower limit is the single-precision 0.01.
double shelfH (double a, float slope) noexcept
{
    const double s = a + 1.0 / a;
    double h;
    if (slope < 0.01f)
    {
        h = s * (1.0 / double (0.01f) - 1.0);
    }
    else
    {
        // At 0 dB, a = 1 and s = 2, so sMax = 2 / 0.0025 = 800. Without the 0.0025 this would
        // divide by zero.
        const double sMax = s / (s - 2.0 + 0.0025);
        h = s * (1.0 / std::min (double (slope), sMax) - 1.0);
    }
    return h + 2.0;
}

// r is 2 sqrt(A) alpha, the one term whose sign differs between the first and last coefficients of
// a shelf.
struct ShelfTerms
{
    double a, cw, r;
};

ShelfTerms shelfTerms (double fs, float f, float slope, float gainDb) noexcept
{
    const auto [cw, sw] = anglesOf (fs, f);
    const double a = std::pow (10.0, double (gainDb) / 40.0);
    const double h = shelfH (a, slope);
    const double alpha = h > 0.0 ? sw / 2.0 * std::sqrt (h) : 0.0;
    return { a, cw, 2.0 * std::sqrt (a) * alpha };
}
} // namespace

LoudnessBiquadFloat toSinglePrecisionSection (const LoudnessBiquadDouble& s) noexcept
{
    return s.convertedTo<float>();
}

std::complex<double> biquadResponse (const LoudnessBiquadDouble& s, double omega, double denominatorFloor) noexcept
{
    return s.response (omega, denominatorFloor);
}

LoudnessBiquadDouble designFirstOrderLowPass (double fs, float f) noexcept
{
    // k = tan(pi f / fs) is the prewarped cutoff, so it needs f below fs / 2. At f = fs / 4, k = 1
    // and n = 0.5, giving b0 = b1 = 0.5 and a1 = 0.
    const double k = std::tan (pi * double (f) / fs);
    const double n = 1.0 / (1.0 + k);
    return { k * n, k * n, 0.0, (k - 1.0) * n, 0.0 };
}

LoudnessBiquadDouble designFirstOrderHighPass (double fs, float f) noexcept
{
    const double k = std::tan (pi * double (f) / fs);
    const double n = 1.0 / (1.0 + k);
    return { n, -n, 0.0, (k - 1.0) * n, 0.0 };
}

LoudnessBiquadDouble designLowPass (double fs, float f, float q) noexcept
{
    const auto [cw, sw] = anglesOf (fs, f);
    const double alpha = bandwidthAlpha (sw, q);
    const double n = 1.0 / (1.0 + alpha);
    return { (1.0 - cw) / 2.0 * n, (1.0 - cw) * n, (1.0 - cw) / 2.0 * n, -2.0 * cw * n, (1.0 - alpha) * n };
}

LoudnessBiquadDouble designHighPass (double fs, float f, float q) noexcept
{
    const auto [cw, sw] = anglesOf (fs, f);
    const double alpha = bandwidthAlpha (sw, q);
    const double n = 1.0 / (1.0 + alpha);
    return { (1.0 + cw) / 2.0 * n, -(1.0 + cw) * n, (1.0 + cw) / 2.0 * n, -2.0 * cw * n, (1.0 - alpha) * n };
}

LoudnessBiquadDouble designBandPass (double fs, float f, float q) noexcept
{
    const auto [cw, sw] = anglesOf (fs, f);
    const double alpha = bandwidthAlpha (sw, q);
    const double n = 1.0 / (1.0 + alpha);
    return { alpha * n, 0.0, -alpha * n, -2.0 * cw * n, (1.0 - alpha) * n };
}

LoudnessBiquadDouble designNotch (double fs, float f, float q) noexcept
{
    const auto [cw, sw] = anglesOf (fs, f);
    const double alpha = bandwidthAlpha (sw, q);
    const double n = 1.0 / (1.0 + alpha);
    // The numerator's zeros lie on the unit circle at f, which makes the null complete there; Q
    // only sets how wide it is.
    return { n, -2.0 * cw * n, n, -2.0 * cw * n, (1.0 - alpha) * n };
}

LoudnessBiquadDouble designPeaking (double fs, float f, float q, float gainDb) noexcept
{
    const auto [cw, sw] = anglesOf (fs, f);
    const double alpha = bandwidthAlpha (sw, q);
    // a is the square root of the linear gain, because the numerator's alpha * a over the
    // denominator's alpha / a yields a squared at f. At 0 dB, a = 1 and numerator and denominator
    // cancel to unity.
    const double a = std::pow (10.0, double (gainDb) / 40.0);
    const double n = 1.0 / (1.0 + alpha / a);
    return { (1.0 + alpha * a) * n, -2.0 * cw * n, (1.0 - alpha * a) * n, -2.0 * cw * n, (1.0 - alpha / a) * n };
}

LoudnessBiquadDouble designLowShelf (double fs, float f, float slope, float gainDb) noexcept
{
    const auto [a, cw, r] = shelfTerms (fs, f, slope, gainDb);
    const double n = 1.0 / ((a + 1.0) + (a - 1.0) * cw + r);
    // At DC the coefficients sum to a gain of a squared, and at Nyquist to 1. The high shelf is
    // the same formula with the sign of cw turned, which swaps the two ends.
    return { a * ((a + 1.0) - (a - 1.0) * cw + r) * n,
             2.0 * a * ((a - 1.0) - (a + 1.0) * cw) * n,
             a * ((a + 1.0) - (a - 1.0) * cw - r) * n,
             -2.0 * ((a - 1.0) + (a + 1.0) * cw) * n,
             ((a + 1.0) + (a - 1.0) * cw - r) * n };
}

LoudnessBiquadDouble designHighShelf (double fs, float f, float slope, float gainDb) noexcept
{
    const auto [a, cw, r] = shelfTerms (fs, f, slope, gainDb);
    const double n = 1.0 / ((a + 1.0) - (a - 1.0) * cw + r);
    return { a * ((a + 1.0) + (a - 1.0) * cw + r) * n,
             -2.0 * a * ((a - 1.0) + (a + 1.0) * cw) * n,
             a * ((a + 1.0) + (a - 1.0) * cw - r) * n,
             2.0 * ((a - 1.0) - (a + 1.0) * cw) * n,
             ((a + 1.0) - (a - 1.0) * cw - r) * n };
}

void butterworthSectionQs (int order, float q[4], int& sectionCount, bool& firstOrder) noexcept
{
    sectionCount = 0;
    firstOrder = false;
    if (order <= 0)
        return;

    if (order % 2 == 1)
    {
        firstOrder = true;
        // The poles of an odd Butterworth filter sit at angles i pi / order from the real axis.
        sectionCount = std::min ((order - 1) / 2, 4);
        // Order 5 gives 1 / (2 cos 36°) = 0.618 and 1 / (2 cos 72°) = 1.618; the real pole is left
        // to the first-order section.
        for (int i = 0; i < sectionCount; ++i)
            q[i] = float (1.0 / (2.0 * std::cos ((i + 1) * pi / order)));
        return;
    }

    sectionCount = std::min (order / 2, 4);
    for (int i = 0; i < sectionCount; ++i)
    {
        // Order 4 gives Qs of about 0.541 and 1.307, lowest first.
        const double c = std::cos ((2 * i + 1) * pi / (2.0 * order));
        q[i] = c == 0.0 ? 0.70710677f : float (1.0 / (2.0 * c));
    }
}

float clampFrequency (float f, double fs, float fraction) noexcept
{
    if (! (fs > 0.0))
        return f;
    const float limitedFraction = std::clamp (fraction, 0.0f, 0.999f);
    const float hi = float (fs / 2.0) * limitedFraction;
    // Keeps lo at or below hi when the sample rate is so low that hi falls under 20 Hz.
    const float lo = std::min (20.0f, hi);
    if (f < lo)
        return lo;
    return std::min (hi, f);
}

float clampValue (float x, float lo, float hi) noexcept
{
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

float computeAdaptiveQ (bool adaptive, float q, float gainDb) noexcept
{
    const float limited = clampValue (q, 0.2f, 20.0f);
    if (! adaptive || ! std::isfinite (gainDb))
        return limited;
    // The headroom is the gain at which Q reaches 20. For Q = 2 it is 26 dB: a gain of 13 dB gives
    // 2 x 10^0.5 = 6.32, and 40 dB is held to 26 and gives 20.
    const float headroom = std::max (0.0f, 26.0f * std::log10 (20.0f / limited));
    const float g = std::min (std::abs (gainDb), headroom);
    return clampValue (limited * std::pow (10.0f, g / 26.0f), 0.2f, 20.0f);
}

bool isDitheredBallistics (int ballisticsType) noexcept
{
    return ballisticsType != 1 && ballisticsType != 3;
}

//==============================================================================
float LoudnessEQSmoothing::smoothControlStep (float& step, const Ballistics& b, float current, float target) noexcept
{
    const float d = target - current;
    if (! std::isfinite (d))
    {
        // A fresh (infinite) current or a broken target: take what is finite, never produce NaN.
        step = 0.0f;
        return std::isfinite (target) ? target : current;
    }
    if (d == 0.0f || std::abs (d) < 0.001f)
    {
        step = 0.0f;
        return current;
    }

    const int time = d > 0.0f ? b.release : b.attack;
    if (time <= 0 || b.blockSize <= 0)
    {
        step = 0.0f;
        return target;
    }

    float s = d / float (time);
    const bool inertial = b.ballisticsType == 2 || b.ballisticsType == 3;
    // A step left from the opposite direction has the other sign, so max or min discards it and
    // the new rate wins.
    if (inertial)
        s = d > 0.0f ? std::max (step, s) : std::min (step, s);

    // From 0 toward 6 with a time of 4800 and blocks of 480, the rate is 0.00125 and the first
    // block reaches 0.6. The next adds 0.54 for the direct types but 0.6 again for the inertial
    // ones, which keep the earlier rate.
    const float moved = current + float (b.blockSize) * s;
    step = s;
    return d > 0.0f ? std::min (target, moved) : std::max (target, moved);
}

std::uint32_t LoudnessEQSmoothing::seedFor (int seedIndex) noexcept
{
    const std::uint32_t seed = ((std::uint32_t (seedIndex) + 1u) * 0x9E3779B9u) ^ 0xA5A5A5A5u;
    // Zero must not be returned: xorshift would stay at zero forever, and refreshBlockDither reads
    // it as not seeded.
    return seed == 0u ? 0xA5A5A5A5u : seed;
}

void LoudnessEQSmoothing::refreshBlockDither (Dither& dither, std::int64_t blockId, int seedIndex, float q) noexcept
{
    if (dither.generator == 0u)
        dither.generator = seedFor (seedIndex);
    // A repeated call within a block keeps the value already drawn, even if q has changed since.
    if (dither.hasBlock && dither.blockId == blockId)
        return;

    dither.hasBlock = true;
    dither.blockId = blockId;
    auto next = [&dither] {
        auto x = dither.generator;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        dither.generator = x;
        return x;
    };
    const std::uint32_t u1 = next();
    const std::uint32_t u2 = next();
    constexpr float scale = 1.0f / 4294967296.0f;
    // The difference of two uniform draws is triangular around zero; for q = 0.1 it lies within
    // 0.05 either way.
    dither.value = (float (u1) * scale - float (u2) * scale) * q * 0.5f;
}

float LoudnessEQSmoothing::quantiseWithDither (float current, float target, float q, float ditherValue) noexcept
{
    if (! std::isfinite (current) || ! std::isfinite (target) || ! (q > 0.0f))
        return target;
    // Steps count from current, not from a fixed grid. From 1.0 toward 1.12 with q = 0.1, no
    // dither rounds 1.2 to one step (1.1), while a dither of 0.04 rounds 1.6 to two (1.2).
    return current + q * std::round ((ditherValue + (target - current)) / q);
}
