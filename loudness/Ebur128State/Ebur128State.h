#pragma once

#include "LoudnessWeightingFilter/LoudnessWeightingFilter.h"
#include "PluginLevelConversions/PluginLevelConversions.h"
#include "PluginRunningStatistics/PluginRunningStatistics.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

// The meter core's codes, in a namespace of their own: libebur128's header, which tests include beside
// this one to compare readings, declares several of the same names globally.
namespace Ebur128
{
// Result codes of the meter-core operations.
enum
{
    EBUR128_OK = 0,
    EBUR128_ERROR_NO_MEMORY = 1, // allocation failed, or channel count / rate out of range
    EBUR128_ERROR_MODE = 2,      // the mode lacks the bits the query needs, or the window exceeds what is kept
    EBUR128_ERROR_CHANNEL = 3,   // channel index out of range, or dual mono on a state that is not mono
    EBUR128_NO_CHANGE = 4        // the requested setting equals the current one
};

// Mode bits; each value includes the bits it depends on.
enum
{
    EBUR128_MODE_MOMENTARY = 0x01,
    EBUR128_MODE_SHORT_TERM = 0x03,
    EBUR128_MODE_INTEGRATED = 0x05,
    EBUR128_MODE_LOUDNESS_RANGE = 0x0B,
    EBUR128_MODE_SAMPLE_PEAK = 0x11,
    EBUR128_MODE_TRUE_PEAK = 0x31,
    EBUR128_MODE_HISTOGRAM = 0x40
};

// Channel codes with a meaning of their own; every other code weighs like a front channel.
enum
{
    EBUR128_UNUSED = 0,
    EBUR128_LEFT = 1,
    EBUR128_RIGHT = 2,
    EBUR128_CENTER = 3,
    EBUR128_LEFT_SURROUND = 4,
    EBUR128_RIGHT_SURROUND = 5,
    EBUR128_DUAL_MONO = 6
};
} // namespace Ebur128

/**
    True-peak oversampler: a 49-tap Hann-windowed sinc split into `factor` polyphase subfilters
    (factor 4 below 96 kHz, 2 below 192 kHz; none from 192 kHz on). Taps of magnitude 1e-6 or less are
    dropped, so each phase multiplies only its non-zero taps (phase 0 of factor 4 is a pure delay).

    The delay line of each channel is kept as a contiguous history (the last `delay - 1` input samples
    followed by the current chunk), so every phase runs as a vectorisable loop over the chunk.

    Mono and stereo chunks are first screened in single precision, eight samples per vector on the
    interleaved input: only where an output could come within the screen's error bound of the peak that
    callers report (the larger of the true and the sample peak) are the outputs computed in double
    precision. The reported peaks are therefore exactly those of computing every output in double.
*/
struct Ebur128Interpolator
{
    struct Subfilter
    {
        unsigned count = 0;
        std::vector<unsigned> delayIndexes; // 0 = the current sample
        std::vector<double> coefficients;
    };

    unsigned factor = 0;
    unsigned taps = 49;
    unsigned channels = 0;
    unsigned delay = 0; // (taps + factor - 1) / factor
    std::vector<Subfilter> subfilters;
    std::vector<std::vector<double>> lines; // per channel: delay - 1 past samples, then up to maxFrames new ones
    uint64_t maxFrames = 0;
    std::vector<double> dense; // the filtering (not pure-delay) phases as rows of `delay` taps
    unsigned densePhases = 0;

    // The single-precision screen (mono and stereo only; `screenWidth` 0 otherwise).
    std::vector<float> screenLine;    // interleaved: delay - 1 past frames, then up to maxFrames new ones
    std::vector<float> screenTaps;    // the filtering phases as rows of `screenWidth` taps
    std::vector<float> screenMaxima;  // per screened vector of outputs, the largest |output| of each lane
    std::vector<double> exactColumns; // tap d of every filtering phase at d * 4, for the exact outputs
    std::vector<float> symmetricTaps; // factor 4: the screen's taps in the symmetric form (empty otherwise)
    unsigned screenWidth = 0;         // taps per row, trailing zero columns left out
    int unitDelay = -1;               // delay of the pure-delay phase, -1 when there is none
    double screenMargin = 0.0;        // bound of the screen's error, relative to the largest |input| or peak

