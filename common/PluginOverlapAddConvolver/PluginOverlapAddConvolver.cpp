/*
 * Filters audio with an FIR in the frequency domain, split into partitions so that a call of
 * arbitrary length gets its output at once. prepare() has to succeed first: it fixes the sizes,
 * the work buffers and the FFT plans, from which the stream and filter buffers are then sized.
 * Taps become partition spectra through transformPartitions(), and the public convolve() overloads
 * lead into one template that fills the stream's window, renders up to two filters and moves each
 * finished block into the history. The buffers time, current and product are scratch shared by
 * these calls, while what lasts between calls lives in the Stream and Filter. A filter's
 * olderBlock ties its cached sum to a block of the stream, so code that changes the spectra or the
 * history sets it to -1.
 */
#include "PluginOverlapAddConvolver/PluginOverlapAddConvolver.h"

#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"
#include "PluginFFTPlanner/PluginFFTPlanner.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{
bool isPowerOfTwo (int x) noexcept
{
    // x & (x - 1) clears the lowest set bit, so a power of two leaves 0: 8 & 7 is 0, but 12 & 11
    // is 8. The test x > 0 keeps out zero and negative sizes.
    return x > 0 && (x & (x - 1)) == 0;
}

// The spectral products are most of the convolution's arithmetic: built for wider vectors too, picked at run time.
// Not under ThreadSanitizer: the loader runs the picker before the sanitizer's runtime is set up.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_THREAD__)
#define QEL_VECTOR_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define QEL_VECTOR_CLONES
#endif

// a += x * y over one partition spectrum of `bins` interleaved complex bins.
template <typename Real>
QEL_VECTOR_CLONES void multiplyAdd (Real* __restrict a, const Real* __restrict x, const Real* __restrict y, int bins) noexcept
{
    // k walks the real parts and k + 1 the imaginary parts. The loop ends after 2 x bins values,
    // so the padding at the end of a row is neither read nor written.
    for (int k = 0; k < 2 * bins; k += 2)
    {
        a[k] += x[k] * y[k] - x[k + 1] * y[k + 1];
        a[k + 1] += x[k] * y[k + 1] + x[k + 1] * y[k];
    }
}

// a = b + x * y.
template <typename Real>
QEL_VECTOR_CLONES void multiplyInto (Real* __restrict a, const Real* __restrict b, const Real* __restrict x, const Real* __restrict y,
                                     int bins) noexcept
{
    for (int k = 0; k < 2 * bins; k += 2)
    {
        a[k] = b[k] + x[k] * y[k] - x[k + 1] * y[k + 1];
        a[k + 1] = b[k + 1] + x[k] * y[k + 1] + x[k + 1] * y[k];
    }
}
// FFTW in the convolver's precision: plans are kept as void*, made and destroyed under the planner's lock.
template <typename Real>
void* planForward (int size, Real* time, Real* spectrum) noexcept
{
    // size counts real points; the spectrum receives size / 2 + 1 complex bins, since the rest
    // mirror them for real input.
    if constexpr (std::is_same_v<Real, float>)
        return fftwf_plan_dft_r2c_1d (size, time, reinterpret_cast<fftwf_complex*> (spectrum), PluginFFTPlanner::planFlags);
    else
        return fftw_plan_dft_r2c_1d (size, time, reinterpret_cast<fftw_complex*> (spectrum), PluginFFTPlanner::planFlags);
}

template <typename Real>
void* planInverse (int size, Real* spectrum, Real* time) noexcept
{
    // FFTW's complex-to-real transforms may overwrite their input, so a spectrum that is needed
    // again must not be passed to them.
    if constexpr (std::is_same_v<Real, float>)
        return fftwf_plan_dft_c2r_1d (size, reinterpret_cast<fftwf_complex*> (spectrum), time, PluginFFTPlanner::planFlags);
    else
        return fftw_plan_dft_c2r_1d (size, reinterpret_cast<fftw_complex*> (spectrum), time, PluginFFTPlanner::planFlags);
}

