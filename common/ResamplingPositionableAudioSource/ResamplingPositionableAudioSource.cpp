#include "ResamplingPositionableAudioSource/ResamplingPositionableAudioSource.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{
constexpr int minimumInputBlock = 2048;

juce::int64 convert (juce::int64 position, double numerator, double denominator) noexcept
{
    constexpr double limit = 9.0e18;
    const double value = std::clamp (static_cast<double> (position) * numerator / denominator, -limit, limit);
    return static_cast<juce::int64> (std::llround (value));
}
} // namespace

ResamplingPositionableAudioSource::ResamplingPositionableAudioSource (juce::PositionableAudioSource& source,
                                                                      int numChannels, double rate)
    : sourceRate (rate), channelCount (std::max (1, numChannels)), inner (&source)
{
    readPosition = inner->getNextReadPosition();
    looping = inner->isLooping();
}

ResamplingPositionableAudioSource::~ResamplingPositionableAudioSource()
{
    destroyResamplers();
}

juce::int64 ResamplingPositionableAudioSource::sourceToOutput (juce::int64 position) const noexcept
{
    if (! (outputRate > 0.0) || outputRate == sourceRate || ! (sourceRate > 0.0))
        return position;
    return convert (position, outputRate, sourceRate);
}

juce::int64 ResamplingPositionableAudioSource::outputToSource (juce::int64 position) const noexcept
{
    if (! (outputRate > 0.0) || outputRate == sourceRate || ! (sourceRate > 0.0))
        return position;
    return convert (position, sourceRate, outputRate);
}

void ResamplingPositionableAudioSource::destroyResamplers() noexcept
{
    for (auto& channel : channels)
        soxr_delete (channel.resampler);
    channels.clear();
}

void ResamplingPositionableAudioSource::clearResamplers() noexcept
{
    for (auto& channel : channels)
    {
        soxr_clear (channel.resampler);
        channel.outputLength = 0;
        channel.readOffset = 0;
    }
    inputFed = 0;
    outputTaken = 0;
}

void ResamplingPositionableAudioSource::resetLocked()
{
    clearResamplers();
    inner->setNextReadPosition (outputToSource (readPosition));
}

void ResamplingPositionableAudioSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    const std::lock_guard<std::mutex> lock (mutex);

    outputRate = sampleRate;
    const int b = samplesPerBlockExpected;
    const double perOutput = sampleRate > 0.0 ? sourceRate / sampleRate : 0.0;
    double block = 0.0;
    if (b > minimumInputBlock)
        block = sampleRate > 0.0 ? std::ceil (b * perOutput) : b;
    else
        block = sampleRate > 0.0 ? std::ceil (minimumInputBlock * perOutput) : minimumInputBlock;
    maximumInputBlock = static_cast<int> (std::clamp (block, (double) minimumInputBlock, (double) (1 << 24)));

    inner->prepareToPlay (maximumInputBlock, sourceRate);
    destroyResamplers();

    if (sourceRate != sampleRate && sourceRate > 0.0 && sampleRate > 0.0)
    {
        const auto io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const auto quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
        const auto runtime = soxr_runtime_spec (1);
        // One feed of the maximum input block gives at most this much output, plus what the
        // resampler held back from earlier feeds.
        const auto outputCapacity = static_cast<std::size_t> (std::ceil (maximumInputBlock * sampleRate / sourceRate)) * 2 + 4096;

        for (int c = 0; c < channelCount; ++c)
        {
            soxr_error_t error = nullptr;
            soxr_t resampler = soxr_create (sourceRate, sampleRate, 1, &error, &io, &quality, &runtime);
            if (error != nullptr || resampler == nullptr)
            {
                soxr_delete (resampler);
                destroyResamplers();
                throw std::runtime_error (std::string ("Cannot set up the resampler: ") + (error != nullptr ? error : "no resampler"));
            }
            Channel channel;
            channel.resampler = resampler;
            channel.output.assign (outputCapacity, 0.0);
            channels.push_back (std::move (channel));
        }

        inputBuffer.setSize (channelCount, maximumInputBlock, false, false, true);
        const auto workSize = static_cast<std::size_t> ((maximumInputBlock + 3) / 4 * 4);
        if (workBuffers.size() != (std::size_t) channelCount || (workBuffers.empty() ? 0 : workBuffers.front().size()) != workSize)
            workBuffers.assign ((std::size_t) channelCount, std::vector<double> (workSize, 0.0));
    }
    else
    {
        inputBuffer.setSize (0, 0);
        workBuffers.clear();
    }

    prepared = true;
    resetLocked();
}

void ResamplingPositionableAudioSource::releaseResources()
{
    const std::lock_guard<std::mutex> lock (mutex);
    inner->releaseResources();
    destroyResamplers();
    inputBuffer.setSize (0, 0);
    workBuffers.clear();
    maximumInputBlock = 0;
    prepared = false;
}

