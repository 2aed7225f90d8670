/*
 * Reads a loaded file block by block, runs each block through the engine and hands it out,
 * resampled when the file's rate differs from the processor's. prepare attaches the file, builds
 * the resampler and sizes the buffers; pullBlock then calls getNextAudioBlock directly or through
 * the resampler, which pulls its input from the same method. Both ways share one position in file
 * samples. tryEnterRender and leaveRender bracket a render, and a ScopedRenderBlock keeps renders
 * on other threads out while it lives.
 */
#include "LoudnessAudioFilePlaybackState/LoudnessAudioFilePlaybackState.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioFile/LoudnessAudioFile.h"
#include "LoudnessAudioFileHost/LoudnessAudioFileHost.h"

#include <algorithm>
#include <chrono>
#include <limits>

LoudnessAudioFilePlaybackState::LoudnessAudioFilePlaybackState (LoudnessAudioFileHost* owner)
    : processor (owner)
{
}

LoudnessAudioFilePlaybackState::~LoudnessAudioFilePlaybackState()
{
    // The resampling source pulls from this object: it goes first.
    resamplingSource.reset();
}

void LoudnessAudioFilePlaybackState::prepare (LoudnessAudioFile* file, const std::optional<juce::AudioChannelSet>& outputSet,
                                              const std::optional<juce::AudioChannelSet>& inputSet, int channels, int length,
                                              double processorRate, double fileRate, int blockSize)
{
    // Where playback stands now: a prepare never moves it.
    const int startPosition = position.load();

    setChannelSets (outputSet, inputSet, processorRate);
    audioFile = file;

    if (length < 1)
    {
        endPosition = 0;
    }
    else
    {
        // The end lies past the last sample by the engine's latency, so that the delayed tail
        // still comes out: 48000 samples and a latency of 4800 end at 52800. The sum is 64-bit and
        // clamped to the int range.
        const auto delay = processor != nullptr ? static_cast<std::int64_t> (processor->getLoudness().getProcessingLatency()) : 0;
        endPosition = static_cast<int> (std::clamp<std::int64_t> (static_cast<std::int64_t> (length) + delay, 0,
                                                                  std::numeric_limits<int>::max()));
    }

    resamplingSource.reset();

    // With equal or unknown (0) rates there is no resampler, and pullBlock reads the file
    // directly.
    if (fileRate > 0.0 && channels > 0 && processorRate > 0.0 && processorRate != fileRate)
    {
        resamplingSource = std::make_unique<ResamplingPositionableAudioSource> (*this, channels, fileRate);
        resamplingSource->prepareToPlay (blockSize, processorRate);
        resamplingSource->setSourcePosition (startPosition);
    }

    // Both working buffers hold the largest block a render asks of them from here on, so that
    // rendering on the audio thread does not allocate.
    if (channels > 0 && blockSize > 0)
    {
        // The engine runs at the file's rate, before resampling, so its block can exceed the
        // output block: 512 samples at 48 kHz need about 1024 from a 96 kHz file.
        const int engineBlock = std::max (blockSize, resamplingSource != nullptr ? resamplingSource->getMaximumInputBlock() : 0);
        engineBuffer.setSize (channels, engineBlock, false, false, true);
        mappingBuffer.setSize (channels, blockSize, false, false, true);
    }
}

// Announces the thread first and checks the count second, while ScopedRenderBlock raises the count
// first and reads the thread second. In this order at least one side sees the other; checking
// before announcing would let both proceed. On false the caller must not render; it never waits
// here.
bool LoudnessAudioFilePlaybackState::tryEnterRender() noexcept
{
    renderingThread.store (std::this_thread::get_id());
    if (renderBlocks.load() == 0)
        return true;
    // Withdraws the claim, or a waiting ScopedRenderBlock would not return.
    renderingThread.store (std::thread::id());
    return false;
}

void LoudnessAudioFilePlaybackState::leaveRender() noexcept
{
    renderingThread.store (std::thread::id());
}

