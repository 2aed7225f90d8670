#pragma once

#include "PluginAudioFilePlaybackState/PluginAudioFilePlaybackState.h"
#include "ResamplingPositionableAudioSource/ResamplingPositionableAudioSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

class LoudnessAudioFile;
class LoudnessAudioFileHost;

/** Playback of the processor's audio file through the engine: a positionable source whose blocks
    are the file's samples processed by the engine at the file's rate, wrapped in a resampling
    source when the processor runs at another rate. It maps the file's channels onto the
    processor's layout and carries the fade state machine.

    Thread rules: prepare runs on the message thread or a progress-window task while no block is
    rendered; the blocks are pulled on the thread that renders them. The pending and current
    positions are atomics exchanged without a lock; the fade state is read lock-free by the
    processor's block wrapper.

    The processor's block wrapper renders only through the render gate (tryEnterRender). Whatever
    changes what a render reads (the file's samples, the channel map, the buffers, the resampling
    source) holds a ScopedRenderBlock, which closes the gate and waits for a render in progress to
    end. The rendering thread never waits: while the gate is closed its blocks are silent. */
class LoudnessAudioFilePlaybackState : public juce::PositionableAudioSource,
                                       public PluginAudioFilePlaybackState
{
public:
    explicit LoudnessAudioFilePlaybackState (LoudnessAudioFileHost* processor);
    ~LoudnessAudioFilePlaybackState() override;

    LoudnessAudioFilePlaybackState (const LoudnessAudioFilePlaybackState&) = delete;
    LoudnessAudioFilePlaybackState& operator= (const LoudnessAudioFilePlaybackState&) = delete;

    /** Prepares playback of the file for an output layout and the processor's rate: channel map,
        end position (the file plus the engine's processing delay) and, only when the processor's
        rate differs from the file's, a fresh resampling source positioned where playback was. */
    void prepare (LoudnessAudioFile* file, const std::optional<juce::AudioChannelSet>& outputSet,
                  const std::optional<juce::AudioChannelSet>& inputSet, int channels, int length,
                  double processorRate, double fileRate, int blockSize);

    // juce::PositionableAudioSource
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    /** One block of the file through the engine, in the file's channels. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override { return position.load(); }
    juce::int64 getTotalLength() const override { return endPosition; }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    /** One block: through the resampling source (at the processor's rate) when useResampler is set
        and a source exists, else straight from the file through the engine (at the file's rate). */
    void pullBlock (const juce::AudioSourceChannelInfo& info, bool useResampler);

    /** The processor that plays the file, as the file sees it; null when none does. */
    LoudnessAudioFileHost* getProcessor() const noexcept { return processor; }
    LoudnessAudioFile* getAudioFile() const noexcept { return audioFile; }
    ResamplingPositionableAudioSource* getResamplingSource() const noexcept { return resamplingSource.get(); }
    int getEndPosition() const noexcept { return endPosition; }

    /** Rendering thread: true when the gate is open, and leaveRender must follow the render;
        false while a ScopedRenderBlock exists. Never waits, never allocates. */
    bool tryEnterRender() noexcept;
    void leaveRender() noexcept;

    /** Closes the render gate for its lifetime and waits for a render in progress to end. Nestable
        and usable from any thread; on the rendering thread itself (inside a render) it only closes
        the gate. */
    class ScopedRenderBlock
    {
    public:
        explicit ScopedRenderBlock (LoudnessAudioFilePlaybackState& playbackState);
        ~ScopedRenderBlock();
        ScopedRenderBlock (const ScopedRenderBlock&) = delete;
        ScopedRenderBlock& operator= (const ScopedRenderBlock&) = delete;

    private:
        LoudnessAudioFilePlaybackState& state;
    };

    /** A requested jump in file samples, -1 when none; applied by the rendering thread. */
    std::atomic<int> pendingPosition { -1 };
    /** The next file sample to play. */
    std::atomic<int> position { 0 };

private:
    friend class LoudnessAudioFile;

    int lastPosition = -1;                  // position at the end of the previous rendered block
    LoudnessAudioFileHost* const processor; // fixed: running flag, rate, block size, engine
    LoudnessAudioFile* audioFile = nullptr; // attached by prepare, detached by releasePlayback
    std::unique_ptr<ResamplingPositionableAudioSource> resamplingSource;
    int endPosition = 0;

    // The render gate: a blocker raises renderBlocks and then waits while renderingThread names
    // another thread; a render names its thread and then backs out if it sees a blocker. Both
    // sides use sequentially consistent operations, so one of them always sees the other.
    std::atomic<int> renderBlocks { 0 };
    std::atomic<std::thread::id> renderingThread {};
};
