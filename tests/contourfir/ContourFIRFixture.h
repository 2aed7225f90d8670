#pragma once

#include "LoudnessAdaptiveSPLFeature/LoudnessAdaptiveSPLFeature.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "LoudnessParams/LoudnessParams.h"

#include <cmath>
#include <optional>
#include <vector>

// A parameter store and an FIR contour on it, with the timing the tests need: a hop in samples, attack
// and release in samples, direct ballistics unless a test picks others.
struct ContourFIRFixture
{
    LoudnessParams params;
    LoudnessAdaptiveSPLFeature feature { &params };
    LoudnessContourFIR fir;

    explicit ContourFIRFixture (int block = 512, double rate = 48000.0)
    {
        params.resetToDefaults (true, true, false);
        params.setSampleRate (static_cast<float> (rate));
        params.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
        setFloat (PluginParamFloat::blockSize, static_cast<float> (block));
        params.setInt (PluginParamInt::attackUnits, 0, false, nullptr);
        params.setInt (PluginParamInt::releaseUnits, 0, false, nullptr);
        setFloat (PluginParamFloat::attack, 0.0f);
        setFloat (PluginParamFloat::release, 0.0f);
        params.setInt (PluginParamInt::ballisticsType, 1, false, nullptr);
        setFloat (PluginParamFloat::outputGainV2, 0.0f);
        params.setBool (PluginParamBool::enableMakeupGain, false, false, nullptr);
        params.setBool (PluginParamBool::adaptiveSPL, false, false, nullptr);
        params.setBool (PluginParamBool::playCalibrationSignal, false, false, nullptr);
        fir.setParameters (&params);
        fir.setAdaptiveSPLFeature (&feature);
    }

    void setFloat (PluginParamFloat p, float v) { params.setFloat (p, false, nullptr, v); }
    void setInt (PluginParamInt p, int v) { params.setInt (p, v, false, nullptr); }

    // Contour type, level (phon) and weight (percent) of the filter.
    void setContour (int type, float level, float weightPercent)
    {
        setInt (PluginParamInt::loudnessContourType, type);
        setFloat (PluginParamFloat::referenceSPL, level);
        setFloat (PluginParamFloat::contourWeight, weightPercent);
    }

    void prepare (int channels, int phaseMode = LoudnessContourFIR::phaseLinear, double rate = 48000.0,
                  const std::optional<juce::AudioChannelSet>& layout = std::nullopt)
    {
        setInt (PluginParamInt::phaseMode, phaseMode);
        feature.prepareCalibrationSignals (channels, rate);
        fir.configure (channels, layout, nullptr, true, rate);
    }

    // Runs a whole signal through one channel in hops of the contour's block size.
    std::vector<double> run (int channel, const std::vector<double>& input)
    {
        std::vector<double> out (input.size());
        const int block = fir.getBlockSize();
        for (std::size_t i = 0; i < input.size(); i += static_cast<std::size_t> (block))
        {
            const int count = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), input.size() - i));
            fir.process (channel, input.data() + i, out.data() + i, count, 1.0);
        }
        return out;
    }
};

inline std::vector<double> makeSine (double frequency, double rate, std::size_t count, double amplitude = 0.5)
{
    std::vector<double> x (count);
    for (std::size_t i = 0; i < count; ++i)
        x[i] = amplitude * std::sin (2.0 * 3.14159265358979323846 * frequency * static_cast<double> (i) / rate);
    return x;
}
