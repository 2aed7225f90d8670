#include "Ebur128State/Ebur128State.h"
#include "PluginAlignedBuffer/PluginAlignedBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// The core's own codes, used throughout this file. The product never includes libebur128, so the names
// cannot meet that library's in a batch of the unity build.
using namespace Ebur128;

namespace
{
constexpr uint64_t maxChannels = 64;
constexpr uint64_t minRate = 16;
constexpr uint64_t maxRate = 2822400;
constexpr double relativeGateFactor = 0.1; // -10 LU
constexpr double rangeGateFactor = 0.01;   // -20 LU
constexpr size_t hopHistory = 30;          // 100 ms hops kept: one short-term block
constexpr size_t gatingHops = 4;           // 100 ms hops per gating block
constexpr size_t accumulatorLanesPerChannel = 4;

bool hasMode (int mode, int bits)
{
    return (mode & bits) == bits;
}

double channelWeight (int code)
{
    switch (code)
    {
        case 4:
        case 5:
        case 9:
        case 10:
        case 11:
        case 12: return 1.41;
        case EBUR128_DUAL_MONO: return 2.0;
        default: return 1.0;
    }
}

/** Flushes subnormals to zero for the lifetime of the object (x86 MXCSR FTZ and DAZ). */
class ScopedFlushDenormals
{
public:
#if defined(__SSE2__)
    ScopedFlushDenormals() : saved (_mm_getcsr())
    {
        _mm_setcsr (saved | 0x8040u);
    }
    ~ScopedFlushDenormals() { _mm_setcsr (saved); }

private:
    unsigned saved;
#endif
};

/**
    FIFO of block energies with an optional limit. Storage grows by doubling while the queue is below its
    limit (so over a whole programme it reallocates only a few dozen times) and is reused as a ring once
    the limit is reached.
*/
class BlockQueue
{
public:
    uint64_t size() const { return count; }
    uint64_t getLimit() const { return limit; }
    void setLimit (uint64_t newLimit) { limit = newLimit; }

    /** False when storage could not grow; the queue is then unchanged. */
    bool push (double energy)
    {
        if (limit == 0)
            return true;
        while (count >= limit)
            popFront(); // at the limit the oldest block makes room; storage is reused, not grown
        if (count == storage.size())
        {
            try
            {
                const size_t grown = std::max<size_t> (64, storage.size() * 2);
                std::vector<double> bigger (grown);
                for (uint64_t i = 0; i < count; ++i)
                    bigger[i] = at (i);
                storage.swap (bigger);
                head = 0;
            }
            catch (const std::bad_alloc&)
            {
                return false;
            }
        }
        storage[(head + count) % storage.size()] = energy;
        ++count;
        return true;
    }

    void popFront()
    {
        if (count == 0)
            return;
        head = (head + 1) % storage.size();
        --count;
    }

    double at (uint64_t i) const { return storage[(head + i) % storage.size()]; }

    /** Empty, keeping the storage and the limit. */
    void clear() noexcept
    {
        head = 0;
        count = 0;
    }

