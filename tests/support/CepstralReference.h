#pragma once

// The real-cepstrum minimum-phase method written out in double precision with whole transforms: the
// yardstick for the single-precision design and for the transform size it picks.

#include "PluginFFTPlanner/PluginFFTPlanner.h"
#include "PluginMinimumPhase/PluginMinimumPhase.h"

#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <vector>

namespace cepstral_reference
{
// |DFT| of h zero-padded to m points, in double precision: bins 0 .. m / 2.
inline std::vector<double> magnitudes (const std::vector<double>& h, int m)
{
    std::vector<double> time (static_cast<std::size_t> (m), 0.0);
    std::vector<std::complex<double>> x (static_cast<std::size_t> (m / 2 + 1));
    fftw_plan plan;
    {
        PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
        plan = fftw_plan_dft_r2c_1d (m, time.data(), reinterpret_cast<fftw_complex*> (x.data()), FFTW_ESTIMATE);
    }
    std::copy (h.begin(), h.end(), time.begin());
    fftw_execute (plan);
    {
        PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
        fftw_destroy_plan (plan);
    }
    std::vector<double> result (x.size());
    std::transform (x.begin(), x.end(), result.begin(), [] (std::complex<double> v) { return std::abs (v); });
    return result;
}

// The real-cepstrum method written out in double precision with whole M-point transforms, step by step:
// the yardstick for the single-precision design, whatever way it organises its transforms.
inline std::vector<double> minimumPhase (std::vector<double> h, int m, double rate, double frequency)
{
    const int n = static_cast<int> (h.size());
    const auto spectrum = magnitudes (h, m);
    std::vector<double> time (static_cast<std::size_t> (m), 0.0);
    std::vector<std::complex<double>> x (spectrum.size());
    fftw_plan forward, inverse;
    {
        PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
        forward = fftw_plan_dft_r2c_1d (m, time.data(), reinterpret_cast<fftw_complex*> (x.data()), FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_1d (m, reinterpret_cast<fftw_complex*> (x.data()), time.data(), FFTW_ESTIMATE);
    }
    const double m0 = PluginMinimumPhase::magnitudeAt (h.data(), n, rate, frequency);
    double smallest = 0.0;
    for (const double v : spectrum)
        if (v > 0.0 && (smallest == 0.0 || v < smallest))
            smallest = v;
    for (std::size_t k = 0; k < x.size(); ++k)
        x[k] = std::log (spectrum[k] + 1e-7 * smallest);
    fftw_execute (inverse);
    for (int t = 0; t < m; ++t)
        time[static_cast<std::size_t> (t)] *= (t == 0 || t == m / 2 ? 1.0 : t < m / 2 ? 2.0
                                                                                      : 0.0)
                                              / m;
    fftw_execute (forward);
    for (auto& v : x)
        v = std::exp (v);
    x.front().imag (0.0);
    x.back().imag (0.0);
    fftw_execute (inverse);
    for (int k = 0; k < n; ++k)
        h[static_cast<std::size_t> (k)] = time[static_cast<std::size_t> (k)] / m;
    const double g = m0 / PluginMinimumPhase::magnitudeAt (h.data(), n, rate, frequency);
    for (auto& v : h)
        v *= g;
    {
        PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
        fftw_destroy_plan (forward);
        fftw_destroy_plan (inverse);
    }
    return h;
}
} // namespace cepstral_reference
