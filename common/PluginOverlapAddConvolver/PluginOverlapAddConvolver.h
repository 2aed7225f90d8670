#pragma once

#include "PluginAlignedBuffer/PluginAlignedBuffer.h"

#include <cstdint>

/**
    Zero-latency FFT convolution of audio with an FIR filter of n taps, uniformly partitioned.

    The filter is cut into K partitions of P taps (P a power of two, K = ceil((n - 1) / P), the last one
    taking up to P + 1 taps); each partition is kept as the spectrum of a 2P-point transform. The input runs through a Stream: the time window of the
    previous whole block of P samples and the current block as far as it has arrived, and the spectra of
    the last K - 1 whole blocks (a frequency-domain delay line). The output of the current block is
    IFFT(sum over k of X[b - k] H[k]), overlap-save: the partitions k >= 1 only see whole earlier blocks, so
    their sum is formed once per block and filter; each call then transforms the current (partial) block,
    adds its product with the first partition and transforms back. Every output sample depends only on
    inputs up to its own, whatever the call sizes, so the result is the exact FIR output (up to rounding)
    with no latency beyond the filter's own.

    A block of b samples costs about b / P + 1 transform pairs of 2P points and K - 1 spectral products
    per filter and whole block: for the 48 kHz contour filter (4097 taps, P = 1024, K = 4) a quarter of the work of
    one 16384-point transform pair per call.

    Streams and Filters are separate so that one input history serves several filters: a crossfade
    runs the old and the new filter on the same stream, and a newly set filter continues exactly as if it
    had always been running (its spectra meet the input spectra already in the delay line), with no
    priming pass. A ConvolverSlot bundles one of each for a single filter.

    The fftSize passed to prepare() is the size of one whole-filter transform (a power of two of at
    least n): getFFTSize() and getHop() (the longest chunk such a transform convolves, N - (n - 1)) report
    it for owners that size their own spectra by it; the convolution itself uses 2P-point transforms.

    Precision: Real is the type of the transforms, spectra and histories. In double precision the result
    equals the direct FIR sum to about 1e-13 of the signal; in single precision (fftwf) to about 1e-7
    (-140 dB), at about half the time and memory: below what a float audio path carries.

    Threading: prepare(), release() and the prepare* calls allocate and make FFT plans (under
    PluginFFTPlanner's mutex): call them off the audio thread. setFilter(), the reset and copy calls and
    convolve() allocate nothing, take no lock and run with denormals flushed. Calls on one convolver share
    its work buffers, so they never run in parallel.
*/
template <typename Real>
class PluginPartitionedConvolver
{
public:
    /** One input stream (a channel). */
    struct Stream
    {
        PluginAlignedBuffer<Real> tail;    // 2P samples: the previous whole block, then the current one
        PluginAlignedBuffer<Real> history; // spectra of the last K - 1 whole blocks, a ring
        int tailPosition = 0;              // samples of the current block received
        int newest = 0;                    // ring index of the newest whole block's spectrum
        std::int64_t blocks = 0;           // whole blocks received since the last reset
    };

    /** One filter: its partition spectra and the sum the older partitions give for a stream's current block. */
    struct Filter
    {
        PluginAlignedBuffer<Real> spectrum; // K partitions of 2 x stride values, each P + 1 interleaved complex bins
        PluginAlignedBuffer<Real> older;    // 2 x stride values: P + 1 interleaved complex bins
        std::int64_t olderBlock = -1;       // the stream block `older` was formed for; -1: none
    };

    /** A stream with its own filter. */
    struct ConvolverSlot : Stream, Filter
    {
    };

    PluginPartitionedConvolver() = default;
    ~PluginPartitionedConvolver();
    PluginPartitionedConvolver (const PluginPartitionedConvolver&) = delete;
    PluginPartitionedConvolver& operator= (const PluginPartitionedConvolver&) = delete;

    /** Prepares for filters of filterLength taps. fftSize 0 picks the smallest power of two of at least
        2 x filterLength; an explicit fftSize must be a power of two of at least filterLength.
        partitionSize 0 picks one for the length (a power of two); an explicit one must be a power of two.
        Returns false (and holds nothing) for unusable sizes or when memory or plans are not to be had. */
    bool prepare (int filterLength, int fftSize = 0, int partitionSize = 0);
    void release();
    bool isPrepared() const noexcept { return forwardPlan != nullptr; }

