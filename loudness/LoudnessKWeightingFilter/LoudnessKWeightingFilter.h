#pragma once

#include "PluginFilterProcessing/PluginFilterProcessing.h"

#include <array>
#include <vector>

/**
    The BS.1770 K-weighting as one fourth-order direct-form-II section: the high-shelf and the RLB
    high-pass stages multiplied into five feedforward and five feedback coefficients.

    With `normalise` the feedforward coefficients are scaled to unity gain at 1 kHz (an EQ curve);
    without it the filter keeps the BS.1770 gain of about +0.69 dB at 1 kHz, which is what makes a
    K-weighted reading LUFS (the meter core uses it that way).

    All arithmetic is double precision whatever the sample type; every input sample is divided by the
    caller's scale. Processing allocates nothing and touches only the per-channel states.
    Threading: used by its owner's thread only.
*/
class LoudnessKWeightingFilter : public PluginChannelFilterProcessing<LoudnessKWeightingFilter>
{
public:
    void prepare (int channels, int normalise, double sampleRate);
    void design (int channels, int normalise, double sampleRate);
    void release();
    void reset();

    /** Linear magnitude at `frequency` Hz (clamped to 0 .. rate / 2); 1 when not prepared. */
    double getMagnitude (double frequency) const;

    /** False when a state holds a non-finite value (a NaN or infinity reached the input). */
    bool isStateFinite() const;

    int getChannels() const { return channels; }
    double getSampleRate() const { return sampleRate; }
    const std::array<double, 5>& getFeedforward() const { return b; }
    const std::array<double, 5>& getFeedback() const { return a; }

private:
    friend class PluginFilterProcessing<LoudnessKWeightingFilter>;
    friend class PluginChannelFilterProcessing<LoudnessKWeightingFilter>;
    template <typename In, typename Out>
    void filterChannel (int channel, const In* in, Out* out, int count, int stride, double scale);
    // Interleaved blocks run all channels in one pass, two channels per vector (hides the base's form).
    template <typename In, typename Out>
    void processFrames (const In* in, Out* out, int frames, double scale);

    int channels = 0;
    double sampleRate = 0.0;
    std::array<double, 5> b {};                // b0..b4
    std::array<double, 5> a {};                // a0..a4, a0 = 1 (used only by the magnitude response)
    std::vector<std::array<double, 5>> states; // s0..s4 per channel
};

// The entry points are built once, with the filter's source.
extern template class PluginFilterProcessing<LoudnessKWeightingFilter>;
