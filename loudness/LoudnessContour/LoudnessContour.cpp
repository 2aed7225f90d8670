#include "LoudnessContour/LoudnessContour.h"

#include "LoudnessParams/LoudnessParams.h"

#include <algorithm>

LoudnessContour::LoudnessContour() = default;

LoudnessContour::~LoudnessContour() = default;

float LoudnessContour::getAverageGainDb()
{
    return 0.0f;
}

std::pair<float, float> LoudnessContour::getDisplayRange()
{
    return { -30.0f, 30.0f };
}

bool LoudnessContour::consumeResponseChanged (int)
{
    return false;
}

template <typename In, typename Out>
void LoudnessContour::passThrough (const In* in, Out* out, int count, double scale) const noexcept
{
    if (channels == 0 || count < 1 || out == nullptr)
        return;

    if (in == nullptr)
    {
        std::fill (out, out + count, Out (0));
        return;
    }

    for (int i = 0; i < count; ++i)
        out[i] = static_cast<Out> (static_cast<double> (in[i]) / scale);
}

void LoudnessContour::process (int, const float* in, float* out, int count, double scale) { passThrough (in, out, count, scale); }
void LoudnessContour::process (int, const float* in, double* out, int count, double scale) { passThrough (in, out, count, scale); }
void LoudnessContour::process (int, const double* in, float* out, int count, double scale) { passThrough (in, out, count, scale); }
void LoudnessContour::process (int, const double* in, double* out, int count, double scale) { passThrough (in, out, count, scale); }

void LoudnessContour::processInterleaved (const float* in, float* out, int frames, double scale)
{
    passThrough (in, out, frames * channels, scale);
}

void LoudnessContour::processInterleaved (const float* in, double* out, int frames, double scale)
{
    passThrough (in, out, frames * channels, scale);
}

void LoudnessContour::processInterleaved (const double* in, float* out, int frames, double scale)
{
    passThrough (in, out, frames * channels, scale);
}

void LoudnessContour::processInterleaved (const double* in, double* out, int frames, double scale)
{
    passThrough (in, out, frames * channels, scale);
}

void LoudnessContour::prepare() {}

void LoudnessContour::afterPrepare() {}

void LoudnessContour::updateResponses() {}

const float* LoudnessContour::getResponse (int channel)
{
    if (channel < 0 || static_cast<std::size_t> (channel) >= responses.size() || responses[static_cast<std::size_t> (channel)].empty())
        return nullptr;

    return responses[static_cast<std::size_t> (channel)].data();
}

void LoudnessContour::releaseFilters() {}

void LoudnessContour::configure (int channelCount, const std::optional<juce::AudioChannelSet>& channelSet,
                                 const juce::Array<int>* channelTypeList, bool withResponses, double rate)
{
    releaseFilters();

    responses.clear();
    latency = 0;
    channels = std::max (channelCount, 0);
    sampleRate = rate;

    blockSize = std::max (parameters != nullptr ? parameters->getBlocksize() : minimumBlockSize, minimumBlockSize);
    responseSize = 4096;

    channelSetOverride = channelSet;
    channelTypes = channelTypeList;

    try
    {
        prepare();

        if (withResponses)
        {
            responses.assign (static_cast<std::size_t> (channels), std::vector<float> (static_cast<std::size_t> (std::max (responseSize, 0)), 0.0f));
            afterPrepare();
            updateResponses();
        }
        else
        {
            afterPrepare();
            responseSize = 0;
        }
    }
    catch (...)
    {
        // A contour that could not be built holds nothing, so the engine never runs half a filter.
        releaseFilters();
        responses.clear();
        channels = 0;
        latency = 0;
        responseSize = 0;
        dryFifoFloat.resize (0, 0, 0);
        dryFifoDouble.resize (0, 0, 0);
        throw;
    }

    // Between blocks a dry row holds `latency` unread samples; one block appends blockSize more, and a
    // row is compacted only once its read offset reaches half its size, so it peaks just below
    // blockSize + 2 x latency. Reserving that keeps the audio thread from ever reallocating a row.
    const int hop = std::max (blockSize, 0);
    const int capacity = hop + 2 * latency;
    dryFifoFloat.resize (channels, hop, capacity);
    dryFifoDouble.resize (channels, hop, capacity);

    for (int row = 0; row < channels; ++row)
    {
        dryFifoFloat.reserve (row, latency);
        dryFifoDouble.reserve (row, latency);
    }
}

void LoudnessContour::reset() {}

void LoudnessContour::resetDryDelay() noexcept
{
    // As configure() primes them: `latency` zeros ahead of the first dry sample.
    dryFifoFloat.clear();
    dryFifoDouble.clear();
    for (int row = 0; row < static_cast<int> (dryFifoFloat.rows.size()); ++row)
        dryFifoFloat.reserve (row, latency);
    for (int row = 0; row < static_cast<int> (dryFifoDouble.rows.size()); ++row)
        dryFifoDouble.reserve (row, latency);
}

template <typename Sample>
void LoudnessContour::pushDry (LoudnessSampleFifo<Sample>& fifo, int row, const Sample* source, Sample* out, int count)
{
    if (count < 1)
        return;

    fifo.appendScaled (row, source, -1, count, 1.0f);

    if (out != nullptr)
    {
        const auto& r = fifo.rows[static_cast<std::size_t> (row)];
        std::copy_n (r.samples.data() + r.readOffset, count, out);
    }

    fifo.consume (row, count);
}

void LoudnessContour::advanceDryDelay (int row, const float* source, int count)
{
    pushDry (dryFifoFloat, row, source, static_cast<float*> (nullptr), count);
}

void LoudnessContour::advanceDryDelay (int row, const double* source, int count)
{
    pushDry (dryFifoDouble, row, source, static_cast<double*> (nullptr), count);
}

void LoudnessContour::readDryDelay (int row, const float* source, float* out, int count)
{
    pushDry (dryFifoFloat, row, source, out, count);
}

void LoudnessContour::readDryDelay (int row, const double* source, double* out, int count)
{
    pushDry (dryFifoDouble, row, source, out, count);
}
