#include "LoudnessCapture/LoudnessCapture.h"

#include <cmath>

LoudnessCapture::LoudnessCapture() : LoudnessAudioProcessor (captureProductId) {}

LoudnessCapture::~LoudnessCapture() = default;

LoudnessCapture::InputPreparation LoudnessCapture::prepareCaptureInput (const InputInfo& input)
{
    auto& engine = getLoudness();

    getCaptureRecorder().frameCount = PluginCaptureRecorder::computeFrameCount (static_cast<double> (input.length), input.sampleRate);

    // An input without a usable rate or channels gives no frames and cannot prepare the engine (it
    // has no filters for such a rate): it is refused and the engine keeps its set-up.
    if (! (input.sampleRate > 0.0) || ! std::isfinite (input.sampleRate) || input.numChannels <= 0)
    {
        getCaptureRecorder().frameCount = 0;
        return {};
    }

    engine.setChannelSet (input.channelSet);

    const int channels = input.numChannels;
    engine.prepareToPlay (engine.getBlocksize(), channels, channels, input.sampleRate);
    engine.prepareProcessing (channels, channels, false, input.sampleRate);

    InputPreparation result;
    result.latency = engine.getProcessingLatency();
    result.blockSize = engine.getBlocksize();
    result.prepared = true;
    return result;
}
