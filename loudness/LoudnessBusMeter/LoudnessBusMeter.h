#pragma once

#include "LoudnessMeter/LoudnessMeter.h"
#include "PluginParams/PluginParams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>

/**
    The meter part of preparing a bus for measurement, for the engine's prepare, reconfiguration,
    analysis-state rebuild and channel-arrangement paths.

    The engine calls one of the two functions with its processing mutex held and then does the rest of
    the bus preparation itself: it raises its meter-settings flag (so that the next block pushes the
    current windows, weighting and types to the meter), sets the bus mode, resizes the range caches and
    the per-channel scratch to the input channel count, prepares the bus timeline and reserves its
    window-statistic scratch. Neither function takes a lock.
*/
struct LoudnessBusMeterSetup
{
    int inputChannels = 0;                               // the bus's input channel count
    double sampleRate = 0.0;                             // the prepared sample rate
    std::optional<juce::AudioChannelSet> layoutOverride; // the engine's channel-layout override
    const juce::Array<int>* channelTypes = nullptr;      // owned by the engine; must outlive the meter's configuration
};

/**
    The processing block size in samples for a prepared rate and tempo, from "blockSizeUnits":
    1 milliseconds ("blockSizeMs"), 2 beats ("blockSizeBeatsNum" / "blockSizeBeatsDen" at the tempo, an
    unknown tempo counting as 128 BPM), 3 a share of the look-ahead (|"blockSize" % of "lookaheadMsV2"|),
    otherwise "blockSize" samples. Rounded up, at least 32; a size that is not a number or does not fit
    an int falls back to 32.
*/
int computeLoudnessBusBlockSize (const PluginParams& params, double sampleRate, double tempo);

/**
    Gives the bus its meter. A handed-in meter becomes the bus meter as it is (not reconfigured);
    otherwise a new meter replaces the previous one and is configured for the bus's input channels with
    "loudnessTypeV2", `blockSize` as its history block size, "enableGainCorrection", the layout override,
    the rate and the channel types. With "adaptiveStartup" on, the bus meter (also a handed-in one) is
    armed so that its windows start empty. The previous meter is destroyed.
*/
void prepareLoudnessBusMeter (std::unique_ptr<LoudnessMeter>& busMeter, std::unique_ptr<LoudnessMeter> handedIn,
                              const PluginParams& params, int blockSize, const LoudnessBusMeterSetup& setup);

/** prepareLoudnessBusMeter with the store's block size (PluginParams::getBlocksize); returns it. */
int prepareLoudnessBusMeter (std::unique_ptr<LoudnessMeter>& busMeter, std::unique_ptr<LoudnessMeter> handedIn,
                             PluginParams& params, const LoudnessBusMeterSetup& setup);

/** The prepare-for-processing twin: the block size comes from computeLoudnessBusBlockSize at the
    setup's rate and the given tempo; returns it. */
int prepareLoudnessBusMeterFromParameters (std::unique_ptr<LoudnessMeter>& busMeter, std::unique_ptr<LoudnessMeter> handedIn,
                                           const PluginParams& params, double tempo, const LoudnessBusMeterSetup& setup);
