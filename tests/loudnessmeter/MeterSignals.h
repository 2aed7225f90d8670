#pragma once

// Test signals for the loudness meter tests: a 1 kHz sine at a given peak level in dBFS, fed block by
// block into a meter, channel by channel as the meter's calling contract asks.

#include "LoudnessMeter/LoudnessMeter.h"

#include <cmath>
#include <vector>

namespace loudness_meter_test
{
constexpr double rate = 48000.0;
constexpr int block = 4800; // 100 ms
constexpr float minusInf = -std::numeric_limits<float>::infinity();

/** 10 log10 of the mean square of a full-scale sine: a sine of peak level P dBFS has an RMS level of
    P - 3.01 dB, and BS.1770 reads it at 1 kHz on one front channel as P - 3.01 LUFS. */
inline double sineRmsOffsetDb() { return 10.0 * std::log10 (0.5); }

class Sine
{
public:
    explicit Sine (double peakDb, double frequency = 1000.0)
        : amplitude (peakDb < -300.0 ? 0.0 : std::pow (10.0, peakDb / 20.0)), step (2.0 * M_PI * frequency / rate) {}

    /** The next `count` samples; phase-continuous across calls. */
    const std::vector<float>& next (int count)
    {
        samples.resize ((size_t) count);
        for (auto& s : samples)
            s = (float) (amplitude * std::sin (step * (double) n++));
        return samples;
    }

private:
    double amplitude;
    double step;
    long long n = 0;
    std::vector<float> samples;
};

/** One block: `signal` (or silence for null) on every listed channel, silence on the others. */
inline void feedBlock (LoudnessMeter& meter, const std::vector<const float*>& perChannel, int count)
{
    for (int c = 0; c < meter.getNumChannels(); ++c)
        meter.process (c, c < (int) perChannel.size() ? perChannel[(size_t) c] : nullptr, count);
}

/** Feeds `seconds` of the same sine to every channel of the meter. */
inline void feedSine (LoudnessMeter& meter, Sine& sine, double seconds)
{
    const int blocks = (int) std::lround (seconds * rate / block);
    for (int b = 0; b < blocks; ++b)
    {
        const float* p = sine.next (block).data();
        feedBlock (meter, std::vector<const float*> ((size_t) meter.getNumChannels(), p), block);
    }
}

inline void feedSilence (LoudnessMeter& meter, double seconds)
{
    const int blocks = (int) std::lround (seconds * rate / block);
    for (int b = 0; b < blocks; ++b)
        feedBlock (meter, {}, block);
}
} // namespace loudness_meter_test
