#include "LoudnessContourIIR/LoudnessContourIIR.h"

#include "LoudnessEcma418Tables.h"
#include "PluginFilterProcessing/PluginFilterProcessingBodies.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

static_assert (loudnessEcma418SectionCount <= LoudnessContourIIR::maxSections);

namespace
{
// Analog prototype roots of the ITU-R 468 weighting, radians per second, one row per design rate.
constexpr double itu468Prototypes[8][10] = {
    { -1000000000.0, -809548984.0, 26623.0689, -72303.2305, 168573.681, -928308959.0, 50129.1467, -114663.481, 5.60071178, -34599.6048 },
    { 1000000000.0, -96895.4058, 202600.013, -999997641.0, 260.731929, -999822726.0, 761.408275, -49863.8541, 43683.9779, -36870.5296 },
    { -35967.7195, -125120407.0, 1029053.18, -43888.7425, -56416.9033, -38146.8869, 207267.065, -51281.2227, -41753.8757, -12667316.7 },
    { -999998463.0, -32307.4386, 68549.591, -30277.4176, 36270.2071, -57783.3353, 194354.407, -57783.3446, 194354.391, -27079.1887 },
    { -23860.203, -21346.0602, 62341.7841, -24514.3613, 34247.5272, -126570.984, 235084.769, -999997113.0, 931.68004, -999991806.0 },
    { -999949690.0, -24533.8133, 34335.3878, -999989194.0, 867.02857, -21076.3111, 62097.7623, -999947567.0, -7653.78207, -24010.4751 },
    { -24322.1931, -24150.3875, 34771.0748, -11464890.2, 4812.51632, -19676.4805, 61416.2983, -167584.443, 6.86810719, 373063.935 },
    { -84156.2892, -19847.8034, 61862.8813, -17534253.1, -264.328673, -24667.1825, 35643.4511, -67271533.3, 50242.8419, -25394.6972 },
};

double atLeastTiny (double v)
{
    return std::max (std::fabs (v), 1e-9);
}

// A section whose denominator falls below 1e-12 counts as 0.
double denominatorFloor()
{
    return std::nextafter (1e-12, 0.0);
}

double magnitudeAt (const LoudnessContourIIR::Section& s, double omega)
{
    return std::abs (s.response (omega, denominatorFloor()));
}
} // namespace

int nearestDesignRate (double sampleRate)
{
    int best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < loudnessDesignRates.size(); ++i)
    {
        const double d = std::fabs (sampleRate - loudnessDesignRates[i]);
        if (d < bestDistance) // strict: a tie keeps the lower rate found first
        {
            bestDistance = d;
            best = (int) i;
        }
    }
    return best;
}

double matchedPole (double w, double sampleRate)
{
    return std::exp (-w / sampleRate);
}

void LoudnessContourIIR::release()
{
    states.clear();
    sections.clear();
    channels = 0;
    sampleRate = 0.0;
}

void LoudnessContourIIR::setSections (int numChannels, const std::vector<Section>& newSections, double rate)
{
    release();
    if (numChannels <= 0 || rate <= 0.0)
        return;
    channels = numChannels;
    sampleRate = rate;
    for (const auto& section : newSections)
        sections.add (section);
    states.assign ((size_t) numChannels * (size_t) sections.count, Section::State {});
}

void LoudnessContourIIR::reset()
{
    std::fill (states.begin(), states.end(), Section::State {});
}

bool LoudnessContourIIR::isStateFinite() const
{
    return std::all_of (states.begin(), states.end(), [] (const auto& s) { return pluginAllFinite (s); });
}

double LoudnessContourIIR::getMagnitude (double frequency) const
{
    if (sampleRate <= 0.0 || sections.count == 0)
        return 1.0;
    const double f = std::clamp (frequency, 0.0, sampleRate / 2.0);
    return sections.magnitude (2.0 * M_PI * f / sampleRate, denominatorFloor());
}

void LoudnessContourIIR::designAWeighting (int numChannels, double rate)
{
    if (numChannels < 1 || rate <= 0.0)
    {
        release();
        return;
    }
    const double p1 = matchedPole (129.42731529303637, rate); // 2 pi x 20.598997 Hz
    const double p2 = matchedPole (676.4015487589464, rate);  // 2 pi x 107.65265 Hz
    const double p3 = matchedPole (4636.125122258764, rate);  // 2 pi x 737.86223 Hz
    const double p4 = matchedPole (76618.52508695953, rate);  // 2 pi x 12194.217 Hz

    Section s1 { 1.0, -2.0, 1.0, -2.0 * p1, p1 * p1 };
    const Section s2 { 1.0, -2.0, 1.0, -(p2 + p3), p2 * p3 };
    const Section s3 { 1.0, 0.0, 0.0, -2.0 * p4, p4 * p4 };
    const double w = 2.0 * M_PI * 1000.0 / rate;
    const double g = 1.0 / (magnitudeAt (s3, w) * magnitudeAt (s1, w) * magnitudeAt (s2, w));
    s1.b0 = g;
    s1.b1 = -2.0 * g;
    s1.b2 = g;
    setSections (numChannels, { s1, s2, s3 }, rate);
}