void ResamplingPositionableAudioSource::setNextReadPosition (juce::int64 position)
{
    const std::lock_guard<std::mutex> lock (mutex);
    readPosition = std::max<juce::int64> (0, position);
    resetLocked();
}

void ResamplingPositionableAudioSource::setSourcePosition (juce::int64 sourcePosition)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto position = std::max<juce::int64> (0, sourcePosition);
    readPosition = sourceToOutput (position);
    clearResamplers();
    inner->setNextReadPosition (position);
}

juce::int64 ResamplingPositionableAudioSource::getNextReadPosition() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return readPosition;
}

juce::int64 ResamplingPositionableAudioSource::getTotalLength() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return sourceToOutput (inner->getTotalLength());
}

bool ResamplingPositionableAudioSource::isLooping() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return looping;
}

void ResamplingPositionableAudioSource::setLooping (bool shouldLoop)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (shouldLoop == looping)
        return;
    looping = shouldLoop;
    inner->setLooping (shouldLoop);
    resetLocked();
}

int ResamplingPositionableAudioSource::getMaximumInputBlock() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return maximumInputBlock;
}

bool ResamplingPositionableAudioSource::isPrepared() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return prepared;
}

bool ResamplingPositionableAudioSource::hasResamplers() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return ! channels.empty();
}

void ResamplingPositionableAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const std::lock_guard<std::mutex> lock (mutex);

    const int n = info.numSamples;
    if (info.buffer == nullptr || n <= 0)
        return;

    if (! prepared)
    {
        if (! info.buffer->hasBeenCleared())
            info.clearActiveBufferRegion();
        readPosition += n;
        return;
    }

    if (channels.empty())
    {
        inner->getNextAudioBlock (info);
        if (! info.buffer->hasBeenCleared())
            for (int c = channelCount; c < info.buffer->getNumChannels(); ++c)
                info.buffer->clear (c, info.startSample, n);
        readPosition += n;
        return;
    }

    if (! info.buffer->hasBeenCleared())
        info.clearActiveBufferRegion();

    juce::int64 wanted = n;
    if (! looping)
    {
        const auto total = sourceToOutput (inner->getTotalLength());
        const auto remaining = total - readPosition;
        wanted = remaining < 0 ? 0 : std::min<juce::int64> (n, remaining);
    }

    int produced = 0;
    while (produced < wanted)
    {
        const int copied = copyResampled (info, produced, static_cast<int> (wanted) - produced);
        if (copied > 0)
            produced += copied;
        else if (! resampleMore (static_cast<int> (wanted) - produced))
            break; // a failing resampler leaves the rest of the block silent
    }
    readPosition += n;
}

int ResamplingPositionableAudioSource::copyResampled (const juce::AudioSourceChannelInfo& info, int offset, int count)
{
    const auto& first = channels.front();
    const auto available = static_cast<juce::int64> (first.outputLength) - static_cast<juce::int64> (first.readOffset);
    const int c = static_cast<int> (std::min<juce::int64> (count, available));
    if (c <= 0)
        return 0;

    const int written = std::min (info.buffer->getNumChannels(), channelCount);
    for (int ch = 0; ch < written; ++ch)
    {
        const auto& channel = channels[(std::size_t) ch];
        auto* out = info.buffer->getWritePointer (ch, info.startSample + offset);
        for (int i = 0; i < c; ++i)
            out[i] = static_cast<float> (channel.output[channel.readOffset + (std::size_t) i]);
    }
    for (auto& channel : channels)
    {
        channel.readOffset += (std::size_t) c;
        if (channel.readOffset >= channel.outputLength)
            channel.outputLength = channel.readOffset = 0;
    }
    outputTaken += c;
    return c;
}

bool ResamplingPositionableAudioSource::resampleMore (int needed)
{
    // The input that spans the missing output. The resampler holds its own delay back, so the first
    // feeds after a reset give less than that; the caller feeds again until the block is full.
    const double need = std::ceil (static_cast<double> (needed) * sourceRate / outputRate);
    const int e = static_cast<int> (std::clamp (need, 1.0, static_cast<double> (maximumInputBlock)));

    if (! inputBuffer.hasBeenCleared())
        inputBuffer.clear();
    bool failed = false;
    juce::AudioSourceChannelInfo request (&inputBuffer, 0, e);
    inner->getNextAudioBlock (request);

    for (int ch = 0; ch < channelCount; ++ch)
    {
        auto& channel = channels[(std::size_t) ch];
        auto& work = workBuffers[(std::size_t) ch];
        const float* in = inputBuffer.getReadPointer (ch);
        for (int i = 0; i < e; ++i)
            work[(std::size_t) i] = static_cast<double> (in[i]);

        std::size_t consumed = 0;
        std::size_t produced = 0;
        const auto error = soxr_process (channel.resampler, work.data(), (std::size_t) e, &consumed,
                                         channel.output.data(), channel.output.size(), &produced);
        channel.outputLength = error == nullptr ? produced : 0;
        channel.readOffset = 0;
        if (error != nullptr)
            failed = true;
    }
    inputFed += e;
    return ! failed;
}
