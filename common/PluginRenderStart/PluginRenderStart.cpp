#include "PluginRenderStart/PluginRenderStart.h"

#include <algorithm>
#include <cmath>

namespace
{
// Quarter notes per sample at the block's tempo; none without a usable tempo or rate.
std::optional<double> ppqPerSample (const PluginRenderStart::Transport& transport, double sampleRate) noexcept
{
    const auto bpm = transport.getBpm();
    if (! bpm || ! (*bpm > 0.0) || ! std::isfinite (*bpm) || ! (sampleRate > 0.0))
        return std::nullopt;
    return *bpm / (60.0 * sampleRate);
}

// The block's start in quarter notes: the host's own, else its time in samples at the block's tempo.
std::optional<double> startPpqOf (const PluginRenderStart::Transport& transport, std::optional<double> perSample) noexcept
{
    if (const auto ppq = transport.getPpqPosition(); ppq && std::isfinite (*ppq))
        return *ppq;
    const auto time = transport.getTimeInSamples();
    if (! time || ! perSample)
        return std::nullopt;
    return static_cast<double> (*time) * *perSample;
}
} // namespace

bool PluginRenderStart::startsRender (const Transport& transport, int numSamples, bool offline, double sampleRate,
                                      int maximumBlockSize) noexcept
{
    const bool playing = transport.getIsPlaying();
    const auto timeGiven = transport.getTimeInSamples();
    const std::optional<std::int64_t> time = timeGiven ? std::optional<std::int64_t> (*timeGiven) : std::nullopt;
    const auto perSample = ppqPerSample (transport, sampleRate);
    const auto startPpq = startPpqOf (transport, perSample);

    bool starts = false;
    if (offline && playing)
    {
        if (! wasPlaying)
        {
            starts = true;
        }
        else if (time && lastTime)
        {
            const std::int64_t block = std::max (maximumBlockSize, lastNumSamples);
            // Back to the start of the block before the last one or before it, after the last block
            // moved on from that one by its whole length: a render that plays that block again,
            // however short the last block was. A position that moved on by less (stood still,
            // crept or jittered) goes back by less than a block and plays on.
            const bool movedOnByABlock = previousTime && *lastTime - *previousTime >= std::max (previousNumSamples, 1);
            const bool backToEarlierBlock = movedOnByABlock && *time <= *previousTime;
            starts = (*time < *lastTime - block || backToEarlierBlock) && ! isReportedCycleWrap (transport, startPpq, perSample, maximumBlockSize);
        }
    }

    wasPlaying = playing;
    previousTime = starts || ! playing ? std::nullopt : lastTime;
    previousNumSamples = lastNumSamples;
    lastTime = time;
    lastNumSamples = std::max (numSamples, 0);
    lastEndPpq = startPpq && perSample ? std::optional<double> (*startPpq + lastNumSamples * *perSample) : std::nullopt;
    return starts;
}

bool PluginRenderStart::isReportedCycleWrap (const Transport& transport, std::optional<double> startPpq,
                                             std::optional<double> perSample, int maximumBlockSize) const noexcept
{
    const auto loop = transport.getLoopPoints();
    if (! transport.getIsLooping() || ! loop || ! (loop->ppqEnd > loop->ppqStart) || ! startPpq || ! lastEndPpq || ! perSample)
        return false;
    const double tolerance = std::max (maximumBlockSize, 1) * *perSample;
    return std::abs (*startPpq - loop->ppqStart) <= tolerance && *lastEndPpq >= loop->ppqEnd - tolerance;
}
