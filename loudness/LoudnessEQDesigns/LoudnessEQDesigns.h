#pragma once

#include "PluginBiquad/PluginBiquad.h"

#include <complex>
#include <cstdint>

// Coefficient designs shared by the two IIR equalisers: first-order low- and high-pass sections, the
// second-order low-pass, high-pass, band-pass, notch, peaking and shelving sections of the Audio EQ
// Cookbook, Butterworth section Qs for pass-filter cascades, a frequency clamp below Nyquist and the
// adaptive-Q rule. Every function is pure and allocation-free, so any thread may call it.

// The designs' sections; the default is the identity.
using LoudnessBiquadDouble = PluginBiquad<double>;
using LoudnessBiquadFloat = PluginBiquad<float>;

// Designs compute in double precision; the single-precision equaliser converts each coefficient.
LoudnessBiquadFloat toSinglePrecisionSection (const LoudnessBiquadDouble& s) noexcept;

// H(e^{jw}) of a section at `omega` radians per sample; 0 where the denominator's magnitude is at most
// `denominatorFloor`.
std::complex<double> biquadResponse (const LoudnessBiquadDouble& s, double omega, double denominatorFloor = 0.0) noexcept;

// First-order sections: b2 = a2 = 0.
LoudnessBiquadDouble designFirstOrderLowPass (double fs, float f) noexcept;
LoudnessBiquadDouble designFirstOrderHighPass (double fs, float f) noexcept;

// Second-order sections. A Q of 1e-4 or less (negative included) acts as 1e-4, so the coefficients stay finite.
LoudnessBiquadDouble designLowPass (double fs, float f, float q) noexcept;
LoudnessBiquadDouble designHighPass (double fs, float f, float q) noexcept;
LoudnessBiquadDouble designBandPass (double fs, float f, float q) noexcept; // 0 dB at f
LoudnessBiquadDouble designNotch (double fs, float f, float q) noexcept;
LoudnessBiquadDouble designPeaking (double fs, float f, float q, float gainDb) noexcept;

// Shelves with the cookbook's slope S. Below 0.01 the slope counts as 0.01; above
// Smax = s / (s - 2 + 0.0025), s = A + 1/A, it counts as Smax, which keeps the square root's argument at
// 0.0025 or more, so a steep slope at a small gain stays well-formed.
LoudnessBiquadDouble designLowShelf (double fs, float f, float slope, float gainDb) noexcept;
LoudnessBiquadDouble designHighShelf (double fs, float f, float slope, float gainDb) noexcept;

// Butterworth cascade of `order`: a first-order section when the order is odd and sectionCount second-order
// sections whose Qs go to q[0 .. sectionCount - 1]. The caller pre-fills q (both equalisers use 0.707);
// at most four second-order sections (order 8 or 9) are produced, orders of 0 or less give nothing.
void butterworthSectionQs (int order, float q[4], int& sectionCount, bool& firstOrder) noexcept;

// f limited to [min(20, hi), hi] with hi = (fs / 2 in single precision) x fraction, fraction limited to
// [0, 0.999]; f unchanged when fs <= 0.
float clampFrequency (float f, double fs, float fraction) noexcept;

// lo when x < lo, hi when x > hi, else x.
float clampValue (float x, float lo, float hi) noexcept;

// Q limited to [0.2, 20]; with `adaptive` it grows tenfold per 26 dB of |gainDb| and stops at 20.
// A gain that is no finite number counts as 0 dB.
float computeAdaptiveQ (bool adaptive, float q, float gainDb) noexcept;

// True for the dithered ballistics types, that is every type but 1 and 3 of "ballisticsType".
bool isDitheredBallistics (int ballisticsType) noexcept;

// Per-block smoothing of equaliser controls toward their targets, with the same ballistics and dithered
// quantisation as the contour filter's controls.
struct LoudnessEQSmoothing
{
    struct Ballistics
    {
        int blockSize = 0;      // samples advanced per smoothing call
        int attack = 0;         // samples, time constant of a falling control
        int release = 0;        // samples, time constant of a rising control
        int ballisticsType = 0; // "ballisticsType": 0/2 dithered, 2/3 inertial
    };

    // One block's dither value, drawn once per new block id from a seeded xorshift generator.
    struct Dither
    {
        bool hasBlock = false; // false: no value drawn yet (block id "none")
        std::int64_t blockId = 0;
        std::uint32_t generator = 0; // 0: not seeded
        float value = 0.0f;
    };

    // Moves `current` one block toward `target`: exponential with the attack or release time for the
    // direct types, never slower than the previous step for the inertial types, never past the target.
    // A distance below 0.001 rests (the control does not jump). `step` keeps the last per-sample rate.
    static float smoothControlStep (float& step, const Ballistics& ballistics, float current, float target) noexcept;

    // Seeds the generator from the seed index when it is 0 and draws a new triangular value within
    // +-q/2 when the block id differs from the stored one; equal seeds and block ids give equal values.
    static void refreshBlockDither (Dither& dither, std::int64_t blockId, int seedIndex, float q) noexcept;

    // current + q x round ((dither + target - current) / q), halves away from zero; the target unchanged
    // when either value is no finite number.
    static float quantiseWithDither (float current, float target, float q, float ditherValue) noexcept;

    // The generator's seed for a seed index (never 0).
    static std::uint32_t seedFor (int seedIndex) noexcept;
};
