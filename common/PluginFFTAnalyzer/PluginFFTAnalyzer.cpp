#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"

#include "PluginFFTPlanner/PluginFFTPlanner.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
bool isPowerOfTwo (int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }

// FFTW may run a plan on new arrays only when they share the alignment of the arrays it was
// planned with (ours are 64-byte aligned, so "aligned" means fftw_alignment_of == 0).
bool fftwAligned (const double* p) noexcept { return fftw_alignment_of (const_cast<double*> (p)) == 0; }
} // namespace

PluginFFTAnalyzer::~PluginFFTAnalyzer()
{
    release();
}

void PluginFFTAnalyzer::release()
{
    if (forwardPlan != nullptr || inversePlan != nullptr)
    {
        PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
        if (forwardPlan != nullptr)
            fftw_destroy_plan (forwardPlan);
        if (inversePlan != nullptr)
            fftw_destroy_plan (inversePlan);
    }
    forwardPlan = nullptr;
    inversePlan = nullptr;
    window.release();
    work.release();
    scratch.release();
    size = paddedSize = binCount = 0;
    windowSum = 0.0;
}

bool PluginFFTAnalyzer::prepare (int newSize, int windowType, double newKaiserBeta)
{
    release();
    if (! isPowerOfTwo (newSize) || newSize < minSize || newSize > maxSize)
        return false;

    const int newPadded = ((newSize + 31) / 32) * 32;
    if (! work.allocate ((size_t) newPadded) || ! scratch.allocate ((size_t) newSize + 2))
    {
        release();
        return false;
    }

    {
        PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
        auto* complexScratch = reinterpret_cast<fftw_complex*> (scratch.get());
        forwardPlan = fftw_plan_dft_r2c_1d (newSize, work.get(), complexScratch, PluginFFTPlanner::planFlags);
        inversePlan = fftw_plan_dft_c2r_1d (newSize, complexScratch, work.get(), PluginFFTPlanner::planFlags);
    }
    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        release();
        return false;
    }

    size = newSize;
    paddedSize = newPadded;
    binCount = newSize / 2 + 1;
    kaiserBeta = newKaiserBeta;
    windowSum = (double) newSize;

    using Windowing = juce::dsp::WindowingFunction<double>;
    Windowing::WindowingMethod method;
    bool normalise = true;
    switch (windowType)
    {
        case windowHann: method = Windowing::hann; break;
        case windowHamming: method = Windowing::hamming; break;
        case windowBlackman: method = Windowing::blackman; break;
        // The Kaiser window keeps its natural values; analyze() compensates its smaller sum.
        case windowKaiser:
            method = Windowing::kaiser;
            normalise = false;
            break;
        default: return true; // rectangular: no window, windowSum = size
    }

    if (! window.allocate ((size_t) newSize))
    {
        release();
        return false;
    }
    Windowing::fillWindowingTables (window.get(), (size_t) newSize, method, normalise, kaiserBeta);
    double sum = 0.0;
    for (int i = 0; i < newSize; ++i)
        sum += window[(size_t) i];
    windowSum = sum;
    return true;
}

void PluginFFTAnalyzer::forwardToCanonical (const double* alignedInput, double* output) noexcept
{
    // FFTW's half spectrum is [re0, 0, re1, im1, ..., re(N/2), 0]: bins 1 .. N/2-1 are already where
    // the canonical order wants them; only the Nyquist real part moves into the empty slot 1.
    fftw_execute_dft_r2c (forwardPlan, const_cast<double*> (alignedInput), reinterpret_cast<fftw_complex*> (scratch.get()));
    const double* s = scratch.get();
    std::memcpy (output + 2, s + 2, sizeof (double) * (size_t) (size - 2));
    output[0] = s[0];
    output[1] = s[size];
}

void PluginFFTAnalyzer::transformForward (const double input[], double output[]) noexcept
{
    if (! isPrepared())
        return;
    if (fftwAligned (input))
    {
        forwardToCanonical (input, output);
    }
    else
    {
        std::memcpy (work.get(), input, sizeof (double) * (size_t) size);
        forwardToCanonical (work.get(), output);
    }
}

void PluginFFTAnalyzer::transformInverse (const double input[], double output[]) noexcept
{
    if (! isPrepared())
        return;
    double* s = scratch.get();
    const double nyquist = input[1];
    std::memmove (s + 2, input + 2, sizeof (double) * (size_t) (size - 2));
    s[0] = input[0];
    s[1] = 0.0;
    s[size] = nyquist;
    s[size + 1] = 0.0;

    // The complex-to-real plan destroys its input; scratch is ours to destroy.
    auto* complexScratch = reinterpret_cast<fftw_complex*> (s);
    if (fftwAligned (output))
    {
        fftw_execute_dft_c2r (inversePlan, complexScratch, output);
    }
    else
    {
        fftw_execute_dft_c2r (inversePlan, complexScratch, work.get());
        std::memcpy (output, work.get(), sizeof (double) * (size_t) size);
    }
}

void PluginFFTAnalyzer::reorder (const double input[], double output[]) const noexcept
{
    if (size > 0)
        std::memcpy (output, input, sizeof (double) * (size_t) size);
}

void PluginFFTAnalyzer::multiplySpectra (const double a[], const double b[], double ab[], float scale) const noexcept
{
    if (size <= 0)
        return;
    const double s = (double) scale;
    const double dc = a[0] * b[0] * s;
    const double nyquist = a[1] * b[1] * s;
    for (int k = 2; k < size; k += 2)
    {
        const double ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
        ab[k] = (ar * br - ai * bi) * s;
        ab[k + 1] = (ar * bi + ai * br) * s;
    }
    ab[0] = dc;
    ab[1] = nyquist;
}