void LoudnessContourIIR::designCWeighting (int numChannels, double rate)
{
    if (numChannels < 1 || rate <= 0.0)
    {
        release();
        return;
    }
    const double p1 = matchedPole (129.4336173278995, rate); // 2 pi x 20.6 Hz
    const double p4 = matchedPole (76654.86074759095, rate); // 2 pi x 12200 Hz

    Section s1 { 1.0, -2.0, 1.0, -2.0 * p1, p1 * p1 };
    const Section s2 { 1.0, 0.0, 0.0, -2.0 * p4, p4 * p4 };
    const double w = 2.0 * M_PI * 1000.0 / rate;
    const double g = 1.0 / (magnitudeAt (s1, w) * magnitudeAt (s2, w));
    s1.b0 = g;
    s1.b1 = -2.0 * g;
    s1.b2 = g;
    setSections (numChannels, { s1, s2 }, rate);
}

void LoudnessContourIIR::designItu468Weighting (int numChannels, double rate)
{
    if (numChannels < 1 || rate <= 0.0)
    {
        release();
        return;
    }
    using C = std::complex<double>;
    const auto& r = itu468Prototypes[nearestDesignRate (rate)];

    std::array<C, 10> poles;
    poles[0] = C (-atLeastTiny (r[0]), 0.0);
    for (int k = 1; k <= 4; ++k)
    {
        const double re = -atLeastTiny (r[2 * k - 1]);
        const double im = atLeastTiny (r[2 * k]);
        poles[(size_t) (2 * k - 1)] = C (re, im);
        poles[(size_t) (2 * k)] = C (re, -im);
    }
    poles[9] = C (-atLeastTiny (r[9]), 0.0);

    // Bilinear transform with T = 2 fs; the analog zero at s = 0 maps to z = 1, and the nine zeros at
    // infinity that balance the ten poles map to z = -1.
    const double T = 2.0 * rate;
    for (auto& p : poles)
        p = (T + p) / (T - p);
    std::array<C, 10> zeros;
    zeros[0] = C (1.0, 0.0);
    for (size_t i = 1; i < zeros.size(); ++i)
        zeros[i] = C (-1.0, 0.0);

    const C e = std::polar (1.0, 39584.067435231394 / rate); // 6.3 kHz
    C h = 1.0;
    for (size_t i = 0; i < 10; ++i)
        h *= (e - zeros[i]) / (e - poles[i]);
    const double g = 4.073802778041127 / (std::abs (h) + 1e-30); // +12.2 dB at 6.3 kHz

    const std::array<std::array<size_t, 2>, 5> polePairs { { { 0, 9 }, { 1, 2 }, { 3, 4 }, { 5, 6 }, { 7, 8 } } };
    std::vector<Section> result;
    for (size_t i = 0; i < 5; ++i)
    {
        const C pa = poles[polePairs[i][0]], pb = poles[polePairs[i][1]];
        const C za = zeros[2 * i], zb = zeros[2 * i + 1];
        Section s { 1.0, -(za + zb).real(), (za * zb).real(), -(pa + pb).real(), (pa * pb).real() };
        if (i == 0)
        {
            s.b0 *= g;
            s.b1 *= g;
            s.b2 *= g;
        }
        result.push_back (s);
    }
    setSections (numChannels, result, rate);
}

void LoudnessContourIIR::designEcma418Weighting (int numChannels, double rate)
{
    if (numChannels < 1 || rate <= 0.0)
    {
        release();
        return;
    }
    const auto& table = loudnessEcma418Sections[nearestDesignRate (rate)];
    std::vector<Section> result;
    result.reserve (loudnessEcma418SectionCount);
    for (const auto& row : table)
        result.push_back ({ row[0], row[1], row[2], row[3], row[4] });
    setSections (numChannels, result, rate);
}

template <typename In, typename Out>
void LoudnessContourIIR::filterChannel (int channel, const In* in, Out* out, int count, int stride, double scale)
{
    auto* st = states.data() + (size_t) channel * (size_t) sections.count;
    const bool unitScale = scale == 1.0;
    for (int i = 0; i < count; ++i)
    {
        double x = (double) in[(size_t) i * (size_t) stride];
        if (! unitScale)
            x /= scale;
        out[(size_t) i * (size_t) stride] = (Out) sections.processDirect (st, x);
    }
    for (int k = 0; k < sections.count; ++k)
        for (auto& z : st[k])
            z = pluginFlushTiny (z);
}

template class PluginFilterProcessing<LoudnessContourIIR>;