    /** Returns null on allocation failure. */
    static std::unique_ptr<Ebur128Interpolator> create (unsigned factor, unsigned channels, uint64_t maxFrames);

    /** Forgets the history (silence before the next chunk). */
    void reset();

    /** Feeds `frames` interleaved samples (divided by `scale` on the way in) and raises peaks[c] to the
        largest |oversampled output| of each channel. Outputs no larger than max(peaks[c], known[c]) may be
        left out: callers report the larger of the two (`known` null: every output counts).
        frames <= maxFrames. */
    void processPeaks (const float* interleaved, uint64_t frames, double scale, double* peaks, const double* known);

private:
    void screenedPeaks (const float* interleaved, size_t frames, double scale, double* peaks, const double* known);
};

/**
    The BS.1770 / EBU R 128 meter core: one group of channels at one sample rate.

    A plain record with free-standing operations that return result codes and never throw. Momentary
    (400 ms), short-term (3 s), gated integrated loudness, loudness range (short-term blocks every
    100 ms), sample and true peak, under one of five weightings.

    The K-weighting keeps its BS.1770 gain (+0.69 dB at 1 kHz), so that with the BS.1770 offset (bs1770Offset) every
    K-weighted value is LUFS as BS.1770 and EBU R 128 define it (a full-scale 997 Hz sine on one channel
    reads -3.01 LUFS).

    Threading: no locks inside; a state is used by one thread at a time (its owner serialises access).
    Allocation: everything is sized at creation; addFrames() allocates nothing except block-queue storage
    in queue mode (histogram mode never allocates after creation).

    Histogram mode keeps, beside the block count of each 0.1 LU bin, the sum of the blocks' energies, so
    integrated loudness and loudness range use the blocks' own energies, not bin centres. Only blocks
    that share a bin with the relative gate, or with a range percentile, can then differ from queue
    mode: the gate takes or leaves such a bin as a whole (by its mean energy), and a percentile reads
    its bin's mean.
*/
struct Ebur128State
{
    struct Internal;

    int mode = 0;
    uint32_t channels = 0;
    uint64_t sampleRate = 0;
    int weighting = 0;
    uint32_t tag = 0;
    int unweighted = 0;
    std::unique_ptr<Internal> internal;

    Ebur128State();
    ~Ebur128State();

    // Creation, destruction and settings ------------------------------------------------------------
    /** historyBlockSize 0: no running-sum histories (the window queries read the ring). Without
        windowMaxima the state follows no window maximum (setMaximumWindows() takes only 0) and keeps
        no frame energies: for states whose windows are only ever read whole, such as the meter's
        unweighted ones, whose storage is then about half as large. */
    static Ebur128State* create (unsigned channels, uint64_t sampleRate, int mode, int historyBlockSize, int tag,
                                 bool windowMaxima = true);
    static void destroy (Ebur128State** state);
    static int setChannel (Ebur128State* st, unsigned index, int code);
    static int getChannel (const Ebur128State* st, unsigned index, int* code);
    /** Refuses (EBUR128_ERROR_MODE, nothing changed) a selector outside 0..4. */
    static int setWeighting (Ebur128State* st, int weighting);
    static int setUnweighted (Ebur128State* st, int flag);
    static int changeParameters (Ebur128State* st, unsigned channels, uint64_t sampleRate);
    static int setMaxHistory (Ebur128State* st, uint64_t historyMs);
    /** Forgets everything measured (filter states, windows, gating blocks, histograms, peaks), as
        create() left the state; the settings and the storage stay. Allocates nothing. */
    static int clear (Ebur128State* st);
    static void getVersion (int* major, int* minor, int* patch);

    // Feeding ------------------------------------------------------------------------------------------
    /** Every sample is divided by `scale`; a scale of 0 or NaN is refused with EBUR128_ERROR_MODE. */
    static int addFrames (Ebur128State* st, const float* frames, uint64_t frameCount, double scale);
    static int addFramesFloat (Ebur128State* st, const float* frames, uint64_t frameCount);

