// What several build-time generators share: the BS.1770 K-weighting as its analog prototype, the
// ECMA-418-2 outer- and middle-ear sections as published, and one seedable random-number generator.
// Header-only plain C++17, so a generator that is compiled by hand (tools/calibrationaudio) can use it
// as well as the ones CMake builds. Every generated table and file depends on these bits: change
// nothing here without regenerating and checking the outputs.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>

namespace generatormath
{
// BS.1770 K-weighting as its analog prototype: a high shelf (+4 dB, 1681.97 Hz) and the RLB high-pass
// (38.14 Hz), evaluated at f without frequency warping, so the response does not depend on a sample
// rate.
inline std::complex<double> kWeightingResponse (double f)
{
    using C = std::complex<double>;
    const double vh = 1.5848647011308556, vb = 1.2587209302325617, q = 0.7071752369554196;
    const C s (0.0, f / 1681.974450955533);
    const C shelf = (vh * s * s + vb * s / q + 1.0) / (s * s + s / q + 1.0);
    const double q2 = 0.5003270373238773;
    const C s2 (0.0, f / 38.13547087602444);
    const C highPass = (s2 * s2) / (s2 * s2 + s2 / q2 + 1.0);
    return shelf * highPass;
}

// ECMA-418-2, Table 1: the outer and middle ear filter (free field) at 48 kHz as eight second-order
// sections {b0, b1, b2, a1, a2}, a0 = 1.
constexpr double ecma418Rate = 48000.0;
constexpr double ecma418Sections[8][5] = {
    { 1.015896, -1.925299, 0.922118, -1.925299, 0.938014 },
    { 0.958943, -1.806088, 0.876439, -1.806088, 0.835382 },
    { 0.961372, -1.763632, 0.821788, -1.763632, 0.783160 },
    { 2.225804, -1.434650, -0.498204, -1.434650, 0.727599 },
    { 0.471735, -0.366092, 0.244145, -0.366092, -0.284120 },
    { 0.115267, 0.000000, -0.115267, -1.796003, 0.805838 },
    { 0.988029, -1.912434, 0.926132, -1.912434, 0.914161 },
    { 1.952238, 0.162320, -0.667994, 0.162320, 0.284244 },
};

// Magnitude in dB of the published sections at f. Static, not inline: each generator compiles its
// own copy. The ECMA-418 fit follows the last bits of its target, and the compiler folds calls with
// constant arguments differently for an inline function, which would move the fitted tables.
[[maybe_unused]] static double ecma418SectionsDb (double f)
{
    using C = std::complex<double>;
    const double w = 2.0 * 3.14159265358979323846 * f / ecma418Rate;
    const C z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    C h (1.0, 0.0);
    for (const auto& s : ecma418Sections)
        h *= (s[0] + s[1] * z1 + s[2] * z2) / (1.0 + s[3] * z1 + s[4] * z2);
    return 20.0 * std::log10 (std::abs (h));
}

// splitmix64: small, seedable and the same on every machine. Each generator draws the distribution
// it needs from next() or one of the uniform forms below.
class Random
{
public:
    explicit Random (std::uint64_t seed) : state (seed) {}

    std::uint64_t next() noexcept
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform in (0, 1), never 0: the top 53 bits, centred in their step (safe under a logarithm).
    double uniformOpen() noexcept { return ((double) (next() >> 11) + 0.5) / 9007199254740992.0; }

    // Uniform in [-1, 1), exact in double precision.
    double uniformSigned() noexcept { return (double) (next() >> 11) / 4503599627370496.0 - 1.0; }

    // Uniform in [0, 1) with 24 bits, exact in float.
    float uniformFloat() noexcept { return (float) (next() >> 40) / (float) (1ull << 24); }

private:
    std::uint64_t state;
};
} // namespace generatormath
