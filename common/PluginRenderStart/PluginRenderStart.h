#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

/**
    Where an offline render starts, judged block by block from what the host reports of its
    transport: the block with which a processor starts its audio path afresh, so that rendering
    the same range twice gives the same audio also when the host stays offline between renders.

    A render starts with the block in which the transport starts playing, and, while the transport
    plays on, with a block whose position goes back by a block or more in a way no continuous
    render does: before the last block's position by more than a block (the prepared maximum, or
    the last block's length when that was longer), or back to the position of the block before the
    last one or before it, after the last block had moved on from that one by that block's whole
    length (a host that plays that block again, however short the last block was). So a position
    that stands still or moves by less than a block (less than the shorter of the last two), either
    way, never starts a render: standing still, creeping, jittering by a few samples (48000, 48001,
    48000, 48002, 47999, ...) all play on, and so does a position that moves forward (running fast,
    jumping forward, running through a latency pre-roll before 0). A cycle wrap the host
    reports plays on as in real time: the cycle flag set, the loop points given, the last block
    reaching the cycle's end and this one landing on its start, within one maximum block either
    way (hosts that do not split a block at the wrap land inside that block). Positions are
    compared with the loop points in quarter notes: the host's own when it gives them, else
    derived from the time in samples at the block's tempo; a host that gives neither quarter notes
    nor a tempo reports no wrap it can be held to. Entering offline mode is the caller's own start.

    Threading: one thread at a time (the audio thread). No allocation, no lock.
*/
class PluginRenderStart
{
public:
    using Transport = juce::AudioPlayHead::PositionInfo;

    /** Takes the transport of the next block (its time in samples the host's own, negative in a
        pre-roll) and whether, offline, a render starts with it. In real time nothing starts, but
        the block is remembered. */
    bool startsRender (const Transport& transport, int numSamples, bool offline, double sampleRate,
                       int maximumBlockSize) noexcept;

private:
    // perSample: quarter notes per sample at the block's tempo, if the host gave a usable one.
    bool isReportedCycleWrap (const Transport& transport, std::optional<double> startPpq,
                              std::optional<double> perSample, int maximumBlockSize) const noexcept;

    // The last block, as far as the host reported it.
    bool wasPlaying = false;
    std::optional<std::int64_t> lastTime;
    std::optional<std::int64_t> previousTime; // the block before the last one, in the same render
    int previousNumSamples = 0;               // that block's length
    int lastNumSamples = 0;
    std::optional<double> lastEndPpq; // where the last block ended, in quarter notes
};
