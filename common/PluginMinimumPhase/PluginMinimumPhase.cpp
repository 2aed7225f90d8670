#include "PluginMinimumPhase/PluginMinimumPhase.h"

#include "PluginFFTPlanner/PluginFFTPlanner.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <complex>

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

    if (! time.allocate ((size_t) m) || ! spectrum.allocate ((size_t) m + 2))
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
    x[0][0] = std::exp (x[0][0]);
    x[0][1] = 0.0f;
    x[m / 2][0] = std::exp (x[m / 2][0]);
    x[m / 2][1] = 0.0f;
    for (int k = 1; k < m / 2; ++k)
    {
        const float magnitude = std::exp (x[k][0]);
        const float phase = x[k][1];
        x[k][0] = magnitude * std::cos (phase);
        x[k][1] = magnitude * std::sin (phase);
    }
    fftwf_execute_dft_c2r (inversePlan, x, t);
    for (int k = 0; k < count; ++k)
        taps[k] = (double) t[k] * (double) inverseSize;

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