    // Loudness queries (LUFS; an energy of zero gives -inf) ---------------------------------------------
    static constexpr uint64_t defaultWindow = std::numeric_limits<uint64_t>::max();
    /** Sizes the running momentary and short-term histories for windows of these lengths in frames,
        so that later window queries of those lengths allocate nothing. Call it where window settings
        change, off the audio thread. A window longer than the ring is refused (the history is kept). */
    static int prepareWindowHistories (Ebur128State* st, uint64_t momentaryFrames, uint64_t shortTermFrames);
    static int loudnessMomentary (Ebur128State* st, double* out, uint64_t frames = defaultWindow);
    static int loudnessShortTerm (Ebur128State* st, double* out, uint64_t frames = defaultWindow);
    static int loudnessWindow (const Ebur128State* st, uint64_t frames, double* out);
    static int loudnessWindowMomentary (const Ebur128State* st, uint64_t frames, double* out);
    static int loudnessWindowShortTerm (const Ebur128State* st, uint64_t frames, double* out);
    static int loudnessGlobal (const Ebur128State* st, double* out);
    static int loudnessGlobalMultiple (const Ebur128State* const* states, size_t count, double* out);
    static int relativeThreshold (const Ebur128State* st, double* out);
    static int loudnessRange (const Ebur128State* st, double* out);
    static int loudnessRangeMultiple (const Ebur128State* const* states, size_t count, double* out);
    static uint64_t getBlockRevision (const Ebur128State* st);
    static void resyncHistories (Ebur128State* st);

    /** Mean weighted energy over the last `frames` frames, from `history` when given (its current running
        sums, whatever their length), else from the ring. EBUR128_ERROR_MODE when frames exceeds the ring. */
    static int blockEnergy (const Ebur128State* st, uint64_t frames, double* out, const PluginRunningStatistics* history);
    /** Largest momentary (short-term) loudness the window reached at any single frame: over the latest
        addFrames() call (the `prev` forms) or since creation. Tracked inside the filter stage, so the
        result does not depend on how the input was cut into calls. EBUR128_ERROR_MODE when the mode
        lacks the window's bits or the window is not tracked; -inf before any frame. */
    static int prevMomentaryMaximum (const Ebur128State* st, double* out);
    static int momentaryMaximum (const Ebur128State* st, double* out);
    static int prevShortTermMaximum (const Ebur128State* st, double* out);
    static int shortTermMaximum (const Ebur128State* st, double* out);
    /** The window lengths in frames whose maxima are tracked (400 ms, and 3 s when the mode has the
        short-term bit, at creation and after changeParameters). 0 stops tracking a window; a window longer
        than the ring, or any window of a state created without window maxima, is not tracked and gives
        EBUR128_ERROR_MODE. A changed window restarts its maxima. Allocates nothing; costs one pass over
        the window. */
    static int setMaximumWindows (Ebur128State* st, uint64_t momentaryFrames, uint64_t shortTermFrames);

    /** The running-sum histories, or null when the state was created without them. */
    static const PluginRunningStatistics* momentaryHistory (const Ebur128State* st);
    static const PluginRunningStatistics* shortTermHistory (const Ebur128State* st);

    // Peak queries (linear, relative to the scale) ------------------------------------------------------
    static int samplePeak (const Ebur128State* st, unsigned channel, double* out);
    static int prevSamplePeak (const Ebur128State* st, unsigned channel, double* out);
    static int maxPrevSamplePeak (const Ebur128State* st, double* out);
    static int truePeak (const Ebur128State* st, unsigned channel, double* out);
    static int prevTruePeak (const Ebur128State* st, unsigned channel, double* out);
    static int maxPrevTruePeak (const Ebur128State* st, double* out);

    // Introspection for callers and tests ---------------------------------------------------------------
    static uint64_t samplesIn100ms (const Ebur128State* st);
    static uint64_t ringFrames (const Ebur128State* st);
    /** The interpolation factor of the true-peak oversampler, 0 when there is none. */
    static unsigned truePeakFactor (const Ebur128State* st);
    static const LoudnessWeightingFilter* weightingFilter (const Ebur128State* st, int type);

    /** Energy of the centre of histogram bin i (0..999): loudness -69.95 + i / 10 LUFS. */
    static const std::array<double, 1000>& histogramEnergies();
    /** Bin boundaries 0..1000; entry 0 is the absolute gate of -70 LUFS. */
    static const std::array<double, 1001>& histogramBoundaries();
};