template <typename Real>
void destroyPlan (void* plan) noexcept
{
    if constexpr (std::is_same_v<Real, float>)
        fftwf_destroy_plan (static_cast<fftwf_plan> (plan));
    else
        fftw_destroy_plan (static_cast<fftw_plan> (plan));
}

template <typename Real>
void executeForward (void* plan, Real* time, Real* spectrum) noexcept
{
    // Runs the plan on arrays other than those it was made with. FFTW expects such arrays to be
    // aligned like the planned ones, which is why partition rows keep a padded stride.
    if constexpr (std::is_same_v<Real, float>)
        fftwf_execute_dft_r2c (static_cast<fftwf_plan> (plan), time, reinterpret_cast<fftwf_complex*> (spectrum));
    else
        fftw_execute_dft_r2c (static_cast<fftw_plan> (plan), time, reinterpret_cast<fftw_complex*> (spectrum));
}

template <typename Real>
void executeInverse (void* plan, Real* spectrum, Real* time) noexcept
{
    if constexpr (std::is_same_v<Real, float>)
        fftwf_execute_dft_c2r (static_cast<fftwf_plan> (plan), reinterpret_cast<fftwf_complex*> (spectrum), time);
    else
        fftw_execute_dft_c2r (static_cast<fftw_plan> (plan), reinterpret_cast<fftw_complex*> (spectrum), time);
}
} // namespace

template <typename Real>
PluginPartitionedConvolver<Real>::~PluginPartitionedConvolver()
{
    release();
}

template <typename Real>
int PluginPartitionedConvolver<Real>::choosePartitionSize (int length) noexcept
{
    // About eight partitions: longer partitions save spectral products, shorter ones keep the cost of
    // a short call (one transform pair of 2P points) low.
    int p = 1;
    while (p < length)
        p *= 2;
    // 4097 taps round up to 8192 and give 1024; 100 taps round up to 128, whose 16 is raised to
    // 64. Away from the limits this yields four to eight partitions.
    return std::clamp (p / 8, 64, 4096);
}

template <typename Real>
bool PluginPartitionedConvolver<Real>::prepare (int newFilterLength, int newFftSize, int newPartitionSize)
{
    // Drops the former plans and buffers first, so a second prepare() does not leak them and an
    // early return leaves the convolver unprepared.
    release();
    if (newFilterLength < 1 || newFilterLength > PluginFFTAnalyzer::maxSize / 2)
        return false;
    // 4097 taps need at least 8194 points, so the doubling stops at 16384, and hop becomes 16384 -
    // 4096 = 12288.
    if (newFftSize == 0)
    {
        newFftSize = 1;
        while (newFftSize < 2 * newFilterLength)
            newFftSize *= 2;
    }
    // A size of at least the filter length keeps hop at 1 or more.
    if (newFftSize < newFilterLength || ! isPowerOfTwo (newFftSize))
        return false;
    if (newPartitionSize == 0)
        newPartitionSize = choosePartitionSize (newFilterLength);
    // The upper limit keeps the 2P-point transform within PluginFFTAnalyzer::maxSize.
    if (! isPowerOfTwo (newPartitionSize) || newPartitionSize > PluginFFTAnalyzer::maxSize / 2)
        return false;

    const int p = newPartitionSize;
    // Rounds the P + 1 bins up to a multiple of 8: P = 64 gives 72, P = 1024 gives 1032.
    const int rowStride = ((p + 1 + 7) / 8) * 8;

    if (! time.allocate (static_cast<std::size_t> (2 * p)) || ! current.allocate (static_cast<std::size_t> (2 * rowStride))
        || ! product.allocate (static_cast<std::size_t> (2 * rowStride)))
    {
        release();
        return false;
    }

    {
        // FFTW's planner is not thread-safe, hence the lock. release() may take the same lock, so
        // this scope closes before the null check below.
        PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
        // Interleaved spectra: FFTW's split-array transforms of these sizes copy through a buffer and take
        // twice the time.
        forwardPlan = planForward (2 * p, time.get(), current.get());
        inversePlan = planInverse (2 * p, current.get(), time.get());
    }
    // isPrepared() looks at the forward plan alone, so a half-made pair must be undone here.
    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        release();
        return false;
    }

    filterLength = newFilterLength;
    fftSize = newFftSize;
    hop = fftSize - (filterLength - 1);
    // The count below rounds (n - 1) / P up: 4097 taps with P = 1024 give 5119 / 1024 = 4, and
    // 4098 give 5. A filter of one tap would give 0 and is raised to 1.
    partitionSize = p;
    // Overlap-save with 2P-point windows leaves room for P + 1 taps per partition (the window holds the
    // whole previous block), so the last partition takes one tap more: 4097 taps fit four partitions of 1024.
    partitions = std::max ((filterLength - 1 + p - 1) / p, 1);
    stride = rowStride;
    return true;
}

