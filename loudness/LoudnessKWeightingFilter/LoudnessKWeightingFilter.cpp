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

template <typename In, typename Out>
void LoudnessKWeightingFilter::filterChannel (int channel, const In* in, Out* out, int count, int stride, double scale)
{
    auto& st = states[(size_t) channel];
    double s1 = st[1], s2 = st[2], s3 = st[3], s4 = st[4];
    const double b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
    const double a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
    const bool unitScale = scale == 1.0;

    for (int i = 0; i < count; ++i)
    {
        double x = (double) in[(size_t) i * (size_t) stride];
        if (! unitScale)
            x /= scale;
        // The older states are combined first so that only one multiply-add depends on the previous
        // sample: the recursion's critical path is a single operation per sample.
        const double partial = x - a4 * s4 - a3 * s3 - a2 * s2;
        const double s0 = partial - a1 * s1;
        const double y = b0 * s0 + b1 * s1 + b2 * s2 + b3 * s3 + b4 * s4;
        s4 = s3;
        s3 = s2;
        s2 = s1;
        s1 = s0;
        out[(size_t) i * (size_t) stride] = (Out) y;
    }

    st[0] = pluginFlushTiny (s1);
    st[1] = pluginFlushTiny (s1);
    st[2] = pluginFlushTiny (s2);
    st[3] = pluginFlushTiny (s3);
    st[4] = pluginFlushTiny (s4);
}

template class PluginFilterProcessing<LoudnessKWeightingFilter>;
