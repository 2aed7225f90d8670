#pragma once

#include "PluginAlignedBuffer/PluginAlignedBuffer.h"
#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"

/**
    Overlap-add FFT convolution of audio with an FIR filter of n taps.

    The convolver owns the FFT engine (fftSize N, a power of two of at least n) and three work
    buffers of N doubles. Each filter lives in a ConvolverSlot: the filter's N-point spectrum and
    the tail ring of n - 1 samples that carries each chunk's overhang into the following samples.
    A filter owner (the FIR contour keeps two slots per channel and crossfades between them) may
    hold any number of slots for one convolver; slots of one convolver share its work buffers, so
    calls on one convolver never run in parallel.

    convolve() cuts a block into chunks of at most hop = N - (n - 1) samples so that each chunk's
    circular convolution equals the linear one; the sum of the chunks and the carried tail is the
    exact FIR output, whatever the block sizes, including blocks longer than the hop. Every call
    with a positive count transforms at least once; a count of 0 or less does nothing.

    Threading: prepare(), release() and prepareSlot() allocate and make FFT plans: call them off
    the audio thread. setFilter(), resetSlot(), copyTail() and convolve() allocate nothing, take no
    lock and run with denormals flushed, so they are fit for the audio thread.
*/
class PluginOverlapAddConvolver
{
public:
    struct ConvolverSlot
    {
        PluginAlignedBuffer<double> tail;     // n - 1 samples of overlap, used as a ring
        int tailPosition = 0;                 // ring index of the next output sample's overlap
        PluginAlignedBuffer<double> spectrum; // the filter's N-point spectrum, internal order
    };

    PluginOverlapAddConvolver() = default;
    PluginOverlapAddConvolver (const PluginOverlapAddConvolver&) = delete;
    PluginOverlapAddConvolver& operator= (const PluginOverlapAddConvolver&) = delete;

    /** Prepares for filters of filterLength taps. fftSize 0 picks the smallest power of two of at
        least 2 x filterLength; an explicit fftSize must be a power of two of at least filterLength.
        Returns false (and holds nothing) for unusable sizes or when memory or plans are not to be had. */
    bool prepare (int filterLength, int fftSize = 0);
    void release();
    bool isPrepared() const noexcept { return fft.isPrepared(); }

    /** Sizes a slot for this convolver: a zero tail at position 0 and a zero spectrum (a filter
        that outputs silence). Returns false when memory is not available. */
    bool prepareSlot (ConvolverSlot& slot) const;
    /** Forgets a slot's overlap (tail zeroed, position 0); the filter stays. */
    void resetSlot (ConvolverSlot& slot) const noexcept;
    /** Makes `to` continue exactly where `from` would: same overlap, same position. */
    void copyTail (const ConvolverSlot& from, ConvolverSlot& to) const noexcept;
    /** Transforms count taps (at most filterLength; zero-padded to N) into the slot's spectrum. */
    void setFilter (ConvolverSlot& slot, const double taps[], int count) noexcept;

    /** Filters count samples of in / scale into out (out may be null: the slot's overlap still
        advances as if the output had been taken). in and out may be the same array. */
    void convolve (ConvolverSlot& slot, const float in[], float out[], int count, double scale = 1.0) noexcept;
    void convolve (ConvolverSlot& slot, const float in[], double out[], int count, double scale = 1.0) noexcept;
    void convolve (ConvolverSlot& slot, const double in[], float out[], int count, double scale = 1.0) noexcept;
    void convolve (ConvolverSlot& slot, const double in[], double out[], int count, double scale = 1.0) noexcept;

    /** The FFT engine, for owners that build filter spectra themselves (same size and order). */
    PluginFFTAnalyzer& getFFT() noexcept { return fft; }

    int getFilterLength() const noexcept { return filterLength; }
    int getFFTSize() const noexcept { return fftSize; }
    int getTailLength() const noexcept { return filterLength > 0 ? filterLength - 1 : 0; }
    /** The longest chunk one FFT convolves exactly. */
    int getHop() const noexcept { return hop; }

private:
    template <typename In, typename Out>
    void convolveBlock (ConvolverSlot& slot, const In* in, Out* out, int count, double scale) noexcept;

    PluginFFTAnalyzer fft;
    int filterLength = 0; // n
    int fftSize = 0;      // N
    int hop = 0;          // N - (n - 1)
    PluginAlignedBuffer<double> blockTime;
    PluginAlignedBuffer<double> blockSpectrum;
    PluginAlignedBuffer<double> productSpectrum;
};