template <typename Real>
void PluginPartitionedConvolver<Real>::release()
{
    // With no plans there is nothing to destroy and the lock is not taken, as on the first
    // prepare().
    if (forwardPlan != nullptr || inversePlan != nullptr)
    {
        PluginFFTPlanner::ScopedLock lock (PluginFFTPlanner::getMutex());
        if (forwardPlan != nullptr)
            destroyPlan<Real> (forwardPlan);
        if (inversePlan != nullptr)
            destroyPlan<Real> (inversePlan);
    }
    forwardPlan = inversePlan = nullptr;
    time.release();
    current.release();
    product.release();
    filterLength = fftSize = hop = partitionSize = partitions = stride = 0;
}

template <typename Real>
bool PluginPartitionedConvolver<Real>::prepareStream (Stream& stream) const
{
    // With a single partition no earlier spectra are needed, but the ring keeps one row so that
    // its size and the modulo in convolve() are never zero on a prepared convolver.
    const auto ring = static_cast<std::size_t> (std::max (partitions - 1, 1)) * 2 * static_cast<std::size_t> (stride);
    if (! isPrepared() || ! stream.tail.allocate (static_cast<std::size_t> (2 * partitionSize)) || ! stream.history.allocate (ring))
    {
        stream.tail.release();
        stream.history.release();
        return false;
    }
    stream.tailPosition = 0;
    stream.newest = 0;
    stream.blocks = 0;
    return true;
}

template <typename Real>
bool PluginPartitionedConvolver<Real>::prepareFilter (Filter& filter) const
{
    if (! isPrepared() || ! filter.spectrum.allocate (getFilterSpectrumSize()) || ! filter.older.allocate (2 * static_cast<std::size_t> (stride)))
    {
        filter.spectrum.release();
        filter.older.release();
        return false;
    }
    // Block counts start at 0, so -1 matches none and the first render forms the sum.
    filter.olderBlock = -1;
    return true;
}

template <typename Real>
bool PluginPartitionedConvolver<Real>::prepareSlot (ConvolverSlot& slot) const
{
    // If the stream fails, the filter is not attempted; if the filter fails, the stream keeps its
    // buffers.
    return prepareStream (slot) && prepareFilter (slot);
}

template <typename Real>
void PluginPartitionedConvolver<Real>::resetStream (Stream& stream) const noexcept
{
    stream.tail.clear();
    stream.history.clear();
    stream.tailPosition = 0;
    stream.newest = 0;
    // At a count of 0 convolve() adds no history rows, and the count then limits how many it reads
    // until the ring has filled.
    stream.blocks = 0;
}

template <typename Real>
void PluginPartitionedConvolver<Real>::resetSlot (ConvolverSlot& slot) const noexcept
{
    resetStream (slot);
    // The block count restarts, so a sum marked with an earlier count could otherwise match again
    // although the history differs.
    slot.olderBlock = -1;
}