    /** The partition size prepare() picks for a filter length when none is given. */
    static int choosePartitionSize (int filterLength) noexcept;

    /** Size streams and filters for this convolver: a silent history, a zero filter (silence out). They
        return false when memory is not available. */
    bool prepareStream (Stream& stream) const;
    bool prepareFilter (Filter& filter) const;
    bool prepareSlot (ConvolverSlot& slot) const;

    /** Forgets a stream's input (as if it had heard only silence); filters stay. */
    void resetStream (Stream& stream) const noexcept;
    void resetSlot (ConvolverSlot& slot) const noexcept;
    /** Makes `to` continue exactly where `from` would: the same input history. */
    void copyTail (const ConvolverSlot& from, ConvolverSlot& to) const noexcept;

    /** Transforms count taps (at most filterLength) into the filter's partition spectra. */
    void setFilter (Filter& filter, const double taps[], int count) noexcept;
    /** Transforms count taps into getFilterSpectrumSize() values of partition spectra, for an owner that
        keeps a designed filter before it copies it into filters. */
    void transformFilter (const double taps[], int count, Real* spectrum) noexcept;
    /** Makes `to` the same filter as `from` (a copy of the spectra). */
    void copyFilter (const Filter& from, Filter& to) const noexcept;

    /** Filters count samples of in / scale into out (out may be null: the input still enters the
        history). in and out may be the same array. */
    void convolve (ConvolverSlot& slot, const float in[], float out[], int count, double scale = 1.0) noexcept;
    void convolve (ConvolverSlot& slot, const float in[], double out[], int count, double scale = 1.0) noexcept;
    void convolve (ConvolverSlot& slot, const double in[], float out[], int count, double scale = 1.0) noexcept;
    void convolve (ConvolverSlot& slot, const double in[], double out[], int count, double scale = 1.0) noexcept;

    /** Feeds count samples of in / scale to the stream and writes the output of `first` into firstOut and,
        when `second` is given, that of `second` into secondOut (both from the same input). Either output
        may be null. */
    template <typename In, typename Out>
    void convolve (Stream& stream, Filter& first, Out* firstOut, Filter* second, double* secondOut, const In* in, int count,
                   double scale) noexcept;

    int getFilterLength() const noexcept { return filterLength; }
    int getFFTSize() const noexcept { return fftSize; }
    int getTailLength() const noexcept { return filterLength > 0 ? filterLength - 1 : 0; }
    /** The longest chunk one whole-filter transform of getFFTSize() points convolves. */
    int getHop() const noexcept { return hop; }
    int getPartitionSize() const noexcept { return partitionSize; }
    int getPartitionCount() const noexcept { return partitions; }
    /** Half the doubles per partition spectrum (P + 1 interleaved complex bins, padded to 2 x stride
        doubles); a filter holds K of them. */
    int getSpectrumStride() const noexcept { return stride; }
    std::size_t getFilterSpectrumSize() const noexcept { return static_cast<std::size_t> (partitions) * 2 * static_cast<std::size_t> (stride); }

private:
    void transformPartitions (const double taps[], int count, Real* spectrum) noexcept;

    int filterLength = 0;  // n
    int fftSize = 0;       // N, for owners
    int hop = 0;           // N - (n - 1)
    int partitionSize = 0; // P
    int partitions = 0;    // K
    int stride = 0;        // >= P + 1, a multiple of 8: rows of 2 x stride values stay 64-byte aligned

    void* forwardPlan = nullptr;       // fftw_plan or fftwf_plan, 2P real -> P + 1 interleaved complex
    void* inversePlan = nullptr;       // fftw_plan or fftwf_plan, P + 1 interleaved complex -> 2P real
    PluginAlignedBuffer<Real> time;    // 2P
    PluginAlignedBuffer<Real> current; // the current block's spectrum
    PluginAlignedBuffer<Real> product; // the spectrum of one output
};

/** The double-precision convolver. */
using PluginOverlapAddConvolver = PluginPartitionedConvolver<double>;
/** The single-precision convolver. */
using PluginOverlapAddConvolverFloat = PluginPartitionedConvolver<float>;
