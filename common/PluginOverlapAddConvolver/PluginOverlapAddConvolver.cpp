#include "PluginOverlapAddConvolver/PluginOverlapAddConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

bool PluginOverlapAddConvolver::prepare (int newFilterLength, int newFftSize)
{
    release();
    if (newFilterLength < 1 || newFilterLength > PluginFFTAnalyzer::maxSize / 2)
        return false;
    if (newFftSize == 0)
    {
        newFftSize = 1;
        while (newFftSize < 2 * newFilterLength)
            newFftSize *= 2;
    }
    if (newFftSize < newFilterLength)
        return false;

    if (! fft.prepare (newFftSize, PluginFFTAnalyzer::windowRect)
        || ! blockTime.allocate ((size_t) newFftSize)
        || ! blockSpectrum.allocate ((size_t) newFftSize)
        || ! productSpectrum.allocate ((size_t) newFftSize))
    {
        release();
        return false;
    }
    filterLength = newFilterLength;
    fftSize = newFftSize;
    hop = fftSize - (filterLength - 1);
    return true;
}

void PluginOverlapAddConvolver::release()
{
    fft.release();
    blockTime.release();
    blockSpectrum.release();
    productSpectrum.release();
    filterLength = fftSize = hop = 0;
}

bool PluginOverlapAddConvolver::prepareSlot (ConvolverSlot& slot) const
{
    slot.tailPosition = 0;
    if (! slot.tail.allocate ((size_t) getTailLength()) || ! slot.spectrum.allocate ((size_t) fftSize))
    {
        slot.tail.release();
        slot.spectrum.release();
        return false;
    }
    return true;
}

void PluginOverlapAddConvolver::resetSlot (ConvolverSlot& slot) const noexcept
{
    slot.tail.clear();
    slot.tailPosition = 0;
}

void PluginOverlapAddConvolver::copyTail (const ConvolverSlot& from, ConvolverSlot& to) const noexcept
{
    const auto n = std::min (from.tail.getSize(), to.tail.getSize());
    if (n > 0)
        std::memcpy (to.tail.get(), from.tail.get(), sizeof (double) * n);
    to.tailPosition = from.tailPosition;
}

void PluginOverlapAddConvolver::setFilter (ConvolverSlot& slot, const double taps[], int count) noexcept
{
    if (! isPrepared() || slot.spectrum.getSize() < (size_t) fftSize)
        return;
    juce::ScopedNoDenormals noDenormals;
    count = std::clamp (count, 0, filterLength);
    blockTime.clear();
    if (count > 0)
        std::memcpy (blockTime.get(), taps, sizeof (double) * (size_t) count);
    fft.transformForward (blockTime.get(), slot.spectrum.get());
}

template <typename In, typename Out>
void PluginOverlapAddConvolver::convolveBlock (ConvolverSlot& slot, const In* in, Out* out, int count, double scale) noexcept
{
    if (count <= 0 || ! isPrepared() || slot.spectrum.getSize() < (size_t) fftSize
        || slot.tail.getSize() < (size_t) getTailLength())
        return;

    // Tiny values of a decaying input would otherwise turn into denormals inside the transforms
    // and the tail, which cost a hundred times the time of a normal number on x86.
    juce::ScopedNoDenormals noDenormals;

    // A zero or non-finite scale divisor would turn the whole output and the carried tail into
    // infinities or NaNs; treat it as no scaling.
    double gain = 1.0 / scale;
    if (! std::isfinite (gain))
        gain = 1.0;

    const int tailLength = getTailLength();
    const double inverseSize = 1.0 / (double) fftSize;
    double* time = blockTime.get();
    double* tail = slot.tail.get();

    while (count > 0)
    {
        const int chunk = std::min (count, hop);

        for (int i = 0; i < chunk; ++i)
            time[i] = (double) in[i] * gain;
        std::memset (time + chunk, 0, sizeof (double) * (size_t) (fftSize - chunk));

        fft.transformForward (time, blockSpectrum.get());
        fft.multiplySpectra (blockSpectrum.get(), slot.spectrum.get(), productSpectrum.get(), 1.0f);
        fft.transformInverse (productSpectrum.get(), time);

        if (tailLength >= 1)
        {
            int position = slot.tailPosition;
            for (int i = 0; i < chunk; ++i)
            {
                const double y = time[i] * inverseSize + tail[position];
                if (out != nullptr)
                    out[i] = (Out) y;
                tail[position] = 0.0;
                if (++position == tailLength)
                    position = 0;
            }
            slot.tailPosition = position;

            // The chunk's overhang, time[chunk .. chunk + n - 2], belongs to the samples that
            // follow: add it into the ring from the new position on, wrapping once.
            const double* overhang = time + chunk;
            const int firstRun = std::min (tailLength, tailLength - position);
            for (int i = 0; i < firstRun; ++i)
                tail[position + i] += overhang[i] * inverseSize;
            for (int i = firstRun; i < tailLength; ++i)
                tail[i - firstRun] += overhang[i] * inverseSize;
        }
        else if (out != nullptr)
        {
            for (int i = 0; i < chunk; ++i)
                out[i] = (Out) (time[i] * inverseSize);
        }

        in += chunk;
        if (out != nullptr)
            out += chunk;
        count -= chunk;
    }
}

void PluginOverlapAddConvolver::convolve (ConvolverSlot& slot, const float in[], float out[], int count, double scale) noexcept
{
    convolveBlock (slot, in, out, count, scale);
}

void PluginOverlapAddConvolver::convolve (ConvolverSlot& slot, const float in[], double out[], int count, double scale) noexcept
{
    convolveBlock (slot, in, out, count, scale);
}

void PluginOverlapAddConvolver::convolve (ConvolverSlot& slot, const double in[], float out[], int count, double scale) noexcept
{
    convolveBlock (slot, in, out, count, scale);
}

void PluginOverlapAddConvolver::convolve (ConvolverSlot& slot, const double in[], double out[], int count, double scale) noexcept
{
    convolveBlock (slot, in, out, count, scale);
}
