#include "LoudnessKWeightingFilter/LoudnessKWeightingFilter.h"

#include "PluginBiquad/PluginBiquad.h"
#include "PluginFilterProcessing/PluginFilterProcessingBodies.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace
{
double magnitudeOf (const std::array<double, 5>& b, const std::array<double, 5>& a, double frequency, double rate)
{
    if (rate <= 0.0)
        return 1.0;
    const double f = std::clamp (frequency, 0.0, rate / 2.0);
    const double w = 2.0 * M_PI * f / rate;
    const std::complex<double> z = std::polar (1.0, -w);
    std::complex<double> num = 0.0, den = 0.0, zk = 1.0;
    for (int k = 0; k < 5; ++k)
    {
        num += b[(size_t) k] * zk;
        den += a[(size_t) k] * zk;
        zk *= z;
    }
    return std::abs (num / den);
}
} // namespace

void LoudnessKWeightingFilter::release()
{
    states.clear();
    channels = 0;
    sampleRate = 0.0;
    b.fill (0.0);
    a.fill (0.0);
}

void LoudnessKWeightingFilter::prepare (int numChannels, int normalise, double rate)
{
    release();
    if (numChannels > 0 && rate > 0.0)
        design (numChannels, normalise, rate);
}

void LoudnessKWeightingFilter::design (int numChannels, int normalise, double rate)
{
    channels = numChannels;
    sampleRate = rate;
    states.resize ((size_t) std::max (numChannels, 0));
    for (auto& s : states)
        s.fill (0.0);

    // Stage 1: high shelf of about +4 dB above 1.5 kHz (the head's acoustic effect).
    const double K = std::tan (5284.078578647628 / rate);
    const double Q = 0.7071752369554196;
    const double Vh = 1.5848647011308556;
    const double Vb = 1.2587209302325617;
    const double d = 1.0 + K / Q + K * K;
    const double pb0 = (Vh + Vb * K / Q + K * K) / d;
    const double pb1 = 2.0 * (K * K - Vh) / d;
    const double pb2 = (Vh - Vb * K / Q + K * K) / d;
    const double pa1 = 2.0 * (K * K - 1.0) / d;
    const double pa2 = (1.0 - K / Q + K * K) / d;

    // Stage 2: the RLB high-pass at about 38 Hz, numerator 1, -2, 1.
    const double Kr = std::tan (119.8061151453059 / rate);
    const double Qr = 0.5003270373238773;
    const double dr = 1.0 + Kr / Qr + Kr * Kr;
    const double ra1 = 2.0 * (Kr * Kr - 1.0) / dr;
    const double ra2 = (1.0 - Kr / Qr + Kr * Kr) / dr;

    b = { pb0, pb1 - 2.0 * pb0, pb0 - 2.0 * pb1 + pb2, pb1 - 2.0 * pb2, pb2 };
    a = { 1.0, pa1 + ra1, pa2 + pa1 * ra1 + ra2, pa1 * ra2 + pa2 * ra1, pa2 * ra2 };

    if (normalise)
    {
        const double m = magnitudeOf (b, a, 1000.0, rate);
        for (auto& c : b)
            c /= m;
    }
}

void LoudnessKWeightingFilter::reset()
{
    for (auto& s : states)
        s.fill (0.0);
}

bool LoudnessKWeightingFilter::isStateFinite() const
{
    return std::all_of (states.begin(), states.end(), [] (const auto& s) { return pluginAllFinite (s); });
}

double LoudnessKWeightingFilter::getMagnitude (double frequency) const
{
    return magnitudeOf (b, a, frequency, sampleRate);
}

