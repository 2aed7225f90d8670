#pragma once

#include "LoudnessContourIIR/LoudnessContourIIR.h"
#include "LoudnessKWeightingFilter/LoudnessKWeightingFilter.h"
#include "PluginFilterProcessing/PluginFilterProcessing.h"

#include <variant>

/**
    One of the five loudness weightings, chosen by type:
    0 K-weighting, 1 ECMA-418, 2 ITU-R 468, 3 A-weighting, 4 C-weighting.

    Holds exactly one filter at a time and forwards every operation to it. Designs run only when
    preparing, switching type or redesigning; processing never recomputes coefficients and never
    allocates. Threading: used by its owner's thread only; getMagnitude() may be called by the owner
    between blocks.
*/
class LoudnessWeightingFilter : public PluginFilterProcessing<LoudnessWeightingFilter>
{
public:
    enum Type
    {
        kWeighting = 0,
        ecma418 = 1,
        itu468 = 2,
        aWeighting = 3,
        cWeighting = 4
    };
    static constexpr int typeCount = 5;

    /** False (and empty) when channels <= 0, the rate <= 0 or the type is outside 0..4. */
    bool prepare (int channels, int type, bool normalise, double sampleRate);
    bool setType (int type);
    /** False when type > 4 or the filter is not prepared. */
    bool changeType (unsigned type);
    void release();
    void reset();
    void redesign();

    double getMagnitude (double frequency) const;
    bool isStateFinite() const;

    int getType() const { return type; }
    int getChannels() const { return channels; }
    double getSampleRate() const { return sampleRate; }
    bool getNormalise() const { return normalise; }
    bool isPrepared() const { return channels > 0 && sampleRate > 0.0; }

private:
    friend class PluginFilterProcessing<LoudnessWeightingFilter>;
    template <typename In, typename Out>
    void processChannel (int channel, const In* in, Out* out, int count, double scale)
    {
        visit ([&] (auto& f) { f.process (channel, in, out, count, scale); });
    }
    template <typename In, typename Out>
    void processFrames (const In* in, Out* out, int frames, double scale)
    {
        visit ([&] (auto& f) { f.processInterleaved (in, out, frames, scale); });
    }

    template <typename F>
    decltype (auto) visit (F&& f)
    {
        return std::visit (std::forward<F> (f), filter);
    }
    template <typename F>
    decltype (auto) visit (F&& f) const
    {
        return std::visit (std::forward<F> (f), filter);
    }

    std::variant<LoudnessKWeightingFilter, LoudnessContourIIR> filter;
    int type = kWeighting;
    int channels = 0;
    double sampleRate = 0.0;
    bool normalise = false;
};

// The entry points are built once, with the filter's source.
extern template class PluginFilterProcessing<LoudnessWeightingFilter>;