template <typename Real>
void PluginPartitionedConvolver<Real>::copyTail (const ConvolverSlot& from, ConvolverSlot& to) const noexcept
{
    // Different sizes mean slots prepared for different partitions; the copy is then skipped and
    // the target keeps its own history.
    if (from.tail.getSize() != to.tail.getSize() || from.history.getSize() != to.history.getSize())
        return;
    std::memcpy (to.tail.get(), from.tail.get(), sizeof (Real) * from.tail.getSize());
    std::memcpy (to.history.get(), from.history.get(), sizeof (Real) * from.history.getSize());
    to.tailPosition = from.tailPosition;
    to.newest = from.newest;
    to.blocks = from.blocks;
    // The target keeps its own filter, but its cached sum belonged to the history just replaced.
    to.olderBlock = -1;
}

template <typename Real>
void PluginPartitionedConvolver<Real>::transformPartitions (const double taps[], int count, Real* spectrum) noexcept
{
    const int p = partitionSize;
    for (int k = 0; k < partitions; ++k)
    {
        const int first = k * p;
        // The last partition may take P + 1 taps. With P = 1024, the fourth partition of 4097 taps
        // starts at 3072 and takes 1025; with only 2000 taps the second takes 976 and the third
        // gets -48, clamped to 0.
        const int length = std::clamp (count - first, 0, k == partitions - 1 ? p + 1 : p);
        Real* row = spectrum + static_cast<std::size_t> (k) * 2 * static_cast<std::size_t> (stride);
        // An empty partition must still be cleared, or the taps of an earlier filter would stay in
        // its row.
        if (length == 0)
        {
            std::memset (row, 0, sizeof (Real) * 2 * static_cast<std::size_t> (stride));
            continue;
        }
        std::transform (taps + first, taps + first + length, time.get(), [] (double x) { return static_cast<Real> (x); });
        // time also serves as the output of the inverse transforms, so everything after the taps
        // has to be zeroed before the transform.
        std::memset (time.get() + length, 0, sizeof (Real) * static_cast<std::size_t> (2 * p - length));
        executeForward (forwardPlan, time.get(), row);
    }
}

template <typename Real>
void PluginPartitionedConvolver<Real>::setFilter (Filter& filter, const double taps[], int count) noexcept
{
    if (! isPrepared() || filter.spectrum.getSize() < getFilterSpectrumSize())
        return;
    juce::ScopedNoDenormals noDenormals;
    // Fewer taps than filterLength leave the remaining ones zero; a count of zero or less makes a
    // silent filter.
    transformPartitions (taps, std::clamp (count, 0, filterLength), filter.spectrum.get());
    // The older partitions' sum was formed with the former spectra. Dropping it lets the new
    // filter take effect at the next call, even in the middle of a block.
    filter.olderBlock = -1;
}

template <typename Real>
void PluginPartitionedConvolver<Real>::transformFilter (const double taps[], int count, Real* spectrum) noexcept
{
    // The size of spectrum can't be checked here: the caller must provide getFilterSpectrumSize()
    // values.
    if (! isPrepared() || spectrum == nullptr)
        return;
    juce::ScopedNoDenormals noDenormals;
    transformPartitions (taps, std::clamp (count, 0, filterLength), spectrum);
}

template <typename Real>
void PluginPartitionedConvolver<Real>::copyFilter (const Filter& from, Filter& to) const noexcept
{
    if (from.spectrum.getSize() != to.spectrum.getSize() || from.spectrum.isEmpty())
        return;
    std::memcpy (to.spectrum.get(), from.spectrum.get(), sizeof (Real) * from.spectrum.getSize());
    to.olderBlock = -1;
}

