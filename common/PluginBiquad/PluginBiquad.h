#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>

/**
    One second-order IIR section, H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), the building
    block of every recursive filter here. T is the type of the coefficients and of the state (double, or
    float for a single-precision filter); the default section is the identity.

    A section runs in direct form II or in transposed direct form II; both keep two state values and
    compute one sample in a fixed order of operations, so a filter gives the same output wherever it runs.
    The frequency response is evaluated in double precision whatever T is.
    Threading and allocation: plain values, no allocation, no lock.
*/
template <typename T>
struct PluginBiquad
{
    /** The section's memory: (z1, z2), z1 the more recent value. */
    using State = std::array<T, 2>;

    T b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    /** Direct form II: w = x - a1 z1 - a2 z2, y = b0 w + b1 z1 + b2 z2. */
    T processDirect (State& z, T x) const noexcept
    {
        const T w = x - a1 * z[0] - a2 * z[1];
        const T y = b0 * w + b1 * z[0] + b2 * z[1];
        z[1] = z[0];
        z[0] = w;
        return y;
    }

    /** Transposed direct form II: y = b0 x + z1, z1 = b1 x + z2 - a1 y, z2 = b2 x - a2 y. */
    T processTransposed (State& z, T x) const noexcept
    {
        const T y = b0 * x + z[0];
        z[0] = b1 * x + z[1] - a1 * y;
        z[1] = b2 * x - a2 * y;
        return y;
    }

    /** H at the unit-circle point whose powers are z1 = e^-jw and z2 = e^-2jw; 0 where the denominator's
        magnitude is at most `denominatorFloor`. */
    std::complex<double> response (std::complex<double> z1, std::complex<double> z2, double denominatorFloor = 0.0) const noexcept
    {
        const auto num = double (b0) + double (b1) * z1 + double (b2) * z2;
        const auto den = 1.0 + double (a1) * z1 + double (a2) * z2;
        if (std::abs (den) <= denominatorFloor)
            return 0.0;
        return num / den;
    }

    /** H at `omega` radians per sample. */
    std::complex<double> response (double omega, double denominatorFloor = 0.0) const noexcept
    {
        return response (std::polar (1.0, -omega), std::polar (1.0, -2.0 * omega), denominatorFloor);
    }

    /** The same section with each coefficient converted to U. */
    template <typename U>
    PluginBiquad<U> convertedTo() const noexcept
    {
        return { U (b0), U (b1), U (b2), U (a1), U (a2) };
    }

    /** The section with real poles p1, p2, real zeros q1, q2 and gain g. */
    static PluginBiquad fromRoots (T p1, T p2, T q1, T q2, T g) noexcept
    {
        return { g, -g * (q1 + q2), g * q1 * q2, -(p1 + p2), p1 * p2 };
    }
};

/**
    A cascade of up to Capacity sections in a fixed array, filled by add(): the sections of one filter
    design. Section is PluginBiquad<T> or a type derived from it that carries more per section. The
    states live with the caller (one array per channel, or per filter set), so one design serves many
    channels. Allocation: none.
*/
template <typename Section, std::size_t Capacity>
struct PluginBiquadCascade
{
    using Sample = decltype (Section::b0);
    using State = typename PluginBiquad<Sample>::State;
    static constexpr int capacity = (int) Capacity;

    std::array<Section, Capacity> sections {};
    int count = 0;

    /** False (and nothing added) when the cascade is full. */
    bool add (const Section& section) noexcept
    {
        if (count >= capacity)
            return false;
        sections[(std::size_t) count++] = section;
        return true;
    }

    void clear() noexcept
    {
        sections.fill (Section {});
        count = 0;
    }

    /** One sample through every section in direct form II; `states` holds one state per section. */
    Sample processDirect (State* states, Sample x) const noexcept
    {
        for (int k = 0; k < count; ++k)
            x = sections[(std::size_t) k].processDirect (states[k], x);
        return x;
    }

    /** Product of the sections' magnitudes at `omega` radians per sample. */
    double magnitude (double omega, double denominatorFloor = 0.0) const noexcept
    {
        double m = 1.0;
        for (int k = 0; k < count; ++k)
            m *= std::abs (sections[(std::size_t) k].response (omega, denominatorFloor));
        return m;
    }
};

/** Values this small are far below any audible or measurable level (about -4000 dB); flushing a filter's
    memory of them at the end of a block keeps the recursion out of subnormal numbers in long silences. */
inline double pluginFlushTiny (double v) noexcept
{
    return std::fabs (v) < 1e-200 ? 0.0 : v;
}

/** True when every value of a filter's memory is a finite number (no NaN or infinity reached it). */
template <typename Values>
bool pluginAllFinite (const Values& values) noexcept
{
    for (const auto v : values)
        if (! (std::fabs (v) <= std::numeric_limits<decltype (+v)>::max()))
            return false;
    return true;
}
