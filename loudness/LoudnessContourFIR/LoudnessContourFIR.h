#pragma once

#include "LoudnessContour/LoudnessContour.h"
#include "PluginAlignedBuffer/PluginAlignedBuffer.h"
#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"
#include "PluginMinimumPhase/PluginMinimumPhase.h"

#include <array>
#include <atomic>
#include <vector>

/**
    The FIR contour filter: linear-phase FIR filters taken from the compiled-in table, interpolated between
    phon levels, optionally turned minimum phase, and applied by FFT convolution with crossfaded updates.

    This file holds the part that every prepare runs first: loading the table filters for the host rate.
    loadFilters() picks the table row of the host rate, expands each stored half filter to its full
    symmetric form, resamples the 192 kHz row to any rate that has no row of its own, pads every filter to
    one common odd length n with a common centre (so switching types never moves the delay), and sizes the
    FFT (N, the smallest power of two of at least 2n) for the convolution. The work runs as 78 load tasks
    (one per type, level and variant) and 10 install tasks in parallel; prepare() waits for all of them.
    The per-channel convolution, filter design, smoothing and crossfade build on these sets and are added
    to this class together with its processing; until then the interleaved entries are the only
    processing entries it overrides.

    Threading: prepare(), loadFilters() and releaseFilters() run on the preparing thread under the engine's
    processing mutex and allocate; the load and install tasks each write only their own elements of
    vectors sized before they start, and the only value they share, the longest filter length, is atomic.
    The contour states are read-only once loadFilters() has returned.
*/
class LoudnessContourFIR : public LoudnessContour
{
public:
    /** The filters of one contour type as the load tasks deliver them; lives only during loading. */
    struct ContourCache
    {
        std::vector<std::vector<double>> filtersV0, filtersV1;  // per level, full length, at the host rate
        std::vector<float> gainsV0, gainsV1;                    // per level, the level offset in dB
    };

    /** The filters of one contour type ready for design: each an aligned buffer of N doubles holding the
        filter with its centre tap on index (n - 1) / 2, zeros elsewhere. */
    struct ContourState
    {
        std::vector<PluginAlignedBuffer<double>> filtersV0, filtersV1;  // per level
        std::vector<double> gainsV0, gainsV1;                          // per level, dB

        int getLevelCount() const noexcept { return static_cast<int> (filtersV0.size()); }
    };

    static constexpr int contourStateCount = 10;
    /** The state after the nine types: a unit impulse at the common centre, gain 0 dB. */
    static constexpr int identityState = 9;
    static constexpr int levelCount = 11;  // 20 .. 120 phon in steps of 10

    /** Phase modes of the int parameter "phaseMode". */
    enum PhaseMode
    {
        phaseMinimum = 0,
        phaseLinear = 1
    };

    LoudnessContourFIR();
    ~LoudnessContourFIR() override;

    /** Interleaved audio is not the FIR's business: these leave the output as it was. */
    void processInterleaved (const float* in, float* out, int frames, double scale) override;
    void processInterleaved (const float* in, double* out, int frames, double scale) override;
    void processInterleaved (const double* in, float* out, int frames, double scale) override;
    void processInterleaved (const double* in, double* out, int frames, double scale) override;

    /** With channels: takes the phase mode, loads the filters and sets latency ((n - 1) / 2 in linear phase, 0 in
        minimum phase), hop and responseSize (N / 2 + 1). Throws what loadFilters() throws. */
    void prepare() override;
    /** Frees the contour states, the FFT and the minimum-phase objects; n = N = 0. */
    void releaseFilters() override;

    /** Fills the ten contour states, n and N from the table for sampleRate and prepares the FFT and the
        minimum-phase objects. Replaces what was loaded before. Throws std::invalid_argument for a rate
        that is not finite or outside 1 kHz .. 1 MHz, std::bad_alloc when memory is short and
        std::runtime_error when the resampler or the FFT cannot be set up; after a throw nothing is
        loaded (n = N = 0). */
    void loadFilters();

    /** One load task: expands the table filter of (type, variant, level) for tableRate, resamples it
        to sampleRate when the two differ by more than 0.001 Hz, stores filter and level offset in the
        cache and raises maxLength to the filter's length. A missing table entry stores an empty filter
        and gain 0. */
    void loadTableFilter (ContourCache& cache, int type, int variant, int level, double tableRate, std::atomic<int>& maxLength) const;

    /** One install task: copies the cached filters of one type, centred, into aligned buffers of N doubles. */
    void installContourState (const ContourCache& cache, ContourState& state, int levels) const;

    /** Resamples the full taps of a table filter from tableRate to hostRate (libsoxr, very high quality,
        linear phase). The result has ceil(taps x hostRate / tableRate) samples, sample 0 at the time of
        input tap 0 (the resampler's delay removed), and is scaled by tableRate / hostRate so that the
        filter's gain does not change with the rate. */
    static std::vector<double> resampleTableFilter (const std::vector<double>& taps, double tableRate, double hostRate);

    /** The table row rate used for a host rate: 22050, 32000, 44100 or 48000 within 0.001 Hz, else 192000. */
    static double getTableRate (double hostRate) noexcept;

    /** Levels per contour type: 11 for the level-dependent types, else 1. */
    static int getLevelCount (int type) noexcept;

    int getFilterLength() const noexcept { return filterLength; }
    int getFFTSize() const noexcept { return fftSize; }
    int getTailLength() const noexcept { return tailLength; }
    int getHop() const noexcept { return hop; }
    int getPhaseMode() const noexcept { return phaseMode; }
    /** State 0..8 for the types, identityState for the identity; null outside. */
    const ContourState* getContourState (int index) const noexcept;

protected:
    // Written by prepare() and loadFilters() on the preparing thread; read-only while audio runs.
    PluginFFTAnalyzer fft;
    PluginMinimumPhase minimumPhase;
    int phaseMode = phaseLinear;
    std::array<ContourState, contourStateCount> contourStates;
    int fftSize = 0;       // N
    int filterLength = 0;  // n, odd
    int tailLength = 0;    // n - 1
    int hop = 0;           // N - (n - 1): the longest chunk one FFT convolves

private:
    void clearContourStates() noexcept;
};
