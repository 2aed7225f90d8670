/*
 * Writes the gain change to a host parameter along one of two routes. In native mode under VST3,
 * publishGain writes the parameter itself and queues a point at the sample offset. Otherwise it
 * only publishes gain and playing state, and the timer passes them to the host inside a change
 * gesture. Each route remembers the last gain it sent, so repeats within minimumChange are
 * dropped. Stopping playback or leaving the active modes brings the written gain back to 0.
 */
#include "LoudnessGainChangeWriteFeature/LoudnessGainChangeWriteFeature.h"

#include "PluginParams/PluginParams.h"

#include <cmath>

namespace
{
constexpr int gainIndex = static_cast<int> (PluginParamFloat::gainChangeWrite);
constexpr int modeIndex = static_cast<int> (PluginParamInt::gainChangeWriteMode);
constexpr int modeNative = 1;
constexpr int modeCompatibility = 2;

bool sameGain (float a, float b) noexcept
{
    return a == b || std::abs (a - b) < LoudnessGainChangeWriteFeature::minimumChange;
}
} // namespace

int LoudnessGainChangeWriteFeature::getMode() const noexcept
{
    return connection.params != nullptr ? connection.params->getInt (modeIndex) : 0;
}

float LoudnessGainChangeWriteFeature::getWrittenGain() const noexcept
{
    return connection.params != nullptr ? connection.params->getFloat (gainIndex) : 0.0f;
}

// Limits the gain to a legal value of the parameter's range; NaN, infinity or a missing parameter
// gives 0.
float LoudnessGainChangeWriteFeature::snapGain (float gain) const
{
    auto* parameter = gainParameter();
    if (parameter == nullptr || ! std::isfinite (gain))
        return 0.0f;
    const auto& range = parameter->getNormalisableRange();
    return range.snapToLegalValue (gain);
}

void LoudnessGainChangeWriteFeature::writeGain (float gain)
{
    auto* parameter = gainParameter();
    if (parameter == nullptr)
        return;
    // Sets the value without notifying the host; the plugin's own parameter store is then updated
    // to match.
    static_cast<juce::AudioProcessorParameter&> (*parameter).setValue (parameter->convertTo0to1 (gain));
    connection.params->setFloat (gainIndex, true, nullptr, gain);
}

void LoudnessGainChangeWriteFeature::clearShared() noexcept
{
    nativeLastGain = 0.0f;
    nativeHasLast = false;
    publishedGain = 0.0f;
    publishedPlaying = false;
    timerLastGain = 0.0f;
    timerHasLast = false;
}

void LoudnessGainChangeWriteFeature::reset()
{
    clearShared();
    writeGain (0.0f);
}

void LoudnessGainChangeWriteFeature::publishGain (int sampleOffset, bool playing, float gain)
{
    if (gainParameter() == nullptr)
        return;

    if (! hasModeParameter())
    {
        publishedPlaying = false;
        reset();
        return;
    }

    const int mode = getMode();
    if (mode == modeNative && isVST3())
    {
        writeNative (sampleOffset, playing, gain);
        return;
    }
    // Native mode without VST3 lands here too and behaves like compatibility mode. Native memory
    // is cleared so that a later switch back sends its first gain again.
    if (mode == modeCompatibility || mode == modeNative)
    {
        nativeLastGain = 0.0f;
        nativeHasLast = false;
        publishedGain = playing ? snapGain (gain) : 0.0f;
        publishedPlaying = playing;
        return;
    }

    // Disabled: the written gain returns to 0 (and stays there without a host write).
    publishedPlaying = false;
    // Resets only when something is left over, so a disabled feature doesn't rewrite 0 on each
    // call.
    if (getWrittenGain() != 0.0f || nativeHasLast || publishedGain != 0.0f)
        reset();
}

void LoudnessGainChangeWriteFeature::writeNative (int sampleOffset, bool playing, float gain)
{
    if (! playing)
    {
        if (nativeHasLast || getWrittenGain() != 0.0f)
            reset();
        return;
    }

    const float snapped = snapGain (gain);
    // The comparison is with the last written gain, not the last one seen, so a slow drift adds up
    // until it is large enough to write. After a reset nativeHasLast is false, and even a gain of
    // 0 is written.
    if (nativeHasLast && sameGain (snapped, nativeLastGain))
        return;

    writeGain (snapped);
    nativeLastGain = snapped;
    nativeHasLast = true;

    // The host receives the change at the sample it belongs to; a list that is full (a wrapper
    // that never takes the points) drops it rather than allocate on the audio thread.
    if (auto* parameter = gainParameter())
        outputPoints.add (parameter->getParameterIndex(), static_cast<juce::AudioProcessorParameter&> (*parameter).getValue(),
                          sampleOffset);
}

void LoudnessGainChangeWriteFeature::timerCallback()
{
    auto* parameter = gainParameter();
    if (parameter == nullptr)
        return;

    const int mode = hasModeParameter() ? getMode() : 0;
    if (mode != modeNative && mode != modeCompatibility)
    {
        endGesture (true);
        return;
    }
    if (mode == modeNative && isVST3())
    {
        // Closes a gesture left from the timer route but keeps the written gain, which publishGain
        // now controls.
        endGesture (false);
        return;
    }
    if (! publishedPlaying.load())
    {
        endGesture (true);
        return;
    }

    const float gain = publishedGain.load();
    // One gesture spans the whole playback: it opens on the first tick that finds playback running
    // and stays open across value changes until endGesture.
    if (! gestureOpen)
    {
        parameter->beginChangeGesture();
        gestureOpen = true;
    }
    if (timerHasLast && sameGain (gain, timerLastGain))
        return;

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (gain));
    connection.params->setFloat (gainIndex, true, nullptr, gain);
    timerHasLast = true;
    timerLastGain = gain;
}

// Safe to repeat on every idle tick: the host is told only if a gesture is open, and 0 is written
// only if the gain is at least minimumChange away from it.
void LoudnessGainChangeWriteFeature::endGesture (bool resetGain)
{
    auto* parameter = gainParameter();
    if (parameter != nullptr && gestureOpen)
        parameter->endChangeGesture();
    gestureOpen = false;
    // Forgetting the last gain makes the next playback send its first value even if it is
    // unchanged.
    timerHasLast = false;
    timerLastGain = 0.0f;
    publishedGain = 0.0f;
    publishedPlaying = false;

    if (resetGain && parameter != nullptr && std::abs (getWrittenGain()) >= minimumChange)
        writeGain (0.0f);
}

void LoudnessGainChangeWriteFeature::shutdown()
{
    // The timer stops first, since a later tick could open a new gesture after the final one has
    // ended.
    stopTimer();
    endGesture (true);
    clearShared();
    writeGain (0.0f);
}