template <typename Real>
template <typename In, typename Out>
void PluginPartitionedConvolver<Real>::convolve (Stream& stream, Filter& first, Out* firstOut, Filter* second, double* secondOut, const In* in,
                                                 int count, double scale) noexcept
{
    // On these early returns nothing is written to the outputs and the stream does not advance.
    if (count <= 0 || ! isPrepared() || stream.tail.getSize() < static_cast<std::size_t> (2 * partitionSize))
        return;
    const auto spectrumSize = getFilterSpectrumSize();
    if (first.spectrum.getSize() < spectrumSize || (second != nullptr && second->spectrum.getSize() < spectrumSize))
        return;

    // Tiny values of a decaying input would otherwise turn into denormals inside the transforms and
    // the history, which cost a hundred times the time of a normal number on x86.
    juce::ScopedNoDenormals noDenormals;

    // A zero or non-finite scale divisor would turn the whole output and the history into
    // infinities or NaNs; treat it as no scaling.
    double gain = 1.0 / scale;
    if (! std::isfinite (gain))
        gain = 1.0;

    const int p = partitionSize;
    const int bins = p + 1;
    const auto row = 2 * static_cast<std::size_t> (stride);
    const int ring = std::max (partitions - 1, 1);
    // FFTW does not normalise: a forward and an inverse transform together multiply by the size
    // 2P, which render divides out.
    const Real inverseSize = Real (1) / static_cast<Real> (2 * p);
    Real* window = stream.tail.get();

    // The older partitions' share of the current block: whole earlier blocks only, so one sum per
    // block and filter serves every call within the block.
    auto prepareOlder = [&] (Filter& filter) {
        // The key is a block count and does not tell streams apart, so a filter has to stay with
        // one stream or have olderBlock set back to -1.
        if (filter.olderBlock == stream.blocks)
            return;
        Real* older = filter.older.get();
        std::memset (older, 0, sizeof (Real) * row);
        // After two whole blocks with four partitions this is 2, so rows not yet filled since the
        // reset are left out.
        const auto available = std::min<std::int64_t> (stream.blocks, partitions - 1);
        for (int k = 1; k <= available; ++k)
        {
            // k = 1 is the newest block and larger k go back in time. The added ring handles C++'s
            // negative remainder: newest 0, k = 2 and ring 3 give -1, then 2.
            const int index = ((stream.newest - (k - 1)) % ring + ring) % ring;
            multiplyAdd (older, stream.history.get() + static_cast<std::size_t> (index) * row,
                         filter.spectrum.get() + static_cast<std::size_t> (k) * row, bins);
        }
        filter.olderBlock = stream.blocks;
    };

    auto render = [&] (Filter& filter, auto* out, int position, int length) {
        prepareOlder (filter);
        // The result goes to product because the inverse transform may destroy its input, while
        // older must last for the whole block and current is still needed by the second filter and
        // the history.
        multiplyInto (product.get(), filter.older.get(), current.get(), filter.spectrum.get(), bins);
        executeInverse (inversePlan, product.get(), time.get());
        // Only the second half of the window is free of circular wrap-around. The output at p +
        // position reaches back at most P samples, to index position, and samples that have not
        // arrived yet lie after it and do not enter.
        const Real* y = time.get() + p + position;
        for (int i = 0; i < length; ++i)
            out[i] = static_cast<std::remove_pointer_t<decltype (out)>> (y[i] * inverseSize);
    };

    while (count > 0)
    {
        const int position = stream.tailPosition;
        // A chunk never crosses a block end: with P = 1024, position 600 and 1000 samples, the
        // first pass takes 424 and completes the block, the second takes 576 from position 0.
        const int length = std::min (count, p - position);
        Real* incoming = window + p + position;
        // The chunk is copied into the window before any output is written, which is what allows
        // in and out to be the same array.
        for (int i = 0; i < length; ++i)
            incoming[i] = static_cast<Real> (static_cast<double> (in[i]) * gain);

        const bool complete = position + length == p;
        const bool wanted = firstOut != nullptr || (second != nullptr && secondOut != nullptr);

        // A partial chunk without outputs is just stored. A completed block is transformed even
        // then, because later blocks need its spectrum. One forward transform serves both filters.
        if (wanted || complete)
            executeForward (forwardPlan, window, current.get());

        if (firstOut != nullptr)
        {
            render (first, firstOut, position, length);
            firstOut += length;
        }
        if (second != nullptr && secondOut != nullptr)
        {
            render (*second, secondOut, position, length);
            secondOut += length;
        }

        // This has to follow the rendering, which counts the current block as partition 0 and the
        // ring as earlier blocks only.
        if (complete)
        {
            if (partitions > 1)
            {
                // Once the ring is full, the next index holds the oldest spectrum, which no
                // partition needs any more.
                stream.newest = (stream.newest + 1) % ring;
                std::memcpy (stream.history.get() + static_cast<std::size_t> (stream.newest) * row, current.get(), sizeof (Real) * row);
            }
            // The finished block becomes the previous one that the next window starts with, and
            // the half for incoming samples starts as zeros.
            std::memcpy (window, window + p, sizeof (Real) * static_cast<std::size_t> (p));
            std::memset (window + p, 0, sizeof (Real) * static_cast<std::size_t> (p));
            stream.tailPosition = 0;
            // The new count makes each cached older sum out of date, so the next render of a
            // filter forms it again.
            ++stream.blocks;
        }
        else
        {
            stream.tailPosition = position + length;
        }

        in += length;
        count -= length;
    }
}

