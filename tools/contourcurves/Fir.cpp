#include "Fir.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>

namespace contourgen
{
namespace
{
constexpr double pi = 3.14159265358979323846;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

int fftSizeFor (int length)
{
    int n = 4096;
    while (n < 4 * length)
        n *= 2;
    return n;
}

// FFTW's planner is not thread-safe; plans are made under one lock and executed freely.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

struct FftwFree
{
    void operator() (void* p) const { fftw_free (p); }
};

// Power of BS.1770 K-weighting (analog prototype) at f.
double kWeightingPower (double f)
{
    using C = std::complex<double>;
    const double vh = 1.5848647011308556, vb = 1.2587209302325617, q = 0.7071752369554196;
    const C s (0.0, f / 1681.974450955533);
    const C shelf = (vh * s * s + vb * s / q + 1.0) / (s * s + s / q + 1.0);
    const double q2 = 0.5003270373238773;
    const C s2 (0.0, f / 38.13547087602444);
    const C highPass = (s2 * s2) / (s2 * s2 + s2 / q2 + 1.0);
    return std::norm (shelf * highPass);
}
} // namespace

double firAmplitude (const std::vector<double>& taps, double sampleRate, double frequency)
{
    const int half = int (taps.size() / 2);
    const double w = 2.0 * pi * frequency / sampleRate;
    double sum = taps[size_t (half)];
    for (int m = 1; m <= half; ++m)
        sum += 2.0 * taps[size_t (half + m)] * std::cos (w * m);
    return sum;
}

FirDesign designFir (const Curve& curve, double sampleRate, int length, const FirOptions& options)
{
    const int n = fftSizeFor (length);
    const int bins = n / 2 + 1;
    const int half = (length - 1) / 2;

    std::unique_ptr<double, FftwFree> timeBuf (static_cast<double*> (fftw_malloc (sizeof (double) * size_t (n))));
    std::unique_ptr<fftw_complex, FftwFree> freqBuf (static_cast<fftw_complex*> (fftw_malloc (sizeof (fftw_complex) * size_t (bins))));
    double* t = timeBuf.get();
    fftw_complex* spec = freqBuf.get();
    fftw_plan inverse, forward;
    {
        std::lock_guard<std::mutex> lock (plannerMutex());
        inverse = fftw_plan_dft_c2r_1d (n, spec, t, FFTW_ESTIMATE);
        forward = fftw_plan_dft_r2c_1d (n, t, spec, FFTW_ESTIMATE);
    }

    std::vector<double> target (static_cast<size_t> (bins));
    std::vector<double> window (static_cast<size_t> (half + 1));
    for (int k = 0; k < bins; ++k)
        target[size_t (k)] = readCurve (curve, k * sampleRate / n);
    std::vector<double> design = target;
    const double beta = options.kaiserBeta;
    for (int m = 0; m <= half; ++m)
    {
        const double r = double (m) / double (half + 1);
        window[size_t (m)] = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
    }

    // The band the error is judged over: where the curve is defined and the rate can carry it.
    const double checkLow = 25.0, checkHigh = std::min (16000.0, 0.45 * sampleRate);

    FirDesign best;
    best.maxErrorDb = 1e30;
    std::vector<double> h (size_t (half + 1));
    for (int iteration = 0; iteration <= options.iterations; ++iteration)
    {
        for (int k = 0; k < bins; ++k)
        {
            spec[k][0] = std::pow (10.0, design[size_t (k)] / 20.0);
            spec[k][1] = 0.0;
        }
        fftw_execute (inverse);
        for (int m = 0; m <= half; ++m)
            h[size_t (m)] = t[m] / n * window[size_t (m)];

        std::fill (t, t + n, 0.0);
        t[0] = h[0];
        for (int m = 1; m <= half; ++m)
            t[m] = t[n - m] = h[size_t (m)];
        fftw_execute (forward);

        double maxError = 0.0;
        for (int k = 0; k < bins; ++k)
        {
            const double f = k * sampleRate / n;
            const double got = 20.0 * std::log10 (std::max (std::abs (spec[k][0]), 1e-12));
            const double error = target[size_t (k)] - got;
            if (f >= checkLow && f <= checkHigh)
                maxError = std::max (maxError, std::abs (error));
            // Below the curve's range the response is left free, so the taps serve the band that counts.
            if (f >= 20.0)
                design[size_t (k)] += std::clamp (error, -6.0, 6.0);
        }
        if (maxError < best.maxErrorDb)
        {
            // Pink noise has equal power per octave, so per hertz it falls as 1/f; weighted by K and
            // summed from 20 Hz to Nyquist on the uniform bin grid.
            double dry = 0.0, wet = 0.0;
            for (int k = 1; k < bins; ++k)
            {
                const double f = k * sampleRate / n;
                if (f < 20.0)
                    continue;
                const double w = kWeightingPower (f) / f;
                dry += w;
                wet += w * spec[k][0] * spec[k][0];
            }
            best.levelOffsetDb = -10.0 * std::log10 (wet / dry);
            best.maxErrorDb = maxError;
            best.taps.assign (size_t (length), 0.0);
            for (int m = 0; m <= half; ++m)
                best.taps[size_t (half + m)] = best.taps[size_t (half - m)] = h[size_t (m)];
        }
    }

    {
        std::lock_guard<std::mutex> lock (plannerMutex());
        fftw_destroy_plan (inverse);
        fftw_destroy_plan (forward);
    }
    return best;
}

} // namespace contourgen
