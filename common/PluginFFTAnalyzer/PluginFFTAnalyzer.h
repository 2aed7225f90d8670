#pragma once

#include "PluginAlignedBuffer/PluginAlignedBuffer.h"

#include <fftw3.h>

/**
    Magnitude spectra and the real double-precision FFT engine behind them.

    analyze() windows one block of `size` samples, runs the forward real FFT and writes binCount
    magnitudes scaled so that a constant reads its value at DC and a bin-centred sinusoid its
    amplitude. The FIR contour filter uses the same object without a window, only as a transform
    engine: transformForward(), multiplySpectra(), transformInverse(), reorder() and getMagnitudes().

    Spectrum layout (size N doubles, "canonical order"): [0] real DC, [1] real Nyquist, then
    [2k], [2k+1] the real and imaginary parts of bin k for k = 1 .. N/2 - 1. The forward transform
    is unscaled; forward then inverse returns the input times N. The internal order that
    transformForward(), transformInverse() and multiplySpectra() use happens to be this same
    order, so reorder() is a copy; callers still call it where they need the canonical order, so
    the engine below may change without touching them.

    Threading: an analyser is used by one thread at a time (its owner serialises calls).
    prepare() and release() make and destroy FFTW plans under PluginFFTPlanner's mutex and may
    block; call them off the audio thread. Everything else allocates nothing, takes no lock and
    may run on the audio thread.
*/
class PluginFFTAnalyzer
{
public:
    enum WindowType
    {
        windowRect = 0,
        windowHann = 1,
        windowHamming = 2,
        windowBlackman = 3,
        windowKaiser = 4
    };

    static constexpr int minSize = 2;
    static constexpr int maxSize = 1 << 22;

    PluginFFTAnalyzer() = default;
    ~PluginFFTAnalyzer();
    PluginFFTAnalyzer (const PluginFFTAnalyzer&) = delete;
    PluginFFTAnalyzer& operator= (const PluginFFTAnalyzer&) = delete;

    /** (Re)initialises for `size` points (a power of two; the spectrum display uses 128 .. 65536)
        and the window type (0 Rect, 1 Hann, 2 Hamming, 3 Blackman, 4 Kaiser with kaiserBeta;
        any other value is treated as Rect). Frees everything first. Returns false, leaving the
        analyser unprepared, when the size is not a power of two in [minSize, maxSize] or memory
        or a plan cannot be had. */
    bool prepare (int size, int windowType, double kaiserBeta = 0.0);
    void release();
    bool isPrepared() const noexcept { return forwardPlan != nullptr; }

    /** Reads `size` samples, writes binCount normalised magnitudes. input and output may be the
        same array (it must then hold max(size, binCount) floats). Does nothing when unprepared. */
    void analyze (const float input[], float output[]);

    /** binCount magnitudes of a canonical-order spectrum. normalise compensates the window's
        coherent gain (1/windowSum at DC and Nyquist, 2/windowSum between); without it the values
        are the plain moduli |X_k|. */
    void getMagnitudes (const double spectrum[], float output[], bool normalise) const noexcept;

    /** Internal order to canonical order; input and output are different arrays of size doubles. */
    void reorder (const double input[], double output[]) const noexcept;

    /** Unscaled forward real transform of `size` samples into a spectrum of `size` doubles
        (internal order). input and output may be the same array. */
    void transformForward (const double input[], double output[]) noexcept;
    /** Unscaled inverse of transformForward: `size` doubles of spectrum to `size` samples.
        input and output may be the same array. */
    void transformInverse (const double input[], double output[]) noexcept;

    /** ab = a * b * scale bin by bin for two internal-order spectra; ab is overwritten, not
        accumulated into, and may be the same array as a or b. */
    void multiplySpectra (const double a[], const double b[], double ab[], float scale) const noexcept;

    float frequencyToBin (float frequency, float sampleRate) const noexcept;
    float binToFrequency (float bin, float sampleRate) const noexcept;

    int getSize() const noexcept { return size; }
    int getPaddedSize() const noexcept { return paddedSize; }
    int getBinCount() const noexcept { return binCount; }
    double getKaiserBeta() const noexcept { return kaiserBeta; }
    double getWindowSum() const noexcept { return windowSum; }
    /** The analysis window (size values), or nullptr for the rectangular window. */
    const double* getWindow() const noexcept { return window.isEmpty() ? nullptr : window.get(); }

private:
    void forwardToCanonical (const double* alignedInput, double* output) noexcept;

    fftw_plan forwardPlan = nullptr; // real -> complex, work -> scratch
    fftw_plan inversePlan = nullptr; // complex -> real, scratch -> work
    int size = 0;
    int paddedSize = 0; // size rounded up to 32: length of work
    int binCount = 0;   // size / 2 + 1
    double kaiserBeta = 0.0;
    double windowSum = 0.0; // size for Rect, otherwise the sum of the window values
    PluginAlignedBuffer<double> window;
    PluginAlignedBuffer<double> work;    // transform input, and the spectrum analyze() reads
    PluginAlignedBuffer<double> scratch; // FFTW's complex half spectrum: size + 2 doubles
};

/** The frequency range {low, high} of a scaled frequency axis, in Hz. */
struct PluginFrequencyRange
{
    float low = 0.0f;
    float high = 0.0f;
};

/** Frequency scales of the spectrum display ("fftScaleTypeV2"). */
enum PluginFrequencyScale
{
    frequencyScaleLinear = 0,
    frequencyScaleLog = 1,
    frequencyScaleNote = 2,
    frequencyScaleMel = 3
};

/** The fractional bin of a frequency, clamped to [0, binCount - 1]. */
float frequencyToBin (int size, int binCount, float sampleRate, float frequency) noexcept;
float binToFrequency (int size, float sampleRate, float bin) noexcept;

/** Linear: f; Log: log10(max(f, 1e-6)); Note: log2(max(f, 1e-6)); Mel: 2595 log10(1 + f/700), 0 below 0 Hz.
    Unknown scale types are linear. Single precision throughout. */
float toFrequencyScale (int scaleType, float frequency) noexcept;
float fromFrequencyScale (int scaleType, float value) noexcept;

/** Position of a frequency within the range on the scale, in [0, 1]; 0 for an empty range. */
float scaleFrequencyRange (PluginFrequencyRange range, int scaleType, float frequency) noexcept;
/** The frequency at a position (clamped to [0, 1]) of the range on the scale, within the range. */
float mapFrequencyRange (PluginFrequencyRange range, int scaleType, float position) noexcept;

/** What the spectrum display shows: {10 Hz, 0.49 x sampleRate}, or {10, 21609} when that is unusable. */
PluginFrequencyRange getSpectrumFrequencyRange (float sampleRate) noexcept;

/** sum += spectrum over the analyser's binCount values. */
void accumulateSpectrum (const PluginFFTAnalyzer& analyzer, float sum[], const float spectrum[]) noexcept;
/** sum -= spectrum, then residue below 1e-6 (also negative rounding residue) decays by -1 dB towards
    0, so a running sum that lost all its spectra returns to exactly 0 instead of carrying noise. */
void subtractSpectrum (const PluginFFTAnalyzer& analyzer, float sum[], const float spectrum[]) noexcept;