template <typename Real>
void PluginPartitionedConvolver<Real>::convolve (ConvolverSlot& slot, const float in[], float out[], int count, double scale) noexcept
{
    // The slot is passed twice, as its Stream and as its Filter base. The explicit template
    // arguments select the member template rather than these overloads.
    convolve<float, float> (slot, slot, out, nullptr, nullptr, in, count, scale);
}

template <typename Real>
void PluginPartitionedConvolver<Real>::convolve (ConvolverSlot& slot, const float in[], double out[], int count, double scale) noexcept
{
    // The output is converted from Real, so with a float convolver a double output still carries
    // single precision.
    convolve<float, double> (slot, slot, out, nullptr, nullptr, in, count, scale);
}

template <typename Real>
void PluginPartitionedConvolver<Real>::convolve (ConvolverSlot& slot, const double in[], float out[], int count, double scale) noexcept
{
    convolve<double, float> (slot, slot, out, nullptr, nullptr, in, count, scale);
}

template <typename Real>
void PluginPartitionedConvolver<Real>::convolve (ConvolverSlot& slot, const double in[], double out[], int count, double scale) noexcept
{
    convolve<double, double> (slot, slot, out, nullptr, nullptr, in, count, scale);
}

// The member definitions are in this source file, so other files can link against these two
// precisions and no further ones.
template class PluginPartitionedConvolver<double>;
template class PluginPartitionedConvolver<float>;

// Instantiating the class does not instantiate its member templates, so the stream and filter form
// of convolve() is listed for the four input and output types. The second output is double in all
// of them.
#define QEL_CONVOLVE_INSTANCES(Real)                                                                                                                           \
    template void PluginPartitionedConvolver<Real>::convolve<float, float> (Stream&, Filter&, float*, Filter*, double*, const float*, int, double) noexcept;   \
    template void PluginPartitionedConvolver<Real>::convolve<float, double> (Stream&, Filter&, double*, Filter*, double*, const float*, int, double) noexcept; \
    template void PluginPartitionedConvolver<Real>::convolve<double, float> (Stream&, Filter&, float*, Filter*, double*, const double*, int, double) noexcept; \
    template void PluginPartitionedConvolver<Real>::convolve<double, double> (Stream&, Filter&, double*, Filter*, double*, const double*, int, double) noexcept;
QEL_CONVOLVE_INSTANCES (double)
QEL_CONVOLVE_INSTANCES (float)
#undef QEL_CONVOLVE_INSTANCES