void PluginFFTAnalyzer::getMagnitudes (const double spectrum[], float output[], bool normalise) const noexcept
{
    if (size <= 0)
        return;
    float edge = 1.0f, inner = 1.0f;
    if (normalise && windowSum > 1e-9)
    {
        edge = 1.0f / (float) windowSum;
        inner = 2.0f * edge;
    }
    // Read the Nyquist value first: output may overlay spectrum.
    const double nyquist = spectrum[1];
    output[0] = (float) std::abs (spectrum[0]) * edge;
    for (int k = 1; k < binCount - 1; ++k)
    {
        const double re = spectrum[2 * k], im = spectrum[2 * k + 1];
        output[k] = (float) std::sqrt (re * re + im * im) * inner;
    }
    output[binCount - 1] = (float) std::abs (nyquist) * edge;
}

void PluginFFTAnalyzer::analyze (const float input[], float output[])
{
    if (! isPrepared())
        return;
    double* w = work.get();
    for (int i = 0; i < size; ++i)
        w[i] = (double) input[i];
    if (! window.isEmpty())
        for (int i = 0; i < size; ++i)
            w[i] *= window[(size_t) i];

    // The canonical spectrum goes back into work (the input is no longer needed), so nothing
    // else is touched and input may be the output array.
    forwardToCanonical (w, w);
    getMagnitudes (w, output, true);
}

float PluginFFTAnalyzer::frequencyToBin (float frequency, float sampleRate) const noexcept
{
    return ::frequencyToBin (size, binCount, sampleRate, frequency);
}

float PluginFFTAnalyzer::binToFrequency (float bin, float sampleRate) const noexcept
{
    return ::binToFrequency (size, sampleRate, bin);
}

//==============================================================================
float frequencyToBin (int size, int binCount, float sampleRate, float frequency) noexcept
{
    if (binCount <= 0 || ! (sampleRate > 0.0f))
        return 0.0f;
    const float bin = frequency * (float) size / sampleRate;
    const float last = (float) (binCount - 1);
    if (! (bin > 0.0f)) // also NaN
        return 0.0f;
    return bin > last ? last : bin;
}

float binToFrequency (int size, float sampleRate, float bin) noexcept
{
    return size > 0 ? bin * sampleRate / (float) size : 0.0f;
}

float toFrequencyScale (int scaleType, float frequency) noexcept
{
    switch (scaleType)
    {
        case frequencyScaleLog: return std::log10 (std::max (frequency, 1e-6f));
        case frequencyScaleNote: return std::log2 (std::max (frequency, 1e-6f));
        case frequencyScaleMel: return frequency < 0.0f ? 0.0f : 2595.0f * std::log10 (1.0f + frequency / 700.0f);
        default: return frequency;
    }
}

float fromFrequencyScale (int scaleType, float value) noexcept
{
    switch (scaleType)
    {
        case frequencyScaleLog: return std::pow (10.0f, value);
        case frequencyScaleNote: return std::exp2 (value);
        case frequencyScaleMel: return 700.0f * (std::pow (10.0f, value / 2595.0f) - 1.0f);
        default: return value;
    }
}

float scaleFrequencyRange (PluginFrequencyRange range, int scaleType, float frequency) noexcept
{
    const float low = toFrequencyScale (scaleType, range.low);
    const float span = toFrequencyScale (scaleType, range.high) - low;
    if (! std::isfinite (span) || ! (span > 0.0f))
        return 0.0f;
    const float p = (toFrequencyScale (scaleType, frequency) - low) / span;
    if (p < 0.0f)
        return 0.0f;
    if (p > 1.0f)
        return 1.0f;
    return std::isnan (p) ? 0.0f : p;
}

float mapFrequencyRange (PluginFrequencyRange range, int scaleType, float position) noexcept
{
    const float low = toFrequencyScale (scaleType, range.low);
    const float span = toFrequencyScale (scaleType, range.high) - low;
    if (! std::isfinite (span) || ! (span > 0.0f))
        return range.low;
    const float t = std::isnan (position) ? 0.0f : std::clamp (position, 0.0f, 1.0f);
    const float f = fromFrequencyScale (scaleType, low + span * t);
    if (! (f >= range.low))
        return range.low;
    return f > range.high ? range.high : f;
}

PluginFrequencyRange getSpectrumFrequencyRange (float sampleRate) noexcept
{
    PluginFrequencyRange range { 10.0f, sampleRate * 0.5f * 0.98f };
    if (! std::isfinite (range.high) || ! (range.high > 10.0f))
        range.high = 21609.0f;
    return range;
}

void accumulateSpectrum (const PluginFFTAnalyzer& analyzer, float sum[], const float spectrum[]) noexcept
{
    const int n = analyzer.getBinCount();
    for (int i = 0; i < n; ++i)
        sum[i] += spectrum[i];
}

void subtractSpectrum (const PluginFFTAnalyzer& analyzer, float sum[], const float spectrum[]) noexcept
{
    const int n = analyzer.getBinCount();
    for (int i = 0; i < n; ++i)
    {
        float v = sum[i] - spectrum[i];
        if (v < 1e-6f)
            v = std::max (0.0f, v * 0.8912509f); // -1 dB per removal
        sum[i] = v;
    }
}