    template <typename F>
    void forEach (F&& f) const
    {
        for (uint64_t i = 0; i < count; ++i)
            f (at (i));
    }

private:
    std::vector<double> storage;
    uint64_t head = 0;
    uint64_t count = 0;
    uint64_t limit = std::numeric_limits<uint64_t>::max();
};

// Largest |x| per channel of an interleaved chunk, into peaks[c]; NaN never wins. Lane l of the
// accumulators takes the values of channel l mod channels, so any channel count that divides the lane
// count runs eight values at a time.
// Not under ThreadSanitizer: the loader runs the picker before the sanitizer's runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__)
__attribute__ ((target_clones ("avx2", "default")))
#endif
void
chunkSamplePeaks (const float* in, size_t frames, unsigned channels, float* peaks)
{
    typedef float Floats8 __attribute__ ((vector_size (32)));
    constexpr size_t maxLanes = 64;
    const size_t lanesPerChannel = std::max<size_t> (1, 16 / channels);
    const size_t laneCount = 8 % channels == 0 ? 8 : channels * lanesPerChannel;
    if (laneCount > maxLanes)
    {
        for (size_t i = 0; i < frames; ++i)
            for (unsigned c = 0; c < channels; ++c)
            {
                const float v = std::fabs (in[i * channels + c]);
                peaks[c] = peaks[c] < v ? v : peaks[c];
            }
        return;
    }
    float lanes[maxLanes] = {};
    const size_t total = frames * channels;
    size_t j = 0;
    if (laneCount == 8)
    {
        Floats8 m {};
        for (; j + 8 <= total; j += 8)
        {
            Floats8 v;
            std::memcpy (&v, in + j, sizeof (v));
            v = v < 0.0f ? -v : v;
            m = m < v ? v : m;
        }
        std::memcpy (lanes, &m, sizeof (m));
    }
    else
        for (; j + laneCount <= total; j += laneCount)
            for (size_t l = 0; l < laneCount; ++l)
            {
                const float v = std::fabs (in[j + l]);
                lanes[l] = lanes[l] < v ? v : lanes[l];
            }
    for (size_t l = 0; j < total; ++j, ++l)
    {
        const float v = std::fabs (in[j]);
        lanes[l] = lanes[l] < v ? v : lanes[l];
    }
    for (size_t l = 0; l < laneCount; ++l)
    {
        const unsigned c = (unsigned) (l % channels);
        peaks[c] = peaks[c] < lanes[l] ? lanes[l] : peaks[c];
    }
}

uint64_t ringFramesFor (uint64_t rate, uint64_t windowMs, uint64_t samplesIn100ms)
{
    uint64_t frames = rate * windowMs / 1000;
    if (frames % samplesIn100ms != 0)
        frames = (frames / samplesIn100ms + 1) * samplesIn100ms;
    // At very low rates samplesIn100ms is rounded up, and the window rounded to whole hops could come out
    // shorter than the blocks it must hold (16 Hz: 6 frames for 400 ms against 4 hops of 2 frames).
    return std::max (frames, windowMs / 100 * samplesIn100ms);
}

std::vector<int> defaultChannelCodes (unsigned channels)
{
    std::vector<int> codes (channels, 0);
    if (channels == 4)
        codes = { 1, 2, 4, 5 };
    else if (channels == 5)
        codes = { 1, 2, 3, 4, 5 };
    else
    {
        constexpr int byIndex[6] = { 1, 2, 3, 0, 4, 5 };
        for (unsigned i = 0; i < channels && i < 6; ++i)
            codes[i] = byIndex[i];
    }
    return codes;
}

unsigned interpolationFactorFor (uint64_t rate)
{
    if (rate < 96000)
        return 4;
    if (rate < 192000)
        return 2;
    return 0;
}

size_t histogramBin (double energy)
{
    const auto& b = Ebur128State::histogramBoundaries();
    size_t lo = 0, hi = 1000;
    while (hi - lo != 1)
    {
        const size_t mid = (lo + hi) / 2;
        if (energy >= b[mid])
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// First histogram bin a gate at energy `threshold` lets through: every bin above the threshold's own
// bin, and that bin itself when the mean energy of its blocks reaches the threshold (exact whenever the
// bin's blocks lie on one side of it, as a single block always does).
size_t gateStartBin (double threshold, const uint64_t* counts, const double* energySums)
{
    if (threshold < Ebur128State::histogramBoundaries()[0])
        return 0;
    const size_t bin = histogramBin (threshold);
    if (counts[bin] != 0 && energySums[bin] / (double) counts[bin] >= threshold)
        return bin;
    return bin + 1;
}

// The mean energy of the blocks in a bin; the bin's centre when it is empty.
double binEnergy (size_t bin, const uint64_t* counts, const double* energySums)
{
    return counts[bin] != 0 ? energySums[bin] / (double) counts[bin] : Ebur128State::histogramEnergies()[bin];
}
} // namespace

// ---------------------------------------------------------------------------------------------------------

struct Ebur128State::Internal
{
    PluginAlignedBuffer<double> ring; // weighted input, interleaved
    uint64_t ringFrames = 0;
    uint64_t ringIndex = 0;    // next write position in samples
    uint64_t neededFrames = 0; // frames missing before the current 100 ms hop completes
    std::vector<int> channelCodes;
    uint64_t samplesIn100ms = 0;
    std::array<LoudnessWeightingFilter, LoudnessWeightingFilter::typeCount> weightingFilters;

    BlockQueue gatingBlocks;
    uint64_t blockRevision = 0;
    BlockQueue shortTermBlocks;
    unsigned useHistogram = 0;
    std::vector<uint64_t> gatingHistogram;
    std::vector<uint64_t> shortTermHistogram;
    uint64_t shortTermFrameCounter = 0;

    std::vector<double> samplePeak, prevSamplePeak, truePeak, prevTruePeak;
    std::vector<float> chunkPeaks; // scratch for one chunk's sample peaks
    std::unique_ptr<Ebur128Interpolator> interpolator;

    uint64_t windowMs = 0;
    uint64_t historyMs = std::numeric_limits<uint64_t>::max();

    // Running sums for momentary and short-term windows of any length; absent when historyBlockSize is 0.
    std::unique_ptr<PluginRunningStatistics> momentaryHistory;
    std::unique_ptr<PluginRunningStatistics> shortTermHistory;
    uint32_t historyBlockSize = 0;

    // Gating and short-term blocks are built from per-hop energies: each sample is squared once, and a
    // block costs a sum over 4 or 30 hops instead of a pass over 400 ms or 3 s of samples.
    std::vector<double> hopLanes;    // accumulatorLanesPerChannel x channels partial sums of the current hop
    std::vector<double> hopEnergies; // hopHistory x channels completed hop sums, a ring
    uint64_t hopWrite = 0;
    uint64_t hopCount = 0;

    // Histogram mode: the energy sum of the blocks counted in each bin, beside the counts.
    std::vector<double> gatingHistogramEnergy;
    std::vector<double> shortTermHistogramEnergy;

    // Channel weights of the block energy, 0 for unused channels; they follow channelCodes.
    std::vector<double> channelWeights;

    // The momentary and short-term windows followed frame by frame, so that their maxima do not depend
    // on where the caller reads. The running sum is rebuilt from the exact hop sums at every 100 ms hop,
    // so rounding cannot accumulate over a long programme.
    struct WindowMaximum
    {
        // Window length in frames; 0 = not tracked.
        uint64_t frames = 0;
        // The window's energy at the start of the current four-frame group, and the group's changes so
        // far (see WindowScan).
        double sum = 0.0;
        double groupChanges[3] {};
        // Largest energy in the latest addFrames call, and since the window was set.
        double callMaximum = -std::numeric_limits<double>::infinity();
        double maximum = -std::numeric_limits<double>::infinity();
    };
    std::array<WindowMaximum, 2> windowMaxima; // momentary, short-term
    // Weighted energy of every frame the ring holds, one hop longer than the ring so that a chunk never
    // overwrites a frame a window still has to subtract. Single precision: the sums stay in double, and
    // entering and leaving frames subtract exactly the value they added.
    PluginAlignedBuffer<float> frameEnergies;
    uint64_t energyIndex = 0; // next write position in frameEnergies
    // False for a state created without window maxima: no window is tracked and frameEnergies is empty.
    bool tracksMaxima = true;

    // How far into the ring (samples) and the frame energies (frames) anything has been written since
    // creation or the last clear. Both are written from index 0 on and wrap there, so everything beyond
    // is still zero: a large ring comes zeroed from the system, and clearing a state need not write
    // the parts of it that no audio has reached.
    uint64_t ringWritten = 0;
    uint64_t energiesWritten = 0;
};

Ebur128State::Ebur128State() = default;
Ebur128State::~Ebur128State() = default;

const std::array<double, 1000>& Ebur128State::histogramEnergies()
{
    static const std::array<double, 1000> table = [] {
        std::array<double, 1000> t {};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = loudnessToEnergy ((double) i / 10.0 - 69.95);
        return t;
    }();
    return table;
}

const std::array<double, 1001>& Ebur128State::histogramBoundaries()
{
    static const std::array<double, 1001> table = [] {
        std::array<double, 1001> t {};
        t[0] = 1.1724653045822981e-7;
        for (size_t i = 1; i < t.size(); ++i)
            t[i] = loudnessToEnergy ((double) i / 10.0 - 70.0);
        return t;
    }();
    return table;
}

namespace
{
// Everything that depends on channel count and rate, built aside so a failed change leaves the state intact.
struct RateDependent
{
    PluginAlignedBuffer<double> ring;
    uint64_t ringFrames = 0;
    uint64_t samplesIn100ms = 0;
    std::array<LoudnessWeightingFilter, LoudnessWeightingFilter::typeCount> filters;
    std::unique_ptr<Ebur128Interpolator> interpolator;
    std::vector<double> hopLanes, hopEnergies;
    std::vector<float> chunkPeaks;
    PluginAlignedBuffer<float> frameEnergies;
};

bool buildRateDependent (RateDependent& r, unsigned channels, uint64_t rate, uint64_t windowMs, bool frameEnergies)
{
    try
    {
        r.samplesIn100ms = (rate + 5) / 10;
        r.ringFrames = ringFramesFor (rate, windowMs, r.samplesIn100ms);
        // The rings are the audio thread's to write: all their pages are in memory before it does
        // (a first write to a page would be an allocation there).
        if (! r.ring.allocate ((size_t) (r.ringFrames * channels)))
            return false;
        for (int t = 0; t < LoudnessWeightingFilter::typeCount; ++t)
            // The K filter keeps its BS.1770 gain: that gain is part of what makes the result LUFS.
            r.filters[(size_t) t].prepare ((int) channels, t, false, (double) rate);
        const unsigned factor = interpolationFactorFor (rate);
        if (factor != 0)
        {
            // The filter stage never sees more than one 100 ms hop at a time (see addFrames).
            r.interpolator = Ebur128Interpolator::create (factor, channels, r.samplesIn100ms);
            if (r.interpolator == nullptr)
                return false;
        }
        r.hopLanes.assign (accumulatorLanesPerChannel * channels, 0.0);
        r.hopEnergies.assign (hopHistory * channels, 0.0);
        r.chunkPeaks.assign (channels, 0.0f);
        return ! frameEnergies || r.frameEnergies.allocate ((size_t) (r.ringFrames + r.samplesIn100ms));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void installRateDependent (Ebur128State::Internal& in, RateDependent& r);
} // namespace

namespace
{
void installRateDependent (Ebur128State::Internal& in, RateDependent& r)
{
    in.ring = std::move (r.ring);
    in.ringWritten = 0;
    in.ringFrames = r.ringFrames;
    in.samplesIn100ms = r.samplesIn100ms;
    for (size_t t = 0; t < r.filters.size(); ++t)
        std::swap (in.weightingFilters[t], r.filters[t]);
    in.interpolator = std::move (r.interpolator);
    in.hopLanes.swap (r.hopLanes);
    in.hopEnergies.swap (r.hopEnergies);
    in.chunkPeaks.swap (r.chunkPeaks);
    in.frameEnergies = std::move (r.frameEnergies);
    in.energyIndex = 0;
    in.energiesWritten = 0;
    // The default windows: 400 ms, and 3 s where the ring holds them; none without window maxima.
    uint64_t defaultFrames[2] = { gatingHops * in.samplesIn100ms, in.windowMs >= 3000 ? hopHistory * in.samplesIn100ms : 0 };
    if (! in.tracksMaxima)
        defaultFrames[0] = defaultFrames[1] = 0;
    for (size_t k = 0; k < in.windowMaxima.size(); ++k)
    {
        auto& w = in.windowMaxima[k];
        w.frames = defaultFrames[k];
        w.sum = 0.0;
        std::fill (w.groupChanges, w.groupChanges + 3, 0.0);
        w.callMaximum = -std::numeric_limits<double>::infinity();
        w.maximum = -std::numeric_limits<double>::infinity();
    }
    in.ringIndex = 0;
    in.neededFrames = in.samplesIn100ms;
    in.hopWrite = 0;
    in.hopCount = 0;
    in.shortTermFrameCounter = 0;
}

bool makeHistories (Ebur128State::Internal& in, unsigned channels)
{
    if (in.historyBlockSize == 0)
        return true;
    try
    {
        auto momentary = std::make_unique<PluginRunningStatistics>();
        auto shortTerm = std::make_unique<PluginRunningStatistics>();
        momentary->reset (4 * in.samplesIn100ms, channels);
        shortTerm->reset (30 * in.samplesIn100ms, channels);
        in.momentaryHistory = std::move (momentary);
        in.shortTermHistory = std::move (shortTerm);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}
} // namespace

namespace
{
void updateChannelWeights (Ebur128State::Internal& in)
{
    in.channelWeights.resize (in.channelCodes.size());
    for (size_t c = 0; c < in.channelCodes.size(); ++c)
        in.channelWeights[c] = in.channelCodes[c] == EBUR128_UNUSED ? 0.0 : channelWeight (in.channelCodes[c]);
}

// Four doubles or floats as one value, for the loops below that the compiler would not vectorise itself.
typedef double Doubles4 __attribute__ ((vector_size (32)));
typedef float Floats4 __attribute__ ((vector_size (16)));
typedef long long Indexes4 __attribute__ ((vector_size (32)));

// One pass over a stretch of new ring values, `count` frames from hop position `hopPosition` on:
// - non-finite values become silence, in place;
// - with Sum, each square is added to the hop's accumulator lane (f mod 4) x channels + c for the value
//   of channel c at hop position f: each lane adds in time order, so the hop sums do not depend on how
//   the input was cut into chunks;
// - with `energies`, each frame's weighted energy, the sum over channels of weight x square, is stored in
//   single precision (see Internal::frameEnergies).
// Mono and stereo, by far the most common states, run four frames at a time; every frame is computed
// with the same operations whether it runs in a vector or alone.
// Always inlined: the code is built for the instruction set of the function that calls it.
template <unsigned Channels, bool Sum>
[[gnu::always_inline]] inline void squaresOf (double* values, uint64_t count, unsigned channels, uint64_t hopPosition, double* lanes,
                                              const double* weights, float* energies)
{
    constexpr double largest = std::numeric_limits<double>::max();
    constexpr double largestEnergy = std::numeric_limits<float>::max();
    const auto one = [&] (uint64_t j) {
        const size_t lane = (size_t) ((hopPosition + j) % 4) * channels;
        double e = 0.0;
        for (unsigned c = 0; c < channels; ++c)
        {
            double v = values[j * channels + c];
            v = std::fabs (v) <= largest ? v : 0.0;
            values[j * channels + c] = v;
            const double square = v * v;
            if constexpr (Sum)
                lanes[lane + c] += square;
            e += weights[c] * square;
        }
        if (energies != nullptr)
            energies[j] = (float) (e < largestEnergy ? e : largestEnergy);
    };

    uint64_t j = 0;
    if constexpr (Channels == 1 || Channels == 2)
    {
        for (; j < count && (hopPosition + j) % 4 != 0; ++j)
            one (j);
        const Doubles4 limit { largest, largest, largest, largest };
        const Doubles4 energyLimit { largestEnergy, largestEnergy, largestEnergy, largestEnergy };
        const Doubles4 zero {};
        Doubles4 sums[Channels] {};
        if constexpr (Sum) // without sums there are no lanes (a null pointer)
            for (unsigned k = 0; k < Channels; ++k)
                std::memcpy (&sums[k], lanes + 4 * k, sizeof (Doubles4));
        Indexes4 finite = Indexes4 {} == Indexes4 {}; // all true
        const auto sanitise = [&] (Doubles4 v) {
            const Indexes4 ok = (v <= limit) & (v >= -limit);
            finite &= ok;
            return ok ? v : zero;
        };
        for (; j + 4 <= count; j += 4)
        {
            Doubles4 e;
            if constexpr (Channels == 1)
            {
                Doubles4 x;
                std::memcpy (&x, values + j, sizeof (x));
                x = sanitise (x);
                const Doubles4 square = x * x;
                if constexpr (Sum)
                    sums[0] += square;
                e = 0.0 + weights[0] * square;
            }
            else
            {
                Doubles4 a, b;
                std::memcpy (&a, values + 2 * j, sizeof (a));
                std::memcpy (&b, values + 2 * j + 4, sizeof (b));
                a = sanitise (a);
                b = sanitise (b);
                const Doubles4 squareA = a * a, squareB = b * b;
                if constexpr (Sum)
                {
                    sums[0] += squareA;
                    sums[1] += squareB;
                }
                const Doubles4 left = __builtin_shuffle (squareA, squareB, Indexes4 { 0, 2, 4, 6 });
                const Doubles4 right = __builtin_shuffle (squareA, squareB, Indexes4 { 1, 3, 5, 7 });
                e = (0.0 + weights[0] * left) + weights[1] * right;
            }
            if (energies != nullptr)
            {
                e = e < energyLimit ? e : energyLimit;
                const Floats4 f = __builtin_convertvector(e, Floats4);
                std::memcpy (energies + j, &f, sizeof (f));
            }
        }
        if constexpr (Sum)
            for (unsigned k = 0; k < Channels; ++k)
                std::memcpy (lanes + 4 * k, &sums[k], sizeof (Doubles4));
        // A non-finite value is rare (the filter restarts after one): the vectors above summed silence for
        // it, and the ring gets the same silence here.
        if (! (finite[0] && finite[1] && finite[2] && finite[3]))
            for (uint64_t i = 0; i < j * channels; ++i)
                values[i] = std::fabs (values[i]) <= largest ? values[i] : 0.0;
    }
    for (; j < count; ++j)
        one (j);
}

template <bool Sum>
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__)
__attribute__ ((target_clones ("avx2", "default")))
#endif
void
squaresOf (double* values, uint64_t count, unsigned channels, uint64_t hopPosition, double* lanes, const double* weights,
           float* energies)
{
    if (channels == 1)
        squaresOf<1, Sum> (values, count, channels, hopPosition, lanes, weights, energies);
    else if (channels == 2)
        squaresOf<2, Sum> (values, count, channels, hopPosition, lanes, weights, energies);
    else
        squaresOf<0, Sum> (values, count, channels, hopPosition, lanes, weights, energies);
}

bool tracksWindows (const Ebur128State::Internal& in)
{
    return in.windowMaxima[0].frames != 0 || in.windowMaxima[1].frames != 0;
}

// Squares `n` ring frames from ring frame `from` on: adds them to the hop sums with `sum` (`hopPosition`
// is the hop position of the first frame) and appends their energies to the frame-energy ring with
// `energies`.
void squareRingFrames (Ebur128State::Internal& in, unsigned channels, uint64_t from, uint64_t n, bool sum, uint64_t hopPosition,
                       bool energies)
{
    const uint64_t size = in.frameEnergies.getSize();
    for (uint64_t done = 0; done < n;)
    {
        uint64_t run = std::min (n - done, in.ringFrames - from);
        if (energies)
        {
            run = std::min (run, size - in.energyIndex);
            in.energiesWritten = std::max (in.energiesWritten, in.energyIndex + run);
        }
        double* values = in.ring.get() + from * channels;
        float* out = energies ? in.frameEnergies.get() + in.energyIndex : nullptr;
        if (sum)
            squaresOf<true> (values, run, channels, hopPosition + done, in.hopLanes.data(), in.channelWeights.data(), out);
        else
            squaresOf<false> (values, run, channels, hopPosition + done, nullptr, in.channelWeights.data(), out);
        done += run;
        from = from + run == in.ringFrames ? 0 : from + run;
        if (energies)
            in.energyIndex = in.energyIndex + run == size ? 0 : in.energyIndex + run;
    }
}

// Weighted energy of the `n` ring frames that end just before frame `end`.
double ringWindowEnergy (const Ebur128State::Internal& in, unsigned channels, uint64_t end, uint64_t n)
{
    double total = 0.0;
    if (in.ringWritten == 0) // silence throughout, and nothing to read into memory
        return total;
    uint64_t frame = (end + in.ringFrames - n % in.ringFrames) % in.ringFrames;
    for (uint64_t done = 0; done < n;)
    {
        const uint64_t run = std::min (n - done, in.ringFrames - frame);
        for (unsigned c = 0; c < channels; ++c)
        {
            if (in.channelWeights[c] == 0.0)
                continue;
            double sum = 0.0;
            const double* p = in.ring.get() + frame * channels + c;
            for (uint64_t j = 0; j < run; ++j, p += channels)
                sum += *p * *p;
            total += sum * in.channelWeights[c];
        }
        done += run;
        frame = frame + run == in.ringFrames ? 0 : frame + run;
    }
    return total;
}

uint64_t newestFrameEnd (const Ebur128State::Internal& in, unsigned channels)
{
    return (in.ringIndex / channels) % in.ringFrames;
}

// Recomputes the frame energies of the whole ring (after a change of weights).
void rebuildFrameEnergies (Ebur128State::Internal& in, unsigned channels)
{
    // A silent ring has silent frame energies already, whatever the weights; the pass would leave the
    // write position where it is. A state without window maxima keeps none.
    if (in.ringWritten == 0 || in.frameEnergies.isEmpty())
        return;
    const uint64_t size = in.frameEnergies.getSize();
    in.energyIndex = (in.energyIndex + size - in.ringFrames) % size;
    squareRingFrames (in, channels, newestFrameEnd (in, channels), in.ringFrames, false, 0, true);
}

// Restarts a tracked window's running sum from the ring (after a change of window or weights). Within a
// group the sum restarts from the newest frame: the changes of the group's earlier frames count as 0.
void resyncWindowSum (Ebur128State::Internal& in, unsigned channels, Ebur128State::Internal::WindowMaximum& w)
{
    w.sum = w.frames != 0 ? ringWindowEnergy (in, channels, newestFrameEnd (in, channels), w.frames) : 0.0;
    std::fill (w.groupChanges, w.groupChanges + 3, 0.0);
}

void resyncWindowSums (Ebur128State::Internal& in, unsigned channels)
{
    for (auto& w : in.windowMaxima)
        resyncWindowSum (in, channels, w);
}
} // namespace

Ebur128State* Ebur128State::create (unsigned numChannels, uint64_t rate, int newMode, int historyBlockSize, int newTag,
                                    bool windowMaxima)
{
    if (numChannels == 0 || numChannels > maxChannels || rate < minRate || rate > maxRate)
        return nullptr;
    if (! hasMode (newMode, EBUR128_MODE_MOMENTARY))
        return nullptr;

    // The shared tables are made on first use: here, while preparing, and not on the audio thread,
    // where making them would write fresh pages (and wait for the guard of the first use).
    histogramEnergies();
    histogramBoundaries();

    try
    {
        std::unique_ptr<Ebur128State> st (new Ebur128State());
        st->internal = std::make_unique<Internal>();
        auto& in = *st->internal;
        st->tag = (uint32_t) newTag;
        st->weighting = 0;
        st->channels = numChannels;
        st->sampleRate = rate;
        st->mode = newMode;
        st->unweighted = 0;

        in.channelCodes = defaultChannelCodes (numChannels);
        updateChannelWeights (in);
        in.samplePeak.assign (numChannels, 0.0);
        in.prevSamplePeak.assign (numChannels, 0.0);
        in.truePeak.assign (numChannels, 0.0);
        in.prevTruePeak.assign (numChannels, 0.0);
        in.useHistogram = hasMode (newMode, EBUR128_MODE_HISTOGRAM) ? 1u : 0u;
        in.windowMs = hasMode (newMode, EBUR128_MODE_SHORT_TERM) ? 3000 : 400;
        in.historyBlockSize = (uint32_t) std::max (historyBlockSize, 0);
        in.tracksMaxima = windowMaxima;

        RateDependent r;
        if (! buildRateDependent (r, numChannels, rate, in.windowMs, windowMaxima))
            return nullptr;
        installRateDependent (in, r);
        if (! makeHistories (in, numChannels))
            return nullptr;

        if (in.useHistogram)
        {
            in.gatingHistogram.assign (1000, 0);
            in.shortTermHistogram.assign (1000, 0);
            in.gatingHistogramEnergy.assign (1000, 0.0);
            in.shortTermHistogramEnergy.assign (1000, 0.0);
        }
        in.gatingBlocks.setLimit (in.historyMs / 100);
        in.shortTermBlocks.setLimit (in.historyMs / 3000);
        return st.release();
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

int Ebur128State::clear (Ebur128State* st)
{
    if (st == nullptr || st->internal == nullptr)
        return EBUR128_ERROR_NO_MEMORY;

    auto& in = *st->internal;
    const auto zero = [] (auto& values) { std::fill (values.begin(), values.end(), 0); };

    // Only what audio has reached: the rest of the ring is still zero.
    std::fill (in.ring.get(), in.ring.get() + in.ringWritten, 0.0);
    in.ringWritten = 0;
    in.ringIndex = 0;
    in.neededFrames = in.samplesIn100ms;
    for (auto& filter : in.weightingFilters)
        filter.reset();
    in.gatingBlocks.clear();
    in.shortTermBlocks.clear();
    in.blockRevision = 0;
    zero (in.gatingHistogram);
    zero (in.shortTermHistogram);
    in.shortTermFrameCounter = 0;
    zero (in.samplePeak);
    zero (in.prevSamplePeak);
    zero (in.truePeak);
    zero (in.prevTruePeak);
    zero (in.chunkPeaks);
    if (in.interpolator != nullptr)
        in.interpolator->reset();
    if (in.momentaryHistory != nullptr)
        in.momentaryHistory->clear();
    if (in.shortTermHistory != nullptr)
        in.shortTermHistory->clear();
    zero (in.hopLanes);
    zero (in.hopEnergies);
    in.hopWrite = 0;
    in.hopCount = 0;
    zero (in.gatingHistogramEnergy);
    zero (in.shortTermHistogramEnergy);
    std::fill (in.frameEnergies.get(), in.frameEnergies.get() + in.energiesWritten, 0.0f);
    in.energiesWritten = 0;
    in.energyIndex = 0;
    // The tracked windows keep their lengths and start again from an empty (silent) ring.
    for (auto& w : in.windowMaxima)
    {
        w.sum = 0.0;
        std::fill (w.groupChanges, w.groupChanges + 3, 0.0);
        w.callMaximum = -std::numeric_limits<double>::infinity();
        w.maximum = -std::numeric_limits<double>::infinity();
    }
    return EBUR128_OK;
}

void Ebur128State::destroy (Ebur128State** state)
{
    if (state == nullptr)
        return;
    delete *state;
    *state = nullptr;
}

int Ebur128State::setChannel (Ebur128State* st, unsigned index, int code)
{
    if (index >= st->channels)
        return EBUR128_ERROR_CHANNEL;
    if (code == EBUR128_DUAL_MONO && (st->channels != 1 || index != 0))
    {
        std::fprintf (stderr, "EBUR128_DUAL_MONO only works with mono files!\n");
        return EBUR128_ERROR_CHANNEL;
    }
    auto& in = *st->internal;
    in.channelCodes[index] = code;
    updateChannelWeights (in);
    rebuildFrameEnergies (in, st->channels);
    resyncWindowSums (in, st->channels);
    return EBUR128_OK;
}

int Ebur128State::getChannel (const Ebur128State* st, unsigned index, int* code)
{
    if (index >= st->channels)
        return EBUR128_ERROR_CHANNEL;
    *code = st->internal->channelCodes[index];
    return EBUR128_OK;
}

int Ebur128State::setWeighting (Ebur128State* st, int newWeighting)
{
    // The selector indexes the five filters on the audio path; an out-of-range value must never get there.
    if (newWeighting < 0 || newWeighting >= LoudnessWeightingFilter::typeCount)
        return EBUR128_ERROR_MODE;
    st->weighting = newWeighting;
    return EBUR128_OK;
}

int Ebur128State::setUnweighted (Ebur128State* st, int flag)
{
    st->unweighted = flag != 0 ? 1 : 0;
    return EBUR128_OK;
}

int Ebur128State::changeParameters (Ebur128State* st, unsigned numChannels, uint64_t rate)
{
    if (numChannels == 0 || numChannels > maxChannels || rate < minRate || rate > maxRate)
        return EBUR128_ERROR_NO_MEMORY;
    if (numChannels == st->channels && rate == st->sampleRate)
        return EBUR128_NO_CHANGE;

    auto& in = *st->internal;
    // Everything new is built first: on failure the state keeps working with its old parameters.
    RateDependent r;
    if (! buildRateDependent (r, numChannels, rate, in.windowMs, in.tracksMaxima))
        return EBUR128_ERROR_NO_MEMORY;

    std::vector<int> codes;
    std::vector<double> peaks;
    std::unique_ptr<PluginRunningStatistics> momentary, shortTerm;
    try
    {
        if (numChannels != st->channels)
        {
            codes = defaultChannelCodes (numChannels);
            peaks.assign (numChannels, 0.0);
        }
        if (in.historyBlockSize != 0)
        {
            // The histories follow the new channel count and rate instead of keeping stale windows.
            momentary = std::make_unique<PluginRunningStatistics>();
            shortTerm = std::make_unique<PluginRunningStatistics>();
            momentary->reset (4 * r.samplesIn100ms, numChannels);
            shortTerm->reset (30 * r.samplesIn100ms, numChannels);
        }
    }
    catch (const std::exception&)
    {
        return EBUR128_ERROR_NO_MEMORY;
    }

    if (numChannels != st->channels)
    {
        in.channelCodes = std::move (codes);
        updateChannelWeights (in);
        in.samplePeak = peaks;
        in.prevSamplePeak = peaks;
        in.truePeak = peaks;
        in.prevTruePeak = std::move (peaks);
        st->channels = numChannels;
    }
    st->sampleRate = rate;
    installRateDependent (in, r);
    if (in.historyBlockSize != 0)
    {
        in.momentaryHistory = std::move (momentary);
        in.shortTermHistory = std::move (shortTerm);
    }
    return EBUR128_OK;
}

int Ebur128State::setMaxHistory (Ebur128State* st, uint64_t historyMs)
{
    auto& in = *st->internal;
    if (hasMode (st->mode, EBUR128_MODE_LOUDNESS_RANGE))
        historyMs = std::max<uint64_t> (historyMs, 3000);
    else if (hasMode (st->mode, EBUR128_MODE_MOMENTARY))
        historyMs = std::max<uint64_t> (historyMs, 400);
    if (historyMs == in.historyMs)
        return EBUR128_NO_CHANGE;

    in.historyMs = historyMs;
    in.gatingBlocks.setLimit (historyMs / 100);
    in.shortTermBlocks.setLimit (historyMs / 3000);
    bool freedGating = false;
    while (in.gatingBlocks.size() > in.gatingBlocks.getLimit())
    {
        in.gatingBlocks.popFront();
        freedGating = true;
    }
    while (in.shortTermBlocks.size() > in.shortTermBlocks.getLimit())
        in.shortTermBlocks.popFront();
    if (freedGating)
        ++in.blockRevision;
    return EBUR128_OK;
}

void Ebur128State::getVersion (int* major, int* minor, int* patch)
{
    *major = 1;
    *minor = 2;
    *patch = 6;
}

// Feeding --------------------------------------------------------------------------------------------------

namespace
{
double hopBlockEnergy (const Ebur128State* st, size_t hops)
{
    const auto& in = *st->internal;
    const unsigned channels = st->channels;
    double total = 0.0;
    for (unsigned c = 0; c < channels; ++c)
    {
        const int code = in.channelCodes[c];
        if (code == EBUR128_UNUSED)
            continue;
        double sum = 0.0;
        for (size_t h = 0; h < hops; ++h)
        {
            const size_t slot = (size_t) ((in.hopWrite + hopHistory - 1 - h) % hopHistory);
            sum += in.hopEnergies[slot * channels + c];
        }
        total += sum * channelWeight (code);
    }
    return total / (double) (hops * in.samplesIn100ms);
}

// A window's running sum advances in groups of four frames, counted from the start of the hop: the
// four changes of a group are summed as a prefix in one vector, so consecutive groups overlap in the
// processor and only one addition per group is chained. A group that a chunk boundary splits keeps its
// changes so far and forms the same sums a whole group does: every frame's value comes from the same
// operations whatever the chunking, so the maximum does not depend on where the caller cut the input.
constexpr uint64_t scanGroup = 4;

// Turns a group's changes d0..d3 into their prefix sums, formed in the order (d0 + 0) + 0, (d1 + d0) + 0,
// (d2 + d1) + (d0 + 0), (d3 + d2) + (d1 + d0).
[[gnu::always_inline]] inline void groupPrefix (Doubles4& d)
{
    const Doubles4 zero {};
    d = d + __builtin_shuffle (zero, d, Indexes4 { 0, 4, 5, 6 });
    d = d + __builtin_shuffle (zero, d, Indexes4 { 0, 1, 4, 5 });
}

// Prefix sum k of a group from its first k + 1 changes, formed exactly as groupPrefix forms it.
[[gnu::always_inline]] inline double partialPrefix (const double* d, uint64_t k)
{
    switch (k)
    {
        case 0: return (d[0] + 0.0) + 0.0;
        case 1: return (d[1] + d[0]) + 0.0;
        case 2: return (d[2] + d[1]) + (d[0] + 0.0);
        default: return (d[3] + d[2]) + (d[1] + d[0]);
    }
}

// One window's sum over a stretch of a chunk.
struct WindowScan
{
    double base = 0.0;    // the window's energy at the start of the current group
    double changes[4] {}; // the current group's changes so far
    Doubles4 maxima {};   // largest energies, by position in the group
    const float* leaving = nullptr;

    void start (const Ebur128State::Internal::WindowMaximum& w, const float* leavingFrames)
    {
        base = w.sum;
        std::copy (w.groupChanges, w.groupChanges + 3, changes);
        const double m = w.callMaximum;
        maxima = Doubles4 { m, m, m, m };
        leaving = leavingFrames;
    }

    void finish (Ebur128State::Internal::WindowMaximum& w) const
    {
        w.sum = base;
        std::copy (changes, changes + 3, w.groupChanges);
        double m = maxima[0];
        for (int k = 1; k < 4; ++k)
            m = maxima[k] > m ? maxima[k] : m;
        w.callMaximum = m;
    }

    // Frame j at position k of a group that this stretch does not hold whole.
    [[gnu::always_inline]] void frame (const float* entering, uint64_t j, uint64_t k)
    {
        changes[k] = (double) entering[j] - (double) leaving[j];
        const double prefix = partialPrefix (changes, k);
        const double v = base + prefix;
        maxima[0] = v > maxima[0] ? v : maxima[0];
        if (k == scanGroup - 1)
            base = base + prefix;
    }

    // The whole group starting at frame j; `in` holds its entering energies.
    [[gnu::always_inline]] void group (Doubles4 in, uint64_t j)
    {
        Floats4 out;
        std::memcpy (&out, leaving + j, sizeof (out));
        Doubles4 prefix = in - __builtin_convertvector(out, Doubles4);
        groupPrefix (prefix);
        const Doubles4 v = base + prefix;
        maxima = v > maxima ? v : maxima;
        base = base + prefix[3];
    }
};

// One stretch of a chunk in which no frame pointer wraps around the energy ring; `hopPosition` is the
// position of its first frame in the hop. Both windows run in one pass over the entering frames.
template <int Windows>
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__)
__attribute__ ((target_clones ("avx2", "default")))
#endif
void
scanStretch (Ebur128State::Internal::WindowMaximum* const* windows, const float* entering, const float* const* leaving,
             uint64_t frames, uint64_t hopPosition)
{
    WindowScan scans[Windows];
    for (int k = 0; k < Windows; ++k)
        scans[k].start (*windows[k], leaving[k]);
    uint64_t j = 0;
    for (; j < frames && (hopPosition + j) % scanGroup != 0; ++j)
        for (auto& scan : scans)
            scan.frame (entering, j, (hopPosition + j) % scanGroup);
    for (; j + scanGroup <= frames; j += scanGroup)
    {
        // The entering energies are shared by both windows.
        Floats4 in;
        std::memcpy (&in, entering + j, sizeof (in));
        const Doubles4 enteringEnergies = __builtin_convertvector(in, Doubles4);
        for (auto& scan : scans)
            scan.group (enteringEnergies, j);
    }
    for (; j < frames; ++j)
        for (auto& scan : scans)
            scan.frame (entering, j, (hopPosition + j) % scanGroup);
    for (int k = 0; k < Windows; ++k)
        scans[k].finish (*windows[k]);
}

// Each frame of the chunk adds its energy to a window's sum and subtracts that of the frame the
// window's length earlier. The chunk's energies end at `end` in the energy ring.
void scanChunk (Ebur128State::Internal& in, uint64_t end, uint64_t frames, uint64_t hopPosition)
{
    Ebur128State::Internal::WindowMaximum* windows[2] {};
    int count = 0;
    for (auto& w : in.windowMaxima)
        if (w.frames != 0)
            windows[count++] = &w;
    if (count == 0)
        return;

    const uint64_t size = in.frameEnergies.getSize();
    const float* energies = in.frameEnergies.get();
    uint64_t entering = (end + size - frames) % size;
    uint64_t leaving[2] {};
    for (int k = 0; k < count; ++k)
        leaving[k] = (entering + size - windows[k]->frames) % size;
    for (uint64_t done = 0; done < frames;)
    {
        uint64_t run = std::min (frames - done, size - entering);
        const float* leavingFrames[2] {};
        for (int k = 0; k < count; ++k)
        {
            run = std::min (run, size - leaving[k]);
            leavingFrames[k] = energies + leaving[k];
        }
        if (count == 2)
            scanStretch<2> (windows, energies + entering, leavingFrames, run, hopPosition + done);
        else
            scanStretch<1> (windows, energies + entering, leavingFrames, run, hopPosition + done);
        done += run;
        entering = (entering + run) % size;
        for (int k = 0; k < count; ++k)
            leaving[k] = (leaving[k] + run) % size;
    }
}

// Rebuilds the tracked windows' running sums from the exact hop sums (and the ring for a window that is
// not a whole number of hops), at the end of a hop.
void resyncWindowSumsFromHops (Ebur128State::Internal& in, unsigned channels)
{
    const uint64_t end = newestFrameEnd (in, channels);
    for (auto& w : in.windowMaxima)
    {
        if (w.frames == 0)
            continue;
        const uint64_t hops = std::min<uint64_t> (w.frames / in.samplesIn100ms, hopHistory);
        double total = 0.0;
        for (unsigned c = 0; c < channels; ++c)
        {
            if (in.channelWeights[c] == 0.0)
                continue;
            double sum = 0.0;
            for (uint64_t h = 0; h < hops; ++h)
                sum += in.hopEnergies[(size_t) ((in.hopWrite + hopHistory - 1 - h) % hopHistory) * channels + c];
            total += sum * in.channelWeights[c];
        }
        const uint64_t hopFrames = hops * in.samplesIn100ms;
        if (w.frames > hopFrames)
            total += ringWindowEnergy (in, channels, (end + in.ringFrames - hopFrames % in.ringFrames) % in.ringFrames,
                                       w.frames - hopFrames);
        w.sum = total;
        std::fill (w.groupChanges, w.groupChanges + 3, 0.0);
    }
}

// Filters one chunk (never past the end of the current hop) into the ring and updates peaks, hop sums,
// window maxima and histories.
void filterFrames (Ebur128State* st, const float* src, uint64_t frames, double scale)
{
    auto& in = *st->internal;
    const unsigned channels = st->channels;

    if (hasMode (st->mode, EBUR128_MODE_SAMPLE_PEAK))
    {
        std::fill (in.chunkPeaks.begin(), in.chunkPeaks.end(), 0.0f);
        chunkSamplePeaks (src, (size_t) frames, channels, in.chunkPeaks.data());
        const double absScale = std::fabs (scale);
        for (unsigned c = 0; c < channels; ++c)
            in.prevSamplePeak[c] = std::max (in.prevSamplePeak[c], (double) in.chunkPeaks[c] / absScale);
    }

    if (hasMode (st->mode, EBUR128_MODE_TRUE_PEAK) && in.interpolator != nullptr)
        // The sample peaks are known by now: outputs below them need not be computed exactly.
        in.interpolator->processPeaks (src, frames, scale, in.prevTruePeak.data(), in.prevSamplePeak.data());

    const uint64_t startFrame = in.ringIndex / channels;

    double* dest = in.ring.get() + in.ringIndex;
    const size_t total = (size_t) (frames * channels);
    in.ringWritten = std::max<uint64_t> (in.ringWritten, in.ringIndex + total);
    if (st->unweighted)
    {
        for (size_t i = 0; i < total; ++i)
            dest[i] = (double) src[i] / scale;
    }
    else
    {
        auto& filter = in.weightingFilters[(size_t) st->weighting];
        filter.processInterleaved (src, dest, (int) frames, scale);
        // A NaN or infinity from the host would otherwise stay in the recursion for good.
        if (! filter.isStateFinite())
            filter.reset();
    }

    const uint64_t hopPosition = in.samplesIn100ms - in.neededFrames;
    const bool tracking = tracksWindows (in);
    squareRingFrames (in, channels, startFrame, frames, true, hopPosition, tracking);
    if (tracking)
        scanChunk (in, in.energyIndex, frames, hopPosition);

    if (in.historyBlockSize != 0)
    {
        PluginRunningStatistics* histories[2] = { nullptr, nullptr };
        if (hasMode (st->mode, EBUR128_MODE_MOMENTARY))
            histories[0] = in.momentaryHistory.get();
        if (hasMode (st->mode, EBUR128_MODE_SHORT_TERM))
            histories[1] = in.shortTermHistory.get();
        // Every (history, channel) window is a chain of additions of its own: pushed four at a time,
        // the chains overlap.
        PluginRunningStatistics::SquaresFeed feeds[4];
        int pending = 0;
        auto flush = [&] {
            switch (pending)
            {
                case 4: PluginRunningStatistics::pushRawSquares<4> (feeds, channels, frames); break;
                case 3: PluginRunningStatistics::pushRawSquares<3> (feeds, channels, frames); break;
                case 2: PluginRunningStatistics::pushRawSquares<2> (feeds, channels, frames); break;
                case 1: PluginRunningStatistics::pushRawSquares<1> (feeds, channels, frames); break;
                default: break;
            }
            pending = 0;
        };
        for (auto* history : histories)
        {
            if (history == nullptr)
                continue;
            for (unsigned c = 0; c < channels; ++c)
            {
                if (in.channelCodes[c] == EBUR128_UNUSED)
                    continue;
                feeds[pending++] = { history, c, dest + c };
                if (pending == 4)
                    flush();
            }
        }
        flush();
    }
}

// Closes the current 100 ms hop; returns false when a block could not be stored.
bool completeHop (Ebur128State* st)
{
    auto& in = *st->internal;
    const unsigned channels = st->channels;
    const size_t slot = (size_t) in.hopWrite;
    for (unsigned c = 0; c < channels; ++c)
    {
        double e = 0.0;
        for (size_t m = 0; m < accumulatorLanesPerChannel; ++m)
            e += in.hopLanes[m * channels + c];
        in.hopEnergies[slot * channels + c] = e;
    }
    std::fill (in.hopLanes.begin(), in.hopLanes.end(), 0.0);
    in.hopWrite = (in.hopWrite + 1) % hopHistory;
    ++in.hopCount;
    resyncWindowSumsFromHops (in, channels);

    bool stored = true;
    const double gate = Ebur128State::histogramBoundaries()[0];
    if (hasMode (st->mode, EBUR128_MODE_INTEGRATED) && in.hopCount >= gatingHops)
    {
        const double energy = hopBlockEnergy (st, gatingHops);
        if (energy >= gate)
        {
            if (in.useHistogram)
            {
                const size_t bin = histogramBin (energy);
                ++in.gatingHistogram[bin];
                in.gatingHistogramEnergy[bin] += energy;
            }
            else
                stored = in.gatingBlocks.push (energy);
            if (stored)
                ++in.blockRevision;
        }
    }

    if (hasMode (st->mode, EBUR128_MODE_LOUDNESS_RANGE) && in.shortTermFrameCounter >= hopHistory * in.samplesIn100ms)
    {
        if (in.hopCount >= hopHistory && in.ringFrames >= hopHistory * in.samplesIn100ms)
        {
            const double energy = hopBlockEnergy (st, hopHistory);
            if (energy >= gate)
            {
                if (in.useHistogram)
                {
                    const size_t bin = histogramBin (energy);
                    ++in.shortTermHistogram[bin];
                    in.shortTermHistogramEnergy[bin] += energy;
                }
                else if (! in.shortTermBlocks.push (energy))
                    stored = false;
            }
        }
        // The next short-term block follows 100 ms later: 3 s blocks at a 100 ms hop.
        in.shortTermFrameCounter = (hopHistory - 1) * in.samplesIn100ms;
    }

    in.neededFrames = in.samplesIn100ms;
    if (in.ringIndex == in.ringFrames * channels)
        in.ringIndex = 0;
    return stored;
}
} // namespace

int Ebur128State::addFrames (Ebur128State* st, const float* frames, uint64_t frameCount, double scale)
{
    if (st == nullptr || (frames == nullptr && frameCount > 0))
        return EBUR128_ERROR_MODE;
    // A zero or NaN scale has no meaning; dividing by it would poison the filters.
    if (scale == 0.0 || std::isnan (scale))
        return EBUR128_ERROR_MODE;

    ScopedFlushDenormals noDenormals;
    auto& in = *st->internal;
    const unsigned channels = st->channels;
    std::fill (in.prevSamplePeak.begin(), in.prevSamplePeak.end(), 0.0);
    std::fill (in.prevTruePeak.begin(), in.prevTruePeak.end(), 0.0);
    for (auto& w : in.windowMaxima)
        w.callMaximum = -std::numeric_limits<double>::infinity();

    int result = EBUR128_OK;
    uint64_t done = 0;
    while (done < frameCount)
    {
        const uint64_t take = std::min (frameCount - done, in.neededFrames);
        filterFrames (st, frames + done * channels, take, scale);
        in.ringIndex += take * channels;
        if (hasMode (st->mode, EBUR128_MODE_LOUDNESS_RANGE))
            in.shortTermFrameCounter += take;
        in.neededFrames -= take;
        done += take;
        if (in.neededFrames == 0 && ! completeHop (st))
            result = EBUR128_ERROR_NO_MEMORY; // the hop is complete; only the block is lost
    }

    for (unsigned c = 0; c < channels; ++c)
    {
        in.samplePeak[c] = std::max (in.samplePeak[c], in.prevSamplePeak[c]);
        in.truePeak[c] = std::max (in.truePeak[c], in.prevTruePeak[c]);
    }
    for (auto& w : in.windowMaxima)
        w.maximum = std::max (w.maximum, w.callMaximum);
    return result;
}

int Ebur128State::addFramesFloat (Ebur128State* st, const float* frames, uint64_t frameCount)
{
    return addFrames (st, frames, frameCount, 1.0);
}

// Queries --------------------------------------------------------------------------------------------------

int Ebur128State::blockEnergy (const Ebur128State* st, uint64_t frames, double* out, const PluginRunningStatistics* history)
{
    const auto& in = *st->internal;
    if (frames > in.ringFrames)
        return EBUR128_ERROR_MODE;
    if (frames == 0)
    {
        *out = 0.0;
        return EBUR128_OK;
    }
    const unsigned channels = st->channels;
    const uint64_t end = in.ringIndex / channels; // frame just after the newest
    double total = 0.0;
    for (unsigned c = 0; c < channels; ++c)
    {
        const int code = in.channelCodes[c];
        if (code == EBUR128_UNUSED)
            continue;
        double sum = 0.0;
        if (history != nullptr && c < history->getChannels())
        {
            sum = history->getSum (c);
        }
        else
        {
            auto addRange = [&] (uint64_t from, uint64_t to) {
                const double* p = in.ring.get() + from * channels + c;
                for (uint64_t i = from; i < to; ++i, p += channels)
                    sum += *p * *p;
            };
            if (end >= frames)
                addRange (end - frames, end);
            else
            {
                addRange (in.ringFrames - (frames - end), in.ringFrames);
                addRange (0, end);
            }
        }
        total += sum * channelWeight (code);
    }
    *out = total / (double) frames;
    return EBUR128_OK;
}

const PluginRunningStatistics* Ebur128State::momentaryHistory (const Ebur128State* st)
{
    return st->internal->momentaryHistory.get();
}

const PluginRunningStatistics* Ebur128State::shortTermHistory (const Ebur128State* st)
{
    return st->internal->shortTermHistory.get();
}

namespace
{
int windowMaximum (const Ebur128State* st, size_t window, int modeBits, bool latestCall, double* out)
{
    if (! hasMode (st->mode, modeBits))
        return EBUR128_ERROR_MODE;
    const auto& w = st->internal->windowMaxima[window];
    if (w.frames == 0)
        return EBUR128_ERROR_MODE;
    *out = energyToLoudness ((latestCall ? w.callMaximum : w.maximum) / (double) w.frames);
    return EBUR128_OK;
}
} // namespace

int Ebur128State::prevMomentaryMaximum (const Ebur128State* st, double* out)
{
    return windowMaximum (st, 0, EBUR128_MODE_MOMENTARY, true, out);
}

int Ebur128State::momentaryMaximum (const Ebur128State* st, double* out)
{
    return windowMaximum (st, 0, EBUR128_MODE_MOMENTARY, false, out);
}

int Ebur128State::prevShortTermMaximum (const Ebur128State* st, double* out)
{
    return windowMaximum (st, 1, EBUR128_MODE_SHORT_TERM, true, out);
}

int Ebur128State::shortTermMaximum (const Ebur128State* st, double* out)
{
    return windowMaximum (st, 1, EBUR128_MODE_SHORT_TERM, false, out);
}

int Ebur128State::setMaximumWindows (Ebur128State* st, uint64_t momentaryFrames, uint64_t shortTermFrames)
{
    if (st == nullptr)
        return EBUR128_ERROR_MODE;
    auto& in = *st->internal;
    int result = EBUR128_OK;
    const uint64_t requested[2] = { momentaryFrames, shortTermFrames };
    for (size_t k = 0; k < in.windowMaxima.size(); ++k)
    {
        uint64_t frames = requested[k];
        if (frames > in.ringFrames || (frames != 0 && ! in.tracksMaxima))
        {
            frames = 0;
            result = EBUR128_ERROR_MODE;
        }
        auto& w = in.windowMaxima[k];
        if (frames == w.frames)
            continue;
        // While no window was tracked the frame energies were not kept.
        if (in.windowMaxima[0].frames == 0 && in.windowMaxima[1].frames == 0)
            rebuildFrameEnergies (in, st->channels);
        w.frames = frames;
        resyncWindowSum (in, st->channels, w);
        w.callMaximum = -std::numeric_limits<double>::infinity();
        w.maximum = -std::numeric_limits<double>::infinity();
    }
    return result;
}

namespace
{
// Gives a running history the length of a window. Checked before touching the history: a window the
// ring cannot hold is refused without resizing (and allocating) anything on the caller's thread.
int fitHistory (Ebur128State::Internal& in, uint64_t frames, PluginRunningStatistics* history)
{
    if (in.ringFrames < frames)
        return EBUR128_ERROR_MODE;
    if (history != nullptr && history->getLength() != frames)
    {
        try
        {
            history->setLength (frames);
            history->resynchronise ((int) std::min<uint64_t> (frames, (uint64_t) std::numeric_limits<int>::max()));
        }
        catch (const std::exception&)
        {
            return EBUR128_ERROR_NO_MEMORY;
        }
    }
    return EBUR128_OK;
}

int windowedLoudness (Ebur128State* st, double* out, uint64_t frames, uint64_t defaultHops, PluginRunningStatistics* history)
{
    auto& in = *st->internal;
    if (frames == Ebur128State::defaultWindow)
        frames = defaultHops * in.samplesIn100ms;
    const int fitted = fitHistory (in, frames, history);
    if (fitted != EBUR128_OK)
        return fitted;
    double energy = 0.0;
    const int rc = Ebur128State::blockEnergy (st, frames, &energy, history);
    if (rc == EBUR128_OK)
        *out = energyToLoudness (energy);
    return rc;
}
} // namespace

int Ebur128State::prepareWindowHistories (Ebur128State* st, uint64_t momentaryFrames, uint64_t shortTermFrames)
{
    if (st == nullptr)
        return EBUR128_ERROR_MODE;
    auto& in = *st->internal;
    const int momentary = fitHistory (in, momentaryFrames, in.momentaryHistory.get());
    const int shortTerm = fitHistory (in, shortTermFrames, in.shortTermHistory.get());
    return momentary != EBUR128_OK ? momentary : shortTerm;
}

int Ebur128State::loudnessMomentary (Ebur128State* st, double* out, uint64_t frames)
{
    return windowedLoudness (st, out, frames, 4, st->internal->momentaryHistory.get());
}

int Ebur128State::loudnessShortTerm (Ebur128State* st, double* out, uint64_t frames)
{
    return windowedLoudness (st, out, frames, 30, st->internal->shortTermHistory.get());
}

namespace
{
bool windowFits (const Ebur128State* st, uint64_t frames)
{
    const auto& in = *st->internal;
    if (in.ringFrames < frames)
        return false;
    return in.windowMs >= frames * 1000 / st->sampleRate;
}

int historyWindowLoudness (const Ebur128State* st, uint64_t frames, double* out, const PluginRunningStatistics* history)
{
    if (! windowFits (st, frames))
        return EBUR128_ERROR_MODE;
    double energy = 0.0;
    const int rc = Ebur128State::blockEnergy (st, frames, &energy, history);
    if (rc == EBUR128_OK)
        *out = energyToLoudness (energy);
    return rc;
}
} // namespace

int Ebur128State::loudnessWindow (const Ebur128State* st, uint64_t frames, double* out)
{
    return historyWindowLoudness (st, frames, out, nullptr);
}

int Ebur128State::loudnessWindowMomentary (const Ebur128State* st, uint64_t frames, double* out)
{
    return historyWindowLoudness (st, frames, out, st->internal->momentaryHistory.get());
}

int Ebur128State::loudnessWindowShortTerm (const Ebur128State* st, uint64_t frames, double* out)
{
    return historyWindowLoudness (st, frames, out, st->internal->shortTermHistory.get());
}

namespace
{
int gatedLoudness (const Ebur128State* const* states, size_t count, double* out)
{
    double sum = 0.0;
    uint64_t blocks = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const auto* st = states[i];
        if (st == nullptr)
            continue;
        if (! hasMode (st->mode, EBUR128_MODE_INTEGRATED))
            return EBUR128_ERROR_MODE;
        const auto& in = *st->internal;
        if (in.useHistogram)
            for (size_t b = 0; b < 1000; ++b)
            {
                sum += in.gatingHistogramEnergy[b];
                blocks += in.gatingHistogram[b];
            }
        else
        {
            in.gatingBlocks.forEach ([&] (double e) { sum += e; });
            blocks += in.gatingBlocks.size();
        }
    }
    if (blocks == 0)
    {
        *out = -std::numeric_limits<double>::infinity();
        return EBUR128_OK;
    }

    const double threshold = sum / (double) blocks * relativeGateFactor;
    double gatedSum = 0.0;
    uint64_t gatedBlocks = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const auto* st = states[i];
        if (st == nullptr)
            continue;
        const auto& in = *st->internal;
        if (in.useHistogram)
            for (size_t b = gateStartBin (threshold, in.gatingHistogram.data(), in.gatingHistogramEnergy.data()); b < 1000; ++b)
            {
                gatedSum += in.gatingHistogramEnergy[b];
                gatedBlocks += in.gatingHistogram[b];
            }
        else
            in.gatingBlocks.forEach ([&] (double e) {
                if (e >= threshold)
                {
                    gatedSum += e;
                    ++gatedBlocks;
                }
            });
    }
    if (gatedBlocks == 0)
    {
        *out = -std::numeric_limits<double>::infinity();
        return EBUR128_OK;
    }
    *out = energyToLoudness (gatedSum / (double) gatedBlocks);
    return EBUR128_OK;
}
} // namespace

int Ebur128State::loudnessGlobal (const Ebur128State* st, double* out)
{
    return gatedLoudness (&st, 1, out);
}

int Ebur128State::loudnessGlobalMultiple (const Ebur128State* const* states, size_t count, double* out)
{
    return gatedLoudness (states, count, out);
}

int Ebur128State::relativeThreshold (const Ebur128State* st, double* out)
{
    if (! hasMode (st->mode, EBUR128_MODE_INTEGRATED))
        return EBUR128_ERROR_MODE;
    const auto& in = *st->internal;
    double sum = 0.0;
    uint64_t blocks = 0;
    if (in.useHistogram)
        for (size_t b = 0; b < 1000; ++b)
        {
            sum += in.gatingHistogramEnergy[b];
            blocks += in.gatingHistogram[b];
        }
    else
    {
        in.gatingBlocks.forEach ([&] (double e) { sum += e; });
        blocks = in.gatingBlocks.size();
    }
    if (blocks == 0)
    {
        *out = -70.0;
        return EBUR128_OK;
    }
    *out = energyToLoudness (sum / (double) blocks * relativeGateFactor);
    return EBUR128_OK;
}

namespace
{
int rangeOfStates (const Ebur128State* const* states, size_t count, double* out)
{
    bool histogramMode = count > 0 && states[0] != nullptr && states[0]->internal->useHistogram != 0;
    for (size_t i = 0; i < count; ++i)
    {
        const auto* st = states[i];
        if (st == nullptr)
            continue;
        if (! hasMode (st->mode, EBUR128_MODE_LOUDNESS_RANGE))
            return EBUR128_ERROR_MODE;
        if ((st->internal->useHistogram != 0) != histogramMode)
            return EBUR128_ERROR_MODE;
    }

    double low = 0.0, high = 0.0;
    if (histogramMode)
    {
        std::array<uint64_t, 1000> merged {};
        std::array<double, 1000> mergedEnergy {};
        for (size_t i = 0; i < count; ++i)
            if (states[i] != nullptr)
                for (size_t b = 0; b < 1000; ++b)
                {
                    merged[b] += states[i]->internal->shortTermHistogram[b];
                    mergedEnergy[b] += states[i]->internal->shortTermHistogramEnergy[b];
                }
        uint64_t n = 0;
        double sum = 0.0;
        for (size_t b = 0; b < 1000; ++b)
        {
            n += merged[b];
            sum += mergedEnergy[b];
        }
        if (n == 0)
        {
            *out = 0.0;
            return EBUR128_OK;
        }
        const size_t startBin = gateStartBin (sum / (double) n * rangeGateFactor, merged.data(), mergedEnergy.data());
        uint64_t gated = 0;
        for (size_t b = startBin; b < 1000; ++b)
            gated += merged[b];
        if (gated == 0)
        {
            *out = 0.0;
            return EBUR128_OK;
        }
        const auto pLow = (uint64_t) ((double) (gated - 1) * 0.1 + 0.5);
        const auto pHigh = (uint64_t) ((double) (gated - 1) * 0.95 + 0.5);
        uint64_t accumulated = 0;
        size_t b = startBin;
        while (b < 1000)
        {
            accumulated += merged[b];
            if (accumulated > pLow)
                break;
            ++b;
        }
        low = binEnergy (std::min<size_t> (b, 999), merged.data(), mergedEnergy.data());
        if (accumulated <= pHigh)
        {
            ++b;
            while (b < 1000)
            {
                accumulated += merged[b];
                if (accumulated > pHigh)
                    break;
                ++b;
            }
        }
        high = binEnergy (std::min<size_t> (b, 999), merged.data(), mergedEnergy.data());
    }
    else
    {
        std::vector<double> values;
        try
        {
            size_t n = 0;
            for (size_t i = 0; i < count; ++i)
                if (states[i] != nullptr)
                    n += (size_t) states[i]->internal->shortTermBlocks.size();
            values.reserve (n);
        }
        catch (const std::exception&)
        {
            return EBUR128_ERROR_NO_MEMORY;
        }
        for (size_t i = 0; i < count; ++i)
            if (states[i] != nullptr)
                states[i]->internal->shortTermBlocks.forEach ([&] (double e) { values.push_back (e); });
        if (values.empty())
        {
            *out = 0.0;
            return EBUR128_OK;
        }
        std::sort (values.begin(), values.end());
        double sum = 0.0;
        for (double v : values)
            sum += v;
        const double threshold = sum / (double) values.size() * rangeGateFactor;
        const auto first = std::lower_bound (values.begin(), values.end(), threshold);
        const auto n = (size_t) (values.end() - first);
        if (n == 0)
        {
            *out = 0.0;
            return EBUR128_OK;
        }
        low = first[(size_t) ((double) (n - 1) * 0.1 + 0.5)];
        high = first[(size_t) ((double) (n - 1) * 0.95 + 0.5)];
    }
    *out = energyToLoudness (high) - energyToLoudness (low);
    return EBUR128_OK;
}
} // namespace

int Ebur128State::loudnessRange (const Ebur128State* st, double* out)
{
    return rangeOfStates (&st, 1, out);
}

int Ebur128State::loudnessRangeMultiple (const Ebur128State* const* states, size_t count, double* out)
{
    return rangeOfStates (states, count, out);
}

uint64_t Ebur128State::getBlockRevision (const Ebur128State* st)
{
    return st == nullptr ? 0 : st->internal->blockRevision;
}

void Ebur128State::resyncHistories (Ebur128State* st)
{
    auto& in = *st->internal;
    const int period = (int) std::min<uint32_t> (in.historyBlockSize, (uint32_t) std::numeric_limits<int>::max());
    if (in.momentaryHistory)
        in.momentaryHistory->resynchronise (period);
    if (in.shortTermHistory)
        in.shortTermHistory->resynchronise (period);
}

// Peaks ----------------------------------------------------------------------------------------------------

namespace
{
int peakOf (const Ebur128State* st, unsigned channel, double* out, int modeBits, const std::vector<double>& values, const std::vector<double>* alsoAtLeast)
{
    if (! hasMode (st->mode, modeBits))
        return EBUR128_ERROR_MODE;
    if (channel >= st->channels)
        return EBUR128_ERROR_CHANNEL;
    double v = values[channel];
    if (alsoAtLeast != nullptr)
        v = std::max (v, (*alsoAtLeast)[channel]);
    *out = v;
    return EBUR128_OK;
}
} // namespace

int Ebur128State::samplePeak (const Ebur128State* st, unsigned channel, double* out)
{
    return peakOf (st, channel, out, EBUR128_MODE_SAMPLE_PEAK, st->internal->samplePeak, nullptr);
}

int Ebur128State::prevSamplePeak (const Ebur128State* st, unsigned channel, double* out)
{
    return peakOf (st, channel, out, EBUR128_MODE_SAMPLE_PEAK, st->internal->prevSamplePeak, nullptr);
}

int Ebur128State::maxPrevSamplePeak (const Ebur128State* st, double* out)
{
    if (! hasMode (st->mode, EBUR128_MODE_SAMPLE_PEAK))
        return EBUR128_ERROR_MODE;
    double m = 0.0;
    for (double v : st->internal->prevSamplePeak)
        m = std::max (m, v);
    *out = m;
    return EBUR128_OK;
}

int Ebur128State::truePeak (const Ebur128State* st, unsigned channel, double* out)
{
    return peakOf (st, channel, out, EBUR128_MODE_TRUE_PEAK, st->internal->truePeak, &st->internal->samplePeak);
}

int Ebur128State::prevTruePeak (const Ebur128State* st, unsigned channel, double* out)
{
    return peakOf (st, channel, out, EBUR128_MODE_TRUE_PEAK, st->internal->prevTruePeak, &st->internal->prevSamplePeak);
}

int Ebur128State::maxPrevTruePeak (const Ebur128State* st, double* out)
{
    if (! hasMode (st->mode, EBUR128_MODE_TRUE_PEAK))
        return EBUR128_ERROR_MODE;
    double m = 0.0;
    for (unsigned c = 0; c < st->channels; ++c)
        m = std::max ({ m, st->internal->prevTruePeak[c], st->internal->prevSamplePeak[c] });
    *out = m;
    return EBUR128_OK;
}

uint64_t Ebur128State::samplesIn100ms (const Ebur128State* st)
{
    return st->internal->samplesIn100ms;
}

uint64_t Ebur128State::ringFrames (const Ebur128State* st)
{
    return st->internal->ringFrames;
}

unsigned Ebur128State::truePeakFactor (const Ebur128State* st)
{
    return st->internal->interpolator ? st->internal->interpolator->factor : 0;
}

const LoudnessWeightingFilter* Ebur128State::weightingFilter (const Ebur128State* st, int type)
{
    if (type < 0 || type >= LoudnessWeightingFilter::typeCount)
        return nullptr;
    return &st->internal->weightingFilters[(size_t) type];
}
