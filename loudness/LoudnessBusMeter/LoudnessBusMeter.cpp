/*
 * Works out a processing block size in samples from the parameters and installs a bus's meter. The
 * two prepare functions that return an int first settle the block size, one from the parameter
 * store and the other from rate and tempo, then hand it to the shared overload and return it, so
 * the caller sees the number that was used. That size only reaches a newly built meter; a
 * handed-in one must arrive configured.
 */
#include "LoudnessBusMeter/LoudnessBusMeter.h"

#include <cmath>

int computeLoudnessBusBlockSize (const PluginParams& params, double sampleRate, double tempo)
{
    const double samplesPerMs = sampleRate / 1000.0;
    double size = 0.0;

    switch (params.getInt (PluginParamInt::blockSizeUnits))
    {
        case 1:
            size = params.getFloat (PluginParamFloat::blockSizeMs) * samplesPerMs;
            break;

        case 2:
        {
            // At 120 BPM a beat lasts 500 ms, so a quarter of a beat at 48 kHz is 6000 samples. A
            // tempo of 0 passes as finite but leads to a size that is not, which ends at the
            // minimum below.
            const double msPerBeat = std::isfinite (tempo) ? 60000.0 / tempo : 468.75;
            size = params.getFloat (PluginParamFloat::blockSizeBeatsNum) * msPerBeat
                   / params.getFloat (PluginParamFloat::blockSizeBeatsDen) * samplesPerMs;
            break;
        }

        case 3:
            // 50 % of a 20 ms look-ahead is 10 ms, or 480 samples at 48 kHz; the sign of either
            // value does not matter.
            size = std::abs ((double) params.getFloat (PluginParamFloat::blockSize) * 0.01
                             * (double) params.getFloat (PluginParamFloat::lookaheadMsV2))
                   * samplesPerMs;
            break;

        default:
            size = params.getFloat (PluginParamFloat::blockSize);
            break;
    }

    constexpr double minimumBlock = 32.0;
    // Rounds 44.1 up to 45. From 8388608 on, the cast at the end cuts the fraction instead.
    if (std::abs (size) < 8388608.0)
        size = std::ceil (size);
    // The negated test also catches NaN. Too large a size drops to the minimum, not to the largest
    // int, and never reaches the cast, where it would be undefined.
    if (! (size >= minimumBlock) || size >= 2147483648.0)
        return (int) minimumBlock;
    return (int) size;
}

void prepareLoudnessBusMeter (std::unique_ptr<LoudnessMeter>& busMeter, std::unique_ptr<LoudnessMeter> handedIn,
                              const PluginParams& params, int blockSize, const LoudnessBusMeterSetup& setup)
{
    const int loudnessType = params.getInt (PluginParamInt::loudnessTypeV2);
    const bool adaptiveStartup = params.getBool (PluginParamBool::adaptiveStartup);

    if (handedIn != nullptr)
    {
        busMeter = std::move (handedIn);
    }
    else
    {
        busMeter = std::make_unique<LoudnessMeter>();
        busMeter->configure (setup.inputChannels, loudnessType, blockSize,
                             params.getBool (PluginParamBool::enableGainCorrection),
                             setup.layoutOverride, setup.sampleRate, setup.channelTypes);
    }

    // Comes last so that it acts on whichever meter is now installed. With the parameter off,
    // nothing is called, so a handed-in meter keeps the state it came with.
    if (adaptiveStartup)
        busMeter->armAdaptiveStartup (true);
}

int prepareLoudnessBusMeter (std::unique_ptr<LoudnessMeter>& busMeter, std::unique_ptr<LoudnessMeter> handedIn,
                             PluginParams& params, const LoudnessBusMeterSetup& setup)
{
    const int blockSize = params.getBlocksize();
    prepareLoudnessBusMeter (busMeter, std::move (handedIn), params, blockSize, setup);
    return blockSize;
}

int prepareLoudnessBusMeterFromParameters (std::unique_ptr<LoudnessMeter>& busMeter, std::unique_ptr<LoudnessMeter> handedIn,
                                           const PluginParams& params, double tempo, const LoudnessBusMeterSetup& setup)
{
    // The same setup rate feeds the block size and the meter's configuration, which keeps the two
    // consistent.
    const int blockSize = computeLoudnessBusBlockSize (params, setup.sampleRate, tempo);
    prepareLoudnessBusMeter (busMeter, std::move (handedIn), params, blockSize, setup);
    return blockSize;
}
