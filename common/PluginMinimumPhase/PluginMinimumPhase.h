#pragma once

#include "PluginAlignedBuffer/PluginAlignedBuffer.h"

#include <fftw3.h>

/**
    Turns a (linear-phase) FIR filter into the minimum-phase filter with the same magnitude response,
    by the real-cepstrum method: the log magnitude is transformed to the cepstrum, folded onto its
    causal half and exponentiated back. The transforms are single-precision real DFTs of
    M = 2^ceil(log2(4 (n - 1))) points: zero padding to four times the filter's span keeps the
    cepstrum's time aliasing small. For the contour filters, whose span is often a power of two (4096 at
    48 kHz), twice that size changes no tap by more than single-precision rounding (measured: 1e-10 of the
    largest tap in double precision) at about twice the cost, so the span rather than the tap count sets M.
    Only the first n taps of the M-point result are kept, and the filter is rescaled so that its
    magnitude at a reference frequency is exactly what it was.

    Each M-point transform is computed as two real FFTs of M / 2 points (the even and the odd samples)
    joined by one pass of twiddle factors, and each of those as FFTW's complex FFT of M / 4 points with one
    pass that pairs bin k with bin M / 4 - k: the same DFT up to rounding, at about a third of the time of
    FFTW's estimated real plan for M points, whose working set no longer fits the caches well.

    Threading: prepare() and release() allocate and make FFT plans under PluginFFTPlanner's mutex:
    call them off the audio thread. design() and magnitudeAt() allocate nothing and take no lock;
    design() uses the object's buffers, so one object serves one thread at a time.
*/
class PluginMinimumPhase
{
public:
    PluginMinimumPhase() = default;
    ~PluginMinimumPhase();
    PluginMinimumPhase (const PluginMinimumPhase&) = delete;
    PluginMinimumPhase& operator= (const PluginMinimumPhase&) = delete;

    /** Prepares for filters of up to `length` taps. Returns false (and holds nothing) when the length
        is not positive or too long, or memory or plans are not to be had. */
    bool prepare (int length);
    void release();
    bool isPrepared() const noexcept { return forwardPlan != nullptr; }

    /** |sum_k h[k] e^(-i w k)| with w = 2 pi frequency / rate; 0 when count < 1 or rate <= 0. */
    static double magnitudeAt (const double taps[], int count, double rate, double frequency) noexcept;

    /** Replaces taps[0 .. count-1] by their minimum-phase counterpart with the same magnitude at
        `frequency`. count is clipped to the prepared length; does nothing when unprepared. */
    void design (double taps[], int count, double rate, double frequency) noexcept;

    /** Fixes the reference frequency for designFromMagnitude(): a table of e^(-i w k) for the prepared
        length, so the magnitude there costs a dot product. Allocates: call off the audio thread. */
    bool setReference (double rate, double frequency);
    /** |sum_k h[k] e^(-i w k)| at the reference frequency through the table; 0 without one. */
    double referenceMagnitude (const double taps[], int count) const noexcept;

    /** The same design as design(), started from the magnitude response instead of the taps: magnitude
        holds |H| at the getFFTSize() / 2 + 1 bins of an M-point transform of the taps, and m0 the magnitude
        at the reference frequency that the result keeps (setReference() must have been called). An owner
        that knows the magnitudes (a mix of filters with one common centre has the mixed zero-phase
        amplitudes) saves the first transform. Writes count taps (clipped to the prepared length). */
    void designFromMagnitude (const float magnitude[], double m0, double taps[], int count) noexcept;

    int getLength() const noexcept { return length; }
    int getFFTSize() const noexcept { return fftSize; }

private:
    // From the log magnitude, split into the spectra of its inverse transform's even and odd samples
    // (evenSpectrum, oddSpectrum): cepstrum, fold, exponential, back to count taps. vectorised: the array
    // forms of exp, sin and cos (designFromMagnitude()), else the library's (design()).
    void minimumPhaseFromLogMagnitude (double taps[], int count, bool vectorised) noexcept;
    // The M-point DFT of the signal whose even samples are in evenTime and odd samples in oddTime, bins
    // 0 .. M / 2 into workRe and workIm.
    void forwardTransform() noexcept;
    // The M / 2-point inverse transforms of evenSpectrum and oddSpectrum into evenTime and oddTime: the
    // even and odd samples of the M-point inverse DFT whose spectrum they split.
    void inverseHalves() noexcept;

    // The M / 2-point real DFT of time into bins 0 .. M / 4 of spectrum, and its unnormalised inverse.
    void realForward (const float* time, float* spectrum) noexcept;
    void realInverse (const float* spectrum, float* time) noexcept;

    fftwf_plan forwardPlan = nullptr;                        // M / 4 complex values, forward (the real transform's core)
    fftwf_plan inversePlan = nullptr;                        // M / 4 complex values, backward
    int length = 0;                                          // n
    int fftSize = 0;                                         // M
    PluginAlignedBuffer<float> evenTime, oddTime;            // M / 2 samples each
    PluginAlignedBuffer<float> evenSpectrum, oddSpectrum;    // M / 4 + 1 complex values each
    PluginAlignedBuffer<float> twiddleRe, twiddleIm;         // e^(-2 pi i k / M), k = 0 .. M / 4
    PluginAlignedBuffer<double> rotorCos, rotorSin;          // e^(-i w k) at the reference frequency, k < n
    PluginAlignedBuffer<float> workRe, workIm;               // M / 2 + 1 each: one half spectrum
    PluginAlignedBuffer<float> packed;                       // M / 4 complex values between the passes and FFTW
    PluginAlignedBuffer<float> realTwiddleRe, realTwiddleIm; // (cos, cos), (-sin, sin) of -2 pi k / (M / 2), k <= M / 4
};
