/*
 * Counts the samples of a linear gain ramp in fadeProgress and scales audio blocks by it, so one
 * fade can span many blocks. startFadeIn and startFadeOut set the count and direction; applyFade
 * then consumes the count block by block and changes the state once it reaches the fade length.
 * The caller passes that length to applyFade, and it should match getFadeLength for the rate used
 * at the start, or the gain jumps.
 */
#include "PluginAudioFileFilterState/PluginAudioFileFilterState.h"

#include <algorithm>
#include <cmath>

PluginAudioFileFilterState::PluginAudioFileFilterState() = default;

PluginAudioFileFilterState::~PluginAudioFileFilterState() = default;

int PluginAudioFileFilterState::getFadeLength (double sampleRate) noexcept
{
    // The negated comparison also catches NaN, for which every ordered comparison is false.
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0;
    // Limiting comes before the cast, because converting a double beyond int's range is undefined.
    return static_cast<int> (std::min (0.15 * sampleRate, 2147483647.0));
}

void PluginAudioFileFilterState::startFadeIn (double sampleRate)
{
    const int length = getFadeLength (sampleRate);
    switch (getState())
    {
        case AudioFadeState::none:
            fadeProgress.store (0, std::memory_order_relaxed);
            setState (AudioFadeState::fadingIn);
            break;
        case AudioFadeState::fadingOut:
            // The ramp turns round at the gain it has reached.
            fadeProgress.store (std::max (0, length - fadeProgress.load (std::memory_order_relaxed)), std::memory_order_relaxed);
            setState (AudioFadeState::fadingIn);
            break;
        case AudioFadeState::fadingIn:
            break;
    }
}

void PluginAudioFileFilterState::startFadeOut (double sampleRate)
{
    const int length = getFadeLength (sampleRate);
    switch (getState())
    {
        case AudioFadeState::none:
            fadeProgress.store (0, std::memory_order_relaxed);
            setState (AudioFadeState::fadingOut);
            break;
        case AudioFadeState::fadingIn:
            // Gain is progress / length fading in and 1 - progress / length fading out, so
            // mirroring the count keeps the gain. With length 6000, a fade-in at 1000 (gain 1/6)
            // continues as a fade-out at 5000, again 1/6.
            fadeProgress.store (std::max (0, length - fadeProgress.load (std::memory_order_relaxed)), std::memory_order_relaxed);
            setState (AudioFadeState::fadingOut);
            break;
        case AudioFadeState::fadingOut:
            break;
    }
}

void PluginAudioFileFilterState::applyFade (juce::AudioBuffer<float>& buffer, int fadeLength, bool playing)
{
    const auto state = getFadeState();
    if (state == AudioFadeState::none)
        return;

    const int length = std::max (0, fadeLength);
    const int samples = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    int progress = std::clamp (fadeProgress.load (std::memory_order_relaxed), 0, length);
    const float step = length > 0 ? 1.0f / static_cast<float> (length) : 0.0f;

    if (state == AudioFadeState::fadingIn)
    {
        if (progress < length)
        {
            const int k = std::min (samples, length - progress);
            // A cleared buffer needs no scaling, but its samples still count towards the fade.
            if (! buffer.hasBeenCleared())
            {
                const float start = static_cast<float> (progress) * step;
                for (int channel = 0; channel < channels; ++channel)
                    buffer.applyGainRamp (channel, 0, k, start, start + static_cast<float> (k) * step);
            }
            progress += k;
            fadeProgress.store (progress, std::memory_order_relaxed);
        }
        if (progress >= length)
        {
            fadeProgress.store (0, std::memory_order_relaxed);
            setState (AudioFadeState::none);
        }
        return;
    }

    // Fading out.
    if (progress < length)
    {
        const int k = std::min (samples, length - progress);
        if (! buffer.hasBeenCleared())
        {
            const float start = 1.0f - static_cast<float> (progress) * step;
            for (int channel = 0; channel < channels; ++channel)
                buffer.applyGainRamp (channel, 0, k, start, start - static_cast<float> (k) * step);
            // The fade ended inside this block, so what follows the ramp must be silent.
            if (k < samples)
                for (int channel = 0; channel < channels; ++channel)
                    buffer.clear (channel, k, samples - k);
        }
        progress += k;
        fadeProgress.store (progress, std::memory_order_relaxed);
        if (progress < length)
            return;
    }
    else
    {
        // With no ramp left, as with a fade length of 0, the whole block is silenced.
        buffer.clear();
    }

    fadeProgress.store (0, std::memory_order_relaxed);
    // The fade-in begins with the next block, from gain 0.
    setState (playing ? AudioFadeState::fadingIn : AudioFadeState::none);
}