namespace
{
// Not under ThreadSanitizer: the loader runs the picker before the sanitizer's runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__)
#define QEL_K_WEIGHTING_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define QEL_K_WEIGHTING_CLONES
#endif

// Two channels side by side: every operation of the recursion runs on both at once.
typedef double Doubles2 __attribute__ ((vector_size (16)));
typedef float Floats2 __attribute__ ((vector_size (8)));

// The helpers below are always inlined into the kernels, so the vector ABI note does not apply.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

template <typename V>
struct Lanes;

template <>
struct Lanes<double>
{
    static constexpr int count = 1;
    template <typename In>
    [[gnu::always_inline]] static double load (const In* p)
    {
        return (double) *p;
    }
    template <typename Out>
    [[gnu::always_inline]] static void store (Out* p, double v)
    {
        *p = (Out) v;
    }
    [[gnu::always_inline]] static double splat (double v) { return v; }
};

template <>
struct Lanes<Doubles2>
{
    static constexpr int count = 2;
    [[gnu::always_inline]] static Doubles2 load (const double* p)
    {
        Doubles2 v;
        __builtin_memcpy (&v, p, sizeof (v));
        return v;
    }
    [[gnu::always_inline]] static Doubles2 load (const float* p)
    {
        Floats2 v;
        __builtin_memcpy (&v, p, sizeof (v));
        return __builtin_convertvector(v, Doubles2);
    }
    [[gnu::always_inline]] static void store (double* p, Doubles2 v) { __builtin_memcpy (p, &v, sizeof (v)); }
    [[gnu::always_inline]] static void store (float* p, Doubles2 v)
    {
        const Floats2 f = __builtin_convertvector(v, Floats2);
        __builtin_memcpy (p, &f, sizeof (f));
    }
    [[gnu::always_inline]] static Doubles2 splat (double v) { return Doubles2 { v, v }; }
};

struct KCoefficients
{
    double b0, b1, b2, b3, b4, a1, a2, a3, a4;
};

/**
    `Groups` groups of lane-count V channels, starting at channel `first`, through the fourth-order
    section over `frames` frames spaced `stride` samples apart. The groups run in one loop, so that
    their recursions overlap; within a group the lanes share every instruction. Every channel sees the
    same operations in the same order whichever group or lane it runs in.
*/
template <typename V, int Groups, typename In, typename Out>
[[gnu::always_inline]] inline void runSection (const KCoefficients& k, std::array<double, 5>* states, int first, const In* in, Out* out,
                                               int frames, int stride, double scale)
{
    using L = Lanes<V>;
    constexpr int lanes = L::count;
    V s1[Groups], s2[Groups], s3[Groups], s4[Groups];
    for (int g = 0; g < Groups; ++g)
    {
        const auto* st = states + first + g * lanes;
        if constexpr (lanes == 1)
        {
            s1[g] = st[0][1];
            s2[g] = st[0][2];
            s3[g] = st[0][3];
            s4[g] = st[0][4];
        }
        else
        {
            s1[g] = V { st[0][1], st[1][1] };
            s2[g] = V { st[0][2], st[1][2] };
            s3[g] = V { st[0][3], st[1][3] };
            s4[g] = V { st[0][4], st[1][4] };
        }
    }
    const V b0 = L::splat (k.b0), b1 = L::splat (k.b1), b2 = L::splat (k.b2), b3 = L::splat (k.b3), b4 = L::splat (k.b4);
    const V a1 = L::splat (k.a1), a2 = L::splat (k.a2), a3 = L::splat (k.a3), a4 = L::splat (k.a4);
    const V divisor = L::splat (scale);
    const bool unitScale = scale == 1.0;

    for (int i = 0; i < frames; ++i)
    {
        const size_t at = (size_t) i * (size_t) stride + (size_t) first;
#pragma GCC unroll 4
        for (int g = 0; g < Groups; ++g)
        {
            V x = L::load (in + at + (size_t) (g * lanes));
            if (! unitScale)
                x = x / divisor;
            // The older states are combined first so that only one multiply-add depends on the previous
            // sample: the recursion's critical path is a single operation per sample.
            const V partial = x - a4 * s4[g] - a3 * s3[g] - a2 * s2[g];
            const V s0 = partial - a1 * s1[g];
            const V y = b0 * s0 + b1 * s1[g] + b2 * s2[g] + b3 * s3[g] + b4 * s4[g];
            s4[g] = s3[g];
            s3[g] = s2[g];
            s2[g] = s1[g];
            s1[g] = s0;
            L::store (out + at + (size_t) (g * lanes), y);
        }
    }

    for (int g = 0; g < Groups; ++g)
        for (int l = 0; l < lanes; ++l)
        {
            auto& st = states[first + g * lanes + l];
            double v[4];
            if constexpr (lanes == 1)
            {
                v[0] = s1[g];
                v[1] = s2[g];
                v[2] = s3[g];
                v[3] = s4[g];
            }
            else
            {
                v[0] = s1[g][l];
                v[1] = s2[g][l];
                v[2] = s3[g][l];
                v[3] = s4[g][l];
            }
            st[0] = pluginFlushTiny (v[0]);
            for (int j = 0; j < 4; ++j)
                st[(size_t) j + 1] = pluginFlushTiny (v[j]);
        }
}

// All channels of an interleaved block: pairs of channels, up to four pairs in one pass, then a last
// odd channel on its own.
template <typename In, typename Out>
QEL_K_WEIGHTING_CLONES void runInterleaved (const KCoefficients& k, std::array<double, 5>* states, int channels, const In* in, Out* out,
                                            int frames, double scale)
{
    int c = 0;
    for (; c + 8 <= channels; c += 8)
        runSection<Doubles2, 4> (k, states, c, in, out, frames, channels, scale);
    switch ((channels - c) / 2)
    {
        case 3: runSection<Doubles2, 3> (k, states, c, in, out, frames, channels, scale); break;
        case 2: runSection<Doubles2, 2> (k, states, c, in, out, frames, channels, scale); break;
        case 1: runSection<Doubles2, 1> (k, states, c, in, out, frames, channels, scale); break;
        default: break;
    }
    if (channels % 2 != 0)
        runSection<double, 1> (k, states, channels - 1, in, out, frames, channels, scale);
}

template <typename In, typename Out>
QEL_K_WEIGHTING_CLONES void runChannel (const KCoefficients& k, std::array<double, 5>* states, int channel, const In* in, Out* out,
                                        int frames, int stride, double scale)
{
    // One channel reads from its own position: shift the pointers so the kernel's channel offset is 0.
    runSection<double, 1> (k, states + channel, 0, in, out, frames, stride, scale);
}
} // namespace

template <typename In, typename Out>
void LoudnessKWeightingFilter::filterChannel (int channel, const In* in, Out* out, int count, int stride, double scale)
{
    const KCoefficients k { b[0], b[1], b[2], b[3], b[4], a[1], a[2], a[3], a[4] };
    runChannel (k, states.data(), channel, in, out, count, stride, scale);
}

template <typename In, typename Out>
void LoudnessKWeightingFilter::processFrames (const In* in, Out* out, int frames, double scale)
{
    if (channels <= 0 || in == nullptr || out == nullptr || frames <= 0 || scale == 0.0)
        return;
    const KCoefficients k { b[0], b[1], b[2], b[3], b[4], a[1], a[2], a[3], a[4] };
    runInterleaved (k, states.data(), channels, in, out, frames, scale);
}

template class PluginFilterProcessing<LoudnessKWeightingFilter>;