LoudnessAudioFilePlaybackState::ScopedRenderBlock::ScopedRenderBlock (LoudnessAudioFilePlaybackState& playbackState)
    : state (playbackState)
{
    // A count rather than a flag, so blocks may overlap; renders enter again when the last one is
    // gone.
    state.renderBlocks.fetch_add (1);
    const auto self = std::this_thread::get_id();
    // Waits out a render already running on another thread. The thread's own render is let
    // through, since waiting for itself would never end.
    for (auto thread = state.renderingThread.load(); thread != std::thread::id() && thread != self; thread = state.renderingThread.load())
        std::this_thread::sleep_for (std::chrono::microseconds (100));
}

LoudnessAudioFilePlaybackState::ScopedRenderBlock::~ScopedRenderBlock()
{
    state.renderBlocks.fetch_sub (1);
}

// Without useResampler the file is read at its own rate even when a resampler exists.
void LoudnessAudioFilePlaybackState::pullBlock (const juce::AudioSourceChannelInfo& info, bool useResampler)
{
    if (useResampler && resamplingSource != nullptr)
        resamplingSource->getNextAudioBlock (info);
    else
        getNextAudioBlock (info);
}

// Negative positions become 0 and too large ones the int maximum; the file's end is not a limit
// here.
void LoudnessAudioFilePlaybackState::setNextReadPosition (juce::int64 newPosition)
{
    position.store (static_cast<int> (std::clamp<juce::int64> (newPosition, 0, std::numeric_limits<int>::max())));
}

void LoudnessAudioFilePlaybackState::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // Without a file the block is silent; a buffer already marked clear needs no work.
    if (audioFile == nullptr)
    {
        if (info.buffer != nullptr && ! info.buffer->hasBeenCleared())
        {
            info.clearActiveBufferRegion();
            if (info.startSample == 0 && info.numSamples == info.buffer->getNumSamples())
                info.buffer->clear(); // marks the whole buffer clear
        }
        return;
    }

    if (info.buffer == nullptr || info.numSamples < 1)
        return;

    const auto& fileSamples = audioFile->samples;
    // Bounded by the samples actually held as well as by what the reader reported, so a freed or
    // short buffer is never read past its end.
    const int n = std::min ({ audioFile->channelCount, fileSamples.getNumChannels(), info.buffer->getNumChannels() });
    const int count = info.numSamples;
    const int readable = std::min (audioFile->length, fileSamples.getNumSamples());

    // The engine buffer must match the block exactly. The last argument keeps the existing memory
    // when it suffices, as after prepare's sizing.
    if (engineBuffer.getNumChannels() != n || engineBuffer.getNumSamples() != count)
        engineBuffer.setSize (n, count, false, false, true);

    const int start = position.load();
    for (int channel = 0; channel < n; ++channel)
    {
        auto* out = engineBuffer.getWritePointer (channel);
        const float* in = fileSamples.getReadPointer (channel);
        for (int i = 0; i < count; ++i)
        {
            // Past the end the engine gets zeros, which push its delayed tail out: with 1000
            // readable samples, a start of 900 and a count of 256, 100 samples are read and 156
            // are zero. The 64-bit index cannot overflow near the int maximum.
            const std::int64_t index = static_cast<std::int64_t> (start) + i;
            out[i] = (index >= 0 && index < readable) ? in[index] : 0.0f;
        }
    }

    // Advances by the full count even past the file's end, here from 900 to 1156. The engine below
    // still gets start, the position of the block's first sample.
    position.store (static_cast<int> (std::min<std::int64_t> (static_cast<std::int64_t> (start) + count, std::numeric_limits<int>::max())));
    if (processor != nullptr)
        processor->getLoudness().processBlock (n, n, engineBuffer, start, false);

    // Clears channels beyond n too, which the copy does not reach. If the engine left its buffer
    // marked clear, the copy is skipped and this silence stands.
    if (! info.buffer->hasBeenCleared())
        info.clearActiveBufferRegion();
    if (! engineBuffer.hasBeenCleared())
        for (int channel = 0; channel < n; ++channel)
            info.buffer->copyFrom (channel, info.startSample, engineBuffer, channel, 0, count);
}
