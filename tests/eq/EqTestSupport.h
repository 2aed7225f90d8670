#pragma once

#include "LoudnessParams/LoudnessParams.h"

#include <cmath>
#include <complex>
#include <vector>

namespace eqtest
{
constexpr double pi = 3.14159265358979323846;

inline double toDb (double gain) { return 20.0 * std::log10 (gain); }

// Magnitude of the steady-state response to a sine of `frequency`: the sine runs through `run` for two
// seconds and the amplitude is read from the last second by correlation over whole periods.
template <typename Run>
double measureGain (double sampleRate, double frequency, Run&& run)
{
    const int n = int (2.0 * sampleRate);
    std::vector<double> in (static_cast<size_t> (n), 0.0), out (static_cast<size_t> (n), 0.0);
    for (int i = 0; i < n; ++i)
        in[size_t (i)] = std::sin (2.0 * pi * frequency * i / sampleRate);
    run (in.data(), out.data(), n);

    const int periods = int (std::floor (frequency * (n / 2) / sampleRate));
    const int length = int (std::round (periods * sampleRate / frequency));
    std::complex<double> acc = 0.0;
    for (int i = n - length; i < n; ++i)
        acc += out[size_t (i)] * std::polar (1.0, -2.0 * pi * frequency * i / sampleRate);
    return 2.0 * std::abs (acc) / length;
}

// |H| of a bilinear-transformed Butterworth low-pass (or high-pass) of `order`, prewarped at fc.
inline double butterworthGain (int order, double fc, double f, double fs, bool highPass)
{
    const double omega = std::tan (pi * f / fs) / std::tan (pi * fc / fs);
    const double r = highPass ? 1.0 / omega : omega;
    return 1.0 / std::sqrt (1.0 + std::pow (r, 2.0 * order));
}

// A store at its defaults with the equaliser's controls set to a neutral state: no bands, no pass
// filters, weights 1 and 0, 0 dB, instant ballistics without dither, hop `block` at `sampleRate`.
struct EqParams
{
    LoudnessParams params;

    explicit EqParams (double sampleRate = 48000.0, int block = 512)
    {
        params.resetToDefaults (true, true, false);
        params.setSampleRate (float (sampleRate));
        params.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
        params.setFloat (PluginParamFloat::blockSize, false, nullptr, float (block));
        setFloat (PluginParamFloat::attackMs, 0.0f);
        setFloat (PluginParamFloat::releaseMs, 0.0f);
        setFloat (PluginParamFloat::ditherStrength, 0.0f);
        params.setInt (PluginParamInt::ballisticsType, 1, false, nullptr);
        params.setInt (PluginParamInt::loudnessContourType, 0, false, nullptr);
        params.setInt (PluginParamInt::loudnessTypeV2, 0, false, nullptr);
        setFloat (PluginParamFloat::EQWeight, 100.0f);
        setFloat (PluginParamFloat::contourWeight, 0.0f);
        setFloat (PluginParamFloat::outputGainV2, 0.0f);
        setFloat (PluginParamFloat::referenceSPL, 83.0f);
        params.setBool (PluginParamBool::eqUtilLpEnabled, false, false, nullptr);
        params.setBool (PluginParamBool::eqUtilHpEnabled, false, false, nullptr);
        params.setBool (PluginParamBool::eqAdaptiveQ, true, false, nullptr);
        setFloat (PluginParamFloat::eqUtilLpFreq, 20000.0f);
        setFloat (PluginParamFloat::eqUtilHpFreq, 20.0f);
        setFloat (PluginParamFloat::eqUtilLpQ, 0.707f);
        setFloat (PluginParamFloat::eqUtilHpQ, 0.707f);
        for (int b = 0; b < 8; ++b)
            band (b, false, 0, 1000.0f, 0.0f, 0.707f);
    }

    void setFloat (PluginParamFloat p, float v) { params.setFloat (p, false, nullptr, v); }

    void band (int b, bool enabled, int type, float frequency, float gainDb, float q)
    {
        params.setBool (LoudnessParams::getEqBandParamIndex (b, int (PluginParamBool::eqBand1Enabled)), enabled, false, nullptr);
        params.setInt (LoudnessParams::getEqBandParamIndex (b, int (PluginParamInt::eqBand1Type)), type, false, nullptr);
        params.setFloat (LoudnessParams::getEqBandParamIndex (b, int (PluginParamFloat::eqBand1Freq)), false, nullptr, frequency);
        params.setFloat (LoudnessParams::getEqBandParamIndex (b, int (PluginParamFloat::eqBand1Gain)), false, nullptr, gainDb);
        params.setFloat (LoudnessParams::getEqBandParamIndex (b, int (PluginParamFloat::eqBand1Q)), false, nullptr, q);
    }
};
} // namespace eqtest
